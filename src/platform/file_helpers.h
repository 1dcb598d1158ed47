// Reading a whole file, and the calls of the Env on a file named by its
// path: each is the Env's call on DirOfPath's directory and name, with its
// failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace halvek {

// StatIn, StatNoFollowIn, UsableDirIn, MakeWritableIn and DeleteIn of the
// file `path`.
IoError Stat(Env& env, const std::string& path, FileInfo* info);
IoError StatNoFollow(Env& env, const std::string& path, FileInfo* info);
IoError UsableDir(Env& env, const std::string& path);
IoError MakeWritable(Env& env, const std::string& path);
IoError DeleteFile(Env& env, const std::string& path);

// ScanDir of the directory `path` ("" or "." the current one), and its
// entries gathered into *out (emptied first).
IoError ScanDir(Env& env, const std::string& path, const Env::DirVisitor& visit);
IoError ListDir(Env& env, const std::string& path, std::vector<DirEntry>* out);

// TakeLockIn and OpenAppendIn of the file `path`.
IoError TakeLock(Env& env, const std::string& path, LockKind kind, Env::LockHandle* lock);
IoError OpenAppend(Env& env, const std::string& path, Env::AppendHandle* file);

// Reads the whole of the file `name` of `dir` into *out: an open, its
// status, and reads until the file ends. May fail with the errors of
// ReadFileIn and ReadOn (ENOENT, EACCES, EISDIR, EIO); *out then holds what
// was read before the failure.
IoError ReadWholeFileIn(Env& env, const Env::Dir& dir, std::string_view name, std::string* out);

// ReadWholeFileIn for a file named by its path (HALVEK.CFG, ROUTE.HV,
// ROUTE.BIN): the same calls and failures.
IoError ReadWholeFile(Env& env, const std::string& path, std::string* out);

// Whether `err`, of looking at or reading a file named by the sysop, means
// the file cannot be opened at all (none there, no permission, a directory,
// a name the system refuses): the sysop's to set right. Any other failure
// (EIO) is one of the system, on a file that is there, and a fatal I/O
// error of the run.
bool CannotOpen(IoError err);

// Reads the first min(max, size) bytes of `path` into `buf`; *got receives
// the number read and *size the file's size at its open. May fail with the
// errors of ReadFileIn (ENOENT, EACCES, EISDIR, EIO), and with kShortRead
// when the file ends before the bytes its size promised.
IoError ReadFileStart(Env& env, const std::string& path, char* buf, size_t max, size_t* got,
                      uint64_t* size);

// Gives the file `path` the contents `data` through ReplaceFileIn, its data
// always on the disk before the rename (a Dir that holds nothing asks for
// the flush: such a file is replaced rarely, in a directory whose file
// system nobody asked), with
// `mtime` when not null and the permission bits `mode` when not null, else
// those of the old file (0644 for a new one). May fail with the errors of
// ReplaceFileIn (EACCES, ENOSPC, EDQUOT, EIO, EROFS).
IoError ReplaceFile(Env& env, const std::string& path, std::string_view data, const FileTime* mtime,
                    const uint32_t* mode);

// Creates the file `path` with the contents `data` through CreateNewFileIn:
// EEXIST when it exists, else the errors of CreateNewFileIn (EACCES,
// ENOSPC, EDQUOT, EIO, EROFS).
IoError CreateNewFile(Env& env, const std::string& path, std::string_view data);

// Removes the temporary files (kTempFilePrefix) that runs which no longer
// work left in the directory `dir` (ending in '/', or empty for the current
// directory): a killed run's, or one whose removal failed. Those of a run
// at work stay. Best effort: a leftover is never taken for a file of the
// program, so one that stays harms nothing.
void RemoveTemporariesOfStoppedRuns(Env& env, const std::string& dir);

}  // namespace halvek
