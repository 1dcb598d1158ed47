// The home of a node: where Halvek finds its configuration (HALVEK.CFG,
// ROUTE.HV) and keeps its state (ROUTE.BIN, HVBUSY.1, a log file named
// without a directory). Looked for in this order:
//   1. HALVEK_DIR, when set and not empty: configuration and state there;
//   2. the program's own directory, when it holds HALVEK.CFG (any case);
//   3. the installed layout: <sysconfdir>/halvek and <localstatedir>/lib/halvek.
#pragma once

#include <string>

namespace halvek {

class Env;

// The directories of the home, as found once before HALVEK.CFG is read.
struct HomeDirs {
  // HALVEK_DIR as the environment gives it; empty when it is not set.
  std::string halvekDir;
  std::string programDir;  // directory of the program file, ending in '/'
  // Where HALVEK.CFG and ROUTE.HV are read (configDir) and where ROUTE.BIN,
  // HVBUSY.1 and a log file named without a directory are kept (stateDir).
  // Both end in '/'.
  std::string configDir;
  std::string stateDir;
};

// The directories of an installation as CMake's GNUInstallDirs gave them
// when the program was built.
struct InstallDirs {
  std::string prefix;         // CMAKE_INSTALL_PREFIX
  std::string bindir;         // CMAKE_INSTALL_BINDIR, as given (mostly "bin")
  std::string sysconfdir;     // CMAKE_INSTALL_SYSCONFDIR, as given (mostly "etc")
  std::string localstatedir;  // CMAKE_INSTALL_LOCALSTATEDIR, as given (mostly "var")
  std::string fullSysconfdir;
  std::string fullLocalstatedir;
};

// The directories this program was built with.
InstallDirs BuiltInstallDirs();

// The configuration and state directories of the installed layout, each
// ending in '/', for a program in `programDir` (ending in '/'). A program in
// <prefix>/<bindir> as built uses the directories as built. A program in
// <P>/<bindir> for another P was installed elsewhere (cmake --install
// --prefix P, an unpacked package): the directories are worked out for P
// with the rules of GNUInstallDirs (P = /usr gives /etc and /var, P =
// /opt/X gives /etc/opt/X and /var/opt/X, any other P gives P/etc and
// P/var); a directory given as an absolute path at build time stays as it
// is. A program anywhere else uses the directories as built.
void InstalledHome(const InstallDirs& dirs, const std::string& programDir, std::string* configDir,
                   std::string* stateDir);

// Sets configDir and stateDir of `home` from its halvekDir, its program
// directory (where HALVEK.CFG is looked for in `env`) and the installed
// layout.
void FindHome(Env& env, HomeDirs& home);

// The places that were looked at for HALVEK.CFG, for the error that says it
// was not found: empty when the home is HALVEK_DIR or the program directory
// (the error's own path names the one place); else one line naming the
// program directory and that HALVEK_DIR is not set.
std::string HomeSearchNote(const HomeDirs& home);

}  // namespace halvek
