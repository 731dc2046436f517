/*
 * Runs transactions and queries on a card pinpad and turns the events it sends on its own into
 * callbacks. Commands go out through the link's SendCommand or Exchange and are judged by the
 * status byte ST of the reply. A transaction has two stages: StartTransaction clears the stored
 * result and sends the command, and later DispatchEvent leads to the handler that stores the
 * parsed result under FTransLock, wakes WaitResult and calls OnTransComplete. Amounts given by a
 * caller pass RefuseAmount before they are encoded.
 */
#include "payments/datecs/DatecsPay.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "payments/AdapterBase.h"
#include "platform/Timeouts.h"

namespace kv {

// The lambdas capture this before the members of this class are constructed, so the link must not
// call them from its own constructor.
TDatecsPay::TDatecsPay(const std::string& APort, std::uint32_t ABaudRate)
    : TDatecsPayLink(
          APort, ABaudRate, [this](const std::string& AText) { Log(AText); },
          [this](const TEventFrame& AFrame) { DispatchEvent(AFrame); }) {}

// Disconnects here, while the handlers, FTransLock and FTransCv still exist. The callbacks given
// to the link use them, and they are already destroyed when the base destructor runs.
TDatecsPay::~TDatecsPay() {
    Disconnect();
}

void TDatecsPay::Log(const std::string& AText) {
    if (OnLog) OnLog(this, AText);
}

bool TDatecsPay::Connect() {
    if (!OpenPort()) return false;
    // An open port does not show that a pinpad is attached, so it must also answer a ping. The
    // general text set here replaces the ST detail that Ping left as the last error.
    if (!Ping()) {
        SetLastError("Pinpad nu raspunde la PING");
        Disconnect();
        return false;
    }
    return true;
}

// --- events ----------------------------------------------------------------

void TDatecsPay::DispatchEvent(const TEventFrame& AFrame) {
    // Without data there is no code byte. The check also covers HandleSocketEvent, which reads
    // AData[0] without looking at the size.
    if (AFrame.Data.empty()) return;
    const std::uint8_t code = AFrame.Data[0];
    const TByteArray data(AFrame.Data.begin() + 1, AFrame.Data.end());
    // For kDatecsEvent the first byte picks the handler: 1 and 2 carry a transaction result, 82h a
    // status, and other codes are dropped. A frame with another command is taken as a socket event
    // and passed on whole, because that handler reads the code itself.
    if (AFrame.Command == kDatecsEvent) {
        if (code == 1 || code == 2)
            HandleTransactionResult(data);
        else if (code == 0x82)
            HandleStatusEvent(data);
    } else {
        HandleSocketEvent(AFrame.Data);
    }
}

void TDatecsPay::HandleTransactionResult(const TByteArray& AData) {
    TTransactionResult res = DatecsParseTransactionResult(AData);
    {
        // Result and flag change together under the lock, so WaitResult cannot see the flag with
        // an older result. The wake-up and the handler come after the lock is released: a handler
        // that calls WaitResult would otherwise block on FTransLock for ever.
        std::lock_guard lock(FTransLock);
        FTransResult = res;
        FTransSignalled = true;
    }
    FTransCv.notify_all();
    if (OnTransComplete) OnTransComplete(this, res);
}

void TDatecsPay::HandleStatusEvent(const TByteArray& AData) {
    // The event's 82h is already stripped, so the first byte here is the display code: 15h is 21
    // and gives "Prezentati cardul". An event without it is dropped.
    if (AData.empty()) return;
    const std::string text = DatecsStatusText(AData[0]);
    Log("Pinpad: " + text);
    if (OnStatusMessage) OnStatusMessage(this, AData[0], text);
}

void TDatecsPay::HandleSocketEvent(const TByteArray& AData) {
    const std::uint8_t code = AData[0];
    const TByteArray d(AData.begin() + 1, AData.end());
    // After the code an open request carries the ID, the type, four address bytes, then port and
    // timeout as big-endian pairs, ten bytes in all; port bytes 01 BB read as 443. A shorter one
    // is dropped without a log line or callback.
    if (code == 1 && d.size() >= 10) {
        TSocketEvent e;
        e.EventType = code;
        e.SocketID = d[0];
        e.SocketType = d[1];
        std::memcpy(e.Address, d.data() + 2, 4);
        e.Port = DatecsBe16(d, 6);
        e.Timeout = DatecsBe16(d, 8);
        Log(fmt::format("SOCKET OPEN: ID={} Type={} {}.{}.{}.{}:{}", e.SocketID, e.SocketType,
                        e.Address[0], e.Address[1], e.Address[2], e.Address[3], e.Port));
        if (OnSocketOpen) OnSocketOpen(this, e);
    } else if (code == 2 && d.size() >= 1) {
        Log(fmt::format("SOCKET CLOSE: ID={}", d[0]));
        if (OnSocketClose) OnSocketClose(this, d[0]);
    } else if (code == 3 && d.size() >= 1) {
        // Only the ID byte is required, so a send request without data still reaches the handler,
        // with an empty payload.
        TByteArray payload(d.begin() + 1, d.end());
        Log(fmt::format("SOCKET SEND: ID={} DataLen={}", d[0], payload.size()));
        if (OnSocketSend) OnSocketSend(this, d[0], payload);
    }
}

TTransactionResult TDatecsPay::WaitResult(std::uint32_t ATimeoutMs) {
    std::unique_lock lock(FTransLock);
    // The predicate ends the wait at once when the result came before this call, and it ignores
    // spurious wake-ups. On a timeout the caller gets the blank result that StartTransaction put
    // in place. The flag stays set, so a second call returns the same result without waiting.
    FTransCv.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                      [this] { return FTransSignalled; });
    return FTransResult;
}

