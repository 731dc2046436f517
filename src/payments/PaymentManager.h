// The single door to the card terminal. It owns the adapter of the configured
// provider and puts the same checks in front of every operation: an adapter
// must exist and be connected, and the provider must be confirmed for the
// capability the operation needs. Every refusal answers false and leaves its
// reason in LastError(); the manager's own log lines begin with "[Core] ".
//
// Threads: the card routes call the terminal operations one at a time (under
// the card-terminal lock); IsConnected, LastError and Provider may be asked
// from any thread, and Connect may run on a connection thread while a route
// polls IsConnected. The adapter reference and the last error are guarded by
// a small internal lock, never held across an adapter call. Provider and
// IsConnected take no lock at all: the status route asks them on every
// request, from every connection's thread at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/ProviderConfig.h"
#include "payments/PaymentProvider.h"
#include "payments/ProviderFactory.h"

namespace kv {

class TPaymentManager {
public:
    // AMaker makes the adapters (empty: the built-in ones).
    explicit TPaymentManager(TPaymentProviderMaker AMaker = {});
    ~TPaymentManager();
    TPaymentManager(const TPaymentManager&) = delete;
    TPaymentManager& operator=(const TPaymentManager&) = delete;

    // Stores the kind and a copy of the record, releases the previous adapter
    // (disconnecting it when connected) and makes the new one, not connected.
    void SetProvider(TPayProvider AProvider, const TProviderConfig& AConfig);

    bool Connect();
    void Disconnect();
    bool IsConnected();
    // Disconnects when an adapter exists; the service's destruction path.
    void ClearManager();

    bool CheckFlagAllowed(TProviderFlag ARequired, const std::string& AOpName);

    bool GetTerminalInfo(TTerminalInfo& Info);
    bool Purchase(std::int64_t AmountCents);
    bool PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents);
    bool PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents);
    bool Authorization(std::int64_t AmountCents);
    bool VoidPurchase(std::int64_t AmountCents, const std::string& RRN, const std::string& AuthID);
    bool VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                           const std::string& AuthID);
    bool VoidLastTransaction();
    bool TestConnection();
    bool EndOfDay();
    bool SetDateTime(TTimePoint ADateTime);
    bool GetDateTime(TTimePoint& ADateTime);
    bool SetCurrentDateTime();
    bool GetTransactionReport(std::uint16_t RecordType, TTransRecordArray& Records);
    bool GetLastTransactionInfo(TTransRecord& Rec);
    bool GetTransactionRecordCount(std::uint16_t& Count);

    // The report as a JSON array ("[]" when it is refused or fails).
    std::string GetTransactionReportJSON(std::uint16_t RecordType);
    // The report saved to FileName, the writer chosen by the extension
    // (".xlsx" a workbook; ".sqlite", ".db" or ".sqlite3" a database, in any
    // letter case). A failure the writer raises passes to the caller.
    bool ExportTransactions(const std::string& FileName, std::uint16_t RecordType);

    // Whether the adapter reports the operation's outcome through the
    // completion handler (true without an adapter).
    bool CompletesThroughHandler(TPayOperation AOp);
    // The adapter's own longest wait (IPaymentProvider::LongestWaitMs).
    std::int64_t LongestWaitMs();
    // The adapter's count of unanswered money requests (0 without an adapter).
    std::uint64_t UnansweredMoneyRequests();

    TPayProvider Provider() const;
    std::string LastError() const;
    TProviderConfig Config() const;

    // Handed to each adapter the manager makes; set them before SetProvider.
    void SetOnTransComplete(TOnPayTransComplete AHandler) {
        FOnTransComplete = std::move(AHandler);
    }
    void SetOnStatusMsg(TOnPayStatusMsg AHandler) { FOnStatusMsg = std::move(AHandler); }
    void SetOnLog(TOnPayLog AHandler) { FOnLog = std::move(AHandler); }
    const TOnPayTransComplete& OnTransComplete() const { return FOnTransComplete; }
    const TOnPayStatusMsg& OnStatusMsg() const { return FOnStatusMsg; }
    const TOnPayLog& OnLog() const { return FOnLog; }

    // Lets every operation pass the capability check. Nothing in the service
    // sets it.
    bool SkipFlagCheck = false;

private:
    TPaymentProviderPtr Impl() const;
    void SetLastError(const std::string& AText);
    void CopyAdapterError(const TPaymentProviderPtr& AImpl);
    void LogCore(const std::string& AText);
    // Steps 2 to 4 of every terminal operation: connected, capability, log line.
    TPaymentProviderPtr Enter(bool ANeedFlag, TProviderFlag AFlag, const std::string& AOpName,
                              const std::string& ALogLine);
    std::string ProviderName() const;

    // Takes the adapter away from IsConnected; returns once no caller of
    // IsConnected can still be using the one it replaces.
    void HideImplFromReaders();

    std::mutex FReplaceLock;  // held through SetProvider
    mutable std::mutex FStateLock;
    std::atomic<TPayProvider> FProvider{ppDatecs};
    // What IsConnected reads: FImpl's adapter, or null while it is being
    // replaced.
    std::atomic<IPaymentProvider*> FReaderImpl{nullptr};
    TProviderConfig FConfig;
    const TPaymentProviderMaker FMaker;
    TPaymentProviderPtr FImpl;
    std::string FLastError;
    TOnPayTransComplete FOnTransComplete;
    TOnPayStatusMsg FOnStatusMsg;
    TOnPayLog FOnLog;
    // How many IsConnected calls are using FReaderImpl's adapter. Every
    // status request changes it twice, so it has a cache line of its own:
    // sharing one with what the same requests only read would make them
    // fetch that line again and again.
    alignas(64) std::atomic<int> FReaders{0};
};

}  // namespace kv
