/*
 * Runs payments on a GPE terminal over serial or TCP, one message exchange at a time. A money
 * operation checks its input and starts a TGpeThread, which runs RunTransaction; Done then frees
 * the link, clears the busy flag, delivers the result and wakes waiters, in that order. Every
 * exchange goes request, confirmation, reply, own confirmation, and a lost reply is asked for
 * again with message 17. Handshakes run on the caller's thread over the same link and so are
 * refused while a transaction runs. Serial stays open between exchanges, TCP is opened for each
 * one.
 */
#include "payments/gpe/GpeAdapter.h"

#include <fmt/format.h>

#include <chrono>

#include "payments/ProviderCatalog.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kBusyText = kTerminalBusyText;
const char* const kRangeText = kAmountOutOfRangeText;
const char* const kNotConnected = "Nu este conectat";
const char* const kNoLinkText = "Nu pot deschide conexiunea catre terminal GPE";
// Used by both RepeatLastMessage and LongestWaitMs, so the reported waiting time follows the
// number of attempts.
constexpr int kRepeatAttempts = 3;

// How long a request may wait for the terminal's confirmation that it arrived.
int T0Ms() {
    return TimeoutMs("gpe.t0", 15000);
}
// How long the reply itself may take after the confirmation. Keep-alive messages start this period
// again.
int T1Ms() {
    return TimeoutMs("gpe.t1", 65000);
}

// Measured on the steady clock, so setting the system time during a payment neither shortens nor
// stretches a wait.
std::int64_t ElapsedMs(Clock::time_point AFrom) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AFrom).count();
}

}  // namespace

// --- the transaction thread --------------------------------------------------

TGpeThread::TGpeThread(TGpeAdapter* AOwner, std::string ATransType, std::int64_t AAmount,
                       std::string AAuthCode, std::vector<std::string> AExtra)
    : FOwner(AOwner),
      FTransType(std::move(ATransType)),
      FAmount(AAmount),
      FAuthCode(std::move(AAuthCode)),
      FExtra(std::move(AExtra)) {
    // The worker is created in the body, after all the fields are set, because Execute reads them
    // on the other thread. They are the thread's own copies, so the caller's strings may go away.
    FThread = std::make_unique<TAdapterThread>([this] { return Execute(); },
                                               [this](const TPayResult& r) { Done(r); });
}

TPayResult TGpeThread::Execute() {
    return FOwner->RunTransaction(FTransType, FAmount, FAuthCode, FExtra);
}

// The order matters. The link is released before the busy flag drops, so the next exchange does
// not meet a TCP connection still in use. The flag drops before the result goes out, so a
// handshake made on receiving the result is not refused as busy. The event comes last, so a waiter
// finds the result already stored and delivered.
void TGpeThread::Done(const TPayResult& ARes) {
    FOwner->CloseLinkAfterExchange();
    FOwner->FCommandRunning.store(false);
    FOwner->FireResult(ARes);
    FOwner->FTransEvent.Set();
}

// --- the adapter ---------------------------------------------------------------

TGpeAdapter::TGpeAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[GPE] ", TReportFamily::Serial),
      FLink([this](const std::string& t) { Log(t); }) {
    // The mode is read once here and the link told the same, so later branches on FUseTCP agree
    // with the link.
    FUseTCP = FConfig.GPEUseTCP;
    FLink.SetTcpMode(FUseTCP);
    // An unset speed falls back to 9600 baud.
    if (FConfig.GPEBaud == 0) FConfig.GPEBaud = 9600;
    // May be empty; RecvMessage then takes the id from the first message header that carries one.
    FTerminalID = FConfig.GPETerminalID;
}

// Stops the transaction thread as well, which holds a plain pointer to this adapter.
TGpeAdapter::~TGpeAdapter() {
    Disconnect();
}

// Returns a copy under the lock because the transaction thread may be storing an id it has just
// learned.
std::string TGpeAdapter::TerminalID() const {
    std::lock_guard lock(FStateLock);
    return FTerminalID;
}

