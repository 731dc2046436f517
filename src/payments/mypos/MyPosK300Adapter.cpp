/*
 * Runs payment commands for a myPOS K300 on a background thread, one at a time. Purchase,
 * VoidPurchase and EndOfDay pass through StartCommand, which starts a TMyPosK300Thread; that calls
 * RunCommand, and the outcome leaves through FireResult. TestConnection and GetTerminalInfo talk
 * on the caller's thread over the same link, so they refuse while FCommandRunning is set.
 * FStateLock guards the last result, merchant ID and terminal ID, which both sides use.
 */
#include "payments/mypos/MyPosK300Adapter.h"

#include <fmt/format.h>

#include <limits>

#include "payments/ProviderCatalog.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

constexpr const char* kBusyText = kTerminalBusyText;
// Passed to RefuseAmount as the upper bound, so no ceiling is set for this terminal.
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// The wait for the final reply to a purchase or refund, during which the customer handles the
// card.
int FinalWaitMs() {
    return TimeoutMs("k300.final", 180000);
}
int EodFinalWaitMs() {
    return TimeoutMs("k300.eod.final", 30000);
}

}  // namespace

// The new thread reads the other members at once, so they must be initialised before FThread.
// Members are initialised in the order of their declaration, so FThread has to be declared after
// them.
TMyPosK300Thread::TMyPosK300Thread(TMyPosK300Adapter& AOwner, std::string AMethod,
                                   std::int64_t AAmount, std::string ARRN, std::string AAuthID)
    : FOwner(AOwner),
      FMethod(std::move(AMethod)),
      FAmount(AAmount),
      FRRN(std::move(ARRN)),
      FAuthID(std::move(AAuthID)),
      FThread([this] { Execute(); }) {}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined here.
TMyPosK300Thread::~TMyPosK300Thread() {
    Join();
}

void TMyPosK300Thread::Join() {
    // The check allows a second call: StopThread joins first, and the destructor then finds
    // nothing to do.
    if (FThread.joinable()) FThread.join();
}

void TMyPosK300Thread::Execute() {
    FOwner.RunCommand(FMethod, FAmount, FRRN, FAuthID);
}

// ---------------------------------------------------------------------------

TMyPosK300Adapter::TMyPosK300Adapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[K300] ", TReportFamily::Serial),
      FLink([this](const std::string& t) { Log(t); },
            [this](const std::string& t) { SetLastError(t); }) {}

TMyPosK300Adapter::~TMyPosK300Adapter() {
    // Stops the command thread while the link and the state it uses still exist.
    Disconnect();
}

void TMyPosK300Adapter::SdkLog(const std::string& AText) {
    RawLog(this, "SDK: " + AText);
}

std::string TMyPosK300Adapter::LastMerchantID() {
    // Returns a copy made under the lock, since the command thread may be working with the string.
    std::lock_guard lock(FStateLock);
    return FLastMerchantID;
}

std::string TMyPosK300Adapter::CachedTID() {
    std::lock_guard lock(FStateLock);
    return FCachedTID;
}

TPayResult TMyPosK300Adapter::LastResult() {
    std::lock_guard lock(FStateLock);
    return FLastResult;
}

bool TMyPosK300Adapter::Connect() {
    // The old command must be over before the port it uses is opened again.
    StopThread();
    // The K300's own port setting wins over the general serial port.
    const std::string port =
        !FConfig.K300ComPort.empty() ? FConfig.K300ComPort : FConfig.SerialPort;
    if (port.empty()) {
        SetLastError("Nu e configurat portul COM pentru myPOS K300");
        return false;
    }
    Log("Conectare myPOS K300 pe " + port + "...");
    // Cleared before the open, so a failed attempt leaves the adapter disconnected.
    FConnected = false;
    if (!FLink.Open(port)) return false;
    FConnected = true;
    Log("myPOS K300 conectat pe " + port);
    return true;
}

void TMyPosK300Adapter::Disconnect() {
    // Comes before the close, so the port is not taken away from a command still running.
    StopThread();
    FConnected = false;
    FLink.Close();
    Log("Deconectat.");
}

