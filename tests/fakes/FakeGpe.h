// A GPE terminal on a pseudo-terminal (serial) or a 127.0.0.1 listener (TCP,
// one connection per exchange, counted). It parses each message's header and
// checks its CRC, confirms every request with an "A5A5" header, then sends
// keep-alives ("0000") and the reply as scripted, or stays silent; a repeat
// request (type 17) is answered as scripted (by default "busy", R 108).
// Confirmations of the host are counted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeDevice.h"

namespace kvtest {

struct TFakeGpeReply {
    bool Confirm = true;       // confirm the request first
    int KeepAlives = 0;        // keep-alives before the reply
    int KeepAliveEveryMs = 0;  // spacing of the keep-alives
    int DelayMs = 0;           // before the reply (after the keep-alives)
    bool Silent = false;       // no reply after the confirmation
    std::vector<std::string> Fields = {"R000"};
    bool BadCrc = false;
};

struct TFakeGpeRequest {
    std::string Header;
    std::string Data;
    std::string Type;  // the T field
    std::vector<std::string> Fields;
    bool CrcOk = false;
    bool LengthOk = false;
};

class TFakeGpe {
public:
    explicit TFakeGpe(bool ATcp);
    ~TFakeGpe();

    std::string SerialPort() const;
    std::uint16_t TcpPort() const;
    // Serial: waits until the port side holds `ACount` unread bytes.
    void WaitUnread(size_t ACount);
    int Connections() const;
    // The waits: a negative time waits as long as it takes (the test
    // program's own time-out is the backstop).
    bool WaitForConnections(int ACount, int ATimeoutMs = -1) const;

    // Scripts for requests of any type but 17, in order; default: confirmed
    // and approved with R000.
    void QueueReply(const TFakeGpeReply& AReply);
    // How type 17 is answered: the reply's fields ({"R108"} by default).
    void SetRepeatReply(const TFakeGpeReply& AReply);

    // Bytes to the host now, outside any exchange.
    void SendRaw(const std::string& ABytes);
    // Drops the connection (TCP) or hangs up the line for good (serial).
    void Hangup();

    std::vector<TFakeGpeRequest> Requests() const;
    int Confirmations() const;  // "A5A5" headers from the host
    bool WaitForRequests(size_t ACount, int ATimeoutMs = -1) const;
    bool WaitForConfirmations(int ACount, int ATimeoutMs = -1) const;

    static std::string Message(const std::string& AData, bool ABadCrc = false,
                               const std::string& ATid = "TERM0001");
    static std::string EmptyMessage(const std::string& ACrcField,
                                    const std::string& ATid = "TERM0001");
    static std::uint16_t Crc(const std::string& AData);

private:
    bool WaitUntil(const std::function<bool()>& APred, int ATimeoutMs) const;
    size_t Parse(const TBytes& APending);
    void Schedule(int AAfterMs, const std::string& ABytes);
    void Play(const TFakeGpeReply& AReply);
    void RunSender();

    std::unique_ptr<TFakeDevice> FDevice;
    bool FTcp;

    mutable std::mutex FLock;
    mutable std::condition_variable FCond;
    std::deque<TFakeGpeReply> FReplies;
    TFakeGpeReply FRepeat;
    std::vector<TFakeGpeRequest> FRequests;
    int FConfirmations = 0;

    struct TDue {
        std::chrono::steady_clock::time_point At;
        std::string Bytes;
    };
    std::vector<TDue> FDue;
    bool FStop = false;
    std::thread FSender;
};

}  // namespace kvtest