TPayResult TGpeAdapter::LastResult() const {
    std::lock_guard lock(FStateLock);
    return FLastResult;
}

// The result is stored before it is announced, so a listener that calls LastResult gets this one.
// The lock is released first; a listener calling back while it was held would block on it.
void TGpeAdapter::FireResult(const TPayResult& ARes) {
    {
        std::lock_guard lock(FStateLock);
        FLastResult = ARes;
    }
    FireTransComplete(ARes);
}

bool TGpeAdapter::WaitTransEvent(int ATimeoutMs) {
    return FTransEvent.Wait(ATimeoutMs);
}

// True means refused, with the error text already set. It protects the single link: a second
// exchange would read the answers meant for the running one.
bool TGpeAdapter::RefuseWhenBusy() {
    if (!FCommandRunning.load()) return false;
    SetLastError(kBusyText);
    return true;
}

std::string TGpeAdapter::BuildECRId() const {
    return GpeEcrId(FConfig.GPEEcrID, FConfig.GPEEcrName, FConfig.GPEEcrVersion);
}

// --- opening -------------------------------------------------------------------

bool TGpeAdapter::OpenSerial() {
    // The dedicated COM setting wins, and the general port setting is the fallback. In TCP mode
    // that same general setting holds the host.
    std::string port = FConfig.GPEComPort.empty() ? FConfig.GPEPort : FConfig.GPEComPort;
    if (port.empty()) {
        SetLastError("Nu e configurat portul COM pentru GPE");
        return false;
    }
    Log("Conectare GPE pe " + port + " (serial)...");
    std::string error;
    if (!FLink.OpenSerial(port, FConfig.GPEBaud, error)) {
        SetLastError(error);
        return false;
    }
    Log("GPE conectat pe " + port + " (serial RS232)");
    return true;
}

bool TGpeAdapter::OpenTcp() {
    if (FConfig.GPEPort.empty()) {
        SetLastError("Nu e configurat host/IP pentru GPE TCP");
        return false;
    }
    // Only the low 16 bits are used, and 0 selects port 2050; a setting of 65536 also ends up as 0
    // and so as 2050.
    std::uint16_t port = static_cast<std::uint16_t>(FConfig.GPETcpPort & 0xFFFF);
    if (port == 0) port = 2050;
    Log(fmt::format("Conectare GPE TCP {}:{}...", FConfig.GPEPort, port));
    std::string error;
    if (!FLink.OpenTcp(FConfig.GPEPort, port, error)) {
        SetLastError(error);
        return false;
    }
    return true;
}

// Makes the link ready for one exchange. TCP opens a new connection each time; serial must already
// be open from Connect and is not reopened here.
bool TGpeAdapter::OpenLink() {
    if (FUseTCP) {
        if (!OpenTcp()) return false;
    } else if (!FLink.SerialOpen()) {
        return false;
    }
    // A late reply of an exchange that was given up must not be taken as
    // this exchange's answer.
    if (!FUseTCP) FLink.PurgeInput();
    return true;
}

// Serial is left open on purpose: IsConnected takes the open port as its sign of a connection.
void TGpeAdapter::CloseLinkAfterExchange() {
    if (FUseTCP) FLink.Close();
}

bool TGpeAdapter::Connect() {
    if (RefuseWhenBusy()) return false;
    // In TCP mode this is a trial: the connection is opened to prove the settings and closed at
    // once. FTCPReady remembers the outcome, as there is no open socket to ask afterwards.
    if (FUseTCP) {
        if (FConfig.GPEPort.empty()) {
            SetLastError("Nu e configurat host/IP pentru GPE TCP");
            return false;
        }
        const bool ok = OpenTcp();
        FLink.Close();
        FTCPReady = ok;
        if (ok) Log("GPE TCP: configuratie validata, conexiune se va face per-tranzactie");
        FConnected = ok;
        return ok;
    }
    const bool ok = OpenSerial();
    FConnected = ok;
    return ok;
}

