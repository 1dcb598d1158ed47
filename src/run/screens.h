// The screens the driver shows: the header every screen begins with, the
// help screen and the version line.
#pragma once

namespace halvek {

struct Run;

// Writes the screen header (and notes that it is shown: run.headerShown).
void ShowHeader(Run& run);

// The help screen: the header, then every switch's help lines in the order
// of kSwitches, a blank line behind each.
void HelpScreen(Run& run);

// "Halvek V<version> (<program>)" on a line of its own.
void VersionLine(Run& run);

}  // namespace halvek
