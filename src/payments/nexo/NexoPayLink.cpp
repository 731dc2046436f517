/*
 * Ties the nexo message header and the HTTP header lines to one terminal's settings, and reads the
 * polling and waiting times by name with a default.
 */
#include "payments/nexo/NexoPayLink.h"

#include "platform/Random.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {

namespace {

constexpr const char* kAgent = "NexoPay-Tavrin/1.0";

}  // namespace

int NexoPollMs() {
    return TimeoutMs("card.nexo.poll", 1500);
}

int NexoWaitMs() {
    return TimeoutMs("card.nexo.wait", 120000);
}

std::string NexoNewGuid() {
    return LowerAscii(NewGuid());
}

TNexoPayLink::TNexoPayLink(const TNexoLinkSettings& ASettings)
    : FPOIID(ASettings.POIID),
      FSaleID(ASettings.SaleID),
      FLine(ASettings.Host, ASettings.Port, kAgent,
            [block = NexoHeaderBlock(ASettings.User, ASettings.Pass)](const std::string&) {
                // Built once, when the link is constructed; every request gets the same lines,
                // whatever the argument.
                return block;
            }) {}

TNexoHeader TNexoPayLink::Header() const {
    return TNexoHeader{FPOIID, FSaleID, NexoNewGuid()};
}

}  // namespace kv
