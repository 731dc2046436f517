// A client TCP connection to a device on the shop's network (card terminals,
// fiscal printers, kitchen printers).
//
// Every wait is bounded and abortable: the connect has its own time limit
// (a plain blocking connect can hang for minutes), receives and sends follow
// the link's receive and send time-outs, SIGPIPE is never raised, and Abort()
// from another thread ends any wait at once (status Aborted) until
// ClearAbort() or the next Connect().
//
// Not thread-safe apart from Abort()/ClearAbort(): one thread does the I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"
#include "platform/UniqueFd.h"

namespace kv {

enum class TTcpConnectError {
    None,
    Resolve,  // host is neither a dotted IPv4 address nor a name that resolves to one
    Socket,   // no socket could be created
    Refused,  // the connect failed (refused, unreachable, ...)
    Timeout,  // nothing answered within the connect time limit
    Aborted,  // Abort() was called while connecting
};

class TTcpLink {
public:
    TTcpLink();
    ~TTcpLink();
    TTcpLink(const TTcpLink&) = delete;
    TTcpLink& operator=(const TTcpLink&) = delete;

    // Connects to host:port (IPv4). The host is used as a dotted address when
    // it is one, else resolved by name and its first IPv4 address taken.
    // connectTimeoutMs <= 0 takes the "tcp.connect" time-out (10000 ms).
    // Closes any previous connection and clears the abort signal first.
    bool Connect(const std::string& host, uint16_t port, int connectTimeoutMs);
    void Close();
    bool IsOpen() const { return FFd.Valid(); }

    TTcpConnectError ConnectError() const { return FConnectError; }
    int ErrorCode() const { return FErrorCode; }  // errno of the failed step
    // Dotted IPv4 address actually used by the last Connect (for log lines).
    const std::string& Address() const { return FAddress; }

    // 0 (the default) means no limit, as with a socket that has none.
    void SetReceiveTimeout(int ms) { FReceiveTimeoutMs = ms; }
    void SetSendTimeout(int ms) { FSendTimeoutMs = ms; }
    int ReceiveTimeout() const { return FReceiveTimeoutMs; }
    int SendTimeout() const { return FSendTimeoutMs; }

    // Like one recv: waits up to the receive time-out (or timeoutMs when >= 0)
    // for at least one byte and returns what is there, up to `size`.
    // Ok with Count > 0; Timeout with Count 0; Closed when the peer closed.
    TIoResult Receive(void* buffer, size_t size, int timeoutMs = -1);
    // Reads exactly `size` bytes within timeoutMs in total (< 0: the receive
    // time-out, 0 of which is no limit). Count holds what came.
    TIoResult ReceiveExact(void* buffer, size_t size, int timeoutMs = -1);
    // Sends everything within the send time-out; Ok only when every byte went.
    TIoResult SendAll(const void* data, size_t size);
    TIoResult SendAll(const std::vector<uint8_t>& data) {
        return SendAll(data.data(), data.size());
    }

    // Throws away whatever was received and not yet read.
    void DiscardInput();

    void Abort() { FAbort.Raise(); }
    void ClearAbort() { FAbort.Clear(); }

    int Fd() const { return FFd.Get(); }

private:
    bool Fail(TTcpConnectError error, int code);

    TUniqueFd FFd;
    int FReceiveTimeoutMs = 0;
    int FSendTimeoutMs = 0;
    TTcpConnectError FConnectError = TTcpConnectError::None;
    int FErrorCode = 0;
    std::string FAddress;
    TAbortSignal FAbort;
};

}  // namespace kv
