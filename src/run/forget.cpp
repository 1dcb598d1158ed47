// --forget FILE...: this system's Via lines taken out of the messages the
// sysop names, and nothing else.
#include "run/forget.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "msg/kludge.h"
#include "msg/message.h"
#include "msg/message_files.h"
#include "platform/file_helpers.h"
#include "platform/names.h"
#include "platform/standard_error.h"
#include "run/enter_netmail.h"
#include "run/exit.h"
#include "run/jam_forget.h"
#include "run/netmail_dir.h"
#include "run/reports.h"
#include "run/run.h"
#include "run/screens.h"
#include "run/start_finish.h"
#include "text/text.h"

namespace halvek {
namespace {

// What became of one message.
enum class Outcome { kForgotten, kNothing, kLeft, kTooLong };

// The message `name` was changed by another program since the search
// (`what` says how): one line says so, and it is left as it is (*done).
Exit LeftAsItWas(Run& run, const std::string& name, Outcome* done,
                 const char* what = " was changed by another program meanwhile") {
  *done = Outcome::kLeft;
  return ReportLine(run, kLightRed, '!', "Note: " + name + what + ", nothing forgotten!");
}

// The bytes of the file at `path` into `bytes`; *same tells whether the
// file still holds the message read into `msg`, byte for byte: its size
// and its text. It is false when another program changed it since.
Exit StillAsRead(Run& run, const WorkingCopy& msg, const std::string& path, std::string* bytes,
                 bool* same) {
  if (IoError err = ReadWholeFile(run.env, path, bytes); err && err != ENOENT)
    return FatalError(run, Status::IoFailure(err, "reading message", path));
  const std::string_view text = TextBytes(msg.text);
  *same = bytes->size() == msg.readFile.opened().size &&
          bytes->size() >= sizeof(MsgHeader) + text.size() &&
          std::string_view(*bytes).substr(sizeof(MsgHeader), text.size()) == text;
  return {};
}

// Takes the Via lines of this system, with any of its addresses, out of the
// message `name` and writes it back with every other byte as it was; *done
// tells what became of it.
Exit ForgetMessage(Run& run, const std::string& name, Outcome* done) {
  const OwnAddresses& own = run.config.own;
  WorkingCopy& msg = run.msg;
  run.current = CurrentMessage{};
  run.current.fileName = name;
  const Env::Dir& dir = run.openNetmail;
  ReadResult read = ReadResult::kMessage;
  if (Exit end = EndStepIfFailed(
          run, ReadMessage(run.env, dir, dir.path(), name, own.mainAka, own.akas, msg, &read)))
    return end;
  if (read == ReadResult::kTooLong) {
    *done = Outcome::kTooLong;
    return ReportLine(run, kLightRed, '!',
                      "Error: " + name + " is too long to be a message, nothing forgotten!");
  }
  // Looked at a moment ago as a message: another program changed it since,
  // shortened it or removed it.
  if (read != ReadResult::kMessage) return LeftAsItWas(run, name, done);
  if (!msg.ownVia) {
    *done = Outcome::kNothing;
    return ReportLine(run, kWhite, '=',
                      name + " carries no Via line of this system, nothing to forget");
  }
  // The header as it stands in the file (reading a message sets its zone
  // words from the INTL line) and the bytes behind the text go back as
  // they were: the file read once more must be the one the message was
  // read from, byte for byte; the write makes sure it still is.
  std::string bytes;
  bool same = false;
  if (Exit end = StillAsRead(run, msg, dir.path() + name, &bytes, &same)) return end;
  if (!same) return LeftAsItWas(run, name, done);
  std::memcpy(&msg.header, bytes.data(), kMsgHeaderSize);
  const std::string_view tail =
      std::string_view(bytes).substr(kMsgHeaderSize + TextBytes(msg.text).size());
  std::vector<std::string> vias{OwnViaKeyword(own.mainAka)};
  for (const std::string& aka : own.akas) vias.push_back(OwnViaKeyword(aka));
  const std::vector<std::string_view> keywords(vias.begin(), vias.end());
  RemoveOwnVias(msg.text, keywords);
  WriteResult written = WriteResult::kWritten;
  if (Exit end =
          EndStepIfFailed(run, WriteMessage(run.env, dir, dir.path(), name, msg, &written, tail)))
    return end;
  if (written == WriteResult::kGone)
    return LeftAsItWas(run, name, done, " is gone, removed by another program");
  if (written != WriteResult::kWritten) return LeftAsItWas(run, name, done);
  *done = Outcome::kForgotten;
  if (run.choices.dryRun)
    return ReportLine(
        run, kLightGreen, '+',
        "Would forget the Via line of " + name + ": the next run would route it again");
  return ReportLine(run, kLightGreen, '+',
                    "Forgot the Via line of " + name + ": the next run routes it again");
}

}  // namespace

NamedMessage FindNamedMessage(Env& env, const std::string& netmailDir, std::string_view arg) {
  NamedMessage found;
  const bool bare = arg.find(kSeparator) == std::string_view::npos;
  std::string base(NameOf(arg));
  if (base.empty() || base == "." || base == "..") {
    found.refusal = "names a directory, not a message";
    return found;
  }
  // The directory the name is in, on disk: the netmail directory itself,
  // or the name is outside.
  if (!bare) {
    const std::string dirPart = DirectoryOf(arg);
    FileInfo named, netmailInfo;
    if (Stat(env, dirPart, &named) != 0 || Stat(env, netmailDir, &netmailInfo) != 0 ||
        named.device != netmailInfo.device || named.inode != netmailInfo.inode) {
      found.refusal = "is outside the netmail directory " + netmailDir;
      return found;
    }
  }
  FileInfo info;
  IoError err = StatNoFollow(env, netmailDir + base, &info);
  if (err == ENOENT) {
    DirNames names;
    if (names.Load(env, netmailDir) == 0) {
      const std::string onDisk = names.Find(base);
      if (!onDisk.empty()) {
        base = onDisk;
        err = StatNoFollow(env, netmailDir + base, &info);
      }
    }
  }
  if (err == ENOENT) {
    found.refusal = "does not exist in the netmail directory " + netmailDir;
  } else if (err) {
    found.refusal = std::string("cannot be looked at: ") + std::strerror(err.number());
  } else if (info.isLink) {
    found.refusal = "is a symbolic link, not a message of the netmail directory";
  } else if (!info.regular) {
    found.refusal = "is not an ordinary file";
  } else if (!IsSearchedFile(base, true, "*.MSG")) {
    found.refusal = "is not named as a message (N.MSG)";
  } else if (info.size < sizeof(MsgHeader)) {
    found.refusal = "is too short to be a message";
  }
  found.name = base;
  return found;
}

Exit ForgetRun(Run& run, std::span<const char* const> files) {
  if (Exit end = EnterNetmailDirectory(run)) return end;
  if (run.netmailDir.jam()) return JamForgetRun(run, files);

  // Every file is looked at before anything is written: one refused leaves
  // all of them as they are.
  std::vector<std::string> names;
  bool refused = false;
  for (const char* arg : files) {
    const NamedMessage named = FindNamedMessage(run.env, run.netmailDir.path, arg);
    if (!named.refusal.empty()) {
      run.console.Flush();
      WriteStandardError(std::string("--forget: '") + arg + "' " + named.refusal +
                         "; nothing changed");
      refused = true;
    } else if (std::find(names.begin(), names.end(), named.name) == names.end()) {
      names.push_back(named.name);
    }
  }
  if (refused) return Exit(kExitUsage);

  if (Exit end = StartRun(run)) return end;

  if (Exit end = EndStepIfFailed(run, AllocateText(run.msg.text))) return end;
  // The tosser keeps off the messages while they are rewritten.
  if (Exit end = TakeTosserLock(run)) return end;
  bool left = false, tooLong = false;
  for (const std::string& name : names) {
    Outcome done = Outcome::kNothing;
    if (Exit end = ForgetMessage(run, name, &done)) return end;
    left = left || done == Outcome::kLeft;
    tooLong = tooLong || done == Outcome::kTooLong;
    CloseMessage(run.msg);
  }
  FreeText(run.msg.text);
  if (Exit end = ReleaseTosserLock(run)) return end;
  if (Exit end = FinishRun(run)) return end;
  run.console.SetColor(kLightGrey);
  return Exit(left ? kExitTempFail : tooLong ? kExitUsage : kExitOk);
}

}  // namespace halvek