bool TMyPosK300Adapter::IsConnected() {
    // Both are needed: the link can be closed after a failure while the flag is still set.
    return FConnected.load() && FLink.IsOpen();
}

// Must not be called on the command thread itself, which would then wait for its own end.
void TMyPosK300Adapter::StopThread() {
    if (FThread) {
        // The port's abort ends the read in progress at once instead of after
        // its whole wait; the thread still raises its error result.
        FLink.Abort();
        FThread->Join();
        FThread.reset();
    }
    // Only after the join: cleared earlier, the stop request could be lost before the thread saw
    // it. Left set, it would also end the next command.
    FLink.ClearAbort();
}

// True means only that the command was started; its outcome arrives through the completion
// handler.
bool TMyPosK300Adapter::StartCommand(const std::string& AMethod, std::int64_t AAmount,
                                     const std::string& ARRN, const std::string& AAuthID) {
    if (!IsConnected()) {
        SetLastError("Nu este conectat");
        return false;
    }
    // Comes before the flag is set, because the old thread clears FCommandRunning as it ends and
    // would otherwise clear it for the new command.
    StopThread();
    // Set before the thread exists, so a probe made right after this call is refused, and a fast
    // command cannot clear the flag before it is set.
    FCommandRunning = true;
    FThread = std::make_unique<TMyPosK300Thread>(*this, AMethod, AAmount, ARRN, AAuthID);
    return true;
}

bool TMyPosK300Adapter::Purchase(std::int64_t AmountCents) {
    if (!IsConnected()) {
        SetLastError("Nu este conectat");
        return false;
    }
    if (RefuseAmount(AmountCents, kNoLimit)) return false;
    Status(fmt::format("myPOS K300: PURCHASE {} RON", LogAmount(AmountCents)));
    return StartCommand("PURCHASE", AmountCents, "", "");
}

bool TMyPosK300Adapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    return Purchase(AddCents(AmountCents, TipCents));
}

bool TMyPosK300Adapter::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
    // The cash handed out is charged with the goods, never dropped.
    Log(CashbackChargedText("myPOS K300", AmountCents, CashbackCents));
    return Purchase(AddCents(AmountCents, CashbackCents));
}

bool TMyPosK300Adapter::Authorization(std::int64_t AmountCents) {
    // Goes out as an ordinary PURCHASE, so there is no separate authorization command here.
    return Purchase(AmountCents);
}

bool TMyPosK300Adapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                     const std::string& AuthID) {
    if (!IsConnected()) {
        SetLastError("Nu este conectat");
        return false;
    }
    if (RefuseAmount(AmountCents, kNoLimit)) return false;
    Status("myPOS K300: VOID...");
    // "VOID" is a name used inside this class; RunCommand sends it to the terminal as REFUND.
    return StartCommand("VOID", AmountCents, RRN, AuthID);
}

bool TMyPosK300Adapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                          const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TMyPosK300Adapter::VoidLastTransaction() {
    // Works on a copy, because the StartCommand reached below may let an old thread store another
    // result.
    TPayResult last = LastResult();
    if (last.Amount == 0) {
        SetLastError("Nu exista o tranzactie anterioara");
        return false;
    }
    std::string second;
    // The reference "STAN=" has five characters, so "STAN=001234" gives "001234". Without such a
    // reference, or with nothing after it, the authorization code is used.
    if (StartsWith(last.ProviderRef, "STAN=")) second = last.ProviderRef.substr(5);
    if (second.empty()) second = last.AuthID;
    return VoidPurchase(last.Amount, last.RRN, second);
}

bool TMyPosK300Adapter::EndOfDay() {
    // Runs on the thread like a payment, so true means started and the totals' outcome comes
    // through the handler.
    return StartCommand("GET_TOTALS", 0, "", "");
}

bool TMyPosK300Adapter::RefuseWhileBusy() {
    // A probe during a command would mix its messages with that command's on the same port.
    if (!FCommandRunning.load()) return false;
    SetLastError(kBusyText);
    return true;
}

