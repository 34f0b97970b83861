/* Asks every mapped top-level window titled like the last argument to close, the
   way a window manager does (WM_DELETE_WINDOW); e2e tests have no window manager.
   GTK's unmapped leader window carries the same title and is left alone.
   With --pruefen it only reports whether such a window is there; with --pid N
   only windows of that process count (their _NET_WM_PID), so a window another
   run left on the display is never taken for this one. The title "*" stands for
   any title (or none); --zaehlen prints how many windows were found.
   Exit code 0: at least one window found; 3: none. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The window's _NET_WM_PID, or -1 when it has none. */
static long fenster_pid(Display* d, Window w, Atom pid_atom) {
    Atom typ;
    int format;
    unsigned long anzahl, rest;
    unsigned char* wert = NULL;
    long pid = -1;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &typ, &format, &anzahl, &rest, &wert) ==
            Success &&
        wert && format == 32 && anzahl == 1)
        pid = (long)*(unsigned long*)wert;
    if (wert) XFree(wert);
    return pid;
}

int main(int argc, char** argv) {
    int nur_pruefen = 0, zaehlen = 0;
    long pid = -1;
    int i = 1;
    for (; i < argc - 1; ++i) {
        if (strcmp(argv[i], "--pruefen") == 0) {
            nur_pruefen = 1;
        } else if (strcmp(argv[i], "--zaehlen") == 0) {
            nur_pruefen = zaehlen = 1;
        } else if (strcmp(argv[i], "--pid") == 0 && i + 1 < argc - 1) {
            char* ende = NULL;
            pid = strtol(argv[++i], &ende, 10);
            if (!ende || *ende || pid <= 0) return 2;
        } else {
            return 2;
        }
    }
    if (i != argc - 1) return 2;
    char const* titel = argv[argc - 1];
    int jeder_titel = strcmp(titel, "*") == 0;
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    Atom protokolle = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom loeschen = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Window wurzel, eltern, *kinder = NULL;
    unsigned n = 0, gefunden = 0;
    XQueryTree(d, DefaultRootWindow(d), &wurzel, &eltern, &kinder, &n);
    for (unsigned k = 0; k < n; ++k) {
        char* name = NULL;
        XWindowAttributes attr;
        int sichtbar = XGetWindowAttributes(d, kinder[k], &attr) && attr.map_state == IsViewable;
        int passt = jeder_titel || (XFetchName(d, kinder[k], &name) && name && strcmp(name, titel) == 0);
        if (sichtbar && passt &&
            (pid < 0 || fenster_pid(d, kinder[k], pid_atom) == pid)) {
            if (!nur_pruefen) {
                XEvent e;
                memset(&e, 0, sizeof e);
                e.xclient.type = ClientMessage;
                e.xclient.window = kinder[k];
                e.xclient.message_type = protokolle;
                e.xclient.format = 32;
                e.xclient.data.l[0] = (long)loeschen;
                e.xclient.data.l[1] = CurrentTime;
                XSendEvent(d, kinder[k], False, NoEventMask, &e);
            }
            ++gefunden;
        }
        if (name) XFree(name);
    }
    if (kinder) XFree(kinder);
    XCloseDisplay(d);
    if (zaehlen) printf("%u\n", gefunden);
    return gefunden ? 0 : 3;
}
