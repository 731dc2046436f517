// The card-terminal adapter for Verifone terminals that speak the ECR
// protocol on a serial line (provider kind ppVerifone).
//
// A reader thread, running from Connect to Disconnect, gathers the
// terminal's frames; every frame it completes is the reply to whatever
// request waits. Money operations and the settlement run one exchange on a
// transaction thread and report from there; the other requests wait on the
// caller's thread and answer "busy" while a transaction thread still waits,
// so one reply is never taken by two waiters.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "payments/AdapterBase.h"
#include "payments/AdapterThread.h"
#include "payments/verifone/VerifoneEcrFrames.h"

namespace kv {

class TVerifoneEcrAdapter final : public TAdapterBase {
public:
    explicit TVerifoneEcrAdapter(const TProviderConfig& AConfig);
    ~TVerifoneEcrAdapter() override;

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
    bool SetDateTime(TTimePoint ADateTime) override;
    bool SetCurrentDateTime() override;
    bool GetDateTime(TTimePoint& ADateTime) override;

    // A payment, void or settlement waits this long for its reply.
    std::int64_t LongestWaitMs() const override;

    // One request and its reply on the calling thread; the reply's Valid is
    // false with the last error set when none came. AWritten (when given) is
    // set once the request went out.
    TVerifoneReply Exchange(std::uint8_t ACmd, const std::string& AData, bool* AWritten = nullptr);

private:
    void ReaderLoop();
    void StopReader();
    bool StartTransaction(std::uint8_t ACmd, const std::string& AData, const std::string& AStatus);
    // Joins a finished transaction thread; true (with the busy text) while
    // one still waits for its reply.
    bool RefuseWhenBusy();

    TSerialPort FPort;
    std::thread FReaderThread;
    std::atomic<bool> FStopReader{false};

    // The frames received since the last request, oldest first: two frames
    // in one read both stay, and the first after a request is its reply.
    std::mutex FLock;
    std::condition_variable FRespCv;
    std::deque<TVerifoneBytes> FResponses;

    std::unique_ptr<TAdapterThread> FTransThread;
    std::atomic<bool> FTransRunning{false};
    std::string FTransStatusText;  // written and read on the transaction thread only
};

}  // namespace kv
