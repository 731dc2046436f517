// Files that are written whole and flushed to disk before they get the name
// readers look for, and that never take the place of a file already there: a
// crash leaves either no file under the name or the whole one.
#pragma once

#include <sys/types.h>

#include <string>

namespace kv {

// Writes `content` into a new file "<APrefix>-<process id>-<n>.tmp" (n counts
// up in the process) and flushes it to disk; answers its path. Throws
// std::runtime_error "<step> <path>: <reason>" (step "creare", "scriere",
// "fsync" or "inchidere") and leaves no file behind when it fails.
std::string WriteSyncedTempFile(const std::string& APrefix, const std::string& content,
                                mode_t mode = 0644);
// Gives the file `from` the second name `to`, which must be free: a file
// already named `to` stays as it is. False with the system's error number in
// `err` (EEXIST: the name is taken).
bool LinkNewName(const std::string& from, const std::string& to, int& err);
// Removes a name of a file; a name that is not there is no fault.
void RemoveFileName(const std::string& path);
// The system's text for an error number, after "<what>: ".
std::string SystemErrorText(const std::string& what, int err);

}  // namespace kv
