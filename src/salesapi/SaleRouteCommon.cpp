/*
 * Checks a request's sale token, sending the refusal itself, and builds the time stamp used in
 * download names.
 */
#include "salesapi/SaleRouteCommon.h"

#include "platform/Clock.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

bool RequireSaleSession(const THttpRequest& request, THttpResponse& response) {
    std::string role;
    if (RequireSaleToken(request, role)) return true;
    SendNotAuthenticated(response);
    return false;
}

std::string DownloadStamp() {
    std::string digits;
    for (char c : FormatDateTime(TClock::Now()))
        if (c >= '0' && c <= '9') digits += c;
    // Needs at least eight digits: substr(8) throws on fewer.
    return digits.substr(0, 8) + "_" + digits.substr(8);
}

}  // namespace kv
