/* floor_rewrite: the safe-rewrite floor of the benchmarks. For every
 * ordinary file of a directory, relative to an open handle of it: read it,
 * write it with a line added under a temporary name, give that file the old
 * time stamp, rename it over the old name, and append three log lines, one
 * write each, to a log kept open for the run (O_APPEND). A crash leaves the
 * old or the new file, as Halvek's own rewrite does where the file system
 * orders a rename behind the data; nothing is flushed to the disk. No
 * parsing, no checks beyond the calls.
 *
 *   floor_rewrite DIR LOG
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char** names;
static size_t count, room;

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor_rewrite DIR LOG\n");
    return 2;
  }
  DIR* d = opendir(argv[1]);
  if (d == NULL) {
    perror(argv[1]);
    return 1;
  }
  const int dir = dirfd(d);
  int log = open(argv[2], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log < 0) {
    perror(argv[2]);
    return 1;
  }
  /* The names first: renaming while reading the directory could show a
   * file twice. */
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_type != DT_REG) continue;
    if (count == room) {
      room = room ? room * 2 : 1024;
      names = realloc(names, room * sizeof *names);
      if (names == NULL) return 1;
    }
    names[count++] = strdup(e->d_name);
  }
  static const char added[] = "\r\001Via 2:240/5 floor\r";
  static char buf[(1 << 20) + sizeof added];
  for (size_t i = 0; i < count; ++i) {
    int in = openat(dir, names[i], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) return 1;
    ssize_t n = read(in, buf, 1 << 20);
    close(in);
    if (n < 0) return 1;
    memcpy(buf + n, added, sizeof added - 1);
    n += (ssize_t)(sizeof added - 1);
    char tmp[64];
    snprintf(tmp, sizeof tmp, ".floor-%zu", i);
    int out = openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0 || write(out, buf, (size_t)n) != n) return 1;
    struct timespec ts[2] = {{0, UTIME_OMIT}, st.st_mtim};
    futimens(out, ts);
    if (close(out) != 0 || renameat(dir, tmp, dir, names[i]) != 0) return 1;
    char line[300];
    int len = snprintf(line, sizeof line, "* 16 Dec 21:00:00    Processing %s....\n", names[i]);
    if (write(log, line, (size_t)len) != len) return 1;
    len = snprintf(line, sizeof line, "+ 16 Dec 21:00:00 IN: readdressed to Sysop@2:240/5.7\n");
    if (write(log, line, (size_t)len) != len) return 1;
    len = snprintf(line, sizeof line, "+ 16 Dec 21:00:00 FLAGS: +K\n");
    if (write(log, line, (size_t)len) != len) return 1;
    free(names[i]);
  }
  free(names);
  close(log);
  closedir(d);
  return 0;
}
