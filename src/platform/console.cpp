#include "platform/console.h"

#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/standard_error.h"
#include "text/charset.h"

namespace halvek {
namespace {

// Unicode code points of code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Glyphs of the PC screen for the control bytes 0x00 to 0x1F.
constexpr char16_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

std::string Utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string ControlGlyph(unsigned char c) { return Utf8(c == 0x7F ? 0x2302 : kLow[c & 31]); }

// ANSI SGR sequences of the PC colours 0 to 15.
const char* Sgr(int color) {
  static const char* const kSgr[16] = {
      "\x1b[0;30m", "\x1b[0;34m", "\x1b[0;32m", "\x1b[0;36m", "\x1b[0;31m", "\x1b[0;35m",
      "\x1b[0;33m", "\x1b[0;37m", "\x1b[0;90m", "\x1b[0;94m", "\x1b[0;92m", "\x1b[0;96m",
      "\x1b[0;91m", "\x1b[0;95m", "\x1b[0;93m", "\x1b[0;97m",
  };
  return kSgr[color & 15];
}

// A cell of the row holding a Unicode character rather than a code page 437
// byte.
constexpr char32_t kUnicodeCell = 0x80000000;

char32_t CellOf(char c) { return static_cast<unsigned char>(c); }
char32_t CellOf(char32_t c) { return c; }

}  // namespace

void Console::WriteUtf8(std::string_view utf8) {
  if (IsAscii(utf8)) {
    Write(utf8);
    return;
  }
  Write(Charset::Find("CP437")->FromUtf8(utf8, utf8.size()));
}

void Console::WriteErrorLine(std::string_view line) {
  Write(line);
  NewLine();
  const size_t text = line.find_first_not_of(' ');
  if (text != std::string_view::npos) CopyError(line.substr(text));
}

void Console::WriteErrorLineUtf8(std::string_view utf8) {
  WriteUtf8(utf8);
  NewLine();
  const size_t text = utf8.find_first_not_of(' ');
  if (text != std::string_view::npos) CopyErrorUtf8(utf8.substr(text));
}

std::string Cp437ToUtf8(unsigned char c) { return Utf8(c < 0x80 ? c : kHigh[c - 0x80]); }

std::string AsciiStandIn(char32_t cp) {
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  // U+00C0 to U+00FF: the Latin letters with their accents left off.
  static constexpr const char* kLatin[64] = {
      "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
      "D", "N", "O", "O", "O", "O", "O",  "x", "O", "U", "U", "U", "U", "Y", "Th", "ss",
      "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
      "d", "n", "o", "o", "o", "o", "o",  "/", "o", "u", "u", "u", "u", "y", "th", "y",
  };
  if (cp >= 0xC0 && cp <= 0xFF) return kLatin[cp - 0xC0];
  if (cp == 0xA0) return " ";
  // The box drawing characters U+2500 to U+257F: the double horizontal
  // line as "=", the other horizontal ones as "-", the vertical ones as
  // "|", corners and crossings as "+"; the blocks U+2580 to U+259F as "#".
  static constexpr std::u32string_view kHorizontal =
      U"\u2500\u2501\u2504\u2505\u2508\u2509\u254C\u254D\u2574\u2576\u2578\u257A\u257C\u257E";
  static constexpr std::u32string_view kVertical =
      U"\u2502\u2503\u2506\u2507\u250A\u250B\u254E\u254F\u2551\u2575\u2577\u2579\u257B\u257D"
      U"\u257F";
  if (cp == 0x2550) return "=";
  if (kHorizontal.find(cp) != std::u32string_view::npos) return "-";
  if (kVertical.find(cp) != std::u32string_view::npos) return "|";
  if (cp >= 0x2500 && cp <= 0x257F) return "+";
  if (cp >= 0x2580 && cp <= 0x259F) return "#";
  return "?";
}

ConsoleOptions DetectConsoleOptions() {
  ConsoleOptions o;
  const char* noColor = std::getenv("NO_COLOR");
  o.ansi = ::isatty(STDOUT_FILENO) == 1 && (noColor == nullptr || noColor[0] == '\0');
  std::setlocale(LC_CTYPE, "");
  const char* cs = nl_langinfo(CODESET);
  const auto named = [cs](std::initializer_list<const char*> names) {
    return cs != nullptr && std::any_of(names.begin(), names.end(), [cs](const char* name) {
             return ::strcasecmp(cs, name) == 0;
           });
  };
  o.utf8 = named({"UTF-8", "utf8"});
  o.cp437 = named({"IBM437", "CP437"});
  struct stat out, err;
  if (::fstat(STDERR_FILENO, &err) == 0) {
    const bool same =
        ::fstat(STDOUT_FILENO, &out) == 0 &&
        ((out.st_dev == err.st_dev && out.st_ino == err.st_ino) ||
         (S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) && out.st_rdev == err.st_rdev));
    o.copyErrors = !same;
  }
  return o;
}

ScreenConsole::ScreenConsole(std::FILE* out, ConsoleOptions options)
    : out_(out), options_(options) {}

ScreenConsole::~ScreenConsole() { Flush(); }

void ScreenConsole::Emit(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), out_);
}

