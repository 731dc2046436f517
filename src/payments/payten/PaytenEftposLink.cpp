/*
 * Carries out the request and acknowledgement exchange on the serial line and reads reply frames
 * byte by byte. SendRequest returns once the terminal has acknowledged the frame; the caller then
 * collects replies with ReceiveFrame and must call Ack for each one it accepts, as ReceiveFrame
 * itself only ever answers damage. Failures reach the owner through the hooks: one for the error
 * text, one for a line that is gone.
 */
#include "payments/payten/PaytenEftposLink.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "payments/AdapterBase.h"
#include "payments/payten/PaytenEftposFrames.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

constexpr int kSendAttempts = 4;
// Each read before the STX waits at most this long, so the budget is
// checked often.
constexpr std::int64_t kReadSliceMs = 200;

std::uint32_t AckMs() {
    return static_cast<std::uint32_t>(TimeoutMs("pee.ack", 1000));
}

}  // namespace

TPaytenEftposLink::TPaytenEftposLink(TTextSink ALog, TTextSink ASetError, TTextSink AOnLost)
    : THookedTerminalLink(std::move(ALog), std::move(ASetError), std::move(AOnLost)) {
    FLine.SetMode(TTerminalLinkMode::Serial);
}

// Four tries with a 1000 ms wait each make 4000 ms; the time spent writing is not counted.
std::int64_t TPaytenEftposLink::RequestWaitMs() {
    return static_cast<std::int64_t>(kSendAttempts) * AckMs();
}

bool TPaytenEftposLink::Open(const std::string& APortName, std::uint32_t ABaud, bool A7E1) {
    return FLine.OpenSerial(APortName, ABaud, A7E1);
}

bool TPaytenEftposLink::SendRequest(const std::string& AText, bool ADoubleStx, bool* ATaken) {
    FLine.DiscardInput();
    // Built once, so every try sends identical bytes.
    const std::vector<std::uint8_t> frame = PeeFrame(AText, ADoubleStx);
    const std::string writeFailed = "Eroare de scriere pe port la trimiterea frame-ului";
    for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
        FLog(fmt::format("TX ({} bytes): {} [ASCII: {}]", frame.size(),
                         TTerminalLink::HexDumpUpper(frame), AText));
        if (!FLine.WriteAll(frame)) {
            FSetError(writeFailed);
            if (FLine.Broken()) FOnLost(writeFailed);
            return false;
        }
        std::uint8_t b = 0;
        // Silence, a NAK or any other byte all lead to the next try; only an ACK ends the loop
        // with success.
        const bool got = FLine.ReadByte(AckMs(), b);
        if (got && b == kPeeAck) return true;
        // Only a NAK says the terminal threw the frame away.
        if (ATaken && !(got && b == kPeeNak)) *ATaken = true;
        // Checked after ATaken is set, because a line that breaks after a full write may still
        // have delivered the request.
        if (FLine.Broken()) {
            FSetError(writeFailed);
            FOnLost(writeFailed);
            return false;
        }
    }
    FSetError(fmt::format("Frame neconfirmat dupa {} incercari", kSendAttempts));
    return false;
}

TPeeReceive TPaytenEftposLink::ReceiveFrame(std::int64_t ABudgetMs, std::string& AText,
                                            int ARepeats) {
    AText.clear();
    // One deadline covers the whole call, so waiting for a repeat after a NAK does not get a fresh
    // budget.
    const TDeadline deadline(ABudgetMs);
    auto lost = [&] {
        if (!FLine.Broken()) return TPeeReceive::Timeout;
        FOnLost("portul serial nu mai raspunde");
        return TPeeReceive::Lost;
    };
    int naks = 0;
    for (;;) {
        std::uint8_t b = 0;
        // Up to the STX, each read waits at most a slice of what is left.
        for (;;) {
            if (deadline.Expired()) return TPeeReceive::Timeout;
            const auto slice = std::min(deadline.RemainingMs(), kReadSliceMs);
            if (FLine.ReadByte(static_cast<std::uint32_t>(slice), b)) {
                if (b == kPeeStx) break;
                // Bytes ahead of the STX, such as a stray ACK, are skipped.
                continue;
            }
            if (FLine.Broken()) return lost();
        }
        std::string text;
        for (;;) {
            // A frame that stops halfway ends as Timeout too, and like every Timeout it sets no
            // error text.
            if (deadline.Expired()) return TPeeReceive::Timeout;
            if (!FLine.ReadByte(static_cast<std::uint32_t>(deadline.RemainingMs()), b)) {
                if (FLine.Broken()) return lost();
                continue;
            }
            if (b == kPeeEtx) break;
            text.push_back(static_cast<char>(b));
            // Without this limit a lost ETX would let the text grow for as long as bytes keep
            // coming.
            if (text.size() > kPeeMaxFrame) {
                FSetError("Frame primit depaseste 4096 bytes - posibil corupt");
                return TPeeReceive::Failed;
            }
        }
        std::uint8_t lrc = 0;
        if (deadline.Expired() ||
            !FLine.ReadByte(static_cast<std::uint32_t>(deadline.RemainingMs()), lrc)) {
            FSetError("Timeout la asteptarea LRC dupa ETX");
            // The loss is still reported to the owner, but the result stays Failed because an
            // error text has been set.
            if (FLine.Broken()) FOnLost("portul serial nu mai raspunde");
            return TPeeReceive::Failed;
        }
        const std::uint8_t expected = PeeLrc(text);
        if (lrc != expected) {
            const std::string why =
                fmt::format("LRC invalid (asteptat ${:02X}, primit ${:02X})", expected, lrc);
            // At most ARepeats requests for the repeat of one reply; a
            // request with no repeat allowed is still answered with NAK.
            if (naks < std::max(ARepeats, 1)) FLine.WriteAll({kPeeNak});
            // With ARepeats 2, the first and second damaged frames are each answered with NAK and
            // waited past, and the third fails without one. With 0, the first gets its NAK and
            // fails at once.
            if (naks < ARepeats) {
                ++naks;
                FLog(why + " - cer repetarea (NAK)");
                continue;
            }
            FSetError(why);
            return TPeeReceive::Failed;
        }
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        FLog(fmt::format("RX ({} bytes payload): {} [ASCII: {}]", text.size(),
                         TTerminalLink::HexDumpUpper(bytes), text));
        // Filled only for an intact frame; on every other result the caller finds it empty.
        AText = std::move(text);
        return TPeeReceive::Ok;
    }
}

void TPaytenEftposLink::Ack() {
    FLine.WriteAll({kPeeAck});
}

void TPaytenEftposLink::Drain(std::int64_t ABudgetMs) {
    // The budget starts again for each frame, so the total time depends on how many arrive. A
    // damaged frame ends the loop as well, since only Ok continues it.
    std::string text;
    while (ReceiveFrame(ABudgetMs, text) == TPeeReceive::Ok) Ack();
}

}  // namespace kv
