// Files the system rewrites are replaced atomically: a temporary file beside
// the target, fsync, rename, fsync of the folder. A crash leaves either the
// old file or the new one, never a torn one.
#pragma once

#include <sys/types.h>
#include <string>

namespace kv {

// Throws std::runtime_error with the OS reason when the file cannot be written.
void WriteFileAtomic(const std::string& path, const std::string& content, mode_t mode = 0644);
// Makes what was written into the folder's entries (a new or renamed file)
// survive a crash; errors are ignored.
void SyncFolder(const std::string& dir);
// Creates the file when missing and gives it exactly `mode` (whatever the
// umask), so a store can narrow who may read a file before it writes into
// it. Errors are ignored: the caller's own open reports them.
void EnsureFileMode(const std::string& path, mode_t mode);
// Reads a whole file; false when it cannot be read.
bool ReadFile(const std::string& path, std::string& content);
// The same, with the system's reason in `error` when it cannot be read (a
// folder of that name, no rights, an I/O error).
bool ReadFile(const std::string& path, std::string& content, std::string& error);

}  // namespace kv
