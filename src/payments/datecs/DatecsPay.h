// Driver of a Datecs card pinpad on a serial line.
//
// Wire format (both directions, numbers big-endian):
//   3E, command, status, length (2 bytes), data, checksum
// where the checksum is the XOR of every byte before it. Requests use command
// 3D (40 for the socket tunnel); replies carry the status in byte 2; frames
// the pinpad sends on its own have command 0E (status displays, transaction
// results) or 0F (socket tunnel) and the event code as first data byte.
// Transaction data travel as BER-TLV with one-byte lengths.
//
// Threads: the caller's thread sends commands; a reader thread receives the
// frames the pinpad sends on its own. They share the port through a pause
// handshake: a command asks the reader to pause (pauses are counted, so two
// overlapping exchanges cannot unpause each other) and waits briefly for it
// to step aside. An event frame that turns up while a command waits for its
// reply is queued and dispatched on that thread once the command is over, so
// an event handler that sends commands itself never runs inside another
// command's exchange.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SerialPort.h"

namespace kv {

using TByteArray = std::vector<std::uint8_t>;

// --- frames ----------------------------------------------------------------

inline constexpr std::uint8_t kDatecsStx = 0x3E;
inline constexpr std::uint8_t kDatecsCmd = 0x3D;
inline constexpr std::uint8_t kDatecsCmdSocket = 0x40;
inline constexpr std::uint8_t kDatecsEvent = 0x0E;
inline constexpr std::uint8_t kDatecsSocketEvent = 0x0F;

std::uint8_t DatecsXor(const std::uint8_t* AData, size_t ASize);
// 3E, command, 00, length, data, checksum.
TByteArray DatecsBuildFrame(std::uint8_t ACommand, const TByteArray& AData);
// Any frame (reply or event) with the given byte 1 and byte 2.
TByteArray DatecsBuildReply(std::uint8_t ACommand, std::uint8_t AStatus, const TByteArray& AData);

// --- TLV -------------------------------------------------------------------

// A tag below 100h is one byte, up to DFFFh two, from E000h three.
TByteArray TlvTagBytes(std::uint32_t ATag);
// Tag, one length byte, value: numbers as 4 bytes (the low 32 bits),
// texts as their bytes (at most 255).
void TlvAddInt(TByteArray& AOut, std::uint32_t ATag, std::int64_t AValue);
void TlvAddText(TByteArray& AOut, std::uint32_t ATag, const std::string& AText);
void TlvAddBytes(TByteArray& AOut, std::uint32_t ATag, const TByteArray& AValue);
// Looks for the tag among the elements of AData; each element is skipped by
// its own tag size (two bytes when the low five bits of its first byte are
// all ones, else one).
bool FindTLVBytes(const TByteArray& AData, std::uint32_t ATag, TByteArray& AValue);
// Big-endian value of any length; 0 when the tag is missing.
bool ParseTLVInt(const TByteArray& AData, std::uint32_t ATag, std::int64_t& AValue);
// The value's bytes as text (the pinpad's code page turned into UTF-8).
bool ParseTLVStr(const TByteArray& AData, std::uint32_t ATag, std::string& AValue);

// The pinpad's single-byte code page to UTF-8 and back (ASCII unchanged).
std::string DatecsAnsiToUtf8(const TByteArray& ABytes);
TByteArray DatecsUtf8ToAnsi(const std::string& AText);

// --- records ---------------------------------------------------------------

using TDatecsStatusMsg = std::uint8_t;

struct TTransactionResult {
    std::int32_t ErrorCode = -3;  // -3: no result yet; -6: declined
    std::uint8_t DeviceStatus = 0;
    std::int32_t Result = 0;  // 0 approved, 1 declined, others as the pinpad sends them
    std::string RRN;
    std::string AuthID;
    std::int64_t Amount = 0;
    std::int64_t STAN = 0;
    std::int32_t HostCode = 0;
    std::string MaskedPAN;
    std::string CardScheme;
    std::string Cardholder;
    std::string MerchantID;
    std::int64_t BatchNum = 0;
    std::int32_t Interface_ = 0;
    TByteArray RawTLV;
};

struct TPinpadInfo {
    std::string ModelName;
    std::string SerialNumber;
    std::string FirmwareVer;
    std::string TerminalID;
    std::uint8_t MenuType = 0;
};

struct TDatecsMenuInfo {
    std::string SerialNumber;
    std::string TerminalID;
    std::string MerchantID;
    std::string SoftVer;
    std::string CompDate;
    std::string CompTime;
    std::string AuthIP;
    std::uint16_t AuthPort = 0;
    std::string KeyLoadIP;
    std::uint16_t KeyLoadPort = 0;
    std::string TmsIP;
    std::uint16_t TmsPort = 0;
    std::string AuthNII;
    std::string KmcNII;
    std::uint8_t KeysState = 0;
    std::string KeysStateText;
};

struct TSocketEvent {
    std::uint8_t EventType = 0;
    std::uint8_t SocketID = 0;
    std::uint8_t SocketType = 0;
    std::uint8_t Address[4] = {0, 0, 0, 0};
    std::uint16_t Port = 0;
    std::uint16_t Timeout = 0;
};

// The next stamp of the shared error clock (see TDatecsPay::LastErrorStamp).
std::uint64_t DatecsNextErrorStamp();

// Text of a pinpad status code (status display events).
std::string DatecsStatusText(std::uint8_t ACode);
// Keys state of the menu information.
std::string DatecsKeysStateText(std::uint8_t AState);
// A transaction result event's data (after the event code).
TTransactionResult DatecsParseTransactionResult(const TByteArray& AEventData);
bool DatecsParsePinpadInfo(const TByteArray& AData, TPinpadInfo& AInfo);
bool DatecsParseMenuInfo(const TByteArray& AData, TDatecsMenuInfo& AInfo);

// Transaction types of the start-transaction command.
enum TDatecsTransType : std::uint8_t {
    dttPurchase = 1,
    dttPurchaseCashback = 2,
    dttAuthorization = 5,
    dttPurchaseCode = 6,
    dttVoidPurchase = 7,
    dttVoidAuthorization = 9,
    dttEndOfDay = 10,
    dttTestConnection = 14,
    dttTMSUpdate = 15,
};

// TLV tags of the protocol.
enum : std::uint32_t {
    tagAmount = 0x81,
    tagCashback = 0x9F04,
    tagTip = 0xDF63,
    tagRefRRN = 0xDF01,
    tagRefAuthID = 0xDF02,
    tagResult = 0xDF05,
    tagErrorCode = 0xDF06,
    tagHostRRN = 0xDF07,
    tagHostAuthID = 0xDF08,
    tagHostCode = 0xDF09,
    tagMaskedPAN = 0xDF0A,
    tagCardScheme = 0xDF00,
    tagInterface = 0xDF25,
    tagSTAN = 0x9F41,
};

// --- the driver ------------------------------------------------------------

class TDatecsPay {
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
    TDatecsPay(const TDatecsPay&) = delete;
    TDatecsPay& operator=(const TDatecsPay&) = delete;

