/*
 * Sets up the terminal's HTTP line and supplies the timings for polling a session.
 */
#include "payments/viva/VivaPayLink.h"

#include "platform/Timeouts.h"

namespace kv {

namespace {

constexpr const char* kAgent = "Viva-Tavrin/1.0";

}  // namespace

int VivaPollMs() {
    return TimeoutMs("card.viva.poll", 1500);
}

int VivaWaitMs() {
    return TimeoutMs("card.viva.wait", 120000);
}

// The header block is built once and kept in the lambda, which ignores its argument.
TVivaPayLink::TVivaPayLink(const TVivaLinkSettings& ASettings)
    : TTerminalHttpLink(
          ASettings.Host, ASettings.Port, kAgent,
          [block = VivaHeaderBlock(ASettings.ApiKey, ASettings.Merchant, ASettings.Terminal)](
              const std::string&) { return block; }) {}

}  // namespace kv
