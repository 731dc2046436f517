/*
 * Carries bytes between a terminal adapter and one serial port or TCP connection, held behind a
 * single link object. Both ways of opening go through BeginOpen(), which closes the old line and
 * sets the mode, and then OpenLink(), which makes a new link object only when the kind changes.
 * Reads and writes check IsOpen() first, and an error that means a dead line ends in BreakLink(),
 * whose mark stays until the next opening. The text helpers at the end touch none of this state.
 */
#include "payments/TerminalLink.h"

#include <fmt/format.h>

#include <chrono>

#include "platform/Timeouts.h"

namespace kv {

TTerminalLink::TTerminalLink(TErrorSetter ASetLastError)
    : FSetLastError(std::move(ASetLastError)) {}

TTerminalLink::~TTerminalLink() {
    Close(false);
}

void TTerminalLink::SetError(const std::string& AText) {
    if (FSetLastError) FSetLastError(AText);
}

namespace {
TByteLinkKind KindOf(TTerminalLinkMode AMode) {
    return AMode == TTerminalLinkMode::Tcp ? TByteLinkKind::Tcp : TByteLinkKind::Serial;
}
}  // namespace

bool TTerminalLink::IsOpen() const {
    // The link of the mode set now: one of the other mode does not count.
    return FLink && FLink->Kind() == KindOf(FMode) && FLink->IsOpen();
}

bool TTerminalLink::OpenLink(const TByteLinkParams& AParams) {
    if (!FLink || FLink->Kind() != AParams.Kind) {
        // Made before the lock is taken, so Abort() has to wait only for the swap. Afterwards
        // fresh holds the old link and, being declared before the lock, destroys it once the lock
        // is released.
        std::unique_ptr<IByteLink> fresh = MakeByteLink(AParams.Kind);
        std::lock_guard lock(FLinkLock);
        FLink.swap(fresh);
    }
    // Runs outside FLinkLock: a connect may take its whole time limit, and Abort() would otherwise
    // be held up until it ended.
    return FLink->Open(AParams);
}

TByteLinkParams TTerminalLink::BeginOpen(TTerminalLinkMode AMode) {
    Close(false);
    FMode = AMode;
    // Without this Broken() would go on reporting the loss of the previous line.
    FBroken = false;
    TByteLinkParams p;
    p.Kind = KindOf(AMode);
    return p;
}

bool TTerminalLink::OpenSerial(const std::string& APortName, std::uint32_t ABaudRate, bool A7E1) {
    TByteLinkParams p = BeginOpen(TTerminalLinkMode::Serial);
    p.PortName = APortName;
    TSerialSettings& s = p.Serial;
    s.BaudRate = ABaudRate;
    s.Framing = A7E1 ? TSerialFraming::F7E1 : TSerialFraming::F8N1;
    s.Dtr = false;
    s.Rts = false;
    s.Timeouts.ReadInterval = 50;
    s.Timeouts.ReadMultiplier = 0;
    // With no per-byte multiplier, a one-byte read that gets nothing ends after this constant. It
    // is therefore also the step in which ReadByte() looks at its budget.
    s.Timeouts.ReadConstant = static_cast<std::uint32_t>(TimeoutMs("card.serial.read", 100));
    s.Timeouts.WriteMultiplier = 0;
    s.Timeouts.WriteConstant = static_cast<std::uint32_t>(TimeoutMs("card.serial.write", 3000));
    s.IgnoreRefusedSettings = false;
    s.PurgeOnOpen = true;
    if (!OpenLink(p)) {
        SetError(FLink->ErrorText());
        return false;
    }
    return true;
}

bool TTerminalLink::OpenTcp(const std::string& AHost, std::uint16_t APort, int AReceiveTimeoutMs,
                            const std::string& ARefusedText, std::string& AUsedAddress) {
    TByteLinkParams p = BeginOpen(TTerminalLinkMode::Tcp);
    p.Host = AHost;
    p.Port = APort;
    p.ConnectTimeoutMs = TimeoutMs("card.tcp.connect", 10000);
    p.ReadTimeoutMs = AReceiveTimeoutMs;
    const bool opened = OpenLink(p);
    // Taken before the outcome is examined, so the caller gets what the link knows of the address
    // after a failed connect too.
    AUsedAddress = FLink->Address();
    if (!opened) {
        // A socket that could not be created has a fixed text; every other failure gets the
        // adapter's own wording.
        SetError(FLink->Failure() == TByteLinkFailure::Socket
                     ? std::string("Nu pot crea socket TCP")
                     : ARefusedText);
        FLink->Close();
        return false;
    }
    return true;
}

void TTerminalLink::SetReceiveTimeout(int AMs) {
    // The receive time-out of a TCP connection; a serial port keeps its own.
    if (FLink && FLink->Kind() == TByteLinkKind::Tcp) FLink->SetReadTimeout(AMs);
}

void TTerminalLink::Close(bool APurge) {
    if (FLink) FLink->Close(APurge);
}

void TTerminalLink::DiscardInput() {
    if (IsOpen()) FLink->Purge(true, false);
}

void TTerminalLink::BreakLink() {
    FBroken = true;
    Close(false);
}

void TTerminalLink::Abort() {
    std::lock_guard lock(FLinkLock);
    if (FLink) FLink->Abort();
}

// The budget is checked only between reads, so a serial wait can overrun it by up to one read.
// With a budget of 250 ms and reads of 100 ms, the checks come at about 100, 200 and 300 ms: three
// attempts, ending at about 300 ms.
bool TTerminalLink::ReadByte(std::uint32_t ABudgetMs, std::uint8_t& AByte) {
    AByte = 0;
    if (!IsOpen()) return false;
    const auto start = std::chrono::steady_clock::now();
    const auto budget = std::chrono::milliseconds(ABudgetMs);
    do {
        std::uint8_t b = 0;
        TIoResult r = FLink->Read(&b, 1, IByteLink::kOwnTimeout);
        if (r.Count == 1) {
            AByte = b;
            return true;
        }
        if (r.Broken()) {
            BreakLink();
            return false;
        }
        // An abort ends the wait but is not a broken line: the link is not closed here and
        // Broken() stays as it was.
        if (r.Status == TIoStatus::Aborted) return false;
        // A TCP receive waits its whole time-out at once; a serial read only
        // about 100 ms, so it goes round until the budget is spent.
    } while (FLink->Kind() == TByteLinkKind::Serial &&
             std::chrono::steady_clock::now() - start < budget);
    return false;
}

bool TTerminalLink::WriteAll(const std::vector<std::uint8_t>& AData) {
    if (AData.empty()) return true;
    // A closed link gets a result of its own with a count of 0, so it takes the same error path
    // below as a write that failed.
    TIoResult r = IsOpen() ? FLink->Write(AData) : TIoResult{0, TIoStatus::Closed, 0};
    // The count is compared as well, because a write that went through only in part is a failure
    // to the caller.
    if (r.Ok() && r.Count == AData.size()) return true;
    SetError(FMode == TTerminalLinkMode::Tcp ? "Eroare scriere pe socket TCP"
                                             : "Eroare scriere pe port serial");
    if (r.Broken()) BreakLink();
    return false;
}

std::string TTerminalLink::HexDump(const std::vector<std::uint8_t>& AData) {
    std::string out;
    out.reserve(AData.size() * 3);
    for (std::uint8_t b : AData) {
        if (!out.empty()) out += ' ';
        out += fmt::format("{:02x}", b);
    }
    return out;
}

std::string TTerminalLink::HexDumpUpper(const std::vector<std::uint8_t>& AData) {
    std::string out;
    out.reserve(AData.size() * 3);
    for (std::uint8_t b : AData) out += fmt::format("{:02X} ", b);
    return out;
}

// Empty fields are kept, also at the end. "a;b;" split at ';' gives "a", then "b", then start is
// 4, the length of the text, where substr() still works and yields the last, empty field.
std::vector<std::string> TTerminalLink::SplitFields(const std::string& AText, char ASeparator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t pos = AText.find(ASeparator, start);
        if (pos == std::string::npos) {
            out.push_back(AText.substr(start));
            return out;
        }
        out.push_back(AText.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string TTerminalLink::FieldAt(const std::vector<std::string>& AFields, int AIndex) {
    // The negative test comes first, so the cast to an unsigned type only ever sees a valid value.
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= AFields.size()) return {};
    return AFields[static_cast<size_t>(AIndex)];
}

// Undoes SplitFields() for the same separator, provided no field contains it. An empty list gives
// an empty text, which would split back into one empty field.
std::string TTerminalLink::JoinFields(const std::vector<std::string>& AFields, char ASeparator) {
    std::string out;
    for (size_t i = 0; i < AFields.size(); ++i) {
        if (i) out += ASeparator;
        out += AFields[i];
    }
    return out;
}

}  // namespace kv
