#include "payments/tim/IngenicoTIMAdapter.h"

#include <fmt/format.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <future>
#include <sstream>

#include "payments/JsonText.h"
#include "payments/tim/TimMessages.h"
#include "platform/Clock.h"
#include "platform/Timeouts.h"

namespace kv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using jsontext::JsonIntValue;
using jsontext::JsonStrValue;

namespace {

const char* const kNotConnected = "Nu este conectat";
const char* const kNoReplyText = "Timeout sau eroare WebSocket TIM API";
const char* const kCardStatus = "Ingenico TIM: Prezentati cardul...";
constexpr std::size_t kReadLimit = 65536;
// Unasked messages never pile up without bound.
constexpr std::size_t kKeptMessages = 16;

int ReplyWaitMs() {
    return TimeoutMs("tim.reply", 120000);
}

// Runs the context's handlers on this thread until ADone is set. Timers
// still armed by the finished operation are not waited for.
void RunUntil(asio::io_context& AIoc, const bool& ADone) {
    AIoc.restart();
    while (!ADone && AIoc.run_one() > 0) {
    }
}

}  // namespace

// One connection: its I/O context (run by the caller's thread during the
// connect and handshake, then by the I/O thread), the stream and the read
// buffer, touched only by the thread running the context.
struct TIngenicoTIMAdapter::TLink {
    asio::io_context Ioc;
    websocket::stream<beast::tcp_stream> Ws{Ioc};
    beast::flat_buffer ReadBuffer;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Guard;

    void CloseSocket() {
        error_code ec;
        auto& socket = beast::get_lowest_layer(Ws).socket();
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }
};

TIngenicoTIMAdapter::TIngenicoTIMAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[TIM] ", TReportFamily::Network) {
    if (FConfig.TIMPort == 0) FConfig.TIMPort = 80;
}

TIngenicoTIMAdapter::~TIngenicoTIMAdapter() {
    Disconnect();
}

std::uint64_t TIngenicoTIMAdapter::RequestID() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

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
    // The socket closes with the link on every failure.
    auto link = std::make_unique<TLink>();
    auto& lowest = beast::get_lowest_layer(link->Ws);

    error_code ec;
    tcp::resolver resolver(link->Ioc);
    const auto endpoints = resolver.resolve(tcp::v4(), host, std::to_string(port), ec);
    if (ec || endpoints.empty()) return WsConnectFailed("Nu pot rezolva hostname: " + host);

    lowest.expires_after(Timeout("tim.connect", 10000));
    bool done = false;
    lowest.async_connect(endpoints.begin()->endpoint(), [&](error_code e) {
        ec = e;
        done = true;
    });
    RunUntil(link->Ioc, done);
    if (ec) return WsConnectFailed(fmt::format("Conexiune refuzata la {}:{}", host, port));

    link->Ws.auto_fragment(false);
    link->Ws.text(true);
    link->Ws.read_message_max(kReadLimit);
    link->Ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        req.set(beast::http::field::sec_websocket_protocol, "timapi");
        req.erase(beast::http::field::user_agent);
    }));
    // The stream's own timer bounds the opening handshake and the closing
    // one (a terminal that sends a close and keeps the socket open); reads
    // have no limit, so a quiet terminal is no failure.
    lowest.expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = Timeout("tim.handshake", 10000);
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    link->Ws.set_option(limits);
    websocket::response_type response;
    done = false;
    link->Ws.async_handshake(response, fmt::format("{}:{}", host, port), "/timapi/v1",
                             [&](error_code e) {
                                 ec = e;
                                 done = true;
                             });
    RunUntil(link->Ioc, done);
    if (ec) {
        // The stream's own errors come from a reply it read and refused
        // (a status other than 101, a wrong accept key); any other error
        // means no reply came.
        if (ec.category() != websocket::make_error_code(websocket::error::closed).category())
            return WsConnectFailed("Nu am primit raspuns la WebSocket handshake");
        std::ostringstream text;
        text << response;
        return WsConnectFailed("WebSocket handshake esuat: " + text.str().substr(0, 80));
    }
    {
        std::lock_guard lock(FLock);
        FResponses.clear();
        FReaderEnded = false;
    }
    link->Ioc.restart();
    // The I/O thread runs until the connection is closed here, even after
    // the terminal ended it, so a write handed to it always completes.
    link->Guard.emplace(link->Ioc.get_executor());
    {
        std::lock_guard send(FSendLock);
        FLink = std::move(link);
        FWsState = wsConnected;
        FConnected = true;
        StartRead();
        FReaderThread = std::thread([this] { FLink->Ioc.run(); });
    }
    Log("WebSocket conectat la " + host);
    return true;
}

