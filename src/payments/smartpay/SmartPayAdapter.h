// The card-terminal adapter for terminals that speak SmartPay ECR Link over a
// serial line (provider kinds ppNewland and ppSmartPay, which behave alike).
//
// Money operations (sale, void, settlement) return at once and run one
// exchange on a command thread (TSmartPayThread); the result arrives through
// the completion handler from that thread, also a communication failure.
// Terminal information and the connection test run on the caller's thread,
// and answer "busy" while a command thread still runs, so two threads never
// share the port.
//
// The terminal's handshake is loose: a missing ACK to ENQ or to the command
// is tolerated, a byte arriving in place of the command's ACK is kept as the
// reply's first byte, the terminal is left idle 3000 ms between financial
// commands, and its identity is read before the first financial command of
// every opening of the port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "payments/AdapterBase.h"
#include "payments/AdapterThread.h"
#include "payments/smartpay/SmartPayFrames.h"
#include "payments/smartpay/SmartPayLink.h"

namespace kv {

class TSmartPayAdapter;

// One money exchange on its own thread, started at creation; joined by the
// adapter before the next one starts or when it disconnects.
class TSmartPayThread {
public:
    TSmartPayThread(TSmartPayAdapter* AOwner, std::uint8_t ACmd, std::int64_t AAmount,
                    std::string ASTAN, std::string AUID);
    void WaitFor() { FThread->WaitFor(); }

private:
    TPayResult Execute();
    void Done(const TPayResult& ARes);

    TSmartPayAdapter* FOwner;
    std::uint8_t FCmd;
    std::int64_t FAmount;
    std::string FSTAN;  // the STAN of a void, or the 12-digit cash-back field of a sale
    std::string FUID;
    std::unique_ptr<TAdapterThread> FThread;  // last: starts once the fields are set
};

class TSmartPayAdapter final : public TAdapterBase {
public:
    explicit TSmartPayAdapter(const TProviderConfig& AConfig);
    ~TSmartPayAdapter() override;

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
    // The first financial command's identity read, the pause after the last
    // exchange, the ENQ handshake, the command's ACK and its reply.
    std::int64_t LongestWaitMs() const override;

    // One command exchange on the calling thread; AResp gets the reply's
    // lines only when a reply came with a matching CRC.
    bool ExecutePublic(const std::vector<std::uint16_t>& ATags,
                       const std::vector<TSmartPayBytes>& AVals, std::vector<std::string>& AResp,
                       int ATimeoutMs);
    void FireResult(const TPayResult& ARes);
    std::string MakeUID();

    std::string CachedMID() const;
    std::string CachedTID() const;
    void SetCachedMID(const std::string& AValue);
    void SetCachedTID(const std::string& AValue);
    TPayResult LastResult() const;
    // The transaction event: cleared when a money operation starts, set after
    // each result of the command thread.
    bool WaitTransEvent(int ATimeoutMs);
    bool TransEventSet() const;

private:
    friend class TSmartPayThread;

    bool StartCommand(std::uint8_t ACmd, std::int64_t AAmount, const std::string& ASTAN,
                      const std::string& AStatus);
    void StopThread();
    bool RefuseWhenBusy();
    bool ReadTerminalInfo(TTerminalInfo& Info);
    bool RunCommand(const TSmartPayTlvs& ATlvs, std::vector<std::string>& AResp, int ATimeoutMs);
    bool ExecuteCommand(const TSmartPayTlvs& ATlvs, std::vector<std::string>& AResp,
                        int ATimeoutMs);
    TSmartPayBytes BuildPacket(const TSmartPayTlvs& ATlvs);
    void DropConnection();
    // The command thread's exchange and the result it reports.
    TPayResult RunTransaction(std::uint8_t ACmd, std::int64_t AAmount, const std::string& ASTAN,
                              const std::string& AUID);

    TSmartPayLink FLink;
    std::unique_ptr<TSmartPayThread> FThread;
    std::atomic<bool> FCommandRunning{false};

    TTransEvent FTransEvent;

    mutable std::mutex FStateLock;
    TPayResult FLastResult;
    std::string FCachedMID;
    std::string FCachedTID;

    std::atomic<std::int32_t> FSeqUID{0};
    std::optional<std::chrono::steady_clock::time_point> FLastIoTick;
    bool FLastCmdFinancial = false;
    // The last command's packet went out and was not refused by a NAK: the
    // terminal may hold it (command thread only).
    bool FLastCmdSent = false;
};

}  // namespace kv
