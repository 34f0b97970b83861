/* Asks every top-level window titled like the first argument to close, the way a
   window manager does (WM_DELETE_WINDOW); e2e tests have no window manager. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    Atom protokolle = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom loeschen = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window wurzel, eltern, *kinder = NULL;
    unsigned n = 0, gefunden = 0;
    XQueryTree(d, DefaultRootWindow(d), &wurzel, &eltern, &kinder, &n);
    for (unsigned i = 0; i < n; ++i) {
        char* name = NULL;
        if (XFetchName(d, kinder[i], &name) && name && strcmp(name, argv[1]) == 0) {
            XEvent e;
            memset(&e, 0, sizeof e);
            e.xclient.type = ClientMessage;
            e.xclient.window = kinder[i];
            e.xclient.message_type = protokolle;
            e.xclient.format = 32;
            e.xclient.data.l[0] = (long)loeschen;
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, kinder[i], False, NoEventMask, &e);
            ++gefunden;
        }
        if (name) XFree(name);
    }
    if (kinder) XFree(kinder);
    XCloseDisplay(d);
    return gefunden ? 0 : 3;
}
