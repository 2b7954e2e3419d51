// Loaded before the C library (LD_PRELOAD), this makes every file system look like FAT or exFAT mounted
// through FUSE: no hard links (EPERM), no unnamed files (EOPNOTSUPP) and no rename that refuses a taken
// name (EINVAL). With KV_KILL_ON_CREATE_IN set to a folder, the process also ends by SIGKILL as soon as
// it has created a file in that folder: a kill at a known point of a write, without a clock.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

static void EndIfCreatedInKillFolder(int fd, int flags) {
  const char* folder = getenv("KV_KILL_ON_CREATE_IN");
  if (fd < 0 || !folder || !*folder || !(flags & O_CREAT)) return;
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  char* slash = strrchr(path, '/');
  if (!slash) return;
  *slash = '\0';
  if (strcmp(path, folder) == 0) kill(getpid(), SIGKILL);
}

// An open of the C library (in a folder when folder is not AT_FDCWD), refused for an unnamed file.
static int OpenThrough(const char* name, int folder, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int fd;
  if (strstr(name, "at")) {
    int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, name);
    fd = real(folder, path, flags, mode);
  } else {
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
    fd = real(path, flags, mode);
  }
  EndIfCreatedInKillFolder(fd, flags);
  return fd;
}

// The mode argument of an open, given only with O_CREAT or O_TMPFILE.
#define KV_MODE(flags)                                                                                \
  ({                                                                                                  \
    mode_t mode = 0;                                                                                  \
    va_list arguments;                                                                                \
    va_start(arguments, flags);                                                                       \
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) mode = (mode_t)va_arg(arguments, int); \
    va_end(arguments);                                                                                \
    mode;                                                                                             \
  })

int open(const char* path, int flags, ...) {
  return OpenThrough("open", AT_FDCWD, path, flags, KV_MODE(flags));
}
int open64(const char* path, int flags, ...) {
  return OpenThrough("open64", AT_FDCWD, path, flags, KV_MODE(flags));
}
int openat(int folder, const char* path, int flags, ...) {
  return OpenThrough("openat", folder, path, flags, KV_MODE(flags));
}
int openat64(int folder, const char* path, int flags, ...) {
  return OpenThrough("openat64", folder, path, flags, KV_MODE(flags));
}

int link(const char* from, const char* to) {
  (void)from;
  (void)to;
  errno = EPERM;
  return -1;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  (void)fromFolder;
  (void)from;
  (void)toFolder;
  (void)to;
  (void)flags;
  errno = EPERM;
  return -1;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  static int (*real)(int, const char*, int, const char*, unsigned);
  if (flags & RENAME_NOREPLACE) {
    errno = EINVAL;
    return -1;
  }
  if (!real) real = (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
  return real(fromFolder, from, toFolder, to, flags);
}
