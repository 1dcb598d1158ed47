#include "run/msg_run.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/node.h"

namespace halvek::testing {

MsgRun::MsgRun(Env& env) : run(env, console, clock, kProfile32) {
  EXPECT_TRUE(AllocateText(run.msg.text).ok());
  run.config.own.mainAka = "2:240/5";
  run.netmailDir.shown = dir.path();
  run.netmailDir.path = dir.path();
  EXPECT_EQ(run.env.OpenDir(dir.path(), &run.openNetmail), 0);
}

bool MsgRun::Read() {
  bool read = false;
  EXPECT_EQ(ReadCurrentMessage(run, &read).status(), 0) << run.current.fileName;
  return read;
}

int MsgRun::Write() { return WriteCurrentMessage(run).status(); }

// The time is set after the write, which would otherwise change it.
void MsgRun::PutMessage(const std::string& name, std::string_view bytes, int64_t mtime) {
  WriteFile(Path(name), bytes);
  SetMTime(Path(name), mtime);
  run.current.fileName = name;
}

}  // namespace halvek::testing
