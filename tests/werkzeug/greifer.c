/* Takes the display's server grab and lets it go again, in turns of 10 ms each,
   until it is killed: a client that is stopped while it holds the grab freezes
   every other client of the display. Prints "bereit" once it runs. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fputs("greifer: keine Anzeige\n", stderr);
        return 2;
    }
    puts("bereit");
    fflush(stdout);
    for (;;) {
        XGrabServer(d);
        XSync(d, False);
        usleep(10000);
        XUngrabServer(d);
        XSync(d, False);
        usleep(10000);
    }
}
