// hvgen: writes a netmail directory of FTS-0001 stored messages for the
// benchmarks, the way a tosser leaves one after a few busy weeks.
//
//   hvgen DIR COUNT [--first N] [--upper] [--old K] [--old-days D]
//                   [--cc-every M] [--seed S]
//
// Messages are DIR/N.msg for N = first .. first+COUNT-1 (N.MSG with
// --upper). Each is a 190-byte header and a text of 300 bytes to 8 KB (most
// of them short, as netmail is): INTL, FMPT and TOPT where the addresses ask
// for them, MSGID, often REPLY, PID, TID and CHRS lines, body lines ending
// in CR, now and then a tear line, one to four Via lines of the systems it
// passed, and the NUL that ends a stored text.
//
// The newest COUNT-K messages are dated today, the oldest K (--old) are D
// days old (--old-days, default 3), in the header date and the file time
// alike. Every M-th message (--cc-every) is addressed to Coordinator at
// 2:240/0, which the carbon-copy benchmark's rule picks; no other message
// is. The same arguments always give the same bytes (apart from the dates).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Rng {
  uint64_t s;
  uint64_t Next() {  // splitmix64
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int Range(int lo, int hi) {
    return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool Chance(int percent) { return Range(1, 100) <= percent; }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
  template <typename T, size_t N>
  const T& Pick(const T (&a)[N]) {
    return a[Next() % N];
  }
};

struct Address {
  int zone, net, node, point;
};

const char* const kFirst[] = {"Jan",    "Pieter", "Anna",  "Klaus", "Maria", "John",  "Sven",
                              "Ingrid", "Paolo",  "Marco", "Helga", "Bob",   "Alice", "Tom",
                              "Ulrich", "Karin",  "Dirk",  "Erik",  "Frank", "Greta", "Hans",
                              "Ivo",    "Joost",  "Lars",  "Mike",  "Nina",  "Olaf",  "Rita"};
const char* const kLast[] = {"de Vries", "Jansen",    "Mueller", "Schmidt", "Rossi",   "Smith",
                             "Berg",     "Lindqvist", "Bakker",  "Visser",  "Fischer", "Weber",
                             "Meyer",    "Brown",     "Wilson",  "Hansen",  "Nielsen", "Kowalski",
                             "Novak",    "Horvat",    "Peeters", "Maes",    "Dupont",  "Moreau"};
const char* const kSubjects[] = {
    "Re: nodelist segment",  "Link request",         "Re: echomail feed",  "Areafix",
    "Re: crash mail to you", "Routing question",     "Your file request",  "Re: point setup",
    "Poll schedule",         "Re: binkd config",     "Hello from the net", "Re: Re: outbound",
    "Session password",      "Re: nodediff missing", "Fidonews article",   "Re: zone gate"};
const char* const kWords[] = {
    "the",     "netmail", "node",   "point",   "routed",  "through",   "hub",     "host",
    "poll",    "session", "mailer", "tosser",  "packet",  "bundle",    "arcmail", "nodelist",
    "segment", "zone",    "gate",   "crash",   "hold",    "direct",    "please",  "thanks",
    "regards", "tonight", "again",  "echo",    "area",    "feed",      "link",    "uplink",
    "and",     "for",     "with",   "from",    "your",    "our",       "will",    "should",
    "could",   "this",    "that",   "arrived", "missing", "yesterday", "config",  "binkd"};
const char* const kPids[] = {"GoldED+/LNX 1.1.5", "msged 6.3", "FleetStreet 1.27",
                             "Golded 3.00.Beta5", "timEd/2 1.11"};
const char* const kTids[] = {"CrashMail II/Linux 1.7", "hpt/lnx 1.9.0", "FastEcho 1.46",
                             "SBBSecho 3.14"};
const char* const kViaSoft[] = {"CrashMail II/Linux 1.7", "hpt/lnx 1.9.0", "FastEcho 1.46",
                                "Squish/386 1.11", "SBBSecho 3.14"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const Address kOwn{2, 240, 5, 0};

Address RandomAddress(Rng& r) {
  static const int kZones[] = {1, 2, 2, 2, 2, 3, 4};
  Address a{r.Pick(kZones), r.Range(100, 5000), r.Range(1, 500), 0};
  if (r.Chance(20)) a.point = r.Range(1, 99);
  return a;
}

std::string Name(Rng& r) { return std::string(r.Pick(kFirst)) + " " + r.Pick(kLast); }

std::string ZoneNetNode(const Address& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}

std::string Full(const Address& a) {
  std::string s = ZoneNetNode(a);
  if (a.point != 0) {
    s += '.';
    s += std::to_string(a.point);
  }
  return s;
}

void PutField(char* field, size_t size, const std::string& s) {
  std::memset(field, 0, size);
  std::memcpy(field, s.data(), std::min(s.size(), size - 1));
}

void PutWord(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

std::string Hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// One message: header and text, for file time `when`.
std::string Message(Rng& r, long number, time_t when, bool toCoordinator) {
  const Address orig = RandomAddress(r);
  Address dest;
  std::string toName;
  if (toCoordinator) {
    dest = Address{2, 240, 0, 0};
    toName = "Coordinator";
  } else {
    // Half of it for this node and its points, half of it in transit.
    if (r.Chance(50)) {
      dest = kOwn;
      if (r.Chance(40)) dest.point = r.Range(1, 30);
    } else {
      dest = RandomAddress(r);
    }
    toName = r.Chance(15) ? "Sysop" : Name(r);
  }
  const std::string fromName = Name(r);

  struct tm tm {};
  localtime_r(&when, &tm);
  char date[24];
  std::snprintf(date, sizeof date, "%02d %s %02d  %02d:%02d:%02d", tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);

  unsigned char header[190];
  std::memset(header, 0, sizeof header);
  PutField(reinterpret_cast<char*>(header + 0), 36, fromName);
  PutField(reinterpret_cast<char*>(header + 36), 36, toName);
  PutField(reinterpret_cast<char*>(header + 72), 72, r.Pick(kSubjects));
  PutField(reinterpret_cast<char*>(header + 144), 20, date);
  PutWord(header + 166, static_cast<unsigned>(dest.node));
  PutWord(header + 168, static_cast<unsigned>(orig.node));
  PutWord(header + 172, static_cast<unsigned>(orig.net));
  PutWord(header + 174, static_cast<unsigned>(dest.net));
  PutWord(header + 176, static_cast<unsigned>(dest.zone));
  PutWord(header + 178, static_cast<unsigned>(orig.zone));
  PutWord(header + 180, static_cast<unsigned>(dest.point));
  PutWord(header + 182, static_cast<unsigned>(orig.point));
  // Private, sometimes Crash, Kill/Sent or File Attached.
  unsigned attr = 0x0001;
  if (r.Chance(20)) attr |= 0x0002;
  if (r.Chance(30)) attr |= 0x0080;
  if (r.Chance(3)) attr |= 0x0010;
  PutWord(header + 186, attr);

  std::string t;
  if (r.Chance(90) || orig.zone != dest.zone)
    t += "\x01INTL " + ZoneNetNode(dest) + " " + ZoneNetNode(orig) + "\r";
  if (orig.point != 0) t += "\001FMPT " + std::to_string(orig.point) + "\r";
  if (dest.point != 0) t += "\x01TOPT " + std::to_string(dest.point) + "\r";
  const uint32_t stamp = static_cast<uint32_t>(when) ^ static_cast<uint32_t>(number * 2654435761u);
  t += "\x01MSGID: " + Full(orig) + " " + Hex8(stamp) + "\r";
  if (r.Chance(30))
    t += "\x01REPLY: " + Full(RandomAddress(r)) + " " + Hex8(stamp ^ 0x5A5A5A5Au) + "\r";
  if (r.Chance(60)) t += std::string("\x01PID: ") + r.Pick(kPids) + "\r";
  if (r.Chance(50)) t += std::string("\x01TID: ") + r.Pick(kTids) + "\r";
  if (r.Chance(40)) t += "\001CHRS: CP437 2\r";

  // Size of the whole text: log-uniform from 300 bytes to 8 KB (the last
  // body line may pass the target by one line, so it aims a line lower).
  const double lo = std::log(300.0), hi = std::log(8192.0 - 80.0);
  const size_t target = static_cast<size_t>(std::exp(lo + r.Unit() * (hi - lo)));
  std::string tail;
  if (r.Chance(25)) tail += "\r--- " + std::string(r.Pick(kPids)) + "\r";
  const int vias = r.Range(1, 4);
  time_t hop = when - 60 * vias;
  for (int i = 0; i < vias; ++i, hop += 60) {
    struct tm h {};
    gmtime_r(&hop, &h);
    char at[40];
    std::snprintf(at, sizeof at, "@%04d%02d%02d.%02d%02d%02d.UTC ", h.tm_year + 1900, h.tm_mon + 1,
                  h.tm_mday, h.tm_hour, h.tm_min, h.tm_sec);
    Address via = RandomAddress(r);
    via.point = 0;
    tail += "\x01Via " + Full(via) + " " + at + r.Pick(kViaSoft) + "\r";
  }

  t += "Hello " + toName.substr(0, toName.find(' ')) + ",\r\r";
  while (t.size() + tail.size() + 1 < target) {
    std::string line;
    if (r.Chance(15)) {  // a quoted line
      line += ' ';
      line += fromName[0];
      line += toName[0];
      line += "> ";
    }
    const size_t width = static_cast<size_t>(r.Range(40, 76));
    while (line.size() < width) {
      if (!line.empty() && line.back() != ' ') line += ' ';
      line += r.Pick(kWords);
    }
    t += line + "\r";
    if (r.Chance(12)) t += "\r";
  }
  t += tail;
  t += '\0';
  return std::string(reinterpret_cast<char*>(header), sizeof header) + t;
}

// --- JAM ---------------------------------------------------------------------
// The same messages in a JAM base, as CrashMail II tosses netmail into one:
// names, addresses, subject and MSGID/REPLY/PID in subfields, the other
// control lines as FTS kludge subfields, the text without them in .jdt.

unsigned Word(const std::string& m, size_t at) {
  return static_cast<unsigned char>(m[at]) | (static_cast<unsigned char>(m[at + 1]) << 8);
}

void PutLong(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Subfield(std::string& subs, uint16_t id, const std::string& data) {
  subs += static_cast<char>(id & 0xFF);
  subs += static_cast<char>(id >> 8);
  subs += std::string(2, '\0');
  PutLong(subs, static_cast<uint32_t>(data.size()));
  subs += data;
}

uint32_t NameCrc(const std::string& name) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

struct JamFiles {
  std::string jhr = std::string(1024, '\0'), jdx, jdt;
  uint32_t count = 0;

  void Add(const std::string& m, time_t when) {
    auto field = [&](size_t at, size_t size) {
      const std::string f = m.substr(at, size);
      return f.substr(0, f.find('\0'));
    };
    const Address orig{static_cast<int>(Word(m, 178)), static_cast<int>(Word(m, 172)),
                       static_cast<int>(Word(m, 168)), static_cast<int>(Word(m, 182))};
    const Address dest{static_cast<int>(Word(m, 176)), static_cast<int>(Word(m, 174)),
                       static_cast<int>(Word(m, 166)), static_cast<int>(Word(m, 180))};
    const std::string to = field(36, 36);
    std::string subs;
    Subfield(subs, 2, field(0, 36));
    Subfield(subs, 3, to);
    Subfield(subs, 0, Full(orig));
    Subfield(subs, 1, Full(dest));
    Subfield(subs, 6, field(72, 72));
    std::string text;
    const std::string body = m.substr(190, m.find('\0', 190) - 190);
    for (size_t at = 0; at < body.size();) {
      size_t end = body.find('\r', at);
      if (end == std::string::npos) end = body.size();
      const std::string line = body.substr(at, end - at);
      at = end + 1;
      if (line.empty() || line[0] != '\x01') {
        text += line + "\r";
        continue;
      }
      const std::string k = line.substr(1);
      if (k.rfind("INTL ", 0) == 0 || k.rfind("FMPT ", 0) == 0 || k.rfind("TOPT ", 0) == 0)
        continue;
      if (k.rfind("MSGID: ", 0) == 0) Subfield(subs, 4, k.substr(7));
      else if (k.rfind("REPLY: ", 0) == 0) Subfield(subs, 5, k.substr(7));
      else if (k.rfind("PID: ", 0) == 0) Subfield(subs, 7, k.substr(5));
      else Subfield(subs, 2000, k);
    }
    const unsigned flags = Word(m, 186);
    uint32_t attr = 0x02000000u | 0x4u;  // netmail, private
    if (flags & 0x0002) attr |= 0x100;   // crash
    if (flags & 0x0080) attr |= 0x2000;  // file attached
    if (flags & 0x0010) attr |= 0x2000;
    ++count;
    PutLong(jdx, NameCrc(to));
    PutLong(jdx, static_cast<uint32_t>(jhr.size()));
    std::string h = "JAM";
    h += '\0';
    h += std::string("\x01\0\0\0", 4);  // revision 1, reserved
    PutLong(h, static_cast<uint32_t>(subs.size()));
    PutLong(h, 0);            // TimesRead
    PutLong(h, 0xFFFFFFFFu);  // MSGIDcrc
    PutLong(h, 0xFFFFFFFFu);  // REPLYcrc
    for (int i = 0; i < 3; ++i) PutLong(h, 0);
    for (int i = 0; i < 3; ++i) PutLong(h, static_cast<uint32_t>(when));
    PutLong(h, count);
    PutLong(h, attr);
    PutLong(h, 0);
    PutLong(h, static_cast<uint32_t>(jdt.size()));
    PutLong(h, static_cast<uint32_t>(text.size()));
    PutLong(h, 0xFFFFFFFFu);
    PutLong(h, 0);
    jhr += h + subs;
    jdt += text;
  }

  bool Write(const std::string& base) {
    std::string head = "JAM";
    head += '\0';
    PutLong(head, 1700000000u);
    PutLong(head, count);  // modcounter
    PutLong(head, count);  // activemsgs
    PutLong(head, 0);
    PutLong(head, 1);  // basemsgnum
    jhr.replace(0, head.size(), head);
    const std::pair<const char*, const std::string*> files[] = {
        {".jhr", &jhr}, {".jdx", &jdx}, {".jdt", &jdt}, {".jlr", nullptr}};
    for (const auto& [ext, data] : files) {
      const std::string path = base + ext;
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const std::string empty;
      const std::string& d = data ? *data : empty;
      if (fd < 0 || ::write(fd, d.data(), d.size()) != static_cast<ssize_t>(d.size())) {
        std::perror(path.c_str());
        return false;
      }
      ::close(fd);
    }
    return true;
  }
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: hvgen DIR COUNT [--first N] [--upper] [--old K] [--old-days D] "
               "[--cc-every M] [--seed S] [--jam]\n"
               "  --jam: a JAM base DIR/netmail (.jhr .jdx .jdt .jlr) in place of *.msg\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  const std::string dir = argv[1];
  const long count = std::atol(argv[2]);
  long first = 1, old = 0, oldDays = 3, ccEvery = 0;
  uint64_t seed = 1;
  bool upper = false, jam = false;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> long {
      if (i + 1 >= argc) Usage();
      return std::atol(argv[++i]);
    };
    if (a == "--first") first = value();
    else if (a == "--upper") upper = true;
    else if (a == "--old") old = value();
    else if (a == "--old-days") oldDays = value();
    else if (a == "--cc-every") ccEvery = value();
    else if (a == "--seed") seed = static_cast<uint64_t>(value());
    else if (a == "--jam") jam = true;
    else Usage();
  }
  if (count < 0 || first < 1 || old < 0 || old > count) Usage();
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      std::perror(part.c_str());
      return 1;
    }
    if (slash == std::string::npos) break;
  }

  // Today's messages are spread over the part of today that has passed, so
  // they are dated today whatever the hour; the old ones over the same hours
  // oldDays before.
  const time_t now = std::time(nullptr);
  struct tm midnight {};
  localtime_r(&now, &midnight);
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  midnight.tm_isdst = -1;
  const time_t dayStart = std::mktime(&midnight);
  const long span = std::max<long>(1, static_cast<long>(now - dayStart));

  Rng r{seed};
  uint64_t bytes = 0;
  JamFiles base;
  for (long i = 0; i < count; ++i) {
    const long number = first + i;
    time_t when = dayStart + static_cast<time_t>(span * (i + 1) / (count + 1));
    if (i < old) when -= static_cast<time_t>(oldDays) * 86400;
    const bool cc = ccEvery > 0 && (i + 1) % ccEvery == 0;
    const std::string data = Message(r, number, when, cc);
    bytes += data.size();
    if (jam) {
      base.Add(data, when);
      continue;
    }
    const std::string path = dir + "/" + std::to_string(number) + (upper ? ".MSG" : ".msg");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      std::perror(path.c_str());
      return 1;
    }
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    ::futimens(fd, ts);
    ::close(fd);
  }
  if (jam && !base.Write(dir + "/netmail")) return 1;
  std::printf("%ld messages, %llu bytes, in %s\n", count, static_cast<unsigned long long>(bytes),
              dir.c_str());
  return 0;
}
