/*
 * Sets up the HTTP line to an OderoPOS device and gives every request the same JSON content-type
 * line.
 */
#include "payments/oderopos/OderoPosLink.h"

#include "platform/Text.h"

namespace kv {

namespace {

constexpr const char* kAgent = "OderoPOS-Tavrin/1.0";

}  // namespace

TOderoPosLink::TOderoPosLink(const std::string& AHost, std::uint16_t APort)
    : FHost(AHost), FPort(APort), FLine(Trim(AHost), APort, kAgent, [](const std::string&) {
          return std::string("Content-Type: application/json\r\n");
      }) {}

}  // namespace kv
