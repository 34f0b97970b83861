/* Asks every mapped top-level window titled like the last argument to close, the
   way a window manager does (WM_DELETE_WINDOW); e2e tests have no window manager.
   GTK's unmapped leader window carries the same title and is left alone.
   With --pruefen it only reports whether such a window is there.
   Exit code 0: at least one window found; 3: none. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    int nur_pruefen = argc == 3 && strcmp(argv[1], "--pruefen") == 0;
    if (argc != 2 && !nur_pruefen) return 2;
    char const* titel = argv[argc - 1];
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    Atom protokolle = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom loeschen = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window wurzel, eltern, *kinder = NULL;
    unsigned n = 0, gefunden = 0;
    XQueryTree(d, DefaultRootWindow(d), &wurzel, &eltern, &kinder, &n);
    for (unsigned i = 0; i < n; ++i) {
        char* name = NULL;
        XWindowAttributes attr;
        int sichtbar = XGetWindowAttributes(d, kinder[i], &attr) && attr.map_state == IsViewable;
        if (sichtbar && XFetchName(d, kinder[i], &name) && name && strcmp(name, titel) == 0) {
            if (!nur_pruefen) {
                XEvent e;
                memset(&e, 0, sizeof e);
                e.xclient.type = ClientMessage;
                e.xclient.window = kinder[i];
                e.xclient.message_type = protokolle;
                e.xclient.format = 32;
                e.xclient.data.l[0] = (long)loeschen;
                e.xclient.data.l[1] = CurrentTime;
                XSendEvent(d, kinder[i], False, NoEventMask, &e);
            }
            ++gefunden;
        }
        if (name) XFree(name);
    }
    if (kinder) XFree(kinder);
    XCloseDisplay(d);
    return gefunden ? 0 : 3;
}
