/*
 * Runs sales, voids and settlements on an AIM pcECR terminal over a serial link. Connect opens the
 * port, asks for the terminal's state and starts the optional keep-alive thread. Each money
 * operation builds a payload and hands it to RunTransaction, which sends it under a new sequence
 * number, waits for the ACK and then reads frames until the matching final response. Approved
 * sales leave their receipt number and CRN in a short history, which a later void searches.
 * Transactions and pings share one port, so FLock must be held around an exchange.
 */
#include "payments/aim/AimPcEcrAdapter.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "payments/ProviderCatalog.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

constexpr size_t kHistoryMax = 50;
// The amount travels in an 8-byte field, so there is no cap below the type's own maximum.
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// The whole text must be one decimal number: "165465" gives 165465, while "165465a", an empty text
// or a value too large for 64 bits gives 0. Callers read 0 as "no number".
std::int64_t ParseWhole(const std::string& AText) {
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), v);
    if (AText.empty() || ec != std::errc() || ptr != AText.data() + AText.size()) return 0;
    return v;
}

}  // namespace

// --- keep-alive thread -------------------------------------------------------

TPsEcrKeepAliveThread::TPsEcrKeepAliveThread(TAimPcEcrAdapter& AOwner, std::int64_t AIntervalMs)
    : FOwner(AOwner), FIntervalMs(AIntervalMs), FThread([this] { Execute(); }) {}

TPsEcrKeepAliveThread::~TPsEcrKeepAliveThread() {
    Stop();
}

// Sets the flag under the mutex so the thread cannot miss the wake between testing it and going to
// sleep. The join happens after the mutex is released, because Execute takes it again after a
// ping. The joinable test lets the destructor call this again after StopKeepAlive already has.
void TPsEcrKeepAliveThread::Stop() {
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

void TPsEcrKeepAliveThread::Execute() {
    std::unique_lock lock(FMutex);
    for (;;) {
        // Returns true only once FStop is set; a spurious wake goes on waiting. The first ping
        // therefore comes one full interval after the start.
        if (FWake.wait_for(lock, std::chrono::milliseconds(FIntervalMs), [this] { return FStop; }))
            return;
        // A ping can wait seconds for its answer, so the mutex is released for Stop to set the
        // flag meanwhile. The next wait tests the flag before sleeping and returns at once.
        lock.unlock();
        FOwner.KeepAlivePing();
        lock.lock();
    }
}

// --- adapter -----------------------------------------------------------------

TAimPcEcrAdapter::TAimPcEcrAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[AIM pcECR] ", TReportFamily::Serial),
      FLink([this](const std::string& t) { Log(t); },
            [this](const std::string& t) { SetLastError(t); }) {
    FConnOptions.KeepAliveEnabled = FConfig.AimKeepAliveEnabled;
    FConnOptions.KeepAliveInterval =
        FConfig.AimKeepAliveInterval > 0 ? FConfig.AimKeepAliveInterval : 10;
}

// Joins the keep-alive thread while the link and the lock it uses still exist.
TAimPcEcrAdapter::~TAimPcEcrAdapter() {
    Disconnect();
}

bool TAimPcEcrAdapter::Connect() {
    // FLink.Open below runs without FLock, so the ping thread of an earlier connection has to be
    // gone before the port is reopened.
    StopKeepAlive();
    FConnected = false;
    if (FConfig.AimComPort.empty()) {
        SetLastError("Nu e configurat portul COM pentru AIM pcECR");
        return false;
    }
    if (!FLink.Open(FConfig.AimComPort)) return false;
    FConnected = true;
    Log("Port " + FConfig.AimComPort + " deschis (115200, 8N1). Trimit GET_STATE...");
    {
        // The outcome of the query does not decide the connection: a terminal that stays silent
        // still leaves Connect returning true.
        std::lock_guard lock(FLock);
        QueryState();
    }
    StartKeepAlive();
    return true;
}

void TAimPcEcrAdapter::Disconnect() {
    StopKeepAlive();
    {
        // Waits for an exchange still running on another thread, so the port is not closed in the
        // middle of it.
        std::lock_guard lock(FLock);
        FLink.Close();
    }
    FConnected = false;
    Log("Deconectat.");
}

bool TAimPcEcrAdapter::IsConnected() {
    return FConnected.load() && FLink.IsOpen();
}

// A plain timeout leaves the port open and changes nothing here; only a closed port is reported as
// a lost link. Call it after the error text is set, since that text is passed on.
void TAimPcEcrAdapter::CheckLine() {
    if (!FLink.IsOpen()) MarkLinkLost(GetLastError());
}

void TAimPcEcrAdapter::StartKeepAlive() {
    if (!FConnOptions.KeepAliveEnabled || FKeepAliveThread) return;
    // Repeats the constructor's fallback because SetConnectionOptions stores its values unchecked:
    // 0 or a negative interval becomes 10 seconds.
    const int seconds = FConnOptions.KeepAliveInterval > 0 ? FConnOptions.KeepAliveInterval : 10;
    // The usual 10 s is a named wait, so tests can shorten it.
    const std::int64_t ms = seconds == 10 ? TimeoutMs("aim.pcecr.keepalive", 10000)
                                          : static_cast<std::int64_t>(seconds) * 1000;
    Log(fmt::format("Keep-alive activ, interval={}s", seconds));
    FKeepAliveThread = std::make_unique<TPsEcrKeepAliveThread>(*this, ms);
}

void TAimPcEcrAdapter::StopKeepAlive() {
    if (!FKeepAliveThread) return;
    FKeepAliveThread->Stop();
    FKeepAliveThread.reset();
}

void TAimPcEcrAdapter::SetConnectionOptions(const TPsEcrConnectionOptions& AOptions) {
    FConnOptions = AOptions;
    // The interval is fixed when the thread is created, so a new one takes effect only through a
    // restart. The stop can block until a ping in progress finishes.
    if (IsConnected()) {
        StopKeepAlive();
        StartKeepAlive();
    }
}

// Info is filled in even when disconnected; the return value tells only whether the link is up.
// The merchant falls back to the one learned from GET_STATE or an earlier result.
bool TAimPcEcrAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    Info.ModelName = "AIM pcECR (psECR raw)";
    Info.Provider = ppAimPcEcr;
    Info.MerchantID = !FLastResult.MerchantID.empty() ? FLastResult.MerchantID : FKnownMID;
    Info.TerminalID = FKnownTID;
    return IsConnected();
}

