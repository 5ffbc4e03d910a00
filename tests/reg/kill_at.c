/* Preloaded into reg.exe by the tests: the REG_TEST_KILL_AT-th call among open, write,
 * fsync, rename and close ends the process with SIGKILL before the call is made; a write
 * chosen so writes half of its bytes first. So a test can stop a writer at every step of
 * an update, and half-way through each of its writes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static long calls;

static int due(void) {
  const char* at = getenv("REG_TEST_KILL_AT");
  return at != NULL && ++calls == atol(at);
}

static void die(void) {
  kill(getpid(), SIGKILL);
  for (;;) pause();
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
  }
  if (due()) die();
  return REAL(open)(path, flags, mode);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  if (due()) {
    if (count > 1) REAL(write)(fd, buffer, count / 2);
    die();
  }
  return REAL(write)(fd, buffer, count);
}

int fsync(int fd) {
  if (due()) die();
  return REAL(fsync)(fd);
}

int rename(const char* from, const char* to) {
  if (due()) die();
  return REAL(rename)(from, to);
}

int close(int fd) {
  if (due()) die();
  return REAL(close)(fd);
}
