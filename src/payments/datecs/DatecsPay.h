// Driver of a Datecs card pinpad on a serial line: the commands (ping,
// information, transactions, stored-transaction reports, the socket tunnel)
// on top of the link, and the meaning of the events the pinpad sends on its
// own (status displays, transaction results, socket requests). Frames and TLV
// are in DatecsPayFrames.h, the line and its reader thread in DatecsPayLink.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>

#include "payments/datecs/DatecsPayFrames.h"
#include "payments/datecs/DatecsPayLink.h"

namespace kv {

class TDatecsPay : public TDatecsPayLink {
public:
    using TOnStatusMessage =
        std::function<void(TDatecsPay* Sender, TDatecsStatusMsg Msg, const std::string& MsgText)>;
    using TOnTransComplete = std::function<void(TDatecsPay* Sender, const TTransactionResult& Res)>;
    using TOnSocketOpen = std::function<void(TDatecsPay* Sender, const TSocketEvent& Evt)>;
    using TOnSocketClose = std::function<void(TDatecsPay* Sender, std::uint8_t SocketID)>;
    using TOnSocketSend =
        std::function<void(TDatecsPay* Sender, std::uint8_t SocketID, const TByteArray& Data)>;
    using TOnLog = std::function<void(TDatecsPay* Sender, const std::string& Msg)>;

    TDatecsPay(const std::string& APort, std::uint32_t ABaudRate);
    ~TDatecsPay();

    // Opens the port and pings the pinpad; false (disconnected, with the last
    // error set) when either fails or the driver is already connected.
    bool Connect();

    bool Ping();
    bool GetPinpadInfo(TPinpadInfo& AInfo);
    bool GetMenuInfo(TDatecsMenuInfo& AInfo);
    bool GetReportRecordCount(std::uint16_t& ACount);
    bool GetReportTags(std::uint16_t ARecordType, const TByteArray& ATags, TByteArray& ATLVData);
    bool CloseTransaction();
    bool SendSocketData(const TByteArray& AData);
    bool ConfirmSocketEvent(std::uint8_t AEventType, std::uint8_t AResult);

    // True: the pinpad accepted the start; the outcome comes through
    // OnTransComplete.
    bool Purchase(std::int64_t AAmountCents);
    bool PurchaseWithTip(std::int64_t AAmountCents, std::int64_t ATipCents);
    bool PurchaseWithCashback(std::int64_t AAmountCents, std::int64_t ACashbackCents);
    bool Authorization(std::int64_t AAmountCents);
    bool PurchaseCode(std::int64_t AAmountCents, const std::string& ARRN,
                      const std::string& AAuthID);
    bool VoidPurchase(std::int64_t AAmountCents, const std::string& ARRN,
                      const std::string& AAuthID);
    bool VoidLastTransaction();
    bool VoidAuthorization(std::int64_t AAmountCents, const std::string& ARRN,
                           const std::string& AAuthID);
    bool TestConnection();
    bool EndOfDay();
    bool TMSUpdate();

    // Waits up to ATimeoutMs for a result of the transaction started last;
    // ErrorCode -3 when none came.
    TTransactionResult WaitResult(std::uint32_t ATimeoutMs);

    // Handlers are set before Connect and not changed while connected.
    TOnStatusMessage OnStatusMessage;
    TOnTransComplete OnTransComplete;
    TOnSocketOpen OnSocketOpen;
    TOnSocketClose OnSocketClose;
    TOnSocketSend OnSocketSend;
    TOnLog OnLog;

    std::uint16_t MTUSize() const { return FMTUSize; }

private:
    void Log(const std::string& AText);
    void DispatchEvent(const TEventFrame& AFrame);
    bool StartTransaction(std::uint8_t AType, const TByteArray& ATlv, const std::string& ALogLine);
    // True (with the last error set) when an amount does not fit the wire.
    bool RefuseAmount(std::initializer_list<std::int64_t> AAmounts);

    // Events.
    void HandleTransactionResult(const TByteArray& AData);
    void HandleStatusEvent(const TByteArray& AData);
    void HandleSocketEvent(const TByteArray& AData);

    std::mutex FTransLock;
    std::condition_variable FTransCv;
    bool FTransSignalled = false;
    TTransactionResult FTransResult;

    std::uint16_t FMTUSize = 1024;
};

}  // namespace kv
