/*
 * Runs payments on a terminal by exchanging JSON messages over a WebSocket. Financial calls build
 * a message and start a worker thread, which sends it, waits for the reply and passes the result
 * to FireTransComplete; connecting, testing and reading terminal information wait on the caller's
 * thread. The socket's callbacks queue messages in FResponses under FLock and wake SendAndWait.
 * Replies are not matched to requests by id, so one exchange at a time is the rule, which
 * RefuseWhenBusy keeps through FOpRunning.
 */
#include "payments/tim/IngenicoTIMAdapter.h"

#include <fmt/format.h>

#include <chrono>

#include "payments/JsonText.h"
#include "payments/tim/TimMessages.h"
#include "platform/Clock.h"
#include "platform/Timeouts.h"

namespace kv {

using jsontext::JsonIntValue;
using jsontext::JsonStrValue;

namespace {

const char* const kNotConnected = "Nu este conectat";
const char* const kNoReplyText = "Timeout sau eroare WebSocket TIM API";
const char* const kCardStatus = "Ingenico TIM: Prezentati cardul...";
constexpr std::size_t kReadLimit = 65536;
// Unasked messages never pile up without bound.
constexpr std::size_t kKeptMessages = 16;

// Limits both the sending of a request and, separately, the wait for its reply.
int ReplyWaitMs() {
    return TimeoutMs("tim.reply", 120000);
}

}  // namespace

TIngenicoTIMAdapter::TIngenicoTIMAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[TIM] ", TReportFamily::Network) {
    // Port 0 stands for "not configured" and becomes 80, the standard port for unencrypted
    // WebSocket.
    if (FConfig.TIMPort == 0) FConfig.TIMPort = 80;
}

// The socket callbacks and the worker both hold this, so they have to be ended while the members
// still exist.
TIngenicoTIMAdapter::~TIngenicoTIMAdapter() {
    Disconnect();
}

// Milliseconds on the steady clock, not a time of day; two calls within the same millisecond give
// the same number.
std::uint64_t TIngenicoTIMAdapter::RequestID() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Always false, so that each error case of WsConnect can set its text, reset the state and return
// in one statement.
bool TIngenicoTIMAdapter::WsConnectFailed(const std::string& AError) {
    SetLastError(AError);
    FWsState = wsDisconnected;
    return false;
}

bool TIngenicoTIMAdapter::WsConnect() {
    WsClose();  // what is left of a connection the terminal ended
    FWsState = wsConnecting;
    const std::string host = FConfig.TIMHost;
    const std::uint16_t port = FConfig.TIMPort;
    TWebSocketOptions options;
    options.Host = host;
    options.Port = port;
    options.Target = "/timapi/v1";
    options.Subprotocol = "timapi";
    options.ConnectWait = Timeout("tim.connect", 10000);
    options.HandshakeWait = Timeout("tim.handshake", 10000);
    options.ReadLimit = kReadLimit;
    const TWebSocketOpenResult opened = FSocket.Open(options);
    switch (opened.Error) {
        case TWebSocketOpenError::None:
            break;
        case TWebSocketOpenError::Resolve:
            return WsConnectFailed("Nu pot rezolva hostname: " + host);
        case TWebSocketOpenError::Connect:
            return WsConnectFailed(fmt::format("Conexiune refuzata la {}:{}", host, port));
        case TWebSocketOpenError::NoReply:
            return WsConnectFailed("Nu am primit raspuns la WebSocket handshake");
        case TWebSocketOpenError::Refused:
            // Only the first 80 characters of the server's answer go into the error text.
            return WsConnectFailed("WebSocket handshake esuat: " + opened.Reply.substr(0, 80));
    }
    {
        // Has to come after WsClose, which sets FReaderEnded, and before StartReading. Left set,
        // the flag would make the first SendAndWait give up at once; cleared later, the queue
        // could lose a message that had just arrived.
        std::lock_guard lock(FLock);
        FResponses.clear();
        FReaderEnded = false;
    }
    // Set before reading starts, so that a connection ending immediately is seen by OnReadEnded as
    // a change from connected; set afterwards, it would cover up that loss.
    FWsState = wsConnected;
    FConnected = true;
    FSocket.StartReading([this](std::string AMessage) { OnMessage(std::move(AMessage)); },
                         [this](const std::string& AReason) { OnReadEnded(AReason); });
    Log("WebSocket conectat la " + host);
    return true;
}

