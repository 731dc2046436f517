// The one interface every card-terminal adapter presents, and the records the
// card-payment core exchanges with the rest of the hub.
//
// Money is always a signed 64-bit count of minor units (bani). Every
// operation answers with a Boolean and keeps the reason of a false answer in
// GetLastError(); money outcomes travel as a TPayResult through the
// completion handler, which may run on the caller's thread before the
// operation returns or later on a thread of the adapter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/ProviderConfig.h"
#include "platform/Clock.h"

namespace kv {

// Capabilities confirmed to work for a provider kind. A set is one byte, bit n
// standing for the flag of value n.
enum TProviderFlag : std::uint8_t {
    ffNotTested = 0,
    ffPurchase = 1,
    ffVoid = 2,
    ffEOD = 3,
    ffReports = 4,
};

using TProviderFlags = std::uint8_t;

constexpr TProviderFlags FlagBit(TProviderFlag f) {
    return static_cast<TProviderFlags>(1u << f);
}
constexpr bool HasFlag(TProviderFlags set, TProviderFlag f) {
    return (set & FlagBit(f)) != 0;
}

// Result codes of TPayResult::Result.
inline constexpr std::int32_t kPayApproved = 0;
inline constexpr std::int32_t kPayDeclined = 1;
inline constexpr std::int32_t kPayError = 2;
inline constexpr std::int32_t kPayTryAgain = 4;

// This system's own error codes (TPayResult::ErrorCode).
// Nothing reached the terminal: it was busy, could not be reached, or the
// request was refused before it went out. Charging again is safe.
inline constexpr std::int32_t kPayNotSent = -1;
// The request may have reached the terminal, but no readable final answer
// came (silence, a cut line, a damaged reply): the card may have been
// charged, so only the terminal's screen or slip can tell.
inline constexpr std::int32_t kPayOutcomeUnknown = -3;

// The outcome of one money operation.
struct TPayResult {
    std::int32_t ErrorCode = 0;  // 0 no error; negative values are this system's own
    std::int32_t Result = 0;     // 0 approved, 1 declined, 2 error, 4 try again
    std::string RRN;
    std::string AuthID;
    std::int64_t Amount = 0;
    std::string MaskedPAN;
    std::string CardScheme;
    std::string Cardholder;
    std::string ProviderRef;
    std::string RawResponse;  // the terminal's raw answer, or an error text
    std::string DeclineCode;
    std::string DeclineReason;
    std::string MerchantID;
    std::string ReceiptNumber;
    std::string TerminalID;
    std::string AID;
    std::string STAN;
    std::string BatchNumber;
};

struct TTerminalInfo {
    std::string ModelName;
    std::string SerialNumber;
    std::string FirmwareVer;
    std::string TerminalID;
    std::string MerchantID;
    TPayProvider Provider = ppDatecs;  // set by the payment manager
};

// One transaction as a terminal's report (or its last-transaction query) gives it.
struct TTransRecord {
    std::int32_t TransType = 0;
    std::int32_t Result = 0;  // 0 approved, 1 declined, 2 voided
    std::int32_t ErrorCode = 0;
    std::int64_t Amount = 0;
    std::int64_t Tip = 0;
    std::int64_t Cashback = 0;
    std::string TransDate;
    std::string TransTime;
    std::string RRN;
    std::string AuthID;
    std::string HostRRN;
    std::string HostAuthID;
    std::int32_t HostCode = 0;
    std::string MaskedPAN;
    std::string CardScheme;
    std::string Cardholder;
    std::int32_t PayInterface = 0;  // 0 chip, 1 magnetic stripe, 2 contactless
    std::int64_t STAN = 0;
    std::int64_t BatchNum = 0;
    std::string TerminalID;
    std::string MerchantID;
    std::string Currency;
    std::vector<std::uint8_t> RawTLV;
    std::string VoidRef;
};

using TTransRecordArray = std::vector<TTransRecord>;

// Event handlers. Sender is the object that raised the event (the adapter,
// its protocol driver or the payment manager); an empty handler is skipped.
using TOnPayTransComplete = std::function<void(const void* Sender, const TPayResult& Res)>;
using TOnPayStatusMsg = std::function<void(const void* Sender, const std::string& Msg)>;
using TOnPayLog = std::function<void(const void* Sender, const std::string& Msg)>;

// The money operations, for the question whether an operation's outcome
// arrives through the completion handler.
enum class TPayOperation {
    Purchase,
    PurchaseWithTip,
    PurchaseWithCashback,
    Authorization,
    VoidPurchase,
    VoidAuthorization,
    VoidLastTransaction,
    EndOfDay,
};

// Held through std::shared_ptr; the payment manager keeps the only reference
// in the service, and destroying an adapter ends its connection.
class IPaymentProvider {
public:
    virtual ~IPaymentProvider() = default;

    virtual bool Connect() = 0;
    virtual void Disconnect() = 0;
    virtual bool IsConnected() = 0;
    virtual std::string GetLastError() = 0;
    virtual bool GetTerminalInfo(TTerminalInfo& Info) = 0;
    virtual bool Purchase(std::int64_t AmountCents) = 0;
    virtual bool PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) = 0;
    virtual bool PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) = 0;
    virtual bool Authorization(std::int64_t AmountCents) = 0;
    virtual bool VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                              const std::string& AuthID) = 0;
    virtual bool VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                   const std::string& AuthID) = 0;
    virtual bool VoidLastTransaction() = 0;
    virtual bool TestConnection() = 0;
    virtual bool EndOfDay() = 0;
    virtual bool SetDateTime(TTimePoint ADateTime) = 0;
    virtual bool GetDateTime(TTimePoint& ADateTime) = 0;
    virtual bool SetCurrentDateTime() = 0;
    virtual bool GetTransactionReport(std::uint16_t RecordType, TTransRecordArray& Records) = 0;
    virtual bool GetLastTransactionInfo(TTransRecord& Rec) = 0;
    virtual bool GetTransactionRecordCount(std::uint16_t& Count) = 0;
    virtual void SetOnTransComplete(TOnPayTransComplete Handler) = 0;
    virtual void SetOnStatusMsg(TOnPayStatusMsg Handler) = 0;
    virtual void SetOnLog(TOnPayLog Handler) = 0;

    // Whether a successful call of the operation reports its money outcome
    // through the completion handler (now or later). An adapter whose
    // operation answers by its Boolean alone (a void or a settlement that the
    // terminal confirms synchronously) answers false for it, so the runner
    // takes a true answer as the approval instead of waiting for a completion
    // that never comes.
    virtual bool CompletesThroughHandler(TPayOperation /*Op*/) const { return true; }
    // The longest the adapter itself may wait for the terminal's final answer
    // to one money operation, in milliseconds, from its named waits (0: it
    // sets no wait of its own). The runner never gives up on an operation
    // before this, so a late approval is never answered as a failure.
    virtual std::int64_t LongestWaitMs() const { return 0; }
    // How many money requests (purchases, voids, settlements) went whole to
    // the terminal's line and then got no readable final answer (silence, a
    // cut line, a damaged reply), since the adapter was made. An operation
    // that ends without a result while this count moved may have been taken
    // by the terminal: its outcome is unknown, not a refusal.
    virtual std::uint64_t UnansweredMoneyRequests() const { return 0; }
};

using TPaymentProviderPtr = std::shared_ptr<IPaymentProvider>;

}  // namespace kv
