#pragma once
// A value or an error; errors cross module boundaries as values. The error is a
// `Fehlschlag`: a code for what callers branch on, its text for what is shown
// and, where the system refused, the system's error number.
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
// A refusal of the system told in the caller's words, with its number.
inline Fehlschlag os_fehlschlag(int nummer, std::string text) {
    return Fehlschlag{Fehlercode::allgemein, std::move(text), nummer};
}
// The same failure told after words of the caller's ("<file>: …"): its code
// and its number stay.
inline Fehlschlag vorangestellt(std::string vorn, Fehlschlag f) {
    f.text = std::move(vorn) + f.text;
    return f;
}

// The stop the user asked for, with the text the page shows for it.
inline Fehlschlag abbruch() { return Fehlschlag{Fehlercode::abgebrochen, "abgebrochen"}; }

// `E` only where a caller tells its own refusals apart by a type of its own;
// else the failure is a `Fehlschlag`, and `fehler()` is its text.
template <class T, class E = Fehlschlag>
class Ergebnis {
    static constexpr bool mit_fehlschlag = std::is_same_v<E, Fehlschlag>;
    using Fehlertext = std::conditional_t<mit_fehlschlag, std::string, E>;

public:
    Ergebnis(T wert) : inhalt_(std::in_place_index<0>, std::move(wert)) {}
    Ergebnis(Fehlschlag f)
        requires mit_fehlschlag
        : inhalt_(std::in_place_index<1>, std::move(f)) {}
    static Ergebnis fehler(Fehlertext e) {
        if constexpr (mit_fehlschlag)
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
    Fehlertext const& fehler() const& {
        if constexpr (mit_fehlschlag)
            return std::get<1>(inhalt_).text;
        else
            return std::get<1>(inhalt_);
    }
    Fehlertext&& fehler() && {
        if constexpr (mit_fehlschlag)
            return std::move(std::get<1>(inhalt_).text);
        else
            return std::get<1>(std::move(inhalt_));
    }
    // The error whole, to hand on with its code and number.
    Fehlschlag const& fehlschlag() const&
        requires mit_fehlschlag
    {
        return std::get<1>(inhalt_);
    }
    Fehlercode code() const
        requires mit_fehlschlag
    {
        return std::get<1>(inhalt_).code;
    }
    // The system's error number, 0 when the failure is not the system's.
    int os() const
        requires mit_fehlschlag
    {
        return std::get<1>(inhalt_).os;
    }

private:
    template <std::size_t I, class A>
    Ergebnis(std::in_place_index_t<I> i, A&& a) : inhalt_(i, std::forward<A>(a)) {}
    std::variant<T, E> inhalt_;
};

// Success without a value.
struct Leer {};
using Status = Ergebnis<Leer>;
inline Status erfolg() { return Leer{}; }

}  // namespace gemeinsam