void TIngenicoTIMAdapter::OnMessage(std::string AMessage) {
    {
        std::lock_guard lock(FLock);
        // At the limit the oldest message goes: a 17th arrival pushes out the first, and the
        // latest 16 stay.
        if (FResponses.size() >= kKeptMessages) FResponses.pop_front();
        FResponses.push_back(std::move(AMessage));
    }
    // Notified after the lock is released, so the woken waiter does not run straight into a held
    // FLock.
    FResponseCv.notify_all();
}

void TIngenicoTIMAdapter::OnReadEnded(const std::string& AReason) {
    {
        std::lock_guard lock(FLock);
        FReaderEnded = true;
    }
    FResponseCv.notify_all();
    // The terminal closed the connection or it broke: the next operation
    // connects again instead of waiting on a dead socket.
    TWsState connected = wsConnected;
    // The exchange succeeds only from wsConnected. A close begun by WsClose is therefore not
    // reported as a lost link, and if WsSend notices the same loss, just one of the two reports
    // it.
    if (FWsState.compare_exchange_strong(connected, wsDisconnected))
        MarkLinkLost("Conexiunea WebSocket s-a inchis (" + AReason + ")");
}

void TIngenicoTIMAdapter::WsClose() {
    // Announces a wanted close before the socket ends, so that OnReadEnded does not take it for a
    // lost connection.
    if (FSocket.IsOpen()) FWsState = wsClosing;
    {
        // A request still waiting for its reply gives up at once.
        std::lock_guard lock(FLock);
        FReaderEnded = true;
    }
    FResponseCv.notify_all();
    // Called with FLock released, because the reader's callbacks take the same lock.
    FSocket.Close();
    FConnected = false;
    FWsState = wsDisconnected;
}

bool TIngenicoTIMAdapter::WsSend(const std::string& AMessage) {
    if (FWsState.load() != wsConnected) return false;
    const TWebSocketSend sent = FSocket.Send(AMessage, std::chrono::milliseconds(ReplyWaitMs()));
    // Any outcome but Stuck leaves the connection state alone; only Sent counts as success.
    if (sent != TWebSocketSend::Stuck) return sent == TWebSocketSend::Sent;
    // The terminal takes nothing in: the client gave the connection up.
    TWsState connected = wsConnected;
    if (FWsState.compare_exchange_strong(connected, wsDisconnected))
        MarkLinkLost("Scrierea WebSocket nu s-a terminat");
    return false;
}

// Sends one request and returns the first message that fits, or nothing, with the error text set.
// With AResultOnly, messages without a resultCode are logged and skipped; otherwise whatever
// arrives first is the answer. Must not run twice at once, since each call empties the queue the
// other is waiting on.
std::optional<std::string> TIngenicoTIMAdapter::SendAndWait(const std::string& AMessage,
                                                            bool AResultOnly) {
    {
        // Messages that came before the request answer nothing.
        std::lock_guard lock(FLock);
        FResponses.clear();
    }
    if (!WsSend(AMessage)) {
        SetLastError(kNoReplyText);
        return std::nullopt;
    }
    // One deadline for the whole loop, started after the send, so skipped messages do not extend
    // it: with 120000 ms, a skipped message at 50 s leaves 70 s for the result.
    const TDeadline deadline(ReplyWaitMs());
    std::unique_lock lock(FLock);
    for (;;) {
        // Leaves the loop when time runs out or when the reader ended with nothing queued. A reply
        // queued before the connection ended is still taken.
        if (!FResponseCv.wait_for(lock, std::chrono::milliseconds(deadline.RemainingMs()),
                                  [this] { return !FResponses.empty() || FReaderEnded; }) ||
            FResponses.empty())
            break;
        std::string message = std::move(FResponses.front());
        FResponses.pop_front();
        if (AResultOnly && !TimHasResultCode(message)) {
            // Logging happens without the lock, so the reader can go on queuing messages
            // meanwhile.
            lock.unlock();
            Log("Mesaj fara resultCode ignorat: " + message.substr(0, 200));
            lock.lock();
            continue;
        }
        return message;
    }
    lock.unlock();
    SetLastError(kNoReplyText);
    return std::nullopt;
}

