// The base of a vendor's link that talks over a TTerminalLink: the line and
// the owning adapter's hooks. The link runs on the adapter's thread,
// synchronously; it sends its log lines and failure texts to the adapter, and
// tells it when the line broke (peer closed, I/O error), so the adapter drops
// its connected state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "payments/TerminalLink.h"

namespace kv {

class THookedTerminalLink {
public:
    using TTextSink = std::function<void(const std::string&)>;

    // ALog takes log lines, ASetError the failure texts, AOnLost the reason
    // when the line broke.
    THookedTerminalLink(TTextSink ALog, TTextSink ASetError, TTextSink AOnLost);
    THookedTerminalLink(const THookedTerminalLink&) = delete;
    THookedTerminalLink& operator=(const THookedTerminalLink&) = delete;

protected:
    // Only a vendor's link is made and destroyed.
    ~THookedTerminalLink() = default;

    // Connects with AReceiveTimeoutMs as the receive time-out. A refusal is
    // told with ARefused of the address actually tried (AUsedAddress gets
    // it), which may differ from the host's name.
    bool OpenTcp(const std::string& AHost, std::uint16_t APort, int AReceiveTimeoutMs,
                 const std::function<std::string(const std::string&)>& ARefused,
                 std::string& AUsedAddress);
    // The last failure text the line gave.
    const std::string& LineError() const { return FLineError; }

    const TTextSink FLog;
    const TTextSink FSetError;
    const TTextSink FOnLost;

private:
    std::string FLineError;

protected:
    TTerminalLink FLine;
};

}  // namespace kv
