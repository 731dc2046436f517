// Viva Wallet terminals: the line, a network terminal's line (see
// TerminalHttpLink.h) to the configured address whose every request carries
// the same header lines whatever its verb: the bearer key and the merchant
// and terminal identifiers.
#pragma once

#include <cstdint>
#include <string>

#include "payments/TerminalHttpLink.h"
#include "payments/viva/VivaPayFrames.h"

namespace kv {

// A session is followed every 1500 ms ("card.viva.poll") for at most
// 120000 ms of pauses ("card.viva.wait").
int VivaPollMs();
int VivaWaitMs();

struct TVivaLinkSettings {
    std::string Host;
    std::uint16_t Port = 0;
    std::string ApiKey;
    std::string Merchant;
    std::string Terminal;
};

class TVivaPayLink : public TTerminalHttpLink {
public:
    explicit TVivaPayLink(const TVivaLinkSettings& ASettings);
};

}  // namespace kv
