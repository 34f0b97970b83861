#pragma once
// A value or an error; errors cross module boundaries as values. A text error
// carries a code for what callers branch on, and its text for what is shown.
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace gemeinsam {

// Only what some caller tells apart; everything else is `allgemein`.
enum class Fehlercode {
    allgemein,
    abgebrochen,  // the user asked to stop
};

struct Fehlschlag {
    Fehlercode code = Fehlercode::allgemein;
    std::string text;
    // The system's error number when the system refused (ENOENT, EXDEV, ...),
    // for callers that answer some of them in words of their own; else 0.
    int os = 0;
};

inline Fehlschlag fehlschlag(std::string text) { return Fehlschlag{Fehlercode::allgemein, std::move(text)}; }
inline Fehlschlag fehlschlag(Fehlercode code, std::string text) { return Fehlschlag{code, std::move(text)}; }

// The operating system's text for an error number: "<message> (os error <n>)".
inline std::string os_fehler(int nummer) {
    return std::string(std::strerror(nummer)) + " (os error " + std::to_string(nummer) + ")";
}
// A refusal of the system, with its number and its text.
inline Fehlschlag os_fehlschlag(int nummer) { return Fehlschlag{Fehlercode::allgemein, os_fehler(nummer), nummer}; }

// The stop the user asked for, with the text the page shows for it.
inline Fehlschlag abbruch() { return Fehlschlag{Fehlercode::abgebrochen, "abgebrochen"}; }

template <class T, class E = std::string>
class Ergebnis {
    static constexpr bool mit_text = std::is_same_v<E, std::string>;
    using Fehlerwert = std::conditional_t<mit_text, Fehlschlag, E>;

public:
    Ergebnis(T wert) : inhalt_(std::in_place_index<0>, std::move(wert)) {}
    Ergebnis(Fehlschlag f)
        requires mit_text
        : inhalt_(std::in_place_index<1>, std::move(f)) {}
    static Ergebnis fehler(E e) {
        if constexpr (mit_text)
            return Ergebnis(std::in_place_index<1>, gemeinsam::fehlschlag(std::move(e)));
        else
            return Ergebnis(std::in_place_index<1>, std::move(e));
    }

    bool ok() const { return inhalt_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& wert() & { return std::get<0>(inhalt_); }
    T const& wert() const& { return std::get<0>(inhalt_); }
    T&& wert() && { return std::get<0>(std::move(inhalt_)); }
    T& operator*() & { return wert(); }
    T const& operator*() const& { return wert(); }
    T* operator->() { return &wert(); }
    T const* operator->() const { return &wert(); }
    E const& fehler() const& {
        if constexpr (mit_text)
            return std::get<1>(inhalt_).text;
        else
            return std::get<1>(inhalt_);
    }
    E&& fehler() && {
        if constexpr (mit_text)
            return std::move(std::get<1>(inhalt_).text);
        else
            return std::get<1>(std::move(inhalt_));
    }
    // The error whole, to hand on with its code.
    Fehlschlag const& fehlschlag() const&
        requires mit_text
    {
        return std::get<1>(inhalt_);
    }
    Fehlercode code() const
        requires mit_text
    {
        return std::get<1>(inhalt_).code;
    }
    // The system's error number, 0 when the failure is not the system's.
    int os() const
        requires mit_text
    {
        return std::get<1>(inhalt_).os;
    }

private:
    template <std::size_t I, class A>
    Ergebnis(std::in_place_index_t<I> i, A&& a) : inhalt_(i, std::forward<A>(a)) {}
    std::variant<T, Fehlerwert> inhalt_;
};

// Success without a value.
struct Leer {};
using Status = Ergebnis<Leer>;
inline Status erfolg() { return Leer{}; }

}  // namespace gemeinsam