    bool Connect();
    void Disconnect();
    bool Connected() const { return FConnected.load(); }
    std::string LastError() const;
    // When LastError() was last set, on a clock that every driver and its
    // adapter share (0: never), so an adapter can tell whose failure is newer.
    std::uint64_t LastErrorStamp() const;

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

    // One command exchange: true when a valid reply frame came (whatever its
    // status); AStatus is FF when none did.
    bool SendCommand(std::uint8_t ACommand, const TByteArray& AData, int ATimeoutMs,
                     TByteArray& AReply, std::uint8_t& AStatus);

    // Handlers are set before Connect and not changed while connected.
    TOnStatusMessage OnStatusMessage;
    TOnTransComplete OnTransComplete;
    TOnSocketOpen OnSocketOpen;
    TOnSocketClose OnSocketClose;
    TOnSocketSend OnSocketSend;
    TOnLog OnLog;

    std::uint16_t MTUSize() const { return FMTUSize; }

private:
    struct TEventFrame {
        std::uint8_t Command = 0;
        TByteArray Data;  // event code first
    };

    void Log(const std::string& AText);
    void SetLastError(const std::string& AText);
    bool StartTransaction(std::uint8_t AType, const TByteArray& ATlv, const std::string& ALogLine);
    // True (with the last error set) when an amount does not fit the wire.
    bool RefuseAmount(std::initializer_list<std::int64_t> AAmounts);

    // Reader handshake.
    void PauseReader(int AWaitMs);
    void ResumeReader();
    void ReaderLoop();
    bool OnReaderThread() const;

    // Reads exactly ASize bytes before the deadline (false on time-out, abort
    // or a broken line; a broken line also ends the connection).
    bool ReadExact(std::uint8_t* ABuffer, size_t ASize, std::int64_t ADeadlineMs);
    void LinkBroken(const TIoResult& AResult);

    // Events.
    void QueueEvent(TEventFrame AFrame);
    void DispatchQueuedEvents();
    void DispatchEvent(const TEventFrame& AFrame);
    void HandleTransactionResult(const TByteArray& AData);
    void HandleStatusEvent(const TByteArray& AData);
    void HandleSocketEvent(const TByteArray& AData);

    TSerialPort FPort;
    std::string FPortName;
    std::uint32_t FBaudRate;
    std::atomic<bool> FConnected{false};

    mutable std::mutex FErrorLock;
    std::string FLastError;
    std::uint64_t FErrorStamp = 0;

    std::mutex FTransLock;
    std::condition_variable FTransCv;
    bool FTransSignalled = false;
    TTransactionResult FTransResult;

    // Recursive only as a guard: exchanges never nest on one thread, since
    // events are dispatched after the exchange that met them.
    std::recursive_mutex FCommandLock;

    // Reader handshake state.
    std::mutex FReaderLock;
    std::condition_variable FReaderCv;
    int FReaderPauseCount = 0;
    bool FReaderPaused = false;
    bool FStopReader = false;
    std::thread FReaderThread;
    std::thread::id FReaderId;

    // Events waiting for their dispatch, in arrival order.
    std::mutex FEventLock;
    std::deque<TEventFrame> FEvents;
    std::mutex FDispatchLock;

    std::uint16_t FMTUSize = 1024;
};

}  // namespace kv
