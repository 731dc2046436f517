// The card-terminal adapter for myPOS K300 terminals on a serial port
// (provider kind ppMyPOSK300), speaking IPP. Money operations and the end of
// day run on a command thread and report through the completion hook; the
// terminal information and the connection test run on the caller's thread,
// and only while no command runs (a command outlives the runner's wait, and
// a probe in its middle would swallow the final reply it waits for).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "payments/AdapterBase.h"
#include "payments/mypos/MyPosK300Link.h"

namespace kv {

class TMyPosK300Adapter;

// One money operation or end of day, on a thread of its own. Joined by the
// adapter (StopThread) before the next command and in Disconnect.
class TMyPosK300Thread {
public:
    TMyPosK300Thread(TMyPosK300Adapter& AOwner, std::string AMethod, std::int64_t AAmount,
                     std::string ARRN, std::string AAuthID);
    ~TMyPosK300Thread();
    TMyPosK300Thread(const TMyPosK300Thread&) = delete;
    TMyPosK300Thread& operator=(const TMyPosK300Thread&) = delete;
    void Join();

private:
    void Execute();

    TMyPosK300Adapter& FOwner;
    const std::string FMethod;
    const std::int64_t FAmount;
    const std::string FRRN;
    const std::string FAuthID;
    std::thread FThread;
};

class TMyPosK300Adapter : public TAdapterBase {
public:
    explicit TMyPosK300Adapter(const TProviderConfig& AConfig);
    ~TMyPosK300Adapter() override;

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
    // The final reply, or the end of day a terminal asks for and the final
    // reply of the command sent again.
    std::int64_t LongestWaitMs() const override;

    // True while a command thread has not raised its result yet.
    bool CommandRunning() const { return FCommandRunning.load(); }
    std::string LastMerchantID();
    std::string CachedTID();
    TPayResult LastResult();
    // The open port's descriptor (-1 when closed), for diagnostics.
    int PortDescriptor() const { return FLink.Descriptor(); }

private:
    friend class TMyPosK300Thread;

    // Starts a command thread after stopping the one that runs.
    bool StartCommand(const std::string& AMethod, std::int64_t AAmount, const std::string& ARRN,
                      const std::string& AAuthID);
    void StopThread();
    // The body of a command thread.
    void RunCommand(const std::string& AMethod, std::int64_t AAmount, const std::string& ARRN,
                    const std::string& AAuthID);
    bool DoEODSync();
    void FireResult(const TPayResult& AResult);
    // Busy: a command thread still reads from the port.
    bool RefuseWhileBusy();
    void SdkLog(const std::string& AText);

    TMyPosK300Link FLink;
    std::unique_ptr<TMyPosK300Thread> FThread;
    std::atomic<bool> FCommandRunning{false};

    std::mutex FStateLock;  // the fields below: the command thread writes them
    TPayResult FLastResult;
    std::string FLastMerchantID;
    std::string FCachedTID;
};

}  // namespace kv
