/* Crash injection for the real program, loaded with LD_PRELOAD.
 *
 * Every file-system call the program makes through the C library (opens,
 * writes, closes, flushes, renames, links, deletes, directory creation and
 * removal, syncs) is numbered from 1. Environment:
 *
 *   OSTREL_CRASH_AT=N     the process kills itself with SIGKILL just before
 *                         call N, so call N and everything after it never
 *                         happen: the state on disk is the one after N-1.
 *   OSTREL_CRASH_TRACE=F  one line per call is appended to F:
 *                         "N function mode path": the open mode ("w" when
 *                         it writes, "-" for other calls) and the file
 *                         named or behind the descriptor ("-" if none).
 *   OSTREL_FULL_AT=N      from call N on, the file system under the
 *                         directory OSTREL_FULL_UNDER is full: writes and
 *                         flushes of files there fail with ENOSPC (data
 *                         still buffered is lost, as a failed flush loses
 *                         it), and so do new directories; with
 *                         OSTREL_FULL_KIND=inodes new files cannot be
 *                         created either.
 *   OSTREL_FULL_UNTIL=M   with OSTREL_FULL_AT, the file system has room
 *                         again from call M on: a write in between is lost
 *                         while those after it succeed.
 *   OSTREL_TAKEN_FIRST=S  the first exclusive creation (O_CREAT|O_EXCL) of
 *                         a file whose name ends with S finds it made a
 *                         moment before, as by another run started at the
 *                         same time: the shim makes it just before.
 *   OSTREL_REFUSE_DELETE=S  every deletion (unlink, unlinkat without
 *                         AT_REMOVEDIR, remove) of a file whose name ends
 *                         with S fails with EACCES and leaves the file, as
 *                         a directory the run may not write does; root
 *                         passes such a directory, so tests run as root
 *                         need this to make a deletion fail.
 *   OSTREL_CRASH_AUDIT=F  one line per file published by rename or link
 *                         while data written to it was not yet synced:
 *                         "unsynced FROM TO". A power cut right after such
 *                         a rename may leave the new name with a file the
 *                         disk never received.
 *
 * Nothing here allocates through malloc after start-up, and the trace and
 * audit files are written with the real calls, which are not counted.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static long crash_at = -1;
static long full_at = -1;
static long full_until = -1;
static int full_inodes = 0;
static char full_under[PATH_MAX];
static long calls = 0;
static int trace_fd = -1;
static int audit_fd = -1;
static int ready = 0;
static char taken_first[PATH_MAX];
static char refuse_delete[PATH_MAX];

static void *real(const char *name) {
  void *f = dlsym(RTLD_NEXT, name);
  if (f == NULL) {
    static const char msg[] = "crashshim: missing symbol\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
  }
  return f;
}

#define REAL(name)                       \
  static __typeof__(&name) real_##name; \
  if (real_##name == NULL) real_##name = (__typeof__(&name))real(#name)

static ssize_t raw_write(int fd, const char *text, size_t n) {
  typedef ssize_t (*write_t)(int, const void *, size_t);
  static write_t w;
  if (w == NULL) w = (write_t)real("write");
  return w(fd, text, n);
}

static int raw_open(const char *path) {
  typedef int (*open_t)(const char *, int, ...);
  static open_t o;
  if (o == NULL) o = (open_t)real("open");
  return o(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

static void setup(void) {
  if (ready) return;
  ready = 1;
  const char *at = getenv("OSTREL_CRASH_AT");
  if (at != NULL && *at != '\0') crash_at = strtol(at, NULL, 10);
  const char *full = getenv("OSTREL_FULL_AT");
  if (full != NULL && *full != '\0') full_at = strtol(full, NULL, 10);
  const char *until = getenv("OSTREL_FULL_UNTIL");
  if (until != NULL && *until != '\0') full_until = strtol(until, NULL, 10);
  const char *under = getenv("OSTREL_FULL_UNDER");
  if (under != NULL) snprintf(full_under, sizeof full_under, "%s/", under);
  const char *kind = getenv("OSTREL_FULL_KIND");
  full_inodes = kind != NULL && strcmp(kind, "inodes") == 0;
  const char *taken = getenv("OSTREL_TAKEN_FIRST");
  if (taken != NULL) snprintf(taken_first, sizeof taken_first, "%s", taken);
  const char *refuse = getenv("OSTREL_REFUSE_DELETE");
  if (refuse != NULL) snprintf(refuse_delete, sizeof refuse_delete, "%s", refuse);
  const char *trace = getenv("OSTREL_CRASH_TRACE");
  if (trace != NULL && *trace != '\0') trace_fd = raw_open(trace);
  const char *audit = getenv("OSTREL_CRASH_AUDIT");
  if (audit != NULL && *audit != '\0') audit_fd = raw_open(audit);
}

__attribute__((constructor)) static void crashshim_init(void) { setup(); }

/* Counts one call; dies before it when it is the chosen one. The trace
   names the file: the path given, else the file behind `fd` (-1: none). */
