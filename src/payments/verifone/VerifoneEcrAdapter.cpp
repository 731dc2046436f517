/*
 * Drives a Verifone terminal by sending one command at a time over the serial link and turning the
 * reply into a result, an error text or a status line. Payments, voids and the settlement pass
 * through StartTransaction, which returns as soon as the thread is started; their outcome comes
 * later through the completion event. The status, information and clock requests call the link on
 * the caller's thread. FTransRunning keeps the two kinds apart, so a request goes through
 * RefuseWhenBusy before it touches the link. Connect has to succeed before money operations are
 * accepted.
 */
#include "payments/verifone/VerifoneEcrAdapter.h"

#include <fmt/format.h>

#include "platform/Clock.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

const char* const kNotConnected = "Nu este conectat";

}  // namespace

// Both callbacks write to the base class, which is built before FLink. An empty port or a baud
// rate of 0 in the configuration is replaced here, so later code can use both values without
// checking them.
TVerifoneEcrAdapter::TVerifoneEcrAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[Verifone] ", TReportFamily::Network),
      FLink([this](const std::string& t) { SetLastError(t); },
            [this](const std::string& t) { MarkLinkLost(t); }) {
    if (FConfig.VerifonePort.empty()) FConfig.VerifonePort = "COM1";
    if (FConfig.VerifoneBaud == 0) FConfig.VerifoneBaud = 115200;
}

TVerifoneEcrAdapter::~TVerifoneEcrAdapter() {
    // Also ends a transaction thread, which reports to this adapter.
    Disconnect();
}

// An open port does not show that a terminal is listening, so a status request must also come back
// with status 0 before FConnected is set. When it does not, the port is closed again.
bool TVerifoneEcrAdapter::Connect() {
    const std::string& port = FConfig.VerifonePort;
    Log("Conectare Verifone ECR pe " + port);
    if (RefuseWhenBusy()) return false;
    std::string error;
    if (!FLink.Open(port, FConfig.VerifoneBaud, error)) {
        SetLastError(error);
        Log("Eroare serial: " + error);
        return false;
    }

    const TVerifoneReply reply = FLink.Exchange(vfStatus, "");
    if (!reply.Valid || reply.Status != 0) {
        const std::string text = "Terminal Verifone nu raspunde. Verificati portul " + port +
                                 " si ca terminalul este pornit.";
        SetLastError(text);
        Log("Eroare: " + text);
        FLink.Close(true);
        return false;
    }
    FConnected = true;
    Log("Verifone VX675 conectat OK.");
    return true;
}

void TVerifoneEcrAdapter::Disconnect() {
    // Cleared first, so that new transactions are turned away while the running one is being
    // ended.
    FConnected = false;
    FLink.StopReader();
    // A transaction thread waiting for its reply has just been woken: it
    // reports its failure and ends before the port goes.
    FTransThread.reset();
    FLink.Close(false);
    Log("Deconectat Verifone.");
}

bool TVerifoneEcrAdapter::IsConnected() {
    return FConnected.load() && FLink.IsOpen();
}

std::int64_t TVerifoneEcrAdapter::LongestWaitMs() const {
    return TVerifoneEcrLink::LongReplyWaitMs();
}

// The flag drops before the completion handlers have run, so the join here can still wait for
// those to return.
bool TVerifoneEcrAdapter::RefuseWhenBusy() {
    if (FTransRunning.load()) {
        SetLastError(kTerminalBusyText);
        return true;
    }
    FTransThread.reset();  // finished: join it
    return false;
}

// True means only that the exchange was started. False means that no thread was started and no
// completion will follow; the last error then holds the reason.
bool TVerifoneEcrAdapter::StartTransaction(std::uint8_t ACmd, const std::string& AData,
                                           const std::string& AStatus) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (RefuseWhenBusy()) return false;
    // Purchases raise their status text before anything is checked.
    if (!AStatus.empty()) Status(AStatus);
    // Set before the thread exists: a quick exchange could otherwise clear the flag first, and
    // this line would then leave the adapter busy for good.
    FTransRunning = true;
    // The data is captured by value because the caller's string may be gone before the exchange
    // runs.
    FTransThread = std::make_unique<TAdapterThread>(
        [this, ACmd, AData] {
            bool written = false;
            const TVerifoneReply reply = FLink.Exchange(ACmd, AData, &written);
            const TVerifoneTransOutcome o = VerifoneTransOutcome(reply);
            FTransStatusText = o.StatusText;
            // Without a readable reply the request either never went out or
            // the terminal may have run it: the reason says which.
            if (!reply.Valid) return NoAnswerResult(written, GetLastError());
            return o.Result;
        },
        [this](const TPayResult& ARes) {
            // Free before the caller hears the outcome, so its next request is
            // not told that the terminal is busy.
            FTransRunning = false;
            Status(FTransStatusText);
            FireTransComplete(ARes);
        });
    return true;
}

bool TVerifoneEcrAdapter::Purchase(std::int64_t AmountCents) {
    Log(fmt::format("Purchase {} RON", LogAmount(AmountCents)));
    Status("Verifone: Prezentati cardul...");
    if (RefuseAmount(AmountCents, kTerminalMaxAmount)) return false;
    // The prompt has been raised above, so an empty status keeps StartTransaction from raising
    // another one.
    return StartTransaction(vfPurchase, VerifonePurchaseData(AmountCents), "");
}