void TGpeAdapter::Disconnect() {
    // The thread goes first because it may still be reading from the link that is closed below.
    StopThread();
    FConnected = false;
    FTCPReady = false;
    FLink.Close();
    Log("Deconectat.");
}

bool TGpeAdapter::IsConnected() {
    if (FUseTCP) return FConnected.load() && FTCPReady.load();
    // The transaction thread never closes the serial port, so its state can
    // be read while the thread runs.
    return FConnected.load() && FLink.SerialOpen();
}

// --- money operations ------------------------------------------------------------

void TGpeAdapter::StopThread() {
    // Aborting makes the link's waits end early, so the join does not last for a full reply
    // timeout. The abort is cleared only after the thread has ended: cleared sooner, the thread
    // could miss it and go on; left set, the next exchange would stop at once.
    if (!FThread) return;
    FLink.Abort();
    FThread->WaitFor();
    FThread.reset();
    FLink.ClearAbort();
}

// Each amount is tested on its own, and the first one out of range sets the error and ends the
// check. Nothing has been sent at that point.
bool TGpeAdapter::CheckAmounts(std::initializer_list<std::int64_t> AAmounts) {
    for (std::int64_t a : AAmounts)
        if (!TerminalAmountInRange(a)) {
            SetLastError(kRangeText);
            return false;
        }
    return true;
}

bool TGpeAdapter::StartTransaction(const std::string& AType, std::int64_t AAmount,
                                   const std::string& AAuthCode,
                                   const std::vector<std::string>& AExtra,
                                   const std::string& AStatus) {
    // The finished thread of the last transaction is also removed here, since Done runs on that
    // thread and cannot join itself.
    StopThread();
    // The event is cleared before the new thread exists. Clearing it afterwards could erase the
    // signal of a transaction that failed at once and leave a waiter hanging until its timeout.
    FTransEvent.Clear();
    if (!AStatus.empty()) Status(AStatus);
    // Set before the thread is created because Done clears it. Set afterwards, it could follow a
    // very fast finish and leave the adapter busy for good.
    FCommandRunning.store(true);
    FThread = std::make_unique<TGpeThread>(this, AType, AAmount, AAuthCode, AExtra);
    // True says only that the thread was started; approval, decline or failure arrives through
    // FireResult.
    return true;
}

bool TGpeAdapter::Purchase(std::int64_t AmountCents) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (!CheckAmounts({AmountCents})) return false;
    return StartTransaction("00", AmountCents, "", {},
                            fmt::format("GPE: SALE {}", LogAmount(AmountCents)));
}

bool TGpeAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (!CheckAmounts({AmountCents, TipCents})) return false;
    // The tip travels as a field of its own and is not added to the amount. A sale of 1000 with a
    // tip of 150 sends "B1000" and "c150".
    return StartTransaction("00", AmountCents, "", {"c" + std::to_string(TipCents)},
                            fmt::format("GPE: SALE+TIP {}", LogAmount(AmountCents)));
}

bool TGpeAdapter::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (!CheckAmounts({AmountCents, CashbackCents})) return false;
    // Works like the tip, with the letter b: a cashback of 5000 is sent as "b5000" beside the
    // unchanged sale amount.
    return StartTransaction("00", AmountCents, "", {"b" + std::to_string(CashbackCents)},
                            fmt::format("GPE: SALE+CASHBACK {}", LogAmount(AmountCents)));
}

bool TGpeAdapter::Authorization(std::int64_t AmountCents) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (!CheckAmounts({AmountCents})) return false;
    return StartTransaction("01", AmountCents, "", {},
                            fmt::format("GPE: PREAUTH {}", LogAmount(AmountCents)));
}

// The terminal gets the amount and the authorisation code; the RRN is not sent. Message type 10
// makes RunTransaction add the code as an F field.
bool TGpeAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& /*RRN*/,
                               const std::string& AuthID) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (!CheckAmounts({AmountCents})) return false;
    return StartTransaction("10", AmountCents, AuthID, {}, "GPE: REVERSAL...");
}