void TIngenicoTIMAdapter::StartRead() {
    FLink->Ws.async_read(FLink->ReadBuffer, [this](error_code ec, std::size_t) {
        OnRead(!ec, ec ? ec.message() : std::string());
    });
}

void TIngenicoTIMAdapter::OnRead(bool AOk, const std::string& AReason) {
    if (!AOk) {
        {
            std::lock_guard lock(FLock);
            FReaderEnded = true;
        }
        FResponseCv.notify_all();
        // The terminal closed the connection or it broke: the next operation
        // connects again instead of waiting on a dead socket.
        TWsState connected = wsConnected;
        if (FWsState.compare_exchange_strong(connected, wsDisconnected)) {
            FLink->CloseSocket();
            MarkLinkLost("Conexiunea WebSocket s-a inchis (" + AReason + ")");
        }
        return;
    }
    // Binary messages are no replies; pings were answered by the stream.
    if (FLink->Ws.got_text()) {
        std::string message = beast::buffers_to_string(FLink->ReadBuffer.data());
        {
            std::lock_guard lock(FLock);
            if (FResponses.size() >= kKeptMessages) FResponses.pop_front();
            FResponses.push_back(std::move(message));
        }
        FResponseCv.notify_all();
    }
    FLink->ReadBuffer.consume(FLink->ReadBuffer.size());
    StartRead();
}

void TIngenicoTIMAdapter::WsClose() {
    if (FLink) FWsState = wsClosing;
    {
        // A request still waiting for its reply gives up at once.
        std::lock_guard lock(FLock);
        FReaderEnded = true;
    }
    FResponseCv.notify_all();
    std::lock_guard send(FSendLock);
    if (FLink) {
        // Closing ends the read and any write in flight; with the guard gone
        // the I/O thread then runs out of work and ends.
        TLink* link = FLink.get();
        asio::post(link->Ioc, [link] { link->CloseSocket(); });
        link->Guard.reset();
        if (FReaderThread.joinable()) FReaderThread.join();
        FLink.reset();
    }
    FConnected = false;
    FWsState = wsDisconnected;
}

