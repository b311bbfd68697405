/* Starts a program under the current X display and reports, in milliseconds
 * after the moment just before it was started:
 *   map    - the first top-level window named exactly --window-name, larger
 *            than a helper window, was mapped (shown), as the X server
 *            notifies it;
 *   drawn  - the probe (probe.c, preloaded with --probe) saw the awaited page
 *            drawn; its page script's result, when there is one, follows.
 * It prints one JSON object per run on stdout, then either ends the program
 * (default) or, with --hold, waits for its own standard input to close so
 * the caller can measure the still-running program first.
 *
 * usage: falavia-bench-launch [--window-name TEXT] [--probe LIB] [--script]
 *        [--hold] [--timeout SECONDS] -- PROGRAM ARGS...
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

static int window_name_matches(Display* dpy, Window w, const char* wanted) {
  if (wanted == NULL) return 1;
  /* Toolkits keep 1x1 helper windows under the application's name. */
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.width < 64 || a.height < 64) return 0;
  int found = 0;
  Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success && data != NULL) {
    found = strcmp((const char*)data, wanted) == 0;
    XFree(data);
  }
  if (!found) {
    char* name = NULL;
    if (XFetchName(dpy, w, &name) && name != NULL) {
      found = strcmp(name, wanted) == 0;
      XFree(name);
    }
  }
  return found;
}

static pid_t child = -1;   /* the program, leader of its own process group */
static int reaped = 0;

static void end_child(void) {
  if (child <= 0) return;
  if (!reaped) {
    kill(-child, SIGTERM);
    for (int i = 0; i < 40 && !reaped; ++i) {
      if (waitpid(child, NULL, WNOHANG) == child) reaped = 1;
      else usleep(50000);
    }
  }
  /* The web view's helpers live in the same process group. */
  kill(-child, SIGKILL);
  if (!reaped) waitpid(child, NULL, 0);
  child = -1;
}

int main(int argc, char** argv) {
  const char* window_name = NULL;
  const char* probe = NULL;
  int want_script = 0, hold = 0;
  double timeout_s = 60;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--window-name") == 0 && i + 1 < argc) window_name = argv[++i];
    else if (strcmp(argv[i], "--probe") == 0 && i + 1 < argc) probe = argv[++i];
    else if (strcmp(argv[i], "--script") == 0) want_script = 1;
    else if (strcmp(argv[i], "--hold") == 0) hold = 1;
    else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) timeout_s = atof(argv[++i]);
    else if (strcmp(argv[i], "--") == 0) { ++i; break; }
    else break;
  }
  if (i >= argc) {
    fprintf(stderr, "usage: %s [--window-name T] [--probe LIB] [--script] [--hold] [--timeout S] -- PROGRAM ARGS...\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "launch: cannot open the X display\n");
    return 2;
  }
  /* Listen before starting, so no map can slip by. */
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);

  int fds[2] = {-1, -1};
  if (probe && pipe2(fds, O_CLOEXEC) != 0) { perror("pipe"); return 2; }

  long long t0 = now_us();
  child = fork();
  if (child < 0) { perror("fork"); return 2; }
  if (child == 0) {
    setpgid(0, 0);
    /* Our standard output carries the report alone. */
    dup2(2, 1);
    if (probe) {
      int fd = dup(fds[1]); /* without close-on-exec */
      char text[16];
      snprintf(text, sizeof text, "%d", fd);
      setenv("BENCH_PROBE_FD", text, 1);
      setenv("LD_PRELOAD", probe, 1);
    }
    execvp(argv[i], argv + i);
    _exit(127);
  }
  setpgid(child, child);
  if (probe) close(fds[1]);

  long long map_at = -1, drawn_at = -1;
  char* script = NULL;
  char buf[1 << 16];
  size_t used = 0;
  int need_map = window_name != NULL, need_drawn = probe != NULL;
  int status = 0, failed = 0;
  while ((need_map && map_at < 0) || (need_drawn && drawn_at < 0) || (want_script && script == NULL)) {
    long long left_ms = (long long)(timeout_s * 1000) - (now_us() - t0) / 1000;
    if (left_ms <= 0) { failed = 1; fprintf(stderr, "launch: timed out\n"); break; }
    if (waitpid(child, &status, WNOHANG) == child) {
      reaped = 1;
      failed = 1;
      fprintf(stderr, "launch: the program ended early (status %d)\n", status);
      break;
    }
    struct pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {fds[0], POLLIN, 0}};
    int n = probe ? 2 : 1;
    if (XPending(dpy) == 0 && poll(p, n, left_ms > 200 ? 200 : (int)left_ms) < 0 && errno != EINTR) break;
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == MapNotify && map_at < 0 && !e.xmap.override_redirect &&
          window_name_matches(dpy, e.xmap.window, window_name))
        map_at = now_us();
    }
    if (probe && (p[1].revents & (POLLIN | POLLHUP))) {
      ssize_t got = read(fds[0], buf + used, sizeof buf - 1 - used);
      if (got > 0) used += (size_t)got;
      buf[used] = '\0';
      char* nl;
      while ((nl = strchr(buf, '\n')) != NULL) {
        *nl = '\0';
        if (strncmp(buf, "drawn ", 6) == 0) drawn_at = atoll(buf + 6);
        else if (strncmp(buf, "script ", 7) == 0) script = strdup(buf + 7);
        else if (strncmp(buf, "script-error ", 13) == 0) {
          fprintf(stderr, "launch: page script failed: %s\n", buf + 13);
          failed = 1;
        }
        size_t rest = used - (size_t)(nl + 1 - buf);
        memmove(buf, nl + 1, rest);
        used = rest;
        buf[used] = '\0';
      }
      if (failed) break;
      if (got == 0 && used == 0 && drawn_at < 0) { /* probe end closed */ }
    }
  }
  printf("{\"ok\": %s, \"pid\": %d", failed ? "false" : "true", (int)child);
  if (map_at >= 0) printf(", \"map_ms\": %.3f", (map_at - t0) / 1000.0);
  if (drawn_at >= 0) printf(", \"drawn_ms\": %.3f", (drawn_at - t0) / 1000.0);
  if (script) printf(", \"script\": %s", script);
  printf("}\n");
  fflush(stdout);
  if (hold && !failed) {
    while (read(0, buf, sizeof buf) > 0) {}
  }
  end_child();
  XCloseDisplay(dpy);
  return failed ? 1 : 0;
}