static void point_fd(const char *function, const char *path, int fd,
                     const char *mode) {
  setup();
  ++calls;
  if (trace_fd >= 0) {
    char behind[PATH_MAX] = "-";
    if (path == NULL && fd >= 0) {
      char link_name[64];
      snprintf(link_name, sizeof link_name, "/proc/self/fd/%d", fd);
      ssize_t n = readlink(link_name, behind, sizeof behind - 1);
      behind[n > 0 ? n : 0] = '\0';
      if (n <= 0) strcpy(behind, "-");
      path = behind;
    }
    char line[PATH_MAX + 64];
    int n = snprintf(line, sizeof line, "%ld %s %s %s\n", calls, function,
                     mode != NULL ? mode : "-", path != NULL ? path : "-");
    if (n > 0) raw_write(trace_fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  }
  if (crash_at > 0 && calls == crash_at) {
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }
}

/* `path` as the system reaches it from `dirfd`: as given when absolute or
   relative to the working directory, else joined to the directory behind
   the handle, so that traces, the full file system and the audit see the
   calls the program makes relative to its directory handles. */
static const char *at_path(int dirfd, const char *path, char *out) {
  if (path == NULL || path[0] == '/' || dirfd == AT_FDCWD) return path;
  char link_name[64], dir[PATH_MAX];
  snprintf(link_name, sizeof link_name, "/proc/self/fd/%d", dirfd);
  ssize_t n = readlink(link_name, dir, sizeof dir - 1);
  if (n <= 0) return path;
  dir[n] = '\0';
  snprintf(out, PATH_MAX, "%s/%s", strcmp(dir, "/") == 0 ? "" : dir, path);
  return out;
}

static void point(const char *function, const char *path) {
  point_fd(function, path, -1, NULL);
}

static int stream_fd(FILE *stream) { return stream != NULL ? fileno(stream) : -1; }

/* ---- a full file system from call OSTREL_FULL_AT on ---- */

static int is_full(void) {
  return full_at > 0 && calls >= full_at && (full_until <= 0 || calls < full_until);
}

static int path_on_full(const char *path) {
  if (!is_full() || path == NULL || full_under[0] == '\0') return 0;
  char canon[PATH_MAX];
  if (path[0] == '/') {
    snprintf(canon, sizeof canon, "%s", path);
  } else {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == NULL) return 0;
    snprintf(canon, sizeof canon, "%s/%s", cwd, path);
  }
  return strncmp(canon, full_under, strlen(full_under)) == 0;
}

static int fd_on_full(int fd) {
  if (!is_full() || fd <= 2) return 0;
  char link_name[64], behind[PATH_MAX];
  snprintf(link_name, sizeof link_name, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link_name, behind, sizeof behind - 1);
  if (n <= 0) return 0;
  behind[n] = '\0';
  return path_on_full(behind);
}

static int creates_on_full(const char *path) {
  struct stat st;
  return full_inodes && path_on_full(path) && stat(path, &st) != 0;
}

/* ---- durability audit: which files hold data not yet synced ---- */

#define MAX_TRACKED 256
struct tracked {
  int used;
  int fd;          /* -1 when closed */
  FILE *stream;    /* NULL when opened without stdio */
  int dirty;       /* written since the last sync */
  char path[PATH_MAX];
};
static struct tracked files[MAX_TRACKED];

/* An absolute, clean name for `path`: its directory resolved, then the
   last component appended. */
