// The checks of the fuzz targets (fuzz/) on one input each. They work on a
// file system in memory and return what went wrong, or an empty text. The
// fuzzers abort on a non-empty result; the test suite runs every saved input
// (fuzz/corpus, fuzz/regressions) through them on every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvek::testing::fuzz {

// The bytes as a message file: read into the working copy, then every
// control-line edit and a pass of rules of every kind, the invariants of
// the text buffer checked after each; then a whole run over the file.
std::string Message(const uint8_t* data, size_t size);

// The bytes as ROUTE.HV, compiled; an accepted file writes a ROUTE.BIN that
// a later run loads back to the same tables.
std::string RouteFile(const uint8_t* data, size_t size);

// The bytes as ROUTE.BIN beside a valid, older route file: loaded whole or
// compiled again, never a table slot out of range; the loaded rules are then
// applied to a message.
std::string RouteBin(const uint8_t* data, size_t size);

// The bytes as HALVEK.CFG: a full run and a renumber-only run.
std::string Config(const uint8_t* data, size_t size);

// The bytes as a JAM base: a 4-byte length of the .jhr bytes that follow,
// the 4-byte length of .jdt, the .jhr bytes, and the rest as .jdx (see
// JamInput). The base header, the index and every header it points at, and
// the headers one after another in .jhr from its first, are read; a header
// read writes back to the very bytes it was read from, and those read back
// to the same header. Then a whole run with rules of every kind on the base
// (.jdt as long as the input says, up to 64 KiB): a base that cannot be
// read stays byte for byte as it was and the status is not 0; one that can
// is read again after the run.
std::string JamBase(const uint8_t* data, size_t size);

// The JamBase input of a base's files.
std::string JamInput(std::string_view jhr, uint32_t jdtSize, std::string_view jdx);

// Aborts with `problem` on standard error unless it is empty.
void Require(const std::string& problem);

}  // namespace halvek::testing::fuzz
