// Preloaded into the app by an end-to-end test: flock on the data folder's
// lock file fails as on a file system without lock support. Every other
// flock (WebKit's, the data files' temporary files) is left alone.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

int flock(int fd, int operation) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n > 0) {
    path[n] = '\0';
    const char* name = strrchr(path, '/');
    if (name != NULL && strcmp(name, "/.lock") == 0) {
      errno = ENOLCK;
      return -1;
    }
  }
  int (*real)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  return real(fd, operation);
}