// --- commands --------------------------------------------------------------

namespace {
int ReplyMs() {
    return TimeoutMs("datecs.reply", 5000);
}
}  // namespace

bool TDatecsPay::Ping() {
    TByteArray reply;
    std::uint8_t st;
    if (SendCommand(kDatecsCmd, {0x00}, ReplyMs(), reply, st) && st == 0x00) return true;
    SetLastError(fmt::format("Ping esuat (ST=${:02X})", st));
    return false;
}

bool TDatecsPay::CloseTransaction() {
    TByteArray reply;
    std::uint8_t st;
    return SendCommand(kDatecsCmd, {0x03, 0x00, 0x01}, ReplyMs(), reply, st) && st == 0x00;
}

bool TDatecsPay::GetReportRecordCount(std::uint16_t& ACount) {
    ACount = 0;
    TByteArray reply;
    std::uint8_t st;
    if (!SendCommand(kDatecsCmd, {0x05}, ReplyMs(), reply, st)) return false;
    // Count bytes 00 0C give 12. A 00 status with fewer than two bytes falls through to the error
    // below.
    if (st == 0x00 && reply.size() >= 2) {
        ACount = DatecsBe16(reply, 0);
        return true;
    }
    // These two codes mean that nothing is stored, which is a valid answer: the count stays at the
    // 0 set on entry.
    if (st == 0x03 || st == 0x08) return true;
    SetLastError(fmt::format("GetReportRecordCount: ST=${:02X}", st));
    return false;
}

bool TDatecsPay::GetPinpadInfo(TPinpadInfo& AInfo) {
    AInfo = TPinpadInfo{};
    TByteArray reply;
    std::uint8_t st;
    if (!SendCommand(kDatecsCmd, {0x06}, ReplyMs(), reply, st)) return false;
    if (st != 0x00) {
        SetLastError(fmt::format("GetPinpadInfo: ST=${:02X}", st));
        return false;
    }
    return DatecsParsePinpadInfo(reply, AInfo);
}

bool TDatecsPay::GetMenuInfo(TDatecsMenuInfo& AInfo) {
    AInfo = TDatecsMenuInfo{};
    TByteArray reply;
    std::uint8_t st;
    if (!SendCommand(kDatecsCmd, {0x1D}, ReplyMs(), reply, st)) return false;
    if (st != 0x00) {
        SetLastError(fmt::format("GetMenuInfo: ST=${:02X}", st));
        return false;
    }
    // The parser reads fixed offsets up to byte 122 and refuses a shorter reply, so the error can
    // name the length that came.
    if (!DatecsParseMenuInfo(reply, AInfo)) {
        SetLastError(
            fmt::format("GetMenuInfo: raspuns prea scurt ({} bytes, asteptat 123)", reply.size()));
        return false;
    }
    return true;
}

bool TDatecsPay::GetReportTags(std::uint16_t ARecordType, const TByteArray& ATags,
                               TByteArray& ATLVData) {
    ATLVData.clear();
    // The record type goes high byte first: type 1 is sent as 04 00 01, with the wanted tags after
    // it.
    TByteArray data = {0x04, static_cast<std::uint8_t>(ARecordType >> 8),
                       static_cast<std::uint8_t>(ARecordType)};
    data.insert(data.end(), ATags.begin(), ATags.end());
    // An exchange like every command: a report read on one thread must not
    // interleave with a command on another.
    return Exchange([&] {
        std::uint8_t st;
        if (!ReportRequest(data, ATLVData, st)) return false;
        // Running out of records returns false like a real failure. A caller that loops over the
        // reports can tell the two apart only by the last error.
        if (st == 0x03 || st == 0x08)
            SetLastError("Nu mai sunt inregistrari");
        else if (st != 0x00)
            SetLastError(fmt::format("GetReportTags: ST=${:02X}", st));
        else
            return true;
        return false;
    });
}