std::uint8_t TAimPcEcrAdapter::NextSeq() {
    return ++FSeq;  // 255 is followed by 0
}

// A random reference that is never 0, since AddHistory, FindCRN and the voids use 0 for "none".
std::int64_t TAimPcEcrAdapter::NewCRN() {
    const std::vector<unsigned char> bytes = RandomBytes(8);
    return PcEcrCrnFrom(bytes.data());
}

void TAimPcEcrAdapter::AddHistory(const std::string& AReceiptNumber, std::int64_t ACRN) {
    if (AReceiptNumber.empty() || ACRN == 0) return;
    FHistory.push_back({AReceiptNumber, ACRN});
    // Drops the oldest entries first: adding a 51st removes the first.
    if (FHistory.size() > kHistoryMax)
        FHistory.erase(FHistory.begin(), FHistory.begin() + static_cast<std::ptrdiff_t>(
                                                                FHistory.size() - kHistoryMax));
}

std::int64_t TAimPcEcrAdapter::FindCRN(const std::string& AReceiptNumber) const {
    for (auto it = FHistory.rbegin(); it != FHistory.rend(); ++it)
        if (it->ReceiptNumber == AReceiptNumber) return it->CRN;
    return 0;
}

bool TAimPcEcrAdapter::Purchase(std::int64_t AmountCents) {
    if (RefuseAmount(AmountCents, kNoLimit)) return false;
    const std::int64_t crn = NewCRN();
    FLastCRN = crn;
    TPayResult res;
    // The name must match the operation text inside the payload, because RunTransaction recognises
    // the final response by it.
    const bool ok = RunTransaction(
        "SALE", PcEcrSalePayload(crn, AmountCents, PcEcrCurrency(FConfig.CurrencyCode)),
        AmountCents, res);
    // Only an approved sale is remembered, so only such a sale can later be voided by its receipt
    // number.
    if (ok && !res.ReceiptNumber.empty()) AddHistory(res.ReceiptNumber, crn);
    return ok;
}

