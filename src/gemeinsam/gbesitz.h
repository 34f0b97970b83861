#pragma once
// The one owner of GLib values, for the shell, its web-process extension and
// the system layer: a unique_ptr whose deleter is the value's own free
// function, as g_autoptr picks it. Nothing outside this owner lets a GLib
// value go by hand. Header only: the extension builds it in as it is.
#include <glib-object.h>

#include <memory>
#include <string>

namespace gemeinsam {

// GObject types drop their reference; every other kind names its own function.
template <class T>
struct GFrei {
    void operator()(T* p) const { g_object_unref(p); }
};
template <>
struct GFrei<gchar> {
    void operator()(gchar* p) const { g_free(p); }
};
template <>
struct GFrei<GVariant> {
    void operator()(GVariant* p) const { g_variant_unref(p); }
};
template <>
struct GFrei<GError> {
    void operator()(GError* p) const { g_error_free(p); }
};
template <>
struct GFrei<GBytes> {
    void operator()(GBytes* p) const { g_bytes_unref(p); }
};
template <>
struct GFrei<GUri> {
    void operator()(GUri* p) const { g_uri_unref(p); }
};

template <class T>
using GZeiger = std::unique_ptr<T, GFrei<T>>;

// A reference of its own to an object the caller was lent.
template <class T>
GZeiger<T> festhalten(T* p) {
    return GZeiger<T>(static_cast<T*>(g_object_ref(p)));
}

// A text GLib hands over, and what it says (empty for none).
using GText = GZeiger<gchar>;
inline std::string text_von(GText const& t) { return t ? std::string(t.get()) : std::string(); }

// For a call that hands a value out through a pointer (GError**, gchar**): the
// owner takes what the call left there once the call is done, as std::out_ptr
// does. Not for a variadic call, which would get the helper itself.
template <class T>
class Aus {
public:
    explicit Aus(GZeiger<T>& ziel) : ziel_(ziel) {}
    Aus(Aus const&) = delete;
    Aus& operator=(Aus const&) = delete;
    ~Aus() { ziel_.reset(roh_); }
    operator T**() { return &roh_; }

private:
    GZeiger<T>& ziel_;
    T* roh_ = nullptr;
};

template <class T>
Aus<T> aus(GZeiger<T>& ziel) {
    return Aus<T>(ziel);
}

}  // namespace gemeinsam
