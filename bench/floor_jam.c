/* The floor of a run over a JAM base: its three files opened, the index and
 * the headers read whole, every header the index points at checked for its
 * signature and its subfields walked, every text read once from .jdt.
 * Usage: floor_jam BASE (the path without extension). Prints the count. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char* slurp(const char* base, const char* ext, size_t* size, int* fd) {
  char path[4096];
  struct stat st;
  snprintf(path, sizeof path, "%s%s", base, ext);
  *fd = open(path, O_RDONLY | O_CLOEXEC);
  if (*fd < 0 || fstat(*fd, &st) != 0) {
    perror(path);
    exit(1);
  }
  *size = (size_t)st.st_size;
  char* data = malloc(*size + 1);
  if (data == NULL || pread(*fd, data, *size, 0) != (ssize_t)*size) {
    perror(path);
    exit(1);
  }
  return data;
}

static uint32_t get32(const char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor_jam BASE\n");
    return 2;
  }
  size_t jhrSize, jdxSize, dummy;
  int jhrFd, jdxFd, jdtFd;
  char* jhr = slurp(argv[1], ".jhr", &jhrSize, &jhrFd);
  char* jdx = slurp(argv[1], ".jdx", &jdxSize, &jdxFd);
  char* text = malloc(1 << 20);
  jdtFd = open((snprintf(text, 4096, "%s.jdt", argv[1]), text), O_RDONLY | O_CLOEXEC);
  (void)dummy;
  if (jdtFd < 0) {
    perror("jdt");
    return 1;
  }
  unsigned long messages = 0, sum = 0;
  for (size_t i = 0; i + 8 <= jdxSize; i += 8) {
    uint32_t at = get32(jdx + i + 4);
    if (at + 76 > jhrSize || memcmp(jhr + at, "JAM", 4) != 0) {
      fprintf(stderr, "floor_jam: bad header at %u\n", at);
      return 1;
    }
    uint32_t subLen = get32(jhr + at + 8);
    for (uint32_t p = at + 76; p + 8 <= at + 76 + subLen && p + 8 <= jhrSize;)
      p += 8 + get32(jhr + p + 4), sum += (unsigned char)jhr[p - 1];
    uint32_t off = get32(jhr + at + 60), len = get32(jhr + at + 64);
    if (len > (1u << 20) || pread(jdtFd, text, len, off) != (ssize_t)len) {
      fprintf(stderr, "floor_jam: text of %zu\n", i / 8);
      return 1;
    }
    sum += (unsigned char)text[len ? len - 1 : 0];
    ++messages;
  }
  printf("%lu messages (%lu)\n", messages, sum & 1);
  return 0;
}
