// hvrewrite: the least a safe rewrite of every file of a directory costs,
// as a floor for the benchmarks. Each ordinary file is read, written whole
// to a new file beside it, given the old modification time and renamed
// over the old name: a crash leaves the old or the new file, as Halvek's
// own rewrite does. No log, no parsing, no checks beyond the calls.
//
//   hvrewrite DIR
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hvrewrite DIR\n");
    return 2;
  }
  DIR* d = ::opendir(argv[1]);
  if (d == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const int dir = ::dirfd(d);
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d))
    if (e->d_type == DT_REG) names.emplace_back(e->d_name);
  std::vector<char> buf(1 << 20);
  unsigned counter = 0;
  for (const std::string& name : names) {
    int in = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0) return 1;
    ssize_t n = ::read(in, buf.data(), buf.size());
    ::close(in);
    if (n < 0) return 1;
    const std::string tmp = ".rewrite-" + std::to_string(counter++);
    int out = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0 || ::write(out, buf.data(), static_cast<size_t>(n)) != n) return 1;
    struct timespec ts[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::futimens(out, ts);
    if (::close(out) != 0 || ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) return 1;
  }
  ::closedir(d);
  return 0;
}
