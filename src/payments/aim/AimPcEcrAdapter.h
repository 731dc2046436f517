// The card-terminal adapter for AIM pcECR terminals on a serial port
// (provider kind ppAimPcEcr). Every operation runs to its end on the
// caller's thread and raises the completion hook there; an optional
// keep-alive thread pings the terminal while the port is idle.
//
// Locks: FLock holds the port for a whole exchange (a transaction, the state
// query, a keep-alive ping); the keep-alive only tries it and skips its turn
// when a transaction holds it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "payments/AdapterBase.h"
#include "payments/aim/AimPcEcrLink.h"

namespace kv {

struct TPsEcrConnectionOptions {
    bool KeepAliveEnabled = false;
    std::int32_t KeepAliveInterval = 10;  // seconds
};

struct TReceiptHistoryEntry {
    std::string ReceiptNumber;
    std::int64_t CRN = 0;
};

class TAimPcEcrAdapter;

// Pings the terminal every interval until stopped; Stop() wakes it at once
// (a ping in progress finishes first) and joins it.
class TPsEcrKeepAliveThread {
public:
    TPsEcrKeepAliveThread(TAimPcEcrAdapter& AOwner, std::int64_t AIntervalMs);
    ~TPsEcrKeepAliveThread();
    TPsEcrKeepAliveThread(const TPsEcrKeepAliveThread&) = delete;
    TPsEcrKeepAliveThread& operator=(const TPsEcrKeepAliveThread&) = delete;
    void Stop();

private:
    void Execute();

    TAimPcEcrAdapter& FOwner;
    const std::int64_t FIntervalMs;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;
};

class TAimPcEcrAdapter : public TAdapterBase {
public:
    explicit TAimPcEcrAdapter(const TProviderConfig& AConfig);
    ~TAimPcEcrAdapter() override;

    bool Connect() override;
    void Disconnect() override;
    bool IsConnected() override;
    bool GetTerminalInfo(TTerminalInfo& Info) override;
    bool Purchase(std::int64_t AmountCents) override;
    bool PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) override;
    bool PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) override;
    bool Authorization(std::int64_t AmountCents) override;
    bool VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                      const std::string& AuthID) override;
    bool VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                           const std::string& AuthID) override;
    bool VoidLastTransaction() override;
    bool TestConnection() override;
    bool EndOfDay() override;
    // The request's ACK and then the final response.
    std::int64_t LongestWaitMs() const override;

    TPsEcrConnectionOptions ConnectionOptions() const { return FConnOptions; }
    // Stores both options; when connected the keep-alive thread restarts
    // (it runs only when enabled).
    void SetConnectionOptions(const TPsEcrConnectionOptions& AOptions);
    bool KeepAliveRunning() const { return FKeepAliveThread != nullptr; }

    // The receipt number's CRN, newest first; 0 when none matches.
    std::int64_t FindCRN(const std::string& AReceiptNumber) const;
    std::int64_t LastCRN() const { return FLastCRN; }
    int PortDescriptor() const { return FLink.Descriptor(); }

private:
    friend class TPsEcrKeepAliveThread;

    std::uint8_t NextSeq();
    // AWritten (when given) is set once the request went out whole.
    bool SendAndWaitAck(const TEcrBytes& AInner, std::uint8_t ASeq, bool* AWritten = nullptr);
    bool RunTransaction(const std::string& AName, const TEcrBytes& APayload, std::int64_t AAmount,
                        TPayResult& ARes);
    void QueryState();
    void KeepAlivePing();
    void StartKeepAlive();
    void StopKeepAlive();
    std::int64_t NewCRN();
    void AddHistory(const std::string& AReceiptNumber, std::int64_t ACRN);
    void CheckLine();

    TAimPcEcrLink FLink;
    TPayResult FLastResult;
    std::int64_t FLastCRN = 0;
    std::uint8_t FSeq = 45;
    std::string FKnownMID;
    std::string FKnownTID;
    std::vector<TReceiptHistoryEntry> FHistory;
    std::mutex FLock;
    TPsEcrConnectionOptions FConnOptions;
    std::unique_ptr<TPsEcrKeepAliveThread> FKeepAliveThread;
};

}  // namespace kv
