// myPOS terminals on the shop's network: the line, a network terminal's line
// (see TerminalHttpLink.h) to the configured address whose every request
// carries the terminal's key.
#pragma once

#include <cstdint>
#include <string>

#include "payments/TerminalHttpLink.h"
#include "payments/mypos/MyPosPayFrames.h"

namespace kv {

// A payment's result is asked for every 1500 ms ("card.mypos.poll") for at
// most 120000 ms of pauses ("card.mypos.wait").
int MyPosPollMs();
int MyPosWaitMs();

struct TMyPosLinkSettings {
    std::string Host;
    std::uint16_t Port = 0;
    std::string ApiKey;
};

class TMyPosPayLink : public TTerminalHttpLink {
public:
    explicit TMyPosPayLink(const TMyPosLinkSettings& ASettings);
};

}  // namespace kv