static void canonical(const char *path, char *out) {
  char dir[PATH_MAX];
  const char *slash = strrchr(path, '/');
  const char *base = slash != NULL ? slash + 1 : path;
  if (slash == NULL) {
    strcpy(dir, ".");
  } else if (slash == path) {
    strcpy(dir, "/");
  } else {
    size_t n = (size_t)(slash - path);
    if (n >= sizeof dir) n = sizeof dir - 1;
    memcpy(dir, path, n);
    dir[n] = '\0';
  }
  char resolved[PATH_MAX];
  if (realpath(dir, resolved) == NULL) {
    snprintf(out, PATH_MAX, "%s", path);
    return;
  }
  snprintf(out, PATH_MAX, "%s/%s", strcmp(resolved, "/") == 0 ? "" : resolved,
           base);
}

static struct tracked *by_path(const char *canon) {
  for (int i = 0; i < MAX_TRACKED; ++i)
    if (files[i].used && strcmp(files[i].path, canon) == 0) return &files[i];
  return NULL;
}

static void track_open(const char *path, int fd, FILE *stream, int truncated) {
  if (audit_fd < 0 || path == NULL) return;
  char canon[PATH_MAX];
  canonical(path, canon);
  struct tracked *t = by_path(canon);
  if (t == NULL) {
    for (int i = 0; i < MAX_TRACKED && t == NULL; ++i)
      if (!files[i].used) t = &files[i];
    if (t == NULL) return;
    t->used = 1;
    t->dirty = 0;
    snprintf(t->path, sizeof t->path, "%s", canon);
  }
  t->fd = fd;
  t->stream = stream;
  if (truncated) t->dirty = 0;
}

static struct tracked *by_fd(int fd) {
  for (int i = 0; i < MAX_TRACKED; ++i)
    if (files[i].used && files[i].fd == fd) return &files[i];
  return NULL;
}

static struct tracked *by_stream(FILE *stream) {
  for (int i = 0; i < MAX_TRACKED; ++i)
    if (files[i].used && files[i].stream == stream && stream != NULL)
      return &files[i];
  return NULL;
}

static void mark_written_fd(int fd) {
  struct tracked *t = by_fd(fd);
  if (t != NULL) t->dirty = 1;
}

static void mark_written_stream(FILE *stream) {
  struct tracked *t = by_stream(stream);
  if (t != NULL) t->dirty = 1;
}

static void mark_synced(int fd) {
  struct tracked *t = by_fd(fd);
  /* Data still in the stdio buffer did not reach the disk. */
  if (t != NULL && (t->stream == NULL || __fpending(t->stream) == 0))
    t->dirty = 0;
}

static void forget_fd(int fd) {
  struct tracked *t = by_fd(fd);
  if (t != NULL) {
    t->fd = -1;
    t->stream = NULL;
  }
}

static void check_publish(const char *from, const char *to) {
  if (audit_fd < 0) return;
  char canon_from[PATH_MAX], canon_to[PATH_MAX];
  canonical(from, canon_from);
  canonical(to, canon_to);
  struct tracked *t = by_path(canon_from);
  if (t != NULL && t->dirty) {
    char line[2 * PATH_MAX + 32];
    int n = snprintf(line, sizeof line, "unsynced %s %s\n", canon_from,
                     canon_to);
    if (n > 0) raw_write(audit_fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  }
  if (t != NULL) {
    /* The name moves with the file; an old entry for the target goes. */
    struct tracked *old = by_path(canon_to);
    if (old != NULL && old != t) old->used = 0;
    snprintf(t->path, sizeof t->path, "%s", canon_to);
  }
}

static int writes_file(int flags) {
  return (flags & O_ACCMODE) != O_RDONLY;
}

static int mode_writes(const char *mode) {
  return mode != NULL &&
         (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+'));
}

/* ---- the intercepted calls ---- */

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  point_fd("open", path, -1, writes_file(flags) ? "w" : "r");
  if ((flags & O_CREAT) && creates_on_full(path)) {
    errno = ENOSPC;
    return -1;
  }
  REAL(open);
  int fd = real_open(path, flags, mode);
  if (fd >= 0 && writes_file(flags)) track_open(path, fd, NULL, flags & O_TRUNC);
  return fd;
}

int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  point_fd("open64", path, -1, writes_file(flags) ? "w" : "r");
  if ((flags & O_CREAT) && creates_on_full(path)) {
    errno = ENOSPC;
    return -1;
  }
  REAL(open64);
  int fd = real_open64(path, flags, mode);
  if (fd >= 0 && writes_file(flags)) track_open(path, fd, NULL, flags & O_TRUNC);
  return fd;
}