bool TDatecsPay::SendSocketData(const TByteArray& AData) {
    if (AData.empty()) return true;
    // One byte of FMTUSize is kept for the 01h put in front of each chunk. With 1024 a chunk holds
    // 1023 bytes, so 2500 bytes go out as 1023, 1023 and 454. The minimum of 1 keeps the loop
    // advancing.
    const size_t chunkSize = FMTUSize > 1 ? FMTUSize - 1u : 1u;
    for (size_t at = 0; at < AData.size(); at += chunkSize) {
        TByteArray data = {0x01};
        data.insert(data.end(), AData.begin() + at,
                    AData.begin() + std::min(AData.size(), at + chunkSize));
        // A pinpad that stays busy gets the chunk again, but not for ever.
        for (int attempt = 0;; ++attempt) {
            TByteArray reply;
            std::uint8_t st;
            if (!SendCommand(kDatecsCmdSocket, data, ReplyMs(), reply, st)) return false;
            if (st == 0x00) break;
            // ST 26h is the busy answer. After 50 pauses of 100 ms, about 5 seconds plus the reply
            // times, the next busy answer fails the call. Chunks sent earlier are not taken back,
            // so false can mean that part of the data went through.
            if (st == 0x26 && attempt < 50) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            SetLastError(fmt::format("SendSocketData: ST=${:02X}", st));
            return false;
        }
    }
    return true;
}

bool TDatecsPay::ConfirmSocketEvent(std::uint8_t AEventType, std::uint8_t AResult) {
    TByteArray reply;
    std::uint8_t st;
    return SendCommand(kDatecsCmdSocket, {0x02, AEventType, AResult}, ReplyMs(), reply, st) &&
           st == 0x00;
}

bool TDatecsPay::StartTransaction(std::uint8_t AType, const TByteArray& ATlv,
                                  const std::string& ALogLine) {
    {
        // The reset must come before the send. The result event arrives through the link's
        // callback and may come before SendCommand has returned; a later reset would wipe it out
        // and WaitResult would time out.
        std::lock_guard lock(FTransLock);
        FTransResult = TTransactionResult{};
        FTransSignalled = false;
    }
    Log(ALogLine);
    TByteArray data = {0x01, AType};
    data.insert(data.end(), ATlv.begin(), ATlv.end());
    TByteArray reply;
    std::uint8_t st;
    bool lost = false;
    if (!SendCommand(kDatecsCmd, data, ReplyMs(), reply, st, &lost)) {
        if (lost) {
            // The pinpad got the whole command and may be running it: only its
            // result event can say whether the card was charged, so the
            // transaction counts as started and its result is awaited. A
            // refusal here would let the till charge the card again.
            SetLastError("StartTransaction: raspuns pierdut - se asteapta rezultatul terminalului");
            Log(LastError());
            return true;
        }
        SetLastError(fmt::format("StartTransaction: SendCommand failed ST=${:02X}", st));
        return false;
    }
    // Both codes mean only that the transaction has started. Whether the card was charged is known
    // from the result event.
    if (st == 0x00 || st == 0xFF) return true;
    SetLastError(fmt::format("StartTransaction: ST=${:02X}", st));
    return false;
}

namespace {
// Amounts travel as 4-byte values: one that does not fit would be charged as
// a different amount, so it is refused instead.
bool AmountsFit(std::initializer_list<std::int64_t> AAmounts) {
    // 4294967295 is the highest amount that fits. One more would be cut to 0 by the 32-bit cast in
    // TlvAddInt, and -1 would go out as 4294967295.
    for (std::int64_t a : AAmounts)
        if (a < 0 || a > 0xFFFFFFFFLL) return false;
    return true;
}
}  // namespace

// The answer is the reverse of AmountsFit: true means stop. The caller then leaves before
// StartTransaction, so the stored result is still that of the previous transaction, and WaitResult
// is of use only after a start that returned true.
bool TDatecsPay::RefuseAmount(std::initializer_list<std::int64_t> AAmounts) {
    if (AmountsFit(AAmounts)) return false;
    SetLastError("Suma in afara domeniului acceptat de terminal");
    Log(LastError());
    return true;
}

bool TDatecsPay::Purchase(std::int64_t AAmountCents) {
    if (RefuseAmount({AAmountCents})) return false;
    TByteArray tlv;
    // 1050 (10.50 RON) goes out as the four bytes 00 00 04 1A.
    TlvAddInt(tlv, tagAmount, AAmountCents);
    return StartTransaction(dttPurchase, tlv,
                            fmt::format("PURCHASE: {} RON", LogAmount(AAmountCents)));
}

