// Files the system rewrites are replaced atomically: a temporary file beside
// the target, fsync, rename, fsync of the folder. A crash leaves either the
// old file or the new one, never a torn one.
#pragma once

#include <string>
#include <sys/types.h>

namespace kv {

// Throws std::runtime_error with the OS reason when the file cannot be written.
void WriteFileAtomic(const std::string& path, const std::string& content, mode_t mode = 0644);
// Reads a whole file; false when it cannot be read.
bool ReadFile(const std::string& path, std::string& content);

}  // namespace kv
