/*
 * Carries ePay message texts over one terminal line, TCP or serial. SendText clears the input,
 * frames the text and writes it; ReceiveText hunts for a start byte and collects what follows up
 * to the end byte. Both log the bytes they move, and both report a loss through FOnLost only when
 * the line itself says it is broken, so not every failed exchange counts as a lost connection.
 */
#include "payments/payten/PaytenEpayLink.h"

#include <fmt/format.h>

#include <vector>

#include "payments/payten/PaytenEpayFrames.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

std::uint32_t LineEndMs() {
    return static_cast<std::uint32_t>(TimeoutMs("epay.lf", 1000));
}

}  // namespace

void TPaytenEpayLink::SetTcp(bool ATcp) {
    FLine.SetMode(ATcp ? TTerminalLinkMode::Tcp : TTerminalLinkMode::Serial);
}

bool TPaytenEpayLink::OpenTcp(const std::string& AHost, std::uint16_t APort, int AReceiveTimeoutMs,
                              std::string& AUsedAddress) {
    const auto refused = [APort](const std::string& AAddress) {
        return fmt::format(
            "Conexiune TCP refuzata catre {}:{} - verificati ca terminalul e pornit si accepta "
            "conexiuni (ePay accepta o singura conexiune pe port, alte incercari sunt blocate)",
            AAddress, APort);
    };
    return THookedTerminalLink::OpenTcp(AHost, APort, AReceiveTimeoutMs, refused, AUsedAddress);
}

bool TPaytenEpayLink::OpenSerial(const std::string& APortName) {
    return FLine.OpenSerial(APortName, 115200, false);
}

bool TPaytenEpayLink::SendText(const std::string& AText) {
    FLine.DiscardInput();
    const std::vector<std::uint8_t> frame = EpayFrame(AText);
    FLog(fmt::format("TX ({} bytes): {}", frame.size(), TTerminalLink::HexDump(frame)));
    if (FLine.WriteAll(frame)) return true;
    if (FLine.Broken()) FOnLost(LineError());
    return false;
}

bool TPaytenEpayLink::ReceiveText(int ABudgetMs, std::string& AText) {
    AText.clear();
    // The reason is stored before the loss is reported, and every failure in this method leaves
    // AText empty.
    auto fail = [&](const std::string& AWhy) {
        FSetError(AWhy);
        if (FLine.Broken()) FOnLost(AWhy);
        return false;
    };
    if (Tcp()) FLine.SetReceiveTimeout(ABudgetMs);
    const auto budget = static_cast<std::uint32_t>(ABudgetMs < 0 ? 0 : ABudgetMs);
    std::uint8_t b = 0;
    // Skips whatever precedes STX, such as an LF that came too late for the previous frame's read.
    do {
        if (!FLine.ReadByte(budget, b)) return fail("Timeout sau conexiune inchisa asteptand STX");
    } while (b != 0x02);
    std::vector<std::uint8_t> data;
    for (;;) {
        if (!FLine.ReadByte(budget, b)) return fail("Timeout sau conexiune inchisa asteptand ETX");
        if (b == 0x03) break;
        data.push_back(b);
        // Tested after the byte is stored, so 65536 bytes pass and the next one fails. The unread
        // rest of the frame is emptied by the next SendText.
        if (data.size() > kEpayMaxFrame) return fail("Frame prea lung (>64KB) - posibil corupt");
    }
    FLine.ReadByte(LineEndMs(), b);  // the LF; its absence changes nothing
    AText.assign(data.begin(), data.end());
    FLog(fmt::format("RX ({} bytes payload): {}  [{}]", data.size(), TTerminalLink::HexDump(data),
                     AText));
    return true;
}

}  // namespace kv
