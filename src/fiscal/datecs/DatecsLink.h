// Datecs fiscal printers: the transport (serial port or TCP socket) and the
// exchange of one command: frame, resend after NAK or a bad reply, busy wait
// while the device sends SYN, and a total deadline per command.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "fiscal/datecs/DatecsFrames.h"
#include "platform/ByteLink.h"

namespace kv {

class TDatecsLink {
public:
    TDatecsLink();
    virtual ~TDatecsLink();
    TDatecsLink(const TDatecsLink&) = delete;
    TDatecsLink& operator=(const TDatecsLink&) = delete;

    // Settings, read by the next Connect.
    TDatecsConnType ConnType() const { return FConnType; }
    void SetConnType(TDatecsConnType v) { FConnType = v; }
    const std::string& CommPort() const { return FCommPort; }
    void SetCommPort(const std::string& v) { FCommPort = v; }
    int BaudRate() const { return FBaudRate; }
    void SetBaudRate(int v);  // throws std::invalid_argument when negative
    const std::string& IPAddress() const { return FIPAddress; }
    void SetIPAddress(const std::string& v) { FIPAddress = v; }
    int TcpPort() const { return FTcpPort; }
    void SetTcpPort(int v);  // throws std::invalid_argument outside 0..65535
    int TimeoutMs() const { return FTimeoutMs; }
    void SetTimeoutMs(int v) { FTimeoutMs = v > 0 ? v : 1; }
    // Bound of the TCP connect; the system's own is about two minutes.
    int ConnectTimeoutMs() const { return FConnectTimeoutMs; }
    void SetConnectTimeoutMs(int v) { FConnectTimeoutMs = v > 0 ? v : 1; }
    void SetOnLog(TDatecsLogEvent v) { FOnLog = std::move(v); }

    const TDatecsStatus& LastStatus() const { return FLastStatus; }

    bool IsConnected() const;
    void Disconnect();

    // One complete exchange. True when a valid reply to this very command came;
    // Reply is then its data and ErrorCode its first field (-1 when none or
    // not a number). False after a failed write, three tries without a valid
    // reply, or the total deadline (20 x TimeoutMs).
    bool SendCommand(int cmd, const std::string& data, std::string& reply, int& errorCode);

    std::uint8_t LastSeq() const { return FSeq; }

protected:
    void Log(const std::string& line) const;
    // Logs the connect line, opens the transport named by ConnType and restarts
    // the sequence; the caller asks IsConnected.
    void OpenTransport();

private:
    enum class TTryEnd { Valid, Retry, Deadline };

    TByteLinkKind LinkKind() const;
    TByteLinkParams LinkParams() const;
    bool OpenLink();
    bool WriteRaw(const std::string& bytes, int& osError);
    // Waits up to timeoutMs for bytes and returns as soon as any arrive: the
    // count, 0 on time-out, -1 when the line is gone (peer closed, unplugged).
    int ReadRaw(char* buffer, std::size_t size, int timeoutMs);
    void DrainInput();
    TTryEnd ReadMatchingReply(std::uint8_t seq, int cmd,
                              std::chrono::steady_clock::time_point deadline,
                              datecs::TDatecsFrame& frame);

    TDatecsConnType FConnType = TDatecsConnType::dctSerial;
    std::string FCommPort = "COM1";
    int FBaudRate = 115200;
    std::string FIPAddress;
    int FTcpPort = 3999;
    int FTimeoutMs;
    int FConnectTimeoutMs;
    std::unique_ptr<IByteLink> FLink;  // the transport of the last connect
    std::uint8_t FSeq = datecs::kFirstSeq;
    TDatecsStatus FLastStatus;
    TDatecsLogEvent FOnLog;
};

}  // namespace kv