// The bytes that show one cell on this console. A control byte never
// reaches the terminal: it is shown as the glyph a PC screen gives it
// (U+263A for 0x01 and so on) in a UTF-8 locale, else "?". Every other cell
// is shown as the locale can show it: as UTF-8, as code page 437, or as its
// ASCII stand-in.
void ScreenConsole::AppendShown(std::string& s, char32_t cell) const {
  if (cell >= kUnicodeCell) {
    const char32_t cp = cell & ~kUnicodeCell;
    if (options_.utf8) {
      s += Utf8(cp);
    } else if (options_.cp437) {
      const std::string one = Utf8(cp);
      s += Charset::Find("CP437")->FromUtf8(one, one.size());
    } else {
      s += AsciiStandIn(cp);
    }
    return;
  }
  unsigned char c = static_cast<unsigned char>(cell);
  if (c < 0x20 || c == 0x7F) {
    s += options_.utf8 ? ControlGlyph(c) : std::string("?");
  } else if (c < 0x80 || options_.cp437) {
    s += static_cast<char>(c);
  } else if (options_.utf8) {
    s += Cp437ToUtf8(c);
  } else {
    s += AsciiStandIn(kHigh[c - 0x80]);
  }
}

// Appends what shows `cells` to `s`. Printable ASCII, nearly every cell
// the program shows, is its own byte.
template <typename Cells>
void ScreenConsole::AppendCells(std::string& s, Cells cells) const {
  // Printable ASCII straight into the string, as far as it goes.
  const size_t at = s.size();
  s.resize(at + cells.size());
  char* out = s.data() + at;
  size_t i = 0;
  for (; i < cells.size(); ++i) {
    const char32_t c = CellOf(cells[i]);
    if (c < 0x20 || c >= 0x7F) break;
    out[i] = static_cast<char>(c);
  }
  if (i == cells.size()) return;
  s.resize(at + i);
  for (; i < cells.size(); ++i) AppendShown(s, CellOf(cells[i]));
}

void ScreenConsole::SetColor(int color) {
  if (options_.ansi) Emit(Sgr(color));
}

void ScreenConsole::ClearScreen() {
  if (options_.ansi) Emit("\x1b[2J\x1b[H");
  else row_.clear();
  column_ = 1;
}

template <typename Cells>
void ScreenConsole::Put(Cells cells) {
  if (options_.ansi) {
    shown_.clear();
    AppendCells(shown_, cells);
    Emit(shown_);
  } else {
    // Overwrite the row from the cursor on, as the screen would.
    size_t at = static_cast<size_t>(column_ - 1);
    if (row_.size() < at) row_.resize(at, U' ');
    if (row_.size() < at + cells.size()) row_.resize(at + cells.size());
    for (size_t i = 0; i < cells.size(); ++i) row_[at + i] = CellOf(cells[i]);
  }
  column_ += static_cast<int>(cells.size());
}

void ScreenConsole::Write(std::string_view text) { Put(text); }

// A control character never reaches the terminal: it is shown as the PC
// screen shows its byte. ASCII, a byte a character, is put as it stands.
void ScreenConsole::WriteUtf8(std::string_view utf8) {
  if (IsAscii(utf8)) {
    Put(utf8);
    return;
  }
  const std::u32string cells = CellsOfUtf8(utf8);
  Put(std::u32string_view(cells));
}

std::u32string ScreenConsole::CellsOfUtf8(std::string_view utf8) {
  std::u32string cells;
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = NextCodePoint(utf8, &pos);
    // The C1 controls would be commands to some terminals.
    if (cp >= 0x80 && cp < 0xA0) cp = U'?';
    cells += cp < 0x80 ? cp : (cp | kUnicodeCell);
  }
  return cells;
}

// Plain mode: the row as the screen shows it, and its line end.
void ScreenConsole::EmitRow() {
  shown_.clear();
  AppendCells(shown_, std::u32string_view(row_));
  shown_ += '\n';
  Emit(shown_);
  row_.clear();
}

void ScreenConsole::NewLine() {
  if (options_.ansi) Emit("\n");
  else EmitRow();
  column_ = 1;
}

void ScreenConsole::GotoColumn(int col) {
  if (col < 1) col = 1;
  if (options_.ansi) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "\x1b[%dG", col);
    Emit(buf);
  }
  column_ = col;
}

int ScreenConsole::Column() const { return column_; }

void ScreenConsole::ClearToEndOfRow() {
  if (options_.ansi) Emit("\x1b[K");
  else if (row_.size() > static_cast<size_t>(column_ - 1))
    row_.resize(static_cast<size_t>(column_ - 1));
}

void ScreenConsole::CopyError(std::string_view text) {
  if (!options_.copyErrors) return;
  shown_.clear();
  AppendCells(shown_, text);
  WriteStandardError(shown_);
}

void ScreenConsole::CopyErrorUtf8(std::string_view utf8) {
  if (!options_.copyErrors) return;
  if (options_.utf8 || IsAscii(utf8)) {
    WriteStandardError(utf8);
    return;
  }
  // Shown as the screen shows it.
  shown_.clear();
  AppendCells(shown_, std::u32string_view(CellsOfUtf8(utf8)));
  WriteStandardError(shown_);
}

void ScreenConsole::Flush() {
  // The unfinished last row: shown as the screen would show it.
  if (!options_.ansi && !row_.empty()) EmitRow();
  std::fflush(out_);
}

}  // namespace halvek
