// One byte link over a serial port or a TCP connection, for the device
// drivers that speak the same protocol over either: the driver says what to
// open (TByteLinkParams) and then reads and writes bytes without caring
// which it is.
//
// Reads: Read(buffer, size, timeoutMs) waits up to timeoutMs for the first
// byte and returns as soon as any came, with what is there (up to `size`);
// 0 takes only what already came. With kOwnTimeout the link's own read
// time-outs apply instead: a serial port's time-out model (TSerialTimeouts),
// a TCP connection's receive time-out (0: none).
// Writes: everything within the link's write time-out; Ok only when every
// byte went.
//
// Threads: one thread does the I/O; Abort() and ClearAbort() may come from
// any other, and Abort() ends a blocked open, read or write at once (status
// Aborted) until ClearAbort() or the next Open().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"
#include "platform/SerialPort.h"
#include "platform/TcpLink.h"

namespace kv {

enum class TByteLinkKind { Serial, Tcp };

struct TByteLinkParams {
    TByteLinkKind Kind = TByteLinkKind::Serial;
    // Serial: the port (named as SerialPort.h says) and its line settings.
    std::string PortName;
    TSerialSettings Serial;
    // TCP: where to, and the link's own times in ms.
    std::string Host;
    std::uint16_t Port = 0;
    int ConnectTimeoutMs = 0;  // <= 0: the "tcp.connect" time-out
    int ReadTimeoutMs = 0;     // reads with kOwnTimeout; 0: no limit
    int WriteTimeoutMs = 0;    // 0: no limit
};

// Why the last Open failed.
enum class TByteLinkFailure {
    None,
    PortOpen,        // the serial port could not be opened (missing, busy, no rights)
    PortSettings,    // the port refused the line settings
    Resolve,         // the host is no address and no name that resolves
    Socket,          // no socket could be made
    Connect,         // the connect failed (refused, unreachable)
    ConnectTimeout,  // nothing answered the connect in time
    Aborted,         // Abort() ended the connect
};

class IByteLink {
public:
    static constexpr int kOwnTimeout = -1;

    virtual ~IByteLink() = default;
    virtual TByteLinkKind Kind() const = 0;

    // Opens what `params` names (the fields of this link's kind), closing
    // what was open and clearing the abort signal first.
    virtual bool Open(const TByteLinkParams& params) = 0;
    // With `purge`, a serial port's queues are discarded first.
    virtual void Close(bool purge = false) = 0;
    virtual bool IsOpen() const = 0;

    // After a failed Open: what failed, the system's error number, and for a
    // serial port its usual wording ("Nu pot deschide portul ...").
    virtual TByteLinkFailure Failure() const = 0;
    virtual int ErrorCode() const = 0;
    virtual std::string ErrorText() const = 0;
    // TCP: the dotted address used by the last Open; serial: the port name.
    virtual std::string Address() const = 0;

    virtual TIoResult Read(void* buffer, size_t size, int timeoutMs) = 0;
    virtual TIoResult Write(const void* data, size_t size) = 0;
    TIoResult Write(const std::vector<uint8_t>& data) { return Write(data.data(), data.size()); }
    // Discards received bytes not yet read and (serial) bytes not yet sent.
    virtual void Purge(bool input, bool output) = 0;
    // The wait of reads with kOwnTimeout: TCP its receive time-out, serial
    // the total a read may take.
    virtual void SetReadTimeout(int ms) = 0;

    virtual void Abort() = 0;
    virtual void ClearAbort() = 0;
};

// A link of the given kind, not yet open.
std::unique_ptr<IByteLink> MakeByteLink(TByteLinkKind kind);
// Opens `params` on `link`, which is made anew (the old one closed) when it
// is missing or of the other kind.
bool OpenByteLink(std::unique_ptr<IByteLink>& link, const TByteLinkParams& params);

class TSerialByteLink : public IByteLink {
public:
    TByteLinkKind Kind() const override { return TByteLinkKind::Serial; }
    bool Open(const TByteLinkParams& params) override;
    void Close(bool purge = false) override { FPort.Close(purge); }
    bool IsOpen() const override { return FPort.IsOpen(); }
    TByteLinkFailure Failure() const override { return FFailure; }
    int ErrorCode() const override { return FPort.ErrorCode(); }
    std::string ErrorText() const override { return FPort.ErrorText(); }
    std::string Address() const override { return FPort.PortName(); }
    TIoResult Read(void* buffer, size_t size, int timeoutMs) override;
    using IByteLink::Write;
    TIoResult Write(const void* data, size_t size) override { return FPort.Write(data, size); }
    void Purge(bool input, bool output) override { FPort.Purge(input, output); }
    void SetReadTimeout(int ms) override;
    void Abort() override { FPort.Abort(); }
    void ClearAbort() override { FPort.ClearAbort(); }

    TSerialPort& Port() { return FPort; }

private:
    TSerialPort FPort;
    TByteLinkFailure FFailure = TByteLinkFailure::None;
};

class TTcpByteLink : public IByteLink {
public:
    TByteLinkKind Kind() const override { return TByteLinkKind::Tcp; }
    bool Open(const TByteLinkParams& params) override;
    void Close(bool = false) override { FTcp.Close(); }
    bool IsOpen() const override { return FTcp.IsOpen(); }
    TByteLinkFailure Failure() const override { return FFailure; }
    int ErrorCode() const override { return FTcp.ErrorCode(); }
    std::string ErrorText() const override { return ""; }
    std::string Address() const override { return FTcp.Address(); }
    TIoResult Read(void* buffer, size_t size, int timeoutMs) override;
    using IByteLink::Write;
    TIoResult Write(const void* data, size_t size) override { return FTcp.SendAll(data, size); }
    void Purge(bool input, bool) override;
    void SetReadTimeout(int ms) override { FTcp.SetReceiveTimeout(ms); }
    void Abort() override { FTcp.Abort(); }
    void ClearAbort() override { FTcp.ClearAbort(); }

    TTcpLink& Connection() { return FTcp; }

private:
    TTcpLink FTcp;
    TByteLinkFailure FFailure = TByteLinkFailure::None;
};

}  // namespace kv