bool TIngenicoTIMAdapter::Login() {
    // Only a message that has a resultCode is accepted, so the 0 tested below was really sent by
    // the terminal.
    const auto reply = SendAndWait(TimLoginMessage(FConfig.TIMWorkstationID, RequestID()), true);
    if (!reply) return false;
    const std::int64_t code = JsonIntValue(*reply, "resultCode");
    if (code == 0) return true;
    SetLastError(fmt::format("TIM Login failed: resultCode={}", code));
    return false;
}

bool TIngenicoTIMAdapter::Connect() {
    Log(fmt::format("Conectare TIM API la {}:{}", FConfig.TIMHost, FConfig.TIMPort));
    // Comes before WsConnect, which begins by closing the old connection and would cut off a
    // running operation.
    if (RefuseWhenBusy()) return false;
    if (!WsConnect()) {
        Log("Eroare WebSocket: " + GetLastError());
        return false;
    }
    if (!Login()) {
        Log("Eroare TIM Login: " + GetLastError());
        // Without a login the open socket is of no use, and IsConnected would go on reporting it
        // as connected.
        WsClose();
        return false;
    }
    Log("Conectat si logat TIM API.");
    return true;
}

void TIngenicoTIMAdapter::Disconnect() {
    // With an operation still waiting the logout's reply would be taken as
    // its result: the connection just closes, which ends that wait.
    if (FWsState.load() == wsConnected && !FOpRunning.load())
        SendAndWait(TimPlainMessage("logout", FConfig.TIMWorkstationID, RequestID()), false);
    // Closing comes first because it wakes a worker waiting in SendAndWait; joining the thread
    // first could block for the rest of its reply wait.
    WsClose();
    FOpThread.reset();
    Log("Deconectat TIM API.");
}

bool TIngenicoTIMAdapter::IsConnected() {
    return FWsState.load() == wsConnected;
}

std::int64_t TIngenicoTIMAdapter::LongestWaitMs() const {
    return ReplyWaitMs();
}

// True means refused, with the error text set. False also guarantees that the previous worker has
// been joined, so a new one may take its place.
bool TIngenicoTIMAdapter::RefuseWhenBusy() {
    if (FOpRunning.load()) {
        SetLastError(kTerminalBusyText);
        return true;
    }
    FOpThread.reset();  // finished: join it
    return false;
}

bool TIngenicoTIMAdapter::StartOperation(const std::string& AStatus,
                                         std::function<std::optional<TPayResult>()> AWork) {
    if (RefuseWhenBusy()) return false;
    Status(AStatus);
    // Set before the thread exists; a quick worker could otherwise clear the flag first and have
    // it set again afterwards, leaving the adapter busy for good.
    FOpRunning = true;
    FOpThread = std::make_unique<TAdapterThread>(
        [this, work = std::move(AWork)] {
            // An escaping exception is reported as a failure.
            FOpHasResult = true;
            const std::optional<TPayResult> result = work();
            // No value means that no reply came: FireTransComplete is then not called, and the
            // reason stays in the last error and the log.
            FOpHasResult = result.has_value();
            return result.value_or(TPayResult{});
        },
        [this](const TPayResult& ARes) {
            // Free before the caller hears the outcome, so its next request is
            // not told that the terminal is busy.
            FOpRunning = false;
            if (FOpHasResult) FireTransComplete(ARes);
        });
    return true;
}