// Both kinds of void use the same reversal message.
bool TGpeAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                    const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TGpeAdapter::VoidLastTransaction() {
    const TPayResult last = LastResult();
    if (last.Amount > 0) return VoidPurchase(last.Amount, last.RRN, last.AuthID);
    SetLastError("Nu exista o tranzactie anterioara");
    return false;
}

bool TGpeAdapter::EndOfDay() {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    // RunTransaction sends type 60 without any fields, so the amount of 0 never reaches the
    // terminal and needs no range check.
    return StartTransaction("60", 0, "", {}, "GPE: CLOSE TOTALS...");
}

// --- caller's-thread operations ------------------------------------------------------

bool TGpeAdapter::Handshake23(std::string& AResponseCode, bool& AReplied) {
    // Callers must have passed RefuseWhenBusy, because this exchange uses the link from their own
    // thread. AReplied tells silence from an answer with an unfavourable code. A missing reply
    // goes through the repeat attempts as well, so the call can block far longer than one reply
    // timeout.
    AReplied = false;
    if (!OpenLink()) {
        SetLastError(kNoLinkText);
        return false;
    }
    std::vector<std::string> fids;
    if (SendMessage("23", {}) && RecvConfirmationOrResponse(fids, T1Ms())) {
        AReplied = true;
        AResponseCode = GpeGetFID(fids, 'R');
    }
    // Runs after success and failure alike, so a TCP connection does not stay open behind a failed
    // handshake.
    CloseLinkAfterExchange();
    return AReplied;
}

bool TGpeAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    Info.ModelName = "GPE Terminal";
    if (RefuseWhenBusy()) return false;
    std::string r;
    bool replied = false;
    Handshake23(r, replied);
    if (!replied) return false;
    // Read after the handshake because the reply's header may have just supplied an id that was
    // not configured.
    Info.TerminalID = TerminalID();
    Log("Handshake T23: R=" + r + " TID=" + Info.TerminalID);
    // Stricter than TestConnection: there any reply proves the line works, here the terminal must
    // also answer "000". The id is filled in already when another code makes this fail.
    if (r != "000") {
        SetLastError(GpeResponseText(r) + " (RC" + r + ")");
        return false;
    }
    return true;
}

bool TGpeAdapter::TestConnection() {
    if (RefuseWhenBusy()) return false;
    std::string r;
    bool replied = false;
    Handshake23(r, replied);
    if (replied) Log("Test OK: R=" + r);
    return replied;
}

// --- messages ------------------------------------------------------------------

bool TGpeAdapter::SendMessage(const std::string& ATransType,
                              const std::vector<std::string>& AFields) {
    // The data part is built first because the header is made from it.
    const std::string data = GpeRequestData(ATransType, AFields, BuildECRId());
    const std::string stamp = GpeTimestampNow();
    const std::string header = GpeHeader(TerminalID(), stamp, data);
    {
        std::lock_guard lock(FStateLock);
        // Kept for SendConfirmation, which has to carry the time stamp of the request it belongs
        // to. It is stored before the write, so it is in place when the answer comes.
        FTransTimestamp = stamp;
    }
    const std::string message = GpeMessage(header, data);
    if (!FLink.WriteAll(message)) {
        Log("TX EROARE scriere");
        return false;
    }
    Log(fmt::format("TX T{}, {} bytes, header={}", ATransType, message.size(), header));
    Log("TX data: " + data);
    return true;
}

// Builds a message with no data, recognisable by its fixed CRC field. The receiving methods do not
// look at the return value: by then they hold the reply, and a failed confirmation does not take
// it away.
bool TGpeAdapter::SendConfirmation() {
    std::string stamp;
    {
        std::lock_guard lock(FStateLock);
        stamp = FTransTimestamp;
    }
    // Covers a confirmation before any request has been sent, when there is no stamp to repeat.
    if (stamp.empty()) stamp = GpeTimestampNow();
    return FLink.WriteAll(GpeMessage(GpeEmptyHeader(TerminalID(), stamp, kGpeConfirmationCrc), ""));
}

