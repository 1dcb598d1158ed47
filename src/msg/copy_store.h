// The carbon copies (N.mst) a run writes into the netmail directory and turns
// into messages at its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/names.h"
#include "platform/status.h"

namespace halvek {

class CopyStore {
 public:
  // Forgets the names of an earlier pass; the next copy tries number 2.
  void Clear();
  // A name that the search starting the message pass found; a carbon-copy
  // name (*.MST) is kept, and the run's copies are numbered after the
  // highest copy left over from an earlier run, so the numbers of the copies
  // keep the order they were made in.
  void Found(std::string_view name);
  // A name that is gone from the directory.
  void Forget(std::string_view name) { names_.Remove(name); }

  // Writes `data` as N.mst into `dir` (`dirPath` names it) under the next
  // number of the run's copies (after every copy that was there when the
  // run began, never 1). A name that appeared on disk since the directory
  // was listed is marked taken and passed over; nothing is ever replaced.
  // The copy gets the owner and group of `dir` (as opened). A failure is
  // returned ("writing carbon copy").
  [[nodiscard]] Status Write(Env& env, const Env::Dir& dir, const std::string& dirPath,
                             std::string_view data);

  // The message in hand begins: the copies written from now on are its own.
  void BeginMessage() { ofMessage_.clear(); }
  // Removes the copies written for the message in hand (its changes are
  // dropped: another program changed it meanwhile) and forgets their names.
  // A copy already gone is no error; any other failure is returned
  // ("deleting carbon copy").
  [[nodiscard]] Status DropMessageCopies(Env& env, const Env::Dir& dir, const std::string& dirPath);

  // The message text that a carbon copy keeps while it turns the working
  // copy into the copy; held here so its storage serves every copy.
  std::string& savedText() { return savedText_; }

  // What TurnIntoMessages did: the highest message number in the directory
  // afterwards (0 when it did not search the directory), and the copies it
  // wrote once more because another program wrote its own message over them
  // (the number taken from the copy, the number it has now).
  struct Turned {
    uint32_t highest = 0;
    std::vector<std::pair<uint32_t, uint32_t>> rewritten;
  };

  // Turns every carbon-copy file (*.MST) of `dir` (`dirPath` names it) into
  // a message numbered after the highest message number in the directory
  // and after `above` (a tosser's high-water mark, 0 for none), never below
  // 2, in the order the copies were made. A copy that another program
  // overwrote right after its rename (a tosser writing a new message under
  // the number it found free a moment before) is written once more under
  // the next number. A run that found no copy when it began and made none
  // has nothing to turn and does not search the directory again (no other
  // program writes *.MST files, and a second run waits for the busy
  // marker). What was done goes to *turned; a failure is returned.
  // `alone`: no tosser can work on the directory now (the run holds its
  // lock), so the copies are not looked at again.
  [[nodiscard]] Status TurnIntoMessages(Env& env, const Env::Dir& dir, const std::string& dirPath,
                                        Turned* turned, uint32_t above = 0,
                                        bool alone = false) const;

 private:
  // A copy in place: its number, its bytes and its file's status.
  struct Placed {
    uint32_t number = 0;
    std::string bytes;
    FileInfo info;
  };
  // Copies put in place at once before they are looked at again, and the
  // time a tosser that looked at a number just before its rename gets to
  // open it.
  static constexpr size_t kCopyBatch = 256;
  static constexpr size_t kCopyBatchBytes = size_t{4} << 20;
  static constexpr std::chrono::milliseconds kCopySettle{2};
  // Writes `copy` as a new message under the first free number from *n
  // and sets its number and status; one that another program writes over at
  // once goes to the next number.
  Status PlaceAgain(Env& env, const Env::Dir& dir, const std::string& dirPath, Placed* copy,
                    uint32_t* n) const;
  // Looks at the copies of `batch` again and writes each that another
  // program overwrote once more under the next free number from *n, until
  // every copy of the batch stands.
  Status LookAgain(Env& env, const Env::Dir& dir, const std::string& dirPath,
                   std::vector<Placed>* batch, uint32_t* n, Turned* turned) const;

  // The carbon-copy names (*.MST) in the netmail directory, found by the
  // search that starts the message pass and kept up to date as the run adds
  // copies. Only these decide which N.mst is free; holding every name of a
  // directory of tens of thousands of messages would cost megabytes.
  DirNames names_;
  // The number the next carbon copy (N.mst) tries: above every copy that
  // was there when the run began and every copy the run made, never 1.
  uint32_t next_ = 2;
  // A copy was found when the run began or written since.
  bool anyCopy_ = false;
  std::string savedText_;
  // The copies written for the message in hand.
  std::vector<std::string> ofMessage_;
};

}  // namespace halvek
