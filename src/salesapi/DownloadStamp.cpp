/*
 * Reduces the formatted time to its digits and puts an underscore after the eighth.
 */
#include "salesapi/DownloadStamp.h"

#include "platform/Clock.h"

namespace kv {

std::string DownloadStamp() {
    std::string digits;
    for (char c : FormatDateTime(TClock::Now()))
        if (c >= '0' && c <= '9') digits += c;
    return digits.substr(0, 8) + "_" + digits.substr(8);
}

}  // namespace kv
