// The names of the message files and carbon copies of a directory: the
// numbers they stand for, and the files a directory search found in the
// order a run walks them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/names.h"

namespace halvek {

// A name the directory search for `pattern` finds: an ordinary file that
// matches, not hidden (names starting with '.').
bool IsSearchedFile(std::string_view name, bool regular, std::string_view pattern);

// The files that a directory search found, in message-number order (other
// names behind, by name), so the run walks the directory the way a sysop
// reads it. Only the names are kept, packed into one buffer: a directory of
// 60,000 messages takes well under a megabyte. A file's time stamp is taken
// when the file is read.
class FileList {
 public:
  void Add(std::string_view name) {
    // The number before the extension, whichever it is (*.MSG, *.MST).
    const size_t dot = name.rfind('.');
    const std::optional<uint32_t> n =
        NameNumber(name, dot == std::string_view::npos ? "" : name.substr(dot + 1));
    items_.push_back(Item{n.value_or(kNoNumber), static_cast<uint32_t>(names_.size()),
                          static_cast<uint32_t>(name.size())});
    names_.append(name);
  }

  void Sort() {
    std::sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
      if (a.number != b.number) return a.number < b.number;
      return Name(a) < Name(b);
    });
  }

  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  std::string_view operator[](size_t i) const { return Name(items_[i]); }

 private:
  // Above every number NameNumber gives (at most nine digits).
  static constexpr uint32_t kNoNumber = UINT32_MAX;
  struct Item {
    uint32_t number;
    uint32_t offset;
    uint32_t length;
  };
  std::string_view Name(const Item& item) const {
    return std::string_view(names_).substr(item.offset, item.length);
  }

  std::string names_;
  std::vector<Item> items_;
};

}  // namespace halvek