// Runs on the worker thread. Nothing is returned when the terminal did not answer; an answer that
// reports an error still goes on to the parser.
std::optional<TPayResult> TIngenicoTIMAdapter::RunTransaction(const std::string& AMessage) {
    const auto reply = SendAndWait(AMessage, true);
    if (!reply) {
        Log("Tranzactie fara raspuns: " + GetLastError());
        return std::nullopt;
    }
    const TTimTransactionOutcome outcome = TimParseTransactionResult(*reply);
    // An error text does not hold back the result: both are passed on, so a declined payment can
    // still reach the caller as an outcome.
    if (!outcome.Error.empty()) {
        SetLastError(outcome.Error);
        Log(outcome.Error);
    }
    return outcome.Result;
}

bool TIngenicoTIMAdapter::StartTransaction(const std::string& AType, std::int64_t AAmount,
                                           std::int64_t ATip) {
    // Amount and tip are each held against the limit, not their sum.
    if (RefuseAmount(AAmount, kTerminalMaxAmount) || RefuseAmount(ATip, kTerminalMaxAmount))
        return false;
    // Built on the caller's thread and copied into the work, so the worker does not read FConfig
    // while it runs.
    const std::string message = TimTransactionMessage(FConfig.TIMWorkstationID, RequestID(), AType,
                                                      AAmount, ATip, FConfig.CurrencyCode);
    return StartOperation(kCardStatus, [this, message] { return RunTransaction(message); });
}

// Shared by both kinds of void: the receipt text says which transaction to reverse, and AStatus is
// only what is shown meanwhile.
bool TIngenicoTIMAdapter::StartReversal(std::int64_t AAmount, const std::string& AOriginalReceipt,
                                        const std::string& AStatus) {
    if (RefuseAmount(AAmount, kTerminalMaxAmount)) return false;
    const std::string message =
        TimReversalMessage(FConfig.TIMWorkstationID, RequestID(), AAmount, AOriginalReceipt);
    return StartOperation(AStatus, [this, message] { return RunTransaction(message); });
}

bool TIngenicoTIMAdapter::Purchase(std::int64_t AmountCents) {
    Log(fmt::format("Purchase {} via TIM", LogAmount(AmountCents)));
    return StartTransaction("purchase", AmountCents, 0);
}

bool TIngenicoTIMAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    Log(fmt::format("Purchase+Tip {} + {} via TIM", LogAmount(AmountCents), LogAmount(TipCents)));
    return StartTransaction("purchase", AmountCents, TipCents);
}

bool TIngenicoTIMAdapter::PurchaseWithCashback(std::int64_t AmountCents,
                                               std::int64_t CashbackCents) {
    // The cash handed over is charged with the purchase.
    Log(CashbackChargedText("TIM API", AmountCents, CashbackCents));
    // The message has no cashback field here, only the sum: 10000 with 5000 in cash goes out as a
    // purchase of 15000 cents. Going through Purchase puts that sum, not its parts, under the
    // amount limit.
    return Purchase(AddCents(AmountCents, CashbackCents));
}

bool TIngenicoTIMAdapter::Authorization(std::int64_t AmountCents) {
    Log(fmt::format("Authorization {} via TIM", LogAmount(AmountCents)));
    // The terminal's name for this type is "reservation"; otherwise it takes the same path as a
    // purchase.
    return StartTransaction("reservation", AmountCents, 0);
}

bool TIngenicoTIMAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                       const std::string& /*AuthID*/) {
    // Checked on the caller's thread, so a missing connection is refused at once with its own text
    // instead of surfacing in the worker as a missing reply.
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    Log(fmt::format("Reversal {} RRN={} via TIM", LogAmount(AmountCents), RRN));
    // The RRN is sent as the original receipt; the authorization code plays no part in the
    // reversal.
    return StartReversal(AmountCents, RRN, "Ingenico TIM: Anulare in curs...");
}