bool TVerifoneEcrAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    Log(fmt::format("Purchase+Tip {} + {} RON", LogAmount(AmountCents), LogAmount(TipCents)));
    Status("Verifone: Prezentati cardul...");
    if (RefuseAmount(AmountCents, kTerminalMaxAmount) || RefuseAmount(TipCents, kTerminalMaxAmount))
        return false;
    // 1250 with a tip of 100 is sent as 000000001250|000000000100: the tip stays a field of its
    // own and is not added to the amount.
    return StartTransaction(vfPurchase, VerifonePurchaseData(AmountCents, TipCents), "");
}

bool TVerifoneEcrAdapter::PurchaseWithCashback(std::int64_t AmountCents,
                                               std::int64_t CashbackCents) {
    // The cash handed over is charged with the purchase.
    Log(CashbackChargedText("Verifone ECR", AmountCents, CashbackCents));
    // 5000 with 2000 cashback is charged as 7000, and Purchase applies its amount limit to that
    // sum.
    return Purchase(AddCents(AmountCents, CashbackCents));
}

bool TVerifoneEcrAdapter::Authorization(std::int64_t AmountCents) {
    Log("Authorization: mapat pe Purchase (Verifone ECR nu suporta pre-auth).");
    return Purchase(AmountCents);
}

bool TVerifoneEcrAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                       const std::string& AuthID) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    Log(fmt::format("VoidPurchase {} RRN={}", LogAmount(AmountCents), RRN));
    if (RefuseAmount(AmountCents, kTerminalMaxAmount)) return false;
    // Unlike for a purchase, the status text is handed over, so it appears only once the
    // connection and busy checks have passed.
    return StartTransaction(vfVoid, VerifoneVoidData(AmountCents, RRN, AuthID),
                            "Verifone: Anulare in curs...");
}

bool TVerifoneEcrAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                            const std::string& AuthID) {
    // An authorization is run as a purchase, so undoing one is a purchase void.
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TVerifoneEcrAdapter::VoidLastTransaction() {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    Log("VoidLastTransaction via Verifone ECR");
    return StartTransaction(vfVoidLast, "", "Verifone: Anulare ultima tranzactie...");
}

bool TVerifoneEcrAdapter::EndOfDay() {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    Log("EndOfDay (Settlement) via Verifone ECR");
    return StartTransaction(vfSettlement, "", "Verifone: Inchidere zi...");
}

bool TVerifoneEcrAdapter::TestConnection() {
    bool ok = false;
    if (!IsConnected()) {
        SetLastError(kNotConnected);
    } else if (!RefuseWhenBusy()) {
        const TVerifoneReply reply = FLink.Exchange(vfStatus, "");
        ok = reply.Valid && reply.Status == 0;
        // Only a reply with a non-zero status gets its text here; without a valid reply the last
        // error stays as the exchange left it.
        if (reply.Valid && !ok)
            SetLastError("Verifone: Eroare ST=" + VerifoneStatusHex(reply.Status));
    }
    if (!ok) Log("TestConnection esuat: " + GetLastError());
    return ok;
}

bool TVerifoneEcrAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    // Tests the open port alone and not FConnected, unlike the clock requests.
    if (!FLink.IsOpen()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (RefuseWhenBusy()) return false;
    const TVerifoneReply reply = FLink.Exchange(vfTerminalInfo, "");
    if (!reply.Valid || reply.Status != 0) return false;
    // Asking for at least four fields pads a short reply with empty strings, so the indexes below
    // exist.
    const std::vector<std::string> fields = VerifoneFields(reply.Data, 4);
    Info.ModelName = fields[0];
    Info.SerialNumber = fields[1];
    Info.FirmwareVer = fields[2];
    Info.TerminalID = fields[3];
    Info.Provider = ppVerifone;
    return true;
}

bool TVerifoneEcrAdapter::SetDateTime(TTimePoint ADateTime) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (RefuseWhenBusy()) return false;
    const std::tm tm = LocalTm(ADateTime);
    // std::tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
    const TVerifoneReply reply = FLink.Exchange(
        vfSetDateTime, VerifoneDateTimeText(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                            tm.tm_hour, tm.tm_min, tm.tm_sec));
    if (reply.Valid && reply.Status == 0) return true;
    // Without a valid reply there is no status to report, so FF is shown in its place.
    SetLastError("SetDateTime: ST=" + VerifoneStatusHex(reply.Valid ? reply.Status : 0xFF));
    return false;
}

bool TVerifoneEcrAdapter::SetCurrentDateTime() {
    return SetDateTime(TClock::Now());
}

// The output is reset at the start and set only at the end, so after a failure it holds the
// default time point.
bool TVerifoneEcrAdapter::GetDateTime(TTimePoint& ADateTime) {
    ADateTime = TTimePoint{};
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (RefuseWhenBusy()) return false;
    const TVerifoneReply reply = FLink.Exchange(vfGetDateTime, "");
    if (!reply.Valid || reply.Status != 0 || reply.Data.size() < 14) {
        const std::uint8_t st = !reply.Valid ? 0xFF : reply.Status;
        SetLastError("GetDateTime: ST=" + VerifoneStatusHex(st));
        return false;
    }
    const std::string text = reply.Data.substr(0, 14);
    const auto dt = VerifoneParseDateTime(text);
    TTimePoint tp;
    // The digits are checked first and then rewritten for ParseDateTime: 20240305143000 becomes
    // 2024-03-05 14:30:00.
    if (!dt || !ParseDateTime(fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", dt->Year,
                                          dt->Month, dt->Day, dt->Hour, dt->Minute, dt->Second),
                              tp)) {
        SetLastError("GetDateTime: format invalid: " + text);
        return false;
    }
    ADateTime = tp;
    return true;
}

}  // namespace kv