bool TAimPcEcrAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    // The terminal sees a single sale of the combined amount; the payload has no field for the
    // tip. Cashback works the same way.
    return Purchase(AddCents(AmountCents, TipCents));
}

bool TAimPcEcrAdapter::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
    return Purchase(AddCents(AmountCents, CashbackCents));
}

bool TAimPcEcrAdapter::Authorization(std::int64_t /*AmountCents*/) {
    SetLastError("Preauthorization neimplementat inca (fara captura reala de referinta)");
    return false;
}

bool TAimPcEcrAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                    const std::string& /*AuthID*/) {
    const std::string ref = Trim(RRN);
    std::int64_t crn = 0;
    // A reference of up to 8 characters is tried as a receipt number first and as a CRN only after
    // that. With "165465" in the history its stored CRN is used; without it, 165465 itself is
    // taken as the CRN.
    if (!ref.empty() && ref.size() <= 8) crn = FindCRN(ref);
    if (crn == 0) crn = ParseWhole(ref);
    if (crn == 0) {
        SetLastError(
            "Nu gasesc tranzactia - introduceti nr. de chitanta din aceasta sesiune (ex: 165465) "
            "sau CRN-ul direct.");
        return false;
    }
    if (RefuseAmount(AmountCents, kNoLimit)) return false;
    TPayResult res;
    return RunTransaction("VOID", PcEcrVoidPayload(crn, AmountCents), AmountCents, res);
}

bool TAimPcEcrAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                         const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TAimPcEcrAdapter::VoidLastTransaction() {
    // A completed settlement stores a result with amount 0, so this refuses right after one.
    if (FLastResult.Amount <= 0 || FLastCRN == 0) {
        SetLastError("Nu exista o tranzactie anterioara cu CRN cunoscut");
        return false;
    }
    // The CRN goes as decimal text; with more than 8 digits it skips the receipt lookup and is
    // parsed back to the same number.
    return VoidPurchase(FLastResult.Amount, std::to_string(FLastCRN), FLastResult.AuthID);
}

// Judges by the state of the port alone; nothing is sent to the terminal.
bool TAimPcEcrAdapter::TestConnection() {
    if (IsConnected()) return true;
    SetLastError("Nu este conectat");
    return false;
}

// A settlement carries no amount, hence the 0. Its CRN is new and is not kept in FLastCRN.
bool TAimPcEcrAdapter::EndOfDay() {
    TPayResult res;
    return RunTransaction("SETTLE", PcEcrSettlePayload(NewCRN()), 0, res);
}

// --- exchanges -----------------------------------------------------------------

bool TAimPcEcrAdapter::SendAndWaitAck(const TEcrBytes& AInner, std::uint8_t ASeq, bool* AWritten) {
    // An answer left over from an exchange that gave up must not be read as
    // this one's (its ACK or its final response).
    FLink.DropReceived();
    if (!FLink.WriteInner(AInner)) {
        SetLastError("Eroare scriere pe port serial");
        return false;
    }
    // Set before any waiting, so the caller can tell a request that never left from one the
    // terminal may have acted on.
    if (AWritten) *AWritten = true;
    const TDeadline deadline(TimeoutMs("aim.pcecr.ack", 3000));
    while (!deadline.Expired()) {
        TEcrBytes in;
        const TEcrReceive got = FLink.ReceiveFrame(static_cast<int>(deadline.RemainingMs()), in);
        if (got != TEcrReceive::Frame) {
            // A reason already given by the link is more precise than this text and is kept.
            if (GetLastError().empty()) SetLastError("Timeout asteptand ACK de la terminal");
            return false;
        }
        if (in.size() < 6) continue;
        // The sequence number ties the ACK to this request; an ACK of another request falls
        // through and the wait goes on within the same deadline.
        if (in[0] == kEcrClass && in[2] == ASeq && in[5] == kEcrKindAck) return true;
        FLink.AckFrame(in);
        Log(
            fmt::format("SendAndWaitAck: frame neasteptat confirmat si ignorat ({} bytes), astept "
                        "in continuare",
                        in.size()));
    }
    SetLastError("Timeout asteptand ACK de la terminal");
    return false;
}