bool TIngenicoTIMAdapter::WsSend(const std::string& AMessage) {
    std::lock_guard send(FSendLock);
    if (FWsState.load() != wsConnected || !FLink) return false;
    // The stream is touched only on its I/O thread: the write goes there and
    // this thread waits for its outcome.
    auto message = std::make_shared<std::string>(AMessage);
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> outcome = done->get_future();
    TLink* link = FLink.get();
    asio::post(link->Ioc, [link, message, done] {
        link->Ws.async_write(asio::buffer(*message),
                             [message, done](error_code ec, std::size_t) { done->set_value(!ec); });
    });
    if (outcome.wait_for(std::chrono::milliseconds(ReplyWaitMs())) == std::future_status::ready)
        return outcome.get();
    // The terminal takes nothing in: give the connection up, which also ends
    // the stuck write.
    TWsState connected = wsConnected;
    if (FWsState.compare_exchange_strong(connected, wsDisconnected)) {
        asio::post(link->Ioc, [link] { link->CloseSocket(); });
        MarkLinkLost("Scrierea WebSocket nu s-a terminat");
    }
    return false;
}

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
    const TDeadline deadline(ReplyWaitMs());
    std::unique_lock lock(FLock);
    for (;;) {
        if (!FResponseCv.wait_for(lock, std::chrono::milliseconds(deadline.RemainingMs()),
                                  [this] { return !FResponses.empty() || FReaderEnded; }) ||
            FResponses.empty())
            break;
        std::string message = std::move(FResponses.front());
        FResponses.pop_front();
        if (AResultOnly && !TimHasResultCode(message)) {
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
    const auto reply = SendAndWait(TimLoginMessage(FConfig.TIMWorkstationID, RequestID()), true);
    if (!reply) return false;
    const std::int64_t code = JsonIntValue(*reply, "resultCode");
    if (code == 0) return true;
    SetLastError(fmt::format("TIM Login failed: resultCode={}", code));
    return false;
}

bool TIngenicoTIMAdapter::Connect() {
    Log(fmt::format("Conectare TIM API la {}:{}", FConfig.TIMHost, FConfig.TIMPort));
    if (RefuseWhenBusy()) return false;
    if (!WsConnect()) {
        Log("Eroare WebSocket: " + GetLastError());
        return false;
    }
    if (!Login()) {
        Log("Eroare TIM Login: " + GetLastError());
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
    FOpRunning = true;
    FOpThread = std::make_unique<TAdapterThread>(
        [this, work = std::move(AWork)] {
            // An escaping exception is reported as a failure.
            FOpHasResult = true;
            const std::optional<TPayResult> result = work();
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

std::optional<TPayResult> TIngenicoTIMAdapter::RunTransaction(const std::string& AMessage) {
    const auto reply = SendAndWait(AMessage, true);
    if (!reply) {
        Log("Tranzactie fara raspuns: " + GetLastError());
        return std::nullopt;
    }
    const TTimTransactionOutcome outcome = TimParseTransactionResult(*reply);
    if (!outcome.Error.empty()) {
        SetLastError(outcome.Error);
        Log(outcome.Error);
    }
    return outcome.Result;
}

bool TIngenicoTIMAdapter::StartTransaction(const std::string& AType, std::int64_t AAmount,
                                           std::int64_t ATip) {
    if (RefuseAmount(AAmount, kTerminalMaxAmount) || RefuseAmount(ATip, kTerminalMaxAmount))
        return false;
    const std::string message = TimTransactionMessage(FConfig.TIMWorkstationID, RequestID(), AType,
                                                      AAmount, ATip, FConfig.CurrencyCode);
    return StartOperation(kCardStatus, [this, message] { return RunTransaction(message); });
}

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
    return Purchase(AddCents(AmountCents, CashbackCents));
}

bool TIngenicoTIMAdapter::Authorization(std::int64_t AmountCents) {
    Log(fmt::format("Authorization {} via TIM", LogAmount(AmountCents)));
    return StartTransaction("reservation", AmountCents, 0);
}

bool TIngenicoTIMAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                       const std::string& /*AuthID*/) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    Log(fmt::format("Reversal {} RRN={} via TIM", LogAmount(AmountCents), RRN));
    return StartReversal(AmountCents, RRN, "Ingenico TIM: Anulare in curs...");
}

bool TIngenicoTIMAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                            const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TIngenicoTIMAdapter::VoidLastTransaction() {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    Log("VoidLastTransaction via TIM");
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
        ok = reply && JsonIntValue(*reply, "resultCode") == 0;
    }
    if (!ok) {
        SetLastError("TIM Diagnosis esuat sau deconectat");
        return false;
    }
    Log("TestConnection TIM OK");
    return true;
}

bool TIngenicoTIMAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    if (RefuseWhenBusy()) return false;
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

bool TIngenicoTIMAdapter::SetDateTime(TTimePoint /*ADateTime*/) {
    Log("SetDateTime: Ingenico sincronizeaza automat prin NTP.");
    return true;
}

bool TIngenicoTIMAdapter::GetDateTime(TTimePoint& ADateTime) {
    ADateTime = TClock::Now();
    Log("GetDateTime: returnat ora sistemului (TIM API nu expune RTC).");
    return true;
}

}  // namespace kv