// Reads one framed message: STX, 24 + 12 = 36 header bytes, the data of the length given in the
// header, and one closing byte. The timeout applies to each read separately, so a slow message may
// take longer in total. A message without data leaves AFIDs empty, and callers then tell its kind
// by the CRC text.
bool TGpeAdapter::RecvMessage(std::vector<std::string>& AFIDs, std::string& ARawMsg,
                              std::string& ARecvCRCHex, int ATimeoutMs) {
    AFIDs.clear();
    ARawMsg.clear();
    ARecvCRCHex.clear();
    auto fail = [&](const std::string& AText) {
        // A stop request also makes reads fail, so it is reported as such and not as a timeout.
        SetLastError(FLink.Aborted() ? "Schimbul de mesaje cu terminalul GPE a fost oprit" : AText);
        return false;
    };
    std::string chunk;
    // Skips whatever precedes the start byte, such as the rest of a broken message, to get back in
    // step with the terminal.
    for (;;) {
        if (!FLink.ReadExact(chunk, 1, ATimeoutMs)) return fail("Timeout asteptare STX");
        if (chunk[0] == kGpeSTX) break;
    }
    std::string header;
    if (!FLink.ReadExact(header, 24, ATimeoutMs)) return fail("Timeout header GPE (24 bytes)");
    if (!FLink.ReadExact(chunk, 12, ATimeoutMs)) return fail("Timeout header GPE (extra 12 bytes)");
    header += chunk;
    const TGpeHeader h = GpeParseHeader(header);
    {
        std::lock_guard lock(FStateLock);
        // A configured id is never replaced; only an empty one is learned.
        if (FTerminalID.empty() && !h.TerminalId.empty()) FTerminalID = h.TerminalId;
    }
    ARecvCRCHex = h.CrcField;
    // Uppercase to match both the {:04X} text below and the CRC constants. The cast is needed
    // because toupper is undefined for negative char values.
    for (char& c : ARecvCRCHex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string data;
    if (h.DataLength > 0 && !FLink.ReadExact(data, static_cast<size_t>(h.DataLength), ATimeoutMs))
        return fail("Timeout data part GPE");
    if (!FLink.ReadExact(chunk, 1, ATimeoutMs)) return fail("Timeout ETX");
    // Read as 7-bit ASCII.
    for (char& c : data)
        if (static_cast<unsigned char>(c) > 127) c = '?';
    if (!data.empty()) {
        const std::uint16_t calc = GpeCrc16(data);
        const std::string calcHex = fmt::format("{:04X}", calc);
        if (calcHex != ARecvCRCHex)
            Log(fmt::format("CRC MISMATCH recv=${} calc=${}", ARecvCRCHex, calcHex));
    }
    Log(fmt::format("RX header={} datalen={}", header, h.DataLength));
    if (!data.empty()) Log("RX data: " + data);
    AFIDs = GpeSplitFields(data);
    return true;
}

// Waits for a message with fields, which is the reply; messages without fields are passed over.
// The reply is confirmed here, so callers must not confirm it again.
bool TGpeAdapter::AwaitReply(std::vector<std::string>& AFIDs, int AT1Ms, bool AFromRepeat) {
    auto restart = Clock::now();
    std::vector<std::string> fids;
    std::string raw, crc;
    for (;;) {
        if (FLink.Aborted()) return false;
        // Only the time still left is given to the read, so other empty messages do not extend the
        // wait.
        const std::int64_t left = AT1Ms - ElapsedMs(restart);
        if (left <= 0 || !RecvMessage(fids, raw, crc, static_cast<int>(left))) return false;
        if (!fids.empty()) {
            // A repeat answered "busy" brought no reply: the attempt ends.
            if (AFromRepeat && GpeGetFID(fids, 'R') == "108") return false;
            SendConfirmation();
            AFIDs = fids;
            return true;
        }
        // A keep-alive grants a full new period: with 65 seconds allowed, one that arrives after
        // 60 leaves 65 more from that moment.
        if (crc == kGpeKeepAliveCrc) restart = Clock::now();
    }
}

// Waits in two steps, first for the terminal's confirmation within t0, then for the reply within
// ATimeoutMs. A lost reply leads to RepeatLastMessage, whereas a missing confirmation ends the
// exchange without a repeat.
bool TGpeAdapter::RecvConfirmationOrResponse(std::vector<std::string>& AFIDs, int ATimeoutMs) {
    AFIDs.clear();
    const int t0 = T0Ms();
    const auto phase = Clock::now();
    std::vector<std::string> fids;
    std::string raw, crc;
    for (;;) {
        if (FLink.Aborted()) return false;
        if (ElapsedMs(phase) >= t0) {
            SetLastError("Timeout confirmare request (t0)");
            return false;
        }
        if (!RecvMessage(fids, raw, crc, t0)) return false;
        // Fields arriving before any confirmation are taken as the reply itself, and the second
        // step is skipped.
        if (!fids.empty()) {
            SendConfirmation();
            AFIDs = fids;
            return true;
        }
        if (crc == kGpeConfirmationCrc) break;
    }
    if (AwaitReply(AFIDs, ATimeoutMs, false)) return true;
    // After a stop request nothing more may be sent, so the recovery is skipped and the text set
    // by RecvMessage stays.
    if (FLink.Aborted()) return false;
    SetLastError("Timeout raspuns tranzactie (t1)");
    Log("Timeout t1 - incerc recuperare cu Repeat Last Message (T17)...");
    return RepeatLastMessage(AFIDs);
}

// Asks the terminal for its last message again, so that a payment whose reply got lost still gets
// its real outcome. No new charge is sent. Each attempt has its own confirmation and reply wait,
// and the first message with fields ends the search.
bool TGpeAdapter::RepeatLastMessage(std::vector<std::string>& AFIDs) {
    AFIDs.clear();
    const int t0 = T0Ms();
    const int t1 = T1Ms();
    std::vector<std::string> fids;
    std::string raw, crc;
    for (int attempt = 1; attempt <= kRepeatAttempts && !FLink.Aborted(); ++attempt) {
        Log(fmt::format("Repeat Last Message (T17) - incercarea {}/{}", attempt, kRepeatAttempts));
        // This also renews the stored time stamp, so the confirmation of a repeated reply carries
        // the stamp of this request.
        if (SendMessage("17", {})) {
            bool confirmed = false;
            const auto phase = Clock::now();
            while (!FLink.Aborted() && ElapsedMs(phase) < t0) {
                if (!RecvMessage(fids, raw, crc, t0)) break;
                if (!fids.empty()) {
                    SendConfirmation();
                    AFIDs = fids;
                    return true;
                }
                if (crc == kGpeConfirmationCrc) {
                    confirmed = true;
                    break;
                }
            }
            if (confirmed && AwaitReply(AFIDs, t1, true)) return true;
        }
        // Pause before the next attempt, ended early by a stop request.
        const auto pause = Clock::now();
        const int pauseMs = TimeoutMs("gpe.repeat.pause", 5000);
        // Sleeping in 10 ms slices lets StopThread get through quickly. The pause also follows the
        // last attempt, which is why LongestWaitMs counts one for each.
        while (!FLink.Aborted() && ElapsedMs(pause) < pauseMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!FLink.Aborted())
        SetLastError("Repeat Last Message: fara raspuns dupa " + std::string("3") + " incercari");
    return false;
}

void TGpeAdapter::LogReceipt(const std::string& ARawText, const std::vector<std::string>& AFields) {
    if (ARawText.empty()) return;
    Log("--------- CHITANTA GPE ---------");
    // Lines holding only blanks, tabs or carriage returns are left out of the log.
    for (const auto& line : GpeFormatReceiptLines(ARawText, AFields))
        if (line.find_first_not_of(" \t\r") != std::string::npos) Log(line);
    Log("---------------------------------");
}

// --- the transaction -------------------------------------------------------------

std::int64_t TGpeAdapter::LongestWaitMs() const {
    // The connection, the request's confirmation and reply, then every
    // repeat of the last message with its own confirmation, reply and pause.
    const std::int64_t connect = FUseTCP ? TimeoutMs("gpe.tcp.connect", 10000) : 0;
    // Widened to 64 bits before adding, so large configured timeouts cannot overflow an int.
    const std::int64_t exchange = static_cast<std::int64_t>(T0Ms()) + T1Ms();
    // With the defaults, serial gives 80000 + 3 * (80000 + 5000) = 335000 ms; TCP adds 10000 for
    // the connection.
    return connect + exchange + kRepeatAttempts * (exchange + TimeoutMs("gpe.repeat.pause", 5000));
}

// Runs on the transaction thread and always returns a result, also on failure. It leaves the link
// open; Done closes it.
TPayResult TGpeAdapter::RunTransaction(const std::string& AType, std::int64_t AAmount,
                                       const std::string& AAuthCode,
                                       const std::vector<std::string>& AExtra) {
    TPayResult res;
    // Until the request is on the line nothing reached the terminal; after
    // it, a missing answer leaves the card's fate unknown.
    bool sent = false;
    // The error text is read when this is called, so SetLastError has to come first on each
    // failing path.
    auto failed = [&] { return NoAnswerResult(sent, GetLastError()); };
    if (!OpenLink()) {
        SetLastError(kNoLinkText);
        return failed();
    }
    std::vector<std::string> fields;
    // Every type but 60 starts with the amount, then the code for a reversal, then the extras.
    // Voiding 2500 with code 123456 sends "B2500" and "F123456".
    if (AType != "60") {
        fields.push_back("B" + std::to_string(AAmount));
        if (AType == "10") fields.push_back("F" + AAuthCode);
        fields.insert(fields.end(), AExtra.begin(), AExtra.end());
    }
    if (!SendMessage(AType, fields)) {
        SetLastError("Eroare trimitere mesaj GPE");
        return failed();
    }
    sent = true;
    std::vector<std::string> fids;
    // No SetLastError here: the receiving methods have already stored the more exact reason.
    if (!RecvConfirmationOrResponse(fids, T1Ms())) return failed();

    const std::string r = GpeGetFID(fids, 'R');
    Log("RX Response Code R=" + r);
    const std::string receipt = GpeGetFID(fids, 't');
    if (GpeApproved(r)) {
        res.Result = kPayApproved;
        res.ErrorCode = 0;
    } else {
        res.Result = kPayDeclined;
        res.ErrorCode = -6;
        // With r = "116" the decline code is "R116" and the error text ends in "(RC116)". A host
        // line found on the receipt is added to the reason in square brackets.
        res.DeclineCode = "R" + r;
        res.DeclineReason = GpeResponseText(r);
        const std::string host = GpeHostRcLine(receipt);
        if (!host.empty()) res.DeclineReason += " [" + host + "]";
        SetLastError(res.DeclineReason + " (RC" + r + ")");
    }
    res.AuthID = GpeGetFID(fids, 'F');
    res.MaskedPAN = GpeGetFID(fids, 'P');
    res.CardScheme = GpeGetFID(fids, 'J');
    const std::string seq = GpeGetFID(fids, 'i');
    res.ProviderRef = "GPE-SeqNo=" + seq;
    res.ReceiptNumber = seq;
    // The requested amount is the starting value. It is replaced by the terminal's B field if that
    // is present, and restored when stoll throws on text that is no number or does not fit.
    res.Amount = AAmount;
    const std::string amount = GpeGetFID(fids, 'B');
    if (!amount.empty()) {
        try {
            res.Amount = std::stoll(amount);
        } catch (...) {
            res.Amount = AAmount;
        }
    }
    res.RRN = GpeGetFID(fids, 'n');
    // Keeps all the fields as received, including those not copied into the result.
    res.RawResponse = JoinLinesCrLf(fids);
    // The setting only decides whether the receipt text goes to the log; the result is the same
    // either way.
    if (FConfig.GPEPrintOnECR) LogReceipt(receipt, fids);
    return res;
}

}  // namespace kv
