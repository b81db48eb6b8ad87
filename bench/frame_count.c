/* A frame counter that does not ask for frames: counts the X damage reports of a window (each new
 * picture the program puts on screen) over some seconds, and prints the count.
 *   bench_frame_count WINDOW-ID SECONDS [areas]   (areas: the first few damaged areas on stderr) */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fputs("usage: bench_frame_count WINDOW-ID SECONDS\n", stderr);
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) return 1;
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(dpy, &event_base, &error_base)) return 1;
  Window window = (Window)strtoul(argv[1], NULL, 0);
  /* Each report is one damaged area since the last acknowledgement: one new picture. */
  Damage damage = XDamageCreate(dpy, window, XDamageReportNonEmpty);
  XSync(dpy, False);
  long frames = 0;
  const double end = now() + atof(argv[2]);
  for (double left; (left = end - now()) > 0;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == event_base + XDamageNotify) {
        ++frames;
        if (argc > 3 && frames <= 5) {
          const XDamageNotifyEvent* d = (const XDamageNotifyEvent*)&ev;
          fprintf(stderr, "area %d,%d %dx%d\n", d->area.x, d->area.y, d->area.width, d->area.height);
        }
        XDamageSubtract(dpy, damage, None, None);
      }
    }
    struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, (int)(left * 1000) + 1);
  }
  printf("%ld\n", frames);
  XDamageDestroy(dpy, damage);
  XCloseDisplay(dpy);
  return 0;
}
