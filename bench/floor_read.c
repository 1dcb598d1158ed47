/* floor_read: the read floor of the benchmarks. Lists a directory through
 * an open handle of it and reads every ordinary file in it once, relative
 * to that handle: what any program that looks at every message must do at
 * the least. No parsing, no output.
 *
 *   floor_read DIR
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor_read DIR\n");
    return 2;
  }
  DIR* d = opendir(argv[1]);
  if (d == NULL) {
    perror(argv[1]);
    return 1;
  }
  const int dir = dirfd(d);
  static char buf[1 << 20];
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_type != DT_REG) continue;
    int fd = openat(dir, e->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      perror(e->d_name);
      return 1;
    }
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) == (ssize_t)sizeof buf) {
    }
    close(fd);
    if (n < 0) return 1;
  }
  closedir(d);
  return 0;
}
