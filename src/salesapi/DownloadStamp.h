// The time stamp in the names of the files the sales routes offer for
// download (backups, PDF documents).
#pragma once

#include <string>

namespace kv {

// "yyyymmdd_hhnnss" of the service's local time now.
std::string DownloadStamp();

}  // namespace kv