/* Makes `path` (relative to `dirfd`) first when it is the exclusive
   creation OSTREL_TAKEN_FIRST names, once. */
static void take_first(int dirfd, const char *path, int flags) {
  size_t want = strlen(taken_first);
  size_t have = strlen(path);
  if (want == 0 || (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL) ||
      have < want || strcmp(path + have - want, taken_first) != 0)
    return;
  taken_first[0] = '\0';
  REAL(openat);
  int fd = real_openat(dirfd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    REAL(close);
    real_close(fd);
  }
}

int openat(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  char full[PATH_MAX];
  const char *named = at_path(dirfd, path, full);
  point_fd("openat", named, -1, writes_file(flags) ? "w" : "r");
  take_first(dirfd, path, flags);
  if ((flags & O_CREAT) && creates_on_full(named)) {
    errno = ENOSPC;
    return -1;
  }
  REAL(openat);
  int fd = real_openat(dirfd, path, flags, mode);
  if (fd >= 0 && writes_file(flags)) track_open(named, fd, NULL, flags & O_TRUNC);
  return fd;
}

int creat(const char *path, mode_t mode) {
  point("creat", path);
  if (creates_on_full(path)) {
    errno = ENOSPC;
    return -1;
  }
  REAL(creat);
  int fd = real_creat(path, mode);
  if (fd >= 0) track_open(path, fd, NULL, 1);
  return fd;
}

FILE *fopen(const char *path, const char *mode) {
  point_fd("fopen", path, -1, mode);
  if (mode_writes(mode) && creates_on_full(path)) {
    errno = ENOSPC;
    return NULL;
  }
  REAL(fopen);
  FILE *f = real_fopen(path, mode);
  if (f != NULL && mode_writes(mode))
    track_open(path, fileno(f), f, strchr(mode, 'w') != NULL);
  return f;
}

FILE *fopen64(const char *path, const char *mode) {
  point_fd("fopen64", path, -1, mode);
  if (mode_writes(mode) && creates_on_full(path)) {
    errno = ENOSPC;
    return NULL;
  }
  REAL(fopen64);
  FILE *f = real_fopen64(path, mode);
  if (f != NULL && mode_writes(mode))
    track_open(path, fileno(f), f, strchr(mode, 'w') != NULL);
  return f;
}

ssize_t write(int fd, const void *data, size_t n) {
  point_fd("write", NULL, fd, NULL);
  if (fd_on_full(fd)) {
    errno = ENOSPC;
    return -1;
  }
  REAL(write);
  mark_written_fd(fd);
  return real_write(fd, data, n);
}

size_t fwrite(const void *data, size_t size, size_t n, FILE *stream) {
  point_fd("fwrite", NULL, stream_fd(stream), NULL);
  if (fd_on_full(stream_fd(stream))) {
    errno = ENOSPC;
    stream->_flags |= _IO_ERR_SEEN;
    return 0;
  }
  REAL(fwrite);
  mark_written_stream(stream);
  return real_fwrite(data, size, n, stream);
}

int fputs(const char *text, FILE *stream) {
  point_fd("fputs", NULL, stream_fd(stream), NULL);
  if (fd_on_full(stream_fd(stream))) {
    errno = ENOSPC;
    stream->_flags |= _IO_ERR_SEEN;
    return EOF;
  }
  REAL(fputs);
  mark_written_stream(stream);
  return real_fputs(text, stream);
}

int fputc(int c, FILE *stream) {
  point_fd("fputc", NULL, stream_fd(stream), NULL);
  if (fd_on_full(stream_fd(stream))) {
    errno = ENOSPC;
    stream->_flags |= _IO_ERR_SEEN;
    return EOF;
  }
  REAL(fputc);
  mark_written_stream(stream);
  return real_fputc(c, stream);
}

int fflush(FILE *stream) {
  point_fd("fflush", NULL, stream_fd(stream), NULL);
  REAL(fflush);
  if (stream != NULL && __fpending(stream) > 0 &&
      fd_on_full(stream_fd(stream))) {
    __fpurge(stream);
    stream->_flags |= _IO_ERR_SEEN;
    errno = ENOSPC;
    return EOF;
  }
  return real_fflush(stream);
}

