// The hooks the automation driver needs; only with --automation.
#include "schale/gtk/app.h"

namespace schale::gtk {

// Allows automation on the web context and, when a session starts, gives it the application name
// and a version. It then answers the session's create-web-view request with the main view held in
// sicht_, so this code builds no new view for the driver. The GtkApp pointer passed at the outer
// connect is handed on as user data to the inner handler, which casts it back to reach the view.
void GtkApp::automation_einrichten() {
    webkit_web_context_set_automation_allowed(kontext_, TRUE);
    g_signal_connect(kontext_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* sitzung, gpointer p) {
                         GZeiger<WebKitApplicationInfo> info(webkit_application_info_new());
                         webkit_application_info_set_name(info.get(), "lorvo-desktop");
                         webkit_application_info_set_version(info.get(), 0, 1, 5);
                         webkit_automation_session_set_application_info(sitzung, info.get());
                         g_signal_connect(sitzung, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                                              return static_cast<GtkApp*>(p)->sicht_;
                                          }),
                                          p);
                     }),
                     this);
}

}  // namespace schale::gtk
