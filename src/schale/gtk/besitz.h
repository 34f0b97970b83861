#pragma once
// The owner of GLib values (gemeinsam/gbesitz.h) with the two boxed kinds of
// the UI process's WebKit, which the web-process extension cannot see.
#include <webkit2/webkit2.h>

#include "gemeinsam/gbesitz.h"

namespace gemeinsam {

template <>
struct GFrei<WebKitUserScript> {
    void operator()(WebKitUserScript* p) const { webkit_user_script_unref(p); }
};
template <>
struct GFrei<WebKitApplicationInfo> {
    void operator()(WebKitApplicationInfo* p) const { webkit_application_info_unref(p); }
};

}  // namespace gemeinsam

namespace schale::gtk {

using gemeinsam::aus;
using gemeinsam::festhalten;
using gemeinsam::GText;
using gemeinsam::GZeiger;
using gemeinsam::text_von;

}  // namespace schale::gtk