bool TDatecsPay::PurchaseWithTip(std::int64_t AAmountCents, std::int64_t ATipCents) {
    // Each part fits first, so their sum cannot overflow before it is checked.
    if (RefuseAmount({AAmountCents, ATipCents}) || RefuseAmount({AAmountCents + ATipCents}))
        return false;
    TByteArray tlv;
    // tagAmount carries the total with the tip included, and tagTip states the tip again: 1000
    // plus a tip of 150 is sent as 1150 and 150.
    TlvAddInt(tlv, tagAmount, AAmountCents + ATipCents);
    TlvAddInt(tlv, tagTip, ATipCents);
    return StartTransaction(
        dttPurchase, tlv,
        fmt::format("PURCHASE+TIP: {} + {} RON", LogAmount(AAmountCents), LogAmount(ATipCents)));
}

bool TDatecsPay::PurchaseWithCashback(std::int64_t AAmountCents, std::int64_t ACashbackCents) {
    if (RefuseAmount({AAmountCents, ACashbackCents})) return false;
    TByteArray tlv;
    // Unlike the tip, the cashback is not added to tagAmount: 5000 with 10000 cashback is sent as
    // 5000 and 10000. No sum is formed, so checking each part is enough.
    TlvAddInt(tlv, tagAmount, AAmountCents);
    TlvAddInt(tlv, tagCashback, ACashbackCents);
    return StartTransaction(dttPurchaseCashback, tlv,
                            fmt::format("PURCHASE+CASHBACK: {} + {} RON", LogAmount(AAmountCents),
                                        LogAmount(ACashbackCents)));
}

bool TDatecsPay::Authorization(std::int64_t AAmountCents) {
    if (RefuseAmount({AAmountCents})) return false;
    TByteArray tlv;
    TlvAddInt(tlv, tagAmount, AAmountCents);
    return StartTransaction(dttAuthorization, tlv,
                            fmt::format("AUTHORIZATION: {} RON", LogAmount(AAmountCents)));
}

namespace {
// Names an earlier transaction by amount, RRN and AuthID, for the commands that refer to one.
// Empty texts are still added, as tags with length 0.
TByteArray ReferenceTlv(std::int64_t AAmount, const std::string& ARRN, const std::string& AAuthID) {
    TByteArray tlv;
    TlvAddInt(tlv, tagAmount, AAmount);
    TlvAddText(tlv, tagRefRRN, ARRN);
    TlvAddText(tlv, tagRefAuthID, AAuthID);
    return tlv;
}
}  // namespace

bool TDatecsPay::PurchaseCode(std::int64_t AAmountCents, const std::string& ARRN,
                              const std::string& AAuthID) {
    if (RefuseAmount({AAmountCents})) return false;
    return StartTransaction(dttPurchaseCode, ReferenceTlv(AAmountCents, ARRN, AAuthID),
                            fmt::format("PURCHASE+CODE: {} RON RRN={} AuthID={}",
                                        LogAmount(AAmountCents), ARRN, AAuthID));
}

bool TDatecsPay::VoidPurchase(std::int64_t AAmountCents, const std::string& ARRN,
                              const std::string& AAuthID) {
    if (RefuseAmount({AAmountCents})) return false;
    return StartTransaction(dttVoidPurchase, ReferenceTlv(AAmountCents, ARRN, AAuthID),
                            fmt::format("VOID PURCHASE: {} RON RRN={} AuthID={}",
                                        LogAmount(AAmountCents), ARRN, AAuthID));
}

// Amount 0 and two empty references take the place of a named transaction. The fixed 0 needs no
// RefuseAmount.
bool TDatecsPay::VoidLastTransaction() {
    return StartTransaction(dttVoidPurchase, ReferenceTlv(0, "", ""), "VOID LAST TRANSACTION");
}

bool TDatecsPay::VoidAuthorization(std::int64_t AAmountCents, const std::string& ARRN,
                                   const std::string& AAuthID) {
    if (RefuseAmount({AAmountCents})) return false;
    return StartTransaction(
        dttVoidAuthorization, ReferenceTlv(AAmountCents, ARRN, AAuthID),
        fmt::format("VOID AUTH: {} RON RRN={} AuthID={}", LogAmount(AAmountCents), ARRN, AAuthID));
}

// EndOfDay, TestConnection and TMSUpdate send their type without any TLV. They too go through
// StartTransaction, so they replace the stored result and their outcome is awaited like that of a
// payment.
bool TDatecsPay::EndOfDay() {
    return StartTransaction(dttEndOfDay, {}, "END OF DAY");
}

bool TDatecsPay::TestConnection() {
    return StartTransaction(dttTestConnection, {}, "TEST CONNECTION");
}

bool TDatecsPay::TMSUpdate() {
    return StartTransaction(dttTMSUpdate, {}, "TMS UPDATE");
}

}  // namespace kv