bool TMyPosK300Adapter::TestConnection() {
    if (!IsConnected()) {
        SetLastError("Nu este conectat");
        return false;
    }
    if (RefuseWhileBusy()) return false;
    // Any final reply counts as success; its STATUS is not looked at.
    TIppLines reply;
    if (!FLink.SendIPP("PING", {}) || !FLink.RecvIPPFinal(reply, TimeoutMs("k300.ping", 10000)))
        return false;
    SdkLog("myPOS K300 PING OK");
    return true;
}

bool TMyPosK300Adapter::GetTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    // A default name, replaced below only when the terminal sends a MODEL.
    Info.ModelName = "myPOS Nexgo K300";
    if (!IsConnected()) {
        SetLastError("Nu este conectat");
        return false;
    }
    if (RefuseWhileBusy()) return false;
    const int wait = TimeoutMs("k300.info", 15000);
    TIppLines reply;
    if (!FLink.SendIPP("PING", {}) || !FLink.RecvIPPFinal(reply, wait)) return false;
    // Unlike TestConnection, this requires STATUS 0 before asking for details.
    if (MyPosK300Field(reply, "STATUS") != "0") return false;
    reply.clear();
    // The details are optional: if this request fails, the method still returns true with the
    // default model name and the other fields unset.
    if (FLink.SendIPP("GET_STATUS", {}) && FLink.RecvIPPFinal(reply, wait)) {
        Info.TerminalID = MyPosK300Field(reply, "TID", "TERMINAL_ID");
        Info.FirmwareVer = MyPosK300Field(reply, "SWVER", "FW_VERSION");
        Info.SerialNumber = MyPosK300Field(reply, "SN", "SERIAL");
        Info.MerchantID = MyPosK300Field(reply, "MERCHANT_ID", "MID");
        {
            std::lock_guard lock(FStateLock);
            if (Info.MerchantID.empty()) Info.MerchantID = FLastMerchantID;
            // An empty ID does not overwrite the one already cached.
            if (!Info.TerminalID.empty()) FCachedTID = Info.TerminalID;
        }
        const std::string model = MyPosK300Field(reply, "MODEL");
        if (!model.empty()) Info.ModelName = model;
        Log(fmt::format("Terminal: TID={} SN={} FW={} MID={}", Info.TerminalID, Info.SerialNumber,
                        Info.FirmwareVer, Info.MerchantID));
    }
    return true;
}

// --- the command thread ------------------------------------------------------

void TMyPosK300Adapter::FireResult(const TPayResult& AResult) {
    {
        // The lock ends with this block, so the handler below runs without it and LastResult
        // already returns this result.
        std::lock_guard lock(FStateLock);
        FLastResult = AResult;
    }
    // The port is free from here on: a probe right after the result is no
    // longer refused as busy.
    FCommandRunning = false;
    FireTransComplete(AResult);
}

// Tries the known end-of-day commands in turn. A missing reply or STATUS 4 leads to the next name,
// while any other status settles it: 4 and then 0 returns true, 4 and then 7 returns false.
bool TMyPosK300Adapter::DoEODSync() {
    const TIppLines fields = MyPosK300EodFields(FConfig.CurrencyCode);
    const int wait = EodFinalWaitMs();
    for (const std::string& name : MyPosK300EodMethods()) {
        // Without this check a stopped command would still go through all the remaining names.
        if (FLink.AbortAsked()) return false;
        Log("EOD automat incercam METHOD=" + name);
        TIppLines reply;
        if (!FLink.SendIPP(name, fields) || !FLink.RecvIPPFinal(reply, wait)) continue;
        const std::string status = MyPosK300Field(reply, "STATUS");
        Log("EOD " + name + " STATUS=" + status);
        if (status != "4") return status == "0";
    }
    return false;
}

std::int64_t TMyPosK300Adapter::LongestWaitMs() const {
    // A terminal that asks for its end of day first gets it (each name in
    // turn) and then the command again.
    return 2LL * FinalWaitMs() +
           static_cast<std::int64_t>(MyPosK300EodMethods().size()) * EodFinalWaitMs();
}

