// The text console: a PC text screen of 16 colours, shown with ANSI escape
// sequences on a terminal and as plain text otherwise.
//
// Text handed to the console is code page 437, or UTF-8 where a name of the
// rules is part of it (WriteUtf8). It is shown as the locale can show it: in
// its Unicode forms in a UTF-8 locale, as code page 437 bytes in a code page
// 437 locale, and in ASCII in every other (the C locale of cron and env -i):
// a line of the box as "-" or "=", a letter with an accent as the letter
// ("ß" as "ss"), any other character as "?". Control bytes in the text (from
// a file name, say) are never sent to the terminal: each is shown as one
// visible character, so a name can neither move the cursor nor shift the
// columns of the screen.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace halvek {

// PC text colours used by the program.
enum Color : int {
  kLightGrey = 7,
  kDarkGrey = 8,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kYellow = 14,
  kWhite = 15,
};

class Console {
 public:
  virtual ~Console() = default;
  virtual void SetColor(int color) = 0;
  virtual void ClearScreen() = 0;
  // Writes text at the cursor, without a line end.
  virtual void Write(std::string_view text) = 0;
  // Ends the current row; the cursor goes to column 1 of the next row.
  virtual void NewLine() = 0;
  // Moves the cursor to the 1-based column `col` of the current row.
  virtual void GotoColumn(int col) = 0;
  // The 1-based column of the cursor.
  virtual int Column() const = 0;
  // Clears the current row from the cursor to its end.
  virtual void ClearToEndOfRow() = 0;
  // Writes out whatever is pending (the last, unfinished row in plain mode).
  virtual void Flush() = 0;

  // Writes UTF-8 text at the cursor, one column a character. An ASCII text
  // is written as Write writes it; the default shows every other character
  // as code page 437 holds it, "?" when it does not.
  virtual void WriteUtf8(std::string_view utf8);

  void WriteLine(std::string_view text) {
    Write(text);
    NewLine();
  }
  void WriteLineUtf8(std::string_view utf8) {
    WriteUtf8(utf8);
    NewLine();
  }

  // An error or warning line (code page 437): written on the screen as
  // WriteLine writes it, in the colour set, and then copied, without its
  // leading blanks, to the error stream of the console (see CopyError). The
  // caller sets the colour and ends a row begun before, as for any line;
  // the run's log line is its own (see ReportError in actions/message_work.h).
  void WriteErrorLine(std::string_view line);
  // The same for a line in UTF-8 (one that holds the names of the rules).
  void WriteErrorLineUtf8(std::string_view utf8);

 protected:
  // Hands the text of an error or warning line to the error stream: none
  // by default; ScreenConsole's is standard error.
  virtual void CopyError(std::string_view /*text*/) {}
  virtual void CopyErrorUtf8(std::string_view /*utf8*/) {}
};

struct ConsoleOptions {
  bool ansi = false;  // escape sequences for colours and cursor moves
  bool utf8 = false;  // code page 437 shown as UTF-8
  // Error and warning lines are copied to standard error (see
  // WriteStandardError).
  bool copyErrors = false;
  // Without utf8: code page 437 shown as its own bytes, the locale's
  // charset being code page 437; else as ASCII.
  bool cp437 = false;
};

// The console options for standard output: ANSI on a terminal unless NO_COLOR
// is set; UTF-8 when the locale's character set is UTF-8, code page 437 when
// it is that, ASCII else. Error lines are
// copied to standard error when it is open and is not where standard output
// goes already: not the same file (one terminal, or one pipe or file for
// both, as "2>&1" and cron make it), nor the same terminal opened twice; there
// the line stands once.
ConsoleOptions DetectConsoleOptions();

// A console writing to `out`, and error lines to standard error when the
// options say so. In plain mode (no ANSI) it keeps the current row
// in memory and writes it when the row ends, so the output reads as the
// screen would: a row that is overwritten from column 1 is never written.
class ScreenConsole final : public Console {
 public:
  ScreenConsole(std::FILE* out, ConsoleOptions options);
  ~ScreenConsole() override;

  void SetColor(int color) override;
  void ClearScreen() override;
  void Write(std::string_view text) override;
  void WriteUtf8(std::string_view utf8) override;
  void NewLine() override;
  void GotoColumn(int col) override;
  int Column() const override;
  void ClearToEndOfRow() override;
  void Flush() override;

 protected:
  // With copyErrors: the text as this console shows it (control bytes as
  // their glyphs, the locale's charset), without colours, on standard
  // error.
  void CopyError(std::string_view text) override;
  void CopyErrorUtf8(std::string_view utf8) override;

 private:
  void Emit(std::string_view bytes);
  void EmitRow();
  // The cells of UTF-8 text: ASCII as itself, every other character marked
  // with kUnicodeCell, a C1 control as "?".
  static std::u32string CellsOfUtf8(std::string_view utf8);
  void AppendShown(std::string& s, char32_t cell) const;
  // Cells: code page 437 bytes (std::string_view) or row cells
  // (std::u32string_view).
  template <typename Cells>
  void AppendCells(std::string& s, Cells cells) const;
  template <typename Cells>
  void Put(Cells cells);

  std::FILE* out_;
  ConsoleOptions options_;
  // Plain mode: the cells of the current row, one per column: a code page
  // 437 byte, or a Unicode character marked with kUnicodeCell.
  std::u32string row_;
  // The bytes being sent, kept for the next row so that a row costs no
  // allocation.
  std::string shown_;
  int column_ = 1;  // 1-based cursor column
};

// The code page 437 byte `c` as UTF-8.
std::string Cp437ToUtf8(unsigned char c);

// What stands for the character `cp` where only ASCII can be shown: a line
// of the box as "-", "=", "|" or "+", a Latin letter with an accent as the
// letter ("ss" for "ß", "AE" for "Æ"), any other character as "?". ASCII is
// itself.
std::string AsciiStandIn(char32_t cp);

}  // namespace halvek
