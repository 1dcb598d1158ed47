#include "run/run.h"

#include <string_view>

#include "text/text.h"

namespace halvek {
namespace {

// Whether `opened` (a directory's path as opened, ending in '/') is `path`
// with or without its trailing '/'.
bool SameDirPath(std::string_view opened, std::string_view path) {
  if (opened == path) return true;
  return opened.size() == path.size() + 1 && opened.back() == kSeparator &&
         opened.starts_with(path);
}

}  // namespace

Status Run::OpenNetmailDir() {
  const std::string& path = netmailDir.path;
  if (netmailOpen && SameDirPath(netmailHandle.path, path)) return {};
  netmailHandle.Close();
  netmailOpen = false;
  if (IoError err = env.OpenDir(path, &netmailHandle))
    return Status::IoFailure(err, "entering directory", path);
  netmailOpen = true;
  return {};
}

MessageWork WorkOf(Run& run) {
  return MessageWork{run.tables,
                     run.msg,
                     run.current,
                     run.config.own,
                     NodeCharset(run.config),
                     run.copies,
                     run.env,
                     run.netmailHandle,
                     run.clock,
                     run.lastMsgIdStamp,
                     Reporter{run.console, run.log},
                     &run.gate};
}

}  // namespace halvek
