#pragma once
// A value or an error text; errors cross module boundaries as values.
#include <string>
#include <utility>
#include <variant>

namespace gemeinsam {

struct Fehlschlag {
    std::string text;
};

inline Fehlschlag fehlschlag(std::string text) { return Fehlschlag{std::move(text)}; }

template <class T, class E = std::string>
class Ergebnis {
public:
    Ergebnis(T wert) : inhalt_(std::in_place_index<0>, std::move(wert)) {}
    Ergebnis(Fehlschlag f)
        requires std::is_same_v<E, std::string>
        : inhalt_(std::in_place_index<1>, std::move(f.text)) {}
    static Ergebnis fehler(E e) { return Ergebnis(std::in_place_index<1>, std::move(e)); }

    bool ok() const { return inhalt_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& wert() & { return std::get<0>(inhalt_); }
    T const& wert() const& { return std::get<0>(inhalt_); }
    T&& wert() && { return std::get<0>(std::move(inhalt_)); }
    T& operator*() & { return wert(); }
    T const& operator*() const& { return wert(); }
    T* operator->() { return &wert(); }
    T const* operator->() const { return &wert(); }
    E const& fehler() const& { return std::get<1>(inhalt_); }
    E&& fehler() && { return std::get<1>(std::move(inhalt_)); }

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