int fclose(FILE *stream) {
  point_fd("fclose", NULL, stream_fd(stream), NULL);
  REAL(fclose);
  int lost = stream != NULL && __fpending(stream) > 0 &&
             fd_on_full(stream_fd(stream));
  if (lost) __fpurge(stream);
  if (stream != NULL) forget_fd(fileno(stream));
  int r = real_fclose(stream);
  if (lost) {
    errno = ENOSPC;
    return EOF;
  }
  return r;
}

int close(int fd) {
  point_fd("close", NULL, fd, NULL);
  REAL(close);
  forget_fd(fd);
  return real_close(fd);
}

int fsync(int fd) {
  point_fd("fsync", NULL, fd, NULL);
  REAL(fsync);
  int r = real_fsync(fd);
  if (r == 0) mark_synced(fd);
  return r;
}

int fdatasync(int fd) {
  point_fd("fdatasync", NULL, fd, NULL);
  REAL(fdatasync);
  int r = real_fdatasync(fd);
  if (r == 0) mark_synced(fd);
  return r;
}

int rename(const char *from, const char *to) {
  point("rename", from);
  REAL(rename);
  check_publish(from, to);
  return real_rename(from, to);
}

int renameat(int fromfd, const char *from, int tofd, const char *to) {
  char full_from[PATH_MAX], full_to[PATH_MAX];
  const char *source = at_path(fromfd, from, full_from);
  point("renameat", source);
  REAL(renameat);
  check_publish(source, at_path(tofd, to, full_to));
  return real_renameat(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char *from, int tofd, const char *to,
              unsigned int flags) {
  char full_from[PATH_MAX], full_to[PATH_MAX];
  const char *source = at_path(fromfd, from, full_from);
  point("renameat2", source);
  REAL(renameat2);
  check_publish(source, at_path(tofd, to, full_to));
  return real_renameat2(fromfd, from, tofd, to, flags);
}

int link(const char *from, const char *to) {
  point("link", from);
  REAL(link);
  check_publish(from, to);
  return real_link(from, to);
}

int linkat(int fromfd, const char *from, int tofd, const char *to, int flags) {
  char full_from[PATH_MAX], full_to[PATH_MAX];
  const char *source = at_path(fromfd, from, full_from);
  point("linkat", source);
  REAL(linkat);
  check_publish(source, at_path(tofd, to, full_to));
  return real_linkat(fromfd, from, tofd, to, flags);
}

/* A deletion OSTREL_REFUSE_DELETE names: the path ends with it. */
static int refused(const char *path) {
  size_t n = strlen(refuse_delete), length = path != NULL ? strlen(path) : 0;
  if (n == 0 || length < n || strcmp(path + length - n, refuse_delete) != 0)
    return 0;
  errno = EACCES;
  return 1;
}

int unlink(const char *path) {
  point("unlink", path);
  if (refused(path)) return -1;
  REAL(unlink);
  return real_unlink(path);
}

int unlinkat(int dirfd, const char *path, int flags) {
  char full[PATH_MAX];
  point("unlinkat", at_path(dirfd, path, full));
  if ((flags & AT_REMOVEDIR) == 0 && refused(path)) return -1;
  REAL(unlinkat);
  return real_unlinkat(dirfd, path, flags);
}

int remove(const char *path) {
  point("remove", path);
  if (refused(path)) return -1;
  REAL(remove);
  return real_remove(path);
}

int mkdir(const char *path, mode_t mode) {
  point("mkdir", path);
  if (path_on_full(path)) {
    errno = ENOSPC;
    return -1;
  }
  REAL(mkdir);
  return real_mkdir(path, mode);
}

int mkdirat(int dirfd, const char *path, mode_t mode) {
  char full[PATH_MAX];
  const char *named = at_path(dirfd, path, full);
  point("mkdirat", named);
  if (path_on_full(named)) {
    errno = ENOSPC;
    return -1;
  }
  REAL(mkdirat);
  return real_mkdirat(dirfd, path, mode);
}

int rmdir(const char *path) {
  point("rmdir", path);
  REAL(rmdir);
  return real_rmdir(path);
}