void TMyPosK300Adapter::RunCommand(const std::string& AMethod, std::int64_t AAmount,
                                   const std::string& ARRN, const std::string& AAuthID) {
    TPayResult res;
    // Clears the busy flag on every return. FireResult has normally done so already, and clearing
    // it twice does no harm.
    struct TDone {
        std::atomic<bool>& Flag;
        ~TDone() { Flag = false; }
    } done{FCommandRunning};
    // The error text must be set before this is called, as it is copied into the result. The link
    // counts as lost only when the port is no longer open.
    auto fail = [&](std::int32_t AErrorCode) {
        res.Result = kPayError;
        res.ErrorCode = AErrorCode;
        res.RawResponse = GetLastError();
        if (!FLink.IsOpen()) MarkLinkLost(GetLastError());
        FireResult(res);
    };

    if (AMethod == "GET_TOTALS") {
        if (DoEODSync()) {
            res.Result = kPayApproved;
            res.ErrorCode = 0;
            FireResult(res);
        } else {
            SetLastError("EOD esuat - metoda necunoscuta");
            fail(-6);
        }
        return;
    }

    // The method name and the fields are chosen once, so a repeat after the end of day sends the
    // same request.
    const std::string method = AMethod == "VOID" ? "REFUND" : AMethod;
    const TIppLines fields =
        AMethod == "VOID" ? MyPosK300RefundFields(AAmount, FConfig.CurrencyCode, ARRN, AAuthID)
                          : MyPosK300PurchaseFields(AAmount, FConfig.CurrencyCode);
    // A request that did not go out whole reached nothing; one that did and
    // got no final reply leaves the card's fate unknown.
    if (!FLink.SendIPP(method, fields)) {
        SetLastError("Eroare trimitere IPP");
        fail(kPayNotSent);
        return;
    }
    TIppLines reply;
    if (!FLink.RecvIPPFinal(reply, FinalWaitMs())) {
        // The last error is left as the link set it, so the result carries the link's own reason.
        fail(kPayOutcomeUnknown);
        return;
    }
    // The terminal wants its end of day before it takes the command. That runs on this same thread
    // with the busy flag still set, so no probe can come in between.
    if (MyPosK300Field(reply, "STATUS") == "20") {
        Log("STATUS=20: EOD necesar, fac EOD automat...");
        if (!DoEODSync()) {
            Log("EOD esuat - nu pot relua comanda");
            SetLastError("End of Day necesar si esuat");
            fail(-6);
            return;
        }
        Log("EOD OK, reiau comanda...");
        // Emptied so that lines of the STATUS 20 reply are not taken for the new answer.
        reply.clear();
        // Repeated once only: a second STATUS 20 goes on to MyPosK300Result like any other status.
        if (!FLink.SendIPP(method, fields)) {
            SetLastError("Eroare trimitere IPP");
            fail(kPayNotSent);
            return;
        }
        if (!FLink.RecvIPPFinal(reply, FinalWaitMs())) {
            fail(kPayOutcomeUnknown);
            return;
        }
    }
    Log("RX STATUS=" + MyPosK300Field(reply, "STATUS") +
        " TRAN_STATUS=" + MyPosK300Field(reply, "TRAN_STATUS", "TRANSACTION_STATUS") +
        " APPROVAL=" + MyPosK300Field(reply, "APPROVAL"));
    {
        // Held because the merchant and terminal IDs are shared with the caller's thread. It must
        // be released before FireResult, which takes the same lock.
        std::lock_guard lock(FStateLock);
        res = MyPosK300Result(reply, AAmount, FLastMerchantID, FCachedTID);
    }
    // Set before FireResult, so the reason can already be read when the handler runs.
    if (res.Result != kPayApproved) SetLastError(res.DeclineReason);
    std::string all;
    for (const auto& line : reply) all += line + " | ";
    Log("RX all fields: " + all);
    FireResult(res);
}

}  // namespace kv
