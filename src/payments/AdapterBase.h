// What the terminal adapters have in common: the adapter skeleton (its copy
// of the settings, connected state, last error, the three hooks and how they
// are raised), the log line form, the serial port opening with each
// adapter's parameters, the hex forms of bytes in log lines, amounts in log
// lines, waits measured against a deadline, and the date and report
// operations that whole families of adapters answer alike.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/ProviderConfig.h"
#include "payments/PaymentProvider.h"
#include "platform/SerialPort.h"

namespace kv {

// How an adapter answers the date and report operations.
enum class TReportFamily {
    // Serial family: the date operations do nothing and succeed, reports are
    // empty and succeed, the last-transaction query answers false with an
    // all-zero record; none touches the terminal or the last error.
    Serial,
    // Network family: the three report operations answer false with
    // "<operation>: nu este suportat pe acest provider."; SetDateTime and
    // GetDateTime are the adapter's own (override them).
    Network,
    // The adapter answers all of them with its terminal (override them).
    Own,
};

class TAdapterBase : public IPaymentProvider {
public:
    // ATag is the adapter's log tag with its trailing blank ("[Mellon] ").
    TAdapterBase(const TProviderConfig& AConfig, std::string ATag, TReportFamily AFamily);
    ~TAdapterBase() override = default;

    std::string GetLastError() override;
    bool IsConnected() override { return FConnected.load(); }
    void SetOnTransComplete(TOnPayTransComplete Handler) override {
        FOnTransComplete = std::move(Handler);
    }
    void SetOnStatusMsg(TOnPayStatusMsg Handler) override { FOnStatusMsg = std::move(Handler); }
    void SetOnLog(TOnPayLog Handler) override { FOnLog = std::move(Handler); }

    bool SetDateTime(TTimePoint ADateTime) override;
    bool GetDateTime(TTimePoint& ADateTime) override;
    bool SetCurrentDateTime() override;
    bool GetTransactionReport(std::uint16_t RecordType, TTransRecordArray& Records) override;
    bool GetLastTransactionInfo(TTransRecord& Rec) override;
    bool GetTransactionRecordCount(std::uint16_t& Count) override;

    std::uint64_t UnansweredMoneyRequests() const override {
        return FUnansweredMoneyRequests.load();
    }

    const TProviderConfig& Config() const { return FConfig; }
    const std::string& Tag() const { return FTag; }

protected:
    // Tag + text to the log hook.
    void Log(const std::string& AText);
    // Text unchanged to the status hook.
    void Status(const std::string& AText);
    void FireTransComplete(const TPayResult& AResult);
    // Forwarding of a protocol driver's own events: the text goes on as given
    // (the caller puts the tag in), with the driver object as Sender.
    void RawLog(const void* ASender, const std::string& AText);
    void RawStatus(const void* ASender, const std::string& AText);
    void SetLastError(const std::string& AText);
    // The line to the terminal is gone: the adapter is no longer connected,
    // so the next operation reconnects instead of failing for ever.
    void MarkLinkLost(const std::string& AReason);
    // An amount the terminal's field cannot carry (negative, or above
    // AMaxCents) would be charged as another amount: true, with the last
    // error set and logged, when it must be refused before anything is sent.
    bool RefuseAmount(std::int64_t ACents, std::int64_t AMaxCents);
    // A money request went whole to the terminal's line and its exchange
    // ended without a readable final answer: the card may have been charged.
    void NoteUnansweredMoneyRequest() { ++FUnansweredMoneyRequests; }
    // The result an adapter reports from its own thread when an exchange
    // ended without a final answer: unknown when the request went out
    // (ASent), else nothing reached the terminal. AText is the reason.
    static TPayResult NoAnswerResult(bool ASent, const std::string& AText);

    TProviderConfig FConfig;
    std::atomic<bool> FConnected{false};

private:
    std::string FTag;
    TReportFamily FFamily;
    std::mutex FErrorLock;
    std::string FLastError;
    TOnPayTransComplete FOnTransComplete;
    TOnPayStatusMsg FOnStatusMsg;
    TOnPayLog FOnLog;
    std::atomic<std::uint64_t> FUnansweredMoneyRequests{0};
};

// Serial port opening with an adapter's parameters.
struct TComPortParams {
    std::string PortName;  // empty: NoPortText, nothing touched
    std::string NoPortText;
    TSerialSettings Settings;
    // Failure texts; "{name}" and "{code}" are replaced.
    std::string OpenFailText = "Nu pot deschide portul {name} (eroare: {code})";
    // When set, refused line settings close the port and fail with this text;
    // when empty, the port stays open as it is.
    std::string SettingsRefusedText;
};

// Opens APort with the parameters; on failure AError gets the adapter's text
// and the port is closed. Answers true when the port is open.
bool OpenComPort(TSerialPort& APort, const TComPortParams& AParams, std::string& AError);
// Purges both queues when asked, then closes; nothing when not open.
void CloseComPort(TSerialPort& APort, bool APurge);

// Hex forms of bytes in log lines.
// "3e 01 00": lower case, one blank between bytes, none at the end.
std::string HexLowerSpaced(const std::vector<std::uint8_t>& AData);
// "3E 01 00 ": upper case, each byte followed by one blank.
std::string HexUpperTrailing(const std::vector<std::uint8_t>& AData);
// One TLV value: "(gol)" when empty; "\"AB\" [4142]" when at least two bytes
// and all printable; else "$" + upper-case hex.
std::string TlvValueText(const std::vector<std::uint8_t>& AData);

// Answered by the caller's-thread operations while an exchange runs, so two
// threads never share the terminal's line.
inline constexpr const char* kTerminalBusyText =
    "Terminalul POS bancar este ocupat cu o alta tranzactie in curs.";
// The text of an amount refused before it reaches the terminal.
inline constexpr const char* kAmountOutOfRangeText =
    "Suma in afara domeniului acceptat de terminal";
// A + B, or -1 (an amount every terminal refuses) when either is negative
// or the sum overflows.
std::int64_t AddCents(std::int64_t A, std::int64_t B);

// One byte within AMs on the port (at least one attempt); the result says
// whether it came, the time ran out, the port's abort was raised or the
// line is gone (Broken()).
TIoResult ReadSerialByte(TSerialPort& APort, std::int64_t AMs, std::uint8_t& AByte);

// The warning of a terminal that carries no cashback: the cash the cashier
// hands out is charged together with the goods, so the line says what is
// sent ("ATENTIE: Cashback nu este suportat de Viva. Se trimite o singura
// plata de 15.00 RON: 10.00 RON cumparaturi + 5.00 RON numerar.").
std::string CashbackChargedText(const std::string& ATerminal, std::int64_t AAmountCents,
                                std::int64_t ACashbackCents);

// "12.34" for 1234 minor units (log lines).
std::string LogAmount(std::int64_t ACents);

// A wait measured on the monotonic clock, immune to wall-clock changes.
class TDeadline {
public:
    explicit TDeadline(std::int64_t AMs)
        : FEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs < 0 ? 0 : AMs)) {}
    bool Expired() const { return std::chrono::steady_clock::now() >= FEnd; }
    std::int64_t RemainingMs() const;

private:
    std::chrono::steady_clock::time_point FEnd;
};

}  // namespace kv
