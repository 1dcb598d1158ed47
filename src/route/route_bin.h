// ROUTE.BIN: reading and writing the compiled rule tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"
#include "route/route_tables.h"
#include "text/charset.h"

namespace halvek {

inline constexpr char kRouteBinName[] = "ROUTE.BIN";

// Loads ROUTE.BIN at `path`, `size` bytes long, into `tables`, and its TODO
// (when it holds one) into `todo`, and sets *loaded. *loaded is false, with
// both untouched, when the file cannot be opened (CannotOpen) or is not a
// whole compiled table (its size does not match its counts, a count
// exceeds the table, a length byte exceeds its field, a TODO names no rule
// kind), or when its names beyond ASCII were read in a charset other than
// UTF-8 and `nodeCharset`: ROUTE.HV is then compiled again. A file that
// opened but could not be read (EIO) is no such file: its failure is
// returned, *loaded false.
Status ReadRouteBin(Env& env, const std::string& path, uint64_t size, const Charset& nodeCharset,
                    RouteTables& tables, std::string& todo, bool* loaded);

// Writes `tables` to ROUTE.BIN at `path`, complete under a temporary name
// and then put in place; a `todo` other than the default follows the
// records. Returns the error of the write; the file is as it was then.
IoError WriteRouteBin(Env& env, const std::string& path, const RouteTables& tables,
                      std::string_view todo);

}  // namespace halvek
