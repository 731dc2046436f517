/*
 * Gives payment adapters their common behaviour: tagged logging, status and completion callbacks,
 * a guarded last-error text, and default answers for the clock and report calls. Callbacks that
 * are not set are skipped. The report defaults depend on FFamily: Serial adapters get empty data
 * without an error text, the others a failure with one. The free functions below serve serial
 * ports, hexadecimal text, sums in cents and deadlines, and hold no state of their own.
 */
#include "payments/AdapterBase.h"

#include <fmt/format.h>

#include "payments/ProviderCatalog.h"

namespace kv {

TAdapterBase::TAdapterBase(const TProviderConfig& AConfig, std::string ATag, TReportFamily AFamily)
    : FConfig(AConfig), FTag(std::move(ATag)), FFamily(AFamily) {}

// Returns a copy made under the lock, so another thread can replace the text meanwhile.
std::string TAdapterBase::GetLastError() {
    std::lock_guard lock(FErrorLock);
    return FLastError;
}

void TAdapterBase::SetLastError(const std::string& AText) {
    std::lock_guard lock(FErrorLock);
    FLastError = AText;
}

void TAdapterBase::Log(const std::string& AText) {
    if (FOnLog) FOnLog(this, FTag + AText);
}

void TAdapterBase::Status(const std::string& AText) {
    if (FOnStatusMsg) FOnStatusMsg(this, AText);
}

void TAdapterBase::FireTransComplete(const TPayResult& AResult) {
    if (FOnTransComplete) FOnTransComplete(this, AResult);
}

// Unlike Log, passes on the sender it is given and adds no tag.
void TAdapterBase::RawLog(const void* ASender, const std::string& AText) {
    if (FOnLog) FOnLog(ASender, AText);
}

void TAdapterBase::RawStatus(const void* ASender, const std::string& AText) {
    if (FOnStatusMsg) FOnStatusMsg(ASender, AText);
}

void TAdapterBase::MarkLinkLost(const std::string& AReason) {
    // The exchange returns the previous state, so of several threads noticing the loss only one
    // logs it, and repeated calls stay silent until FConnected is set again.
    if (FConnected.exchange(false)) Log("Legatura cu terminalul pierduta: " + AReason);
}

// True means refused, and the caller must stop. Both limits are allowed: with a maximum of 1000, 0
// and 1000 pass while -1 and 1001 are refused.
bool TAdapterBase::RefuseAmount(std::int64_t ACents, std::int64_t AMaxCents) {
    if (ACents >= 0 && ACents <= AMaxCents) return false;
    SetLastError(kAmountOutOfRangeText);
    Log(kAmountOutOfRangeText);
    return true;
}

TPayResult TAdapterBase::NoAnswerResult(bool ASent, const std::string& AText) {
    TPayResult res;
    res.Result = kPayError;
    // Once the request has left, silence does not prove that nothing was charged, so the outcome
    // is unknown; only an unsent request may be reported as not sent.
    res.ErrorCode = ASent ? kPayOutcomeUnknown : kPayNotSent;
    res.RawResponse = AText;
    return res;
}

bool TAdapterBase::SetDateTime(TTimePoint /*ADateTime*/) {
    return true;
}

// Answers with this computer's clock; the terminal is not asked.
bool TAdapterBase::GetDateTime(TTimePoint& ADateTime) {
    ADateTime = TClock::Now();
    return true;
}

bool TAdapterBase::SetCurrentDateTime() {
    if (FFamily == TReportFamily::Serial) return true;
    return SetDateTime(TClock::Now());
}

bool TAdapterBase::GetTransactionReport(std::uint16_t /*RecordType*/, TTransRecordArray& Records) {
    Records.clear();
    if (FFamily == TReportFamily::Serial) return true;
    SetLastError("GetTransactionReport: nu este suportat pe acest provider.");
    return false;
}

// Fails for both families, but Serial leaves the last error as it was, so a caller may find an
// older text there.
bool TAdapterBase::GetLastTransactionInfo(TTransRecord& Rec) {
    Rec = TTransRecord{};
    if (FFamily != TReportFamily::Serial)
        SetLastError("GetLastTransactionInfo: nu este suportat pe acest provider.");
    return false;
}

bool TAdapterBase::GetTransactionRecordCount(std::uint16_t& Count) {
    Count = 0;
    if (FFamily == TReportFamily::Serial) return true;
    SetLastError("GetTransactionRecordCount: nu este suportat pe acest provider.");
    return false;
}

// ---------------------------------------------------------------------------

namespace {
std::string Fill(std::string text, const std::string& name, int code) {
    auto rep = [&](const std::string& key, const std::string& value) {
        // The search resumes behind the inserted value, so a value containing its own key cannot
        // loop forever.
        for (size_t p = text.find(key); p != std::string::npos;
             p = text.find(key, p + value.size()))
            text.replace(p, key.size(), value);
    };
    rep("{name}", name);
    rep("{code}", std::to_string(code));
    return text;
}
}  // namespace

bool OpenComPort(TSerialPort& APort, const TComPortParams& AParams, std::string& AError) {
    if (AParams.PortName.empty()) {
        AError = AParams.NoPortText;
        return false;
    }
    TSerialSettings s = AParams.Settings;
    // An empty SettingsRefusedText means the caller accepts a port that refuses its settings; with
    // a text, refusal makes the opening fail.
    s.IgnoreRefusedSettings = AParams.SettingsRefusedText.empty();
    if (APort.Open(AParams.PortName, s)) return true;
    if (APort.Stage() == TSerialOpenStage::SettingsRefused)
        AError = AParams.SettingsRefusedText;
    else
        AError = Fill(AParams.OpenFailText, AParams.PortName, APort.ErrorCode());
    // Comes last because the stage and error code are read from the port for the message above.
    APort.Close(false);
    return false;
}

void CloseComPort(TSerialPort& APort, bool APurge) {
    if (!APort.IsOpen()) return;
    // Purging needs the port still open, so it precedes the close.
    if (APurge) APort.Purge(true, true);
    APort.Close(false);
}

std::string HexLowerSpaced(const std::vector<std::uint8_t>& AData) {
    std::string out;
    for (std::uint8_t b : AData) {
        if (!out.empty()) out += ' ';
        out += fmt::format("{:02x}", b);
    }
    return out;
}

// Keeps a space after the last byte as well: 02 AB gives "02 AB ", where HexLowerSpaced gives "02
// ab".
std::string HexUpperTrailing(const std::vector<std::uint8_t>& AData) {
    std::string out;
    for (std::uint8_t b : AData) out += fmt::format("{:02X} ", b);
    return out;
}

// Quotes the text only for two or more printable ASCII bytes: 41 42 gives "AB" in quotes and
// [4142], while a lone 41 gives $41 and 00 41 gives $0041.
std::string TlvValueText(const std::vector<std::uint8_t>& AData) {
    if (AData.empty()) return "(gol)";
    std::string hex;
    bool printable = AData.size() >= 2;
    for (std::uint8_t b : AData) {
        hex += fmt::format("{:02X}", b);
        if (b < 32 || b > 126) printable = false;
    }
    if (printable) return "\"" + std::string(AData.begin(), AData.end()) + "\" [" + hex + "]";
    return "$" + hex;
}

// Valid sums are never negative, so -1 clearly marks a negative operand or an overflow; callers
// must test for it.
std::int64_t AddCents(std::int64_t A, std::int64_t B) {
    std::int64_t sum = 0;
    if (A < 0 || B < 0 || __builtin_add_overflow(A, B, &sum)) return -1;
    return sum;
}

TIoResult ReadSerialByte(TSerialPort& APort, std::int64_t AMs, std::uint8_t& AByte) {
    // Limits the wait to 1..0x7FFFFFFF ms before narrowing to 32 bits: the 0 of an expired
    // TDeadline becomes 1, and a huge value cannot wrap to a short one.
    const auto ms = static_cast<std::uint32_t>(AMs < 1 ? 1 : (AMs > 0x7FFFFFFF ? 0x7FFFFFFF : AMs));
    return APort.Read(&AByte, 1, TSerialTimeouts{0, 0, ms, 0, 0});
}

std::string CashbackChargedText(const std::string& ATerminal, std::int64_t AAmountCents,
                                std::int64_t ACashbackCents) {
    const std::int64_t total = AddCents(AAmountCents, ACashbackCents);
    return fmt::format(
        "ATENTIE: Cashback nu este suportat de {}. Se trimite o singura plata de {} RON: {} RON "
        "cumparaturi + {} RON numerar.",
        ATerminal, total < 0 ? std::string("?") : LogAmount(total), LogAmount(AAmountCents),
        LogAmount(ACashbackCents));
}

std::string LogAmount(std::int64_t ACents) {
    return FormatAmount2(ACents);
}

// The steady clock keeps the wait independent of changes to the system time. Fractions are cut, so
// 0.9 ms left already counts as 0, and a passed deadline gives 0, not a negative number.
std::int64_t TDeadline::RemainingMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        FEnd - std::chrono::steady_clock::now());
    return left.count() > 0 ? left.count() : 0;
}

}  // namespace kv
