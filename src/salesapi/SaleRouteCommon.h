// What several sales route files share beyond the JSON shapes: the session
// check that answers its own refusal and the time stamp of the names offered
// for downloads.
#pragma once

#include <string>

#include "host/HttpTypes.h"

namespace kv {

// A valid "X-Sale-Token" session; otherwise answers 401 "Neautentificat."
// and returns false.
bool RequireSaleSession(const THttpRequest& request, THttpResponse& response);

// "yyyymmdd_hhnnss" of the service's local time now, for the file names
// offered to the browser.
std::string DownloadStamp();

}  // namespace kv
