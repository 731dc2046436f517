/*
 * Passes a terminal line's failure texts on to the owner's error sink and keeps the last one, so
 * that opening a TCP connection can tell a refusal from other failures.
 */
#include "payments/HookedTerminalLink.h"

namespace kv {

THookedTerminalLink::THookedTerminalLink(TTextSink ALog, TTextSink ASetError, TTextSink AOnLost)
    : FLog(std::move(ALog)),
      FSetError(std::move(ASetError)),
      FOnLost(std::move(AOnLost)),
      FLine([this](const std::string& t) {
          FLineError = t;
          FSetError(t);
      }) {}

bool THookedTerminalLink::OpenTcp(const std::string& AHost, std::uint16_t APort,
                                  int AReceiveTimeoutMs,
                                  const std::function<std::string(const std::string&)>& ARefused,
                                  std::string& AUsedAddress) {
    const std::string refused = ARefused(AHost);
    // Cleared first, so that a text left from an earlier attempt cannot pass for this one's
    // refusal below.
    FLineError.clear();
    if (FLine.OpenTcp(AHost, APort, AReceiveTimeoutMs, refused, AUsedAddress)) return true;
    // The line was given the refusal text made for AHost; when that one came back but another
    // address was tried, the refusal is told again with the address used.
    if (FLineError == refused && !AUsedAddress.empty() && AUsedAddress != AHost)
        FSetError(ARefused(AUsedAddress));
    return false;
}

}  // namespace kv