// Sends one request and follows it to the final response. It takes FLock itself, so the caller
// must not hold it. True means approved; a decline returns false with ARes filled in, while a
// missing answer returns false and, if the request was written, is recorded as unanswered.
bool TAimPcEcrAdapter::RunTransaction(const std::string& AName, const TEcrBytes& APayload,
                                      std::int64_t AAmount, TPayResult& ARes) {
    ARes = TPayResult{};
    if (!IsConnected()) {
        SetLastError("Nu este conectat");
        return false;
    }
    std::lock_guard lock(FLock);
    // The failure texts below are given only when nothing more precise was
    // said during this exchange, so an older failure must not stand in.
    SetLastError("");
    const std::uint8_t seq = NextSeq();
    const TEcrBytes inner = PcEcrDataInner(seq, kEcrRequestTransaction, APayload);
    Status(fmt::format("AIM pcECR: {} {}", AName, LogAmount(AAmount)));
    // From the moment the request is on the line, a missing ACK or final
    // response no longer says the terminal did nothing: it may have run the
    // transaction and lost only its answer.
    bool written = false;
    // Shared exit for an unknown outcome. It captures written by reference and so sees the value
    // SendAndWaitAck left there.
    auto unanswered = [&] {
        if (written) NoteUnansweredMoneyRequest();
        CheckLine();
        return false;
    };
    if (!SendAndWaitAck(inner, seq, &written)) {
        if (GetLastError().empty()) SetLastError("Cererea nu a fost confirmata (ACK) de terminal");
        return unanswered();
    }
    // The limit covers the whole wait; INFO messages and skipped frames do not extend it.
    const TDeadline deadline(TimeoutMs("aim.pcecr.final", 90000));
    while (!deadline.Expired()) {
        TEcrBytes in;
        const TEcrReceive got = FLink.ReceiveFrame(static_cast<int>(deadline.RemainingMs()), in);
        if (got == TEcrReceive::Bad) {
            // A damaged frame is not acknowledged, so the terminal repeats it;
            // giving up here would lose a result the card holder has paid.
            Log("Frame respins in asteptarea raspunsului final: " + GetLastError());
            SetLastError("");
            continue;
        }
        if (got != TEcrReceive::Frame) {
            // Silence leaves the loop for the timeout text at the end; any other failure keeps the
            // reason the link gave.
            if (got == TEcrReceive::Nothing) break;
            if (GetLastError().empty()) SetLastError("Eroare/timeout la citirea raspunsului");
            return unanswered();
        }
        FLink.AckFrame(in);
        // Seven header bytes and the end mark make 8, so 9 is the shortest frame with any payload.
        // Shorter ones were acknowledged above and are skipped.
        if (in.size() < 9 || in[5] != kEcrKindData) continue;
        const TEcrBytes payload = PcEcrPayloadOf(in);
        const std::string op = FindTlvText(payload, tagEcrOperation);
        if (SameIgnoringCase(op, "INFO")) {
            Status("AIM pcECR: " + FindTlvText(payload, tagEcrTitle) + " - " +
                   FindTlvText(payload, tagEcrMessage));
            continue;
        }
        // A response to another operation must not settle this one, so the wait goes on.
        if (!SameIgnoringCase(op, AName)) {
            Log("Raspuns pentru alta operatie (" + op + ") ignorat");
            continue;
        }
        Log("Payload raspuns final (hex): " + HexUpperTrailing(payload));
        // Without a result tag it is unknown whether the money moved, so this counts as unanswered
        // and not as declined.
        if (!PcEcrToPayResult(payload, AAmount, ARes)) {
            SetLastError("Raspunsul tranzactiei nu contine TAG_RESULT");
            return unanswered();
        }
        if (ARes.Result != kPayApproved) SetLastError(ARes.DeclineReason);
        // The two identifiers are replaced together; a response without a merchant leaves the
        // earlier pair in place.
        if (!ARes.MerchantID.empty()) {
            FKnownMID = ARes.MerchantID;
            FKnownTID = ARes.TerminalID;
        }
        // Declined results are stored and reported too. Storing comes first, so a completion hook
        // that reads the terminal info sees this transaction; FLock is still held while the hook
        // runs.
        FLastResult = ARes;
        FireTransComplete(ARes);
        return ARes.Result == kPayApproved;
    }
    SetLastError("Timeout asteptand raspunsul final al tranzactiei");
    return unanswered();
}

