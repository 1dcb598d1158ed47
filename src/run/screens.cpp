#include "run/screens.h"

#include <string>

#include "platform/build.h"
#include "platform/console.h"
#include "run/command_line.h"
#include "run/run.h"

namespace halvek {
namespace {

const std::string& SeparatorLine() {
  // Built on the first call and reused: one space and 74 line-drawing bytes of code page 437, 75
  // columns in all.
  static const std::string line = " " + std::string(74, '\xC4');
  return line;
}

}  // namespace

void ShowHeader(Run& run) {
  Console& con = run.console;
  // ConfigError tests this flag, and a second header would clear the screen again.
  run.headerShown = true;
  con.ClearScreen();
  con.NewLine();
  con.SetColor(kDarkGrey);
  con.WriteLine(SeparatorLine());
  con.SetColor(kWhite);
  con.WriteLine(std::string("   Halvek V") + kVersion);
  con.SetColor(kDarkGrey);
  con.WriteLine(SeparatorLine());
  con.NewLine();
}

void HelpScreen(Run& run) {
  Console& con = run.console;
  ShowHeader(run);
  con.NewLine();
  con.SetColor(kWhite);
  con.WriteLine("   Switches:");
  con.NewLine();
  // What the program does when it is given none.
  con.WriteLine("   (no switch)  Route the netmail directory (NETDIR) by ROUTE.HV");
  con.NewLine();
  for (const Switch& s : kSwitches) {
    for (const char* line : s.help)
      if (line != nullptr) con.WriteLine(line);
    con.NewLine();
  }
  con.NewLine();
  con.SetColor(kLightGrey);
}

void VersionLine(Run& run) {
  run.console.WriteLine(std::string("Halvek V") + kVersion + " (" + run.build.programName + ")");
}

}  // namespace halvek
