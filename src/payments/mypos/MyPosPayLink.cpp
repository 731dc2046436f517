/*
 * Reads the two configurable waits and sets up the terminal's HTTP line, handing it a callback
 * that builds the header lines for each verb. The callback holds its own copy of the key, so
 * ASettings need not outlive the constructor.
 */
#include "payments/mypos/MyPosPayLink.h"

#include "platform/Timeouts.h"

namespace kv {

namespace {

constexpr const char* kAgent = "MyPOS-Tavrin/1.0";

}  // namespace

int MyPosPollMs() {
    return TimeoutMs("card.mypos.poll", 1500);
}

int MyPosWaitMs() {
    return TimeoutMs("card.mypos.wait", 120000);
}

TMyPosPayLink::TMyPosPayLink(const TMyPosLinkSettings& ASettings)
    : TTerminalHttpLink(ASettings.Host, ASettings.Port, kAgent,
                        [key = ASettings.ApiKey](const std::string& AVerb) {
                            return MyPosHeaderBlock(AVerb, key);
                        }) {}

}  // namespace kv