bool TIngenicoTIMAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                            const std::string& AuthID) {
    // An authorization is undone by the same reversal message as a purchase, so the same
    // connection and amount checks apply.
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TIngenicoTIMAdapter::VoidLastTransaction() {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    Log("VoidLastTransaction via TIM");
    // The word LAST takes the place of a receipt number, and the amount is 0 because the caller
    // gives none.
    return StartReversal(0, "LAST", "Ingenico TIM: Anulare ultima tranzactie...");
}

bool TIngenicoTIMAdapter::EndOfDay() {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    Log("EndOfDay (Balance) via TIM");
    const std::string message = TimPlainMessage("balance", FConfig.TIMWorkstationID, RequestID());
    return StartOperation("Ingenico TIM: Inchidere zi...",
                          [this, message]() -> std::optional<TPayResult> {
                              // Any reply with a resultCode produces a result for the caller, good
                              // or bad; only a missing reply yields none.
                              const auto reply = SendAndWait(message, true);
                              if (!reply) {
                                  Log("Inchidere zi fara raspuns: " + GetLastError());
                                  return std::nullopt;
                              }
                              TPayResult res;
                              res.RawResponse = *reply;
                              if (JsonIntValue(*reply, "resultCode") == 0) {
                                  res.Result = 0;
                                  res.ErrorCode = 0;
                              } else {
                                  // Every non-zero resultCode maps to the same pair, 2 and -99;
                                  // the terminal's own code is found only in RawResponse.
                                  res.Result = 2;
                                  res.ErrorCode = -99;
                                  SetLastError("TIM Balance failed");
                              }
                              return res;
                          });
}

bool TIngenicoTIMAdapter::TestConnection() {
    if (RefuseWhenBusy()) return false;
    bool ok = false;
    if (IsConnected()) {
        const auto reply =
            SendAndWait(TimPlainMessage("diagnosis", FConfig.TIMWorkstationID, RequestID()), true);
        // The optional is tested first, so a missing reply is never dereferenced and simply counts
        // as a failed test.
        ok = reply && JsonIntValue(*reply, "resultCode") == 0;
    }
    if (!ok) {
        // Replaces whatever text SendAndWait left, so not connected, no reply and a bad result all
        // read the same to the caller.
        SetLastError("TIM Diagnosis esuat sau deconectat");
        return false;
    }
    Log("TestConnection TIM OK");
    return true;
}

bool TIngenicoTIMAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    // Cleared before anything can fail, so a refusal or a missing reply leaves empty fields rather
    // than those of an earlier call.
    Info = TTerminalInfo{};
    if (RefuseWhenBusy()) return false;
    // Passing false accepts a reply without a resultCode, which also means that the first message
    // to arrive after the request is taken as the answer.
    const auto reply = SendAndWait(
        TimPlainMessage("applicationInformation", FConfig.TIMWorkstationID, RequestID()), false);
    if (!reply) return false;
    Info.ModelName = JsonStrValue(*reply, "terminalType");
    Info.SerialNumber = JsonStrValue(*reply, "serialNumber");
    Info.FirmwareVer = JsonStrValue(*reply, "terminalSoftwareVersion");
    Info.TerminalID = JsonStrValue(*reply, "terminalID");
    Info.Provider = ppIngenicoTIM;
    return true;
}

// Sends nothing and ignores the given time; true tells the caller that there is nothing left to
// do.
bool TIngenicoTIMAdapter::SetDateTime(TTimePoint /*ADateTime*/) {
    Log("SetDateTime: Ingenico sincronizeaza automat prin NTP.");
    return true;
}

bool TIngenicoTIMAdapter::GetDateTime(TTimePoint& ADateTime) {
    // This is the computer's own clock, so comparing it with the system time says nothing about
    // the terminal's.
    ADateTime = TClock::Now();
    Log("GetDateTime: returnat ora sistemului (TIM API nu expune RTC).");
    return true;
}

}  // namespace kv
