// Names without regard to case, and the console's plain and terminal output.
#include "platform/names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/console.h"
#include "platform/env.h"

namespace halvek {
namespace {

TEST(NamesTest, MatchesPatternIgnoresCase) {
  EXPECT_TRUE(MatchesPattern("12.MSG", "*.MSG"));
  EXPECT_TRUE(MatchesPattern("12.msg", "*.MSG"));
  EXPECT_TRUE(MatchesPattern("1.mSt", "*.MST"));
  // The fixed tail must end the name, not just occur in it.
  EXPECT_FALSE(MatchesPattern("12.MSG.bak", "*.MSG"));
  EXPECT_FALSE(MatchesPattern("12MSG", "*.MSG"));
  EXPECT_TRUE(MatchesPattern("HVBUSY.1", "hvbusy.1"));
  EXPECT_TRUE(MatchesPattern("a.b", "?.*"));
  // A '*' and a fixed tail, and patterns with wildcards further on.
  EXPECT_TRUE(MatchesPattern(".msg", "*.MSG"));
  // The name is shorter than the tail ".MSG", so a comparison from the end must not run past its
  // start.
  EXPECT_FALSE(MatchesPattern("SG", "*.MSG"));
  EXPECT_TRUE(MatchesPattern("anything", "*"));
  // The first '*' takes "1", "2." matches itself, and the last '*' takes "MSG".
  EXPECT_TRUE(MatchesPattern("12.MSG", "*2.*"));
  EXPECT_FALSE(MatchesPattern("13.MSG", "*2.*"));
}

TEST(NamesTest, DirNamesPrefersExactSpelling) {
  DirNames names;
  names.Add("7.msg");
  names.Add("7.MSG");
  // Both spellings match without case; the exact one wins although the other was added first.
  EXPECT_EQ(names.Find("7.MSG"), "7.MSG");
  // Removes this spelling alone, so the next search falls back to the one that differs in case.
  names.Remove("7.msg");
  EXPECT_EQ(names.Find("7.msg"), "7.MSG");
  EXPECT_FALSE(names.Has("8.msg"));
}

TEST(NamesTest, ResolvePathFindsEveryComponentWhateverItsCase) {
  namespace fs = std::filesystem;
  // The process number keeps test runs going on at the same time out of each other's directory.
  fs::path root = fs::temp_directory_path() / ("halvek-names-" + std::to_string(::getpid()));
  fs::create_directories(root / "Fido" / "NetMail");
  std::ofstream(root / "Fido" / "Halvek.Cfg") << "x";
  Env& env = *DefaultEnv();
  EXPECT_EQ(ResolvePath(env, root.string() + "/FIDO/NETMAIL/"), root.string() + "/Fido/NetMail/");
  // A component that is not found stays as given, while those before it still get their real
  // spelling.
  EXPECT_EQ(ResolvePath(env, root.string() + "/FIDO/none"), root.string() + "/Fido/none");
  EXPECT_EQ(ResolveFileName(env, root.string() + "/Fido/HALVEK.CFG"),
            root.string() + "/Fido/Halvek.Cfg");
  fs::remove_all(root);
}

std::string Capture(ConsoleOptions options, void (*draw)(Console&)) {
  std::FILE* f = std::tmpfile();
  {
    // The inner block destroys the console before the file is read back, so what it writes at its
    // end is captured too: the plain results close with a newline that Walk never writes.
    ScreenConsole con(f, options);
    draw(con);
  }
  std::rewind(f);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

void Walk(Console& con) {
  con.SetColor(kLightCyan);
  con.Write("   Processing: 2.MSG...");
  con.ClearToEndOfRow();
  con.GotoColumn(1);
  con.Write("   Processing: 10.MSG...");
  con.ClearToEndOfRow();
  con.SetColor(kLightGreen);
  // The row "   Processing: 10.MSG..." fills 24 columns, so column 25 is right behind it and the
  // plain output needs no padding.
  con.GotoColumn(6 + 19);
  con.WriteLine("Message deleted!");
  // Byte E1 is the sharp s in code page 437. The escape byte would start a clear-screen sequence,
  // so it must come out as a visible character instead.
  con.Write("\xE1 \x1b[2J");
}

TEST(ConsoleTest, PlainOutputReadsAsTheScreen) {
  // ASCII where the locale is neither UTF-8 nor code page 437.
  EXPECT_EQ(Capture({false, false}, Walk), "   Processing: 10.MSG...Message deleted!\nss ?[2J\n");
  EXPECT_EQ(Capture({false, false, false, true}, Walk),
            "   Processing: 10.MSG...Message deleted!\n\xE1 ?[2J\n");
  EXPECT_EQ(Capture({false, true}, Walk),
            "   Processing: 10.MSG...Message deleted!\n\xC3\x9F \xE2\x86\x90[2J\n");
}

TEST(ConsoleTest, TerminalOutputUsesAnsiSequences) {
  EXPECT_EQ(Capture({true, true}, Walk),
            "\x1b[0;96m   Processing: 2.MSG...\x1b[K\x1b[1G   Processing: 10.MSG...\x1b[K"
            "\x1b[0;92m\x1b[25GMessage deleted!\n\xC3\x9F \xE2\x86\x90[2J");
}

// UTF-8 text (the names of the rules) takes one column a character, shows
// in Unicode, as code page 437 holds it or by its ASCII stand-in, and a C1
// control never reaches the terminal.
void Names(Console& con) {
  con.Write("   Processing: 2.MSG...");
  // "   Processing: 2.MSG..." is 23 columns wide, so the text follows at once.
  con.GotoColumn(5 + 19);
  con.WriteLineUtf8("to Jürgen Иван \u009b2J");
  con.WriteUtf8("Иван");
  // Column 3 is the third letter, not the third byte: the next two characters replace the last two
  // of four, giving "Ивü!".
  con.GotoColumn(3);
  con.Write("\x81!");
}

TEST(ConsoleTest, Utf8TextShownForTheTerminal) {
  EXPECT_EQ(Capture({false, true}, Names), "   Processing: 2.MSG...to Jürgen Иван ?2J\nИвü!\n");
  EXPECT_EQ(Capture({false, false}, Names), "   Processing: 2.MSG...to Jurgen ???? ?2J\n??u!\n");
  EXPECT_EQ(Capture({false, false, false, true}, Names),
            "   Processing: 2.MSG...to J\x81rgen ???? ?2J\n??\x81!\n");
  EXPECT_EQ(Capture({true, true}, Names),
            "   Processing: 2.MSG...\x1b[24Gto Jürgen Иван ?2J\nИван\x1b[3Gü!");
}

TEST(NamesTest, DeleteFilesRemovesReadOnlyMatchesOnly) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("halvek-text-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub.1");
  for (const char* n : {"HVBUSY.1", "keep.txt"}) std::ofstream(dir / n) << "";
  ::chmod((dir / "HVBUSY.1").c_str(), 0444);
  EXPECT_EQ(DeleteFiles(*DefaultEnv(), (dir / "hvbusy.1").string(), false), 0);
  EXPECT_EQ(DeleteFiles(*DefaultEnv(), (dir / "*.1").string(), false), 0);  // the directory stays
  EXPECT_EQ(DeleteFiles(*DefaultEnv(), (dir / "nothing.*").string(), false), 0);
  EXPECT_FALSE(fs::exists(dir / "HVBUSY.1"));
  EXPECT_TRUE(fs::exists(dir / "keep.txt"));
  EXPECT_TRUE(fs::exists(dir / "sub.1"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace halvek
