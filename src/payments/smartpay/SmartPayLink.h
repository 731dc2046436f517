// The serial line under the SmartPay ECR Link adapter: opening the port
// (115200 8N1, no flow control), single control bytes, single bytes and
// packet bodies within the protocol's waits, a reply packet read whole and
// acknowledged, emptying the line and a one-line description of the port's
// state for the log.
//
// Its special duty is a port that vanishes mid-transaction (a USB-serial
// adapter unplugged or re-enumerated while the card holder is at the
// terminal). A long wait (the wait for a terminal's reply) closes the dead
// port and keeps reopening it by name, without purging, so that the reply
// can still be heard; short waits (handshake and length bytes) fail at once.
// "Port gone" is a hang-up or one of EIO, ENXIO, ENODEV, ENOENT, EBADF.
//
// Not thread-safe: the adapter runs one exchange at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/SerialPort.h"

namespace kv {

class TSmartPayLink {
public:
    using TLogFn = std::function<void(const std::string&)>;
    using TGetErrorFn = std::function<std::string()>;
    using TSetErrorFn = std::function<void(const std::string&)>;

    TSmartPayLink(TLogFn ALog, TGetErrorFn AGetError, TSetErrorFn ASetError);

    void SetPortName(const std::string& AName) { FPortName = AName; }
    const std::string& PortName() const { return FPortName; }

    // Opens the port by name; with APurge both queues are emptied. Clears the
    // dead flag, the last logged error and the terminal-information flag.
    bool OpenPort(bool APurge, std::string& AErrorText);
    void ClosePort() { FPort.Close(false); }
    bool IsOpen() const { return FPort.IsOpen(); }

    std::string DescribePortState();
    static bool IsPortGoneError(int AErrno);

    bool WriteByte(std::uint8_t AValue);
    bool SendEot();
    // One write of the whole buffer; on failure AErrno says why (a hang-up
    // counts as EIO).
    bool WriteAll(const std::vector<std::uint8_t>& AData, int& AErrno);

    // One byte within ATimeoutMs (AValue 0 when none came). Long waits reopen
    // a vanished port.
    bool ReadByteWithRecovery(std::uint8_t& AValue, int ATimeoutMs);
    // Up to ACount bytes within ATimeoutMs; the number that came. Never
    // reopens.
    int ReadBody(std::vector<std::uint8_t>& ABuffer, int ACount, int ATimeoutMs);
    // Empties the line: purges what came in, then discards single bytes (each within
    // AByteTimeoutMs) until none comes, 4096 were thrown or 2000 ms passed.
    void DrainInput(int AByteTimeoutMs);

    // Per-command state, reset by the adapter at the start of every command.
    void ResetCommandState();
    bool PortDead() const { return FPortDead; }
    int PortReopens() const { return FPortReopens; }

    // A byte that arrived in place of the command's ACK is kept as the first
    // byte of the reply; DrainInput and ForgetFirstByte drop it.
    void KeepFirstByte(std::uint8_t AValue);
    void ForgetFirstByte() { FHasFirstByte = false; }

    // Each byte of a reply after its STX comes within this wait.
    static int ByteWaitMs();
    // One reply packet (STX, length, TLV body, ETX, CRC), the kept first byte
    // counting as its first; acknowledged (ACK) when whole and its CRC
    // matches, refused (NAK) when the ETX or CRC is wrong. AResp gets the
    // reply's lines only then; a wait that ran out sets no text when the port
    // died meanwhile.
    bool ReceivePacket(std::vector<std::string>& AResp, int ATimeoutMs);

    // True once per opening of the port, while it is open: the first
    // financial command reads the terminal's identity first.
    bool ClaimInfoTurn();

private:
    using TTick = std::chrono::steady_clock::time_point;
    bool ReopenPortDuringCommand();
    void ReportWaitProgress(std::int64_t AElapsedMs);
    void NoteReadError(int AErr, const std::string& ALead);
    std::int64_t SinceMs(TTick ATick) const;

    TLogFn FLog;
    TGetErrorFn FGetError;
    TSetErrorFn FSetError;
    TSerialPort FPort;
    std::string FPortName;
    int FPortLastErr = 0;
    bool FPortDead = false;
    int FPortReopens = 0;
    TTick FDiagTick{};
    bool FReopened = false;  // a reopen attempt was made (FReopenTick is set)
    TTick FReopenTick{};
    bool FHasFirstByte = false;
    std::uint8_t FFirstByte = 0;
    // Terminal information was read since the port was last opened.
    bool FInfoDoneThisSession = false;
};

}  // namespace kv