// With the default waits this is 3000 + 90000 = 93000 ms. It has to follow the waits used in
// SendAndWaitAck and RunTransaction.
std::int64_t TAimPcEcrAdapter::LongestWaitMs() const {
    return static_cast<std::int64_t>(TimeoutMs("aim.pcecr.ack", 3000)) +
           TimeoutMs("aim.pcecr.final", 90000);
}

// Needs FLock held by the caller. Failures are logged and end the query without closing the port.
void TAimPcEcrAdapter::QueryState() {
    SetLastError("");
    const std::uint8_t seq = NextSeq();
    if (!SendAndWaitAck(PcEcrDataInner(seq, kEcrRequestState, PcEcrGetStatePayload()), seq)) {
        Log("GET_STATE: ACK neprimit (" + GetLastError() + ") - portul ramane deschis, " +
            "dar terminalul nu a confirmat receptia.");
        return;
    }
    TEcrBytes in;
    if (FLink.ReceiveFrame(TimeoutMs("aim.pcecr.state", 3000), in) != TEcrReceive::Frame) {
        Log("Niciun raspuns cu payload dupa ACK-ul GET_STATE (posibil normal - unele terminale "
            "raspund doar cu ACK la conectare).");
        return;
    }
    FLink.AckFrame(in);
    if (in.size() < 9) {
        Log(fmt::format("Raspuns GET_STATE primit: {} bytes (fara payload TLV util)", in.size()));
        return;
    }
    const TEcrBytes payload = PcEcrPayloadOf(in);
    Log(fmt::format("Raspuns GET_STATE: Operation={} ({} bytes)",
                    FindTlvText(payload, tagEcrOperation), in.size()));
    TEcrBytes details;
    // When the details are missing the list stays empty, the merchant lookup finds nothing and the
    // last branch logs it.
    FindTlv(payload, tagEcrDetails, details);
    const std::string mid = FindTlvText(details, tagEcrMID);
    if (!mid.empty()) {
        FKnownMID = mid;
        FKnownTID = FindTlvText(details, tagEcrTID);
        Log(fmt::format(
            "GET_STATE contine date ultimei tranzactii cunoscute: MID={} TID={} AuthID={} Card={}",
            mid, FKnownTID, FindTlvText(details, tagEcrAuthID),
            FindTlvText(details, tagEcrScheme)));
    } else {
        Log("GET_STATE nu contine MID/TID (posibil terminal fara nicio tranzactie in istoric, sau "
            "raspuns simplificat).");
    }
}

void TAimPcEcrAdapter::KeepAlivePing() {
    if (!IsConnected()) return;
    std::unique_lock lock(FLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        Log("Keep-alive: sarit peste acest ciclu (port ocupat)");
        return;
    }
    // A late answer to an earlier exchange must not pass for the reply to this ping.
    FLink.DropReceived();
    if (!FLink.WriteInner(PcEcrKeepAliveInner())) {
        Log("Keep-alive: eroare la trimitere");
        CheckLine();
        return;
    }
    TEcrBytes in;
    const TEcrReceive got = FLink.ReceiveFrame(TimeoutMs("aim.pcecr.keepalive.answer", 3000), in);
    if (got == TEcrReceive::Frame)
        Log(fmt::format("Keep-alive: raspuns OK ({} bytes)", in.size()));
    else
        Log("Keep-alive: fara raspuns (" + GetLastError() + ")");
    // Silence alone is only logged; the link is given up only if the port has closed.
    CheckLine();
}

}  // namespace kv
