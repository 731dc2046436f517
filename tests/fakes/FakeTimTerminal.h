// A card terminal speaking JSON messages over a WebSocket on a 127.0.0.1
// listener, written by hand so every byte is checked: it parses the upgrade
// request (request line, a 24-character key, protocol "timapi", no
// User-Agent) and answers 101 with the accept key, or 403 when told to refuse
// or when the request is faulty. Client frames are unmasked and their headers
// checked (masked, final, text or control); faults are kept in Problems().
// The terminal's own frames are unmasked; tests send them whole, split over
// segments, several in one segment, pings or a close.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/FakeDevice.h"

namespace kvtest {

class TFakeTimTerminal {
public:
    // Called on the fake's I/O thread for each text message of the client.
    using TResponder = std::function<void(const std::string& message, TFakeTimTerminal& t)>;

    TFakeTimTerminal();
    ~TFakeTimTerminal();
    TFakeTimTerminal(const TFakeTimTerminal&) = delete;
    TFakeTimTerminal& operator=(const TFakeTimTerminal&) = delete;

    std::uint16_t Port() const { return FDevice.Port(); }
    void RefuseUpgrade(bool ARefuse);
    void OnMessage(TResponder AResponder);

    // One unmasked frame of the terminal.
    static TBytes TextFrame(const std::string& AText);
    static TBytes PingFrame(const std::string& APayload);
    static TBytes CloseFrame();
    void SendText(const std::string& AText) { FDevice.Send(TextFrame(AText)); }
    void SendRaw(const TBytes& ABytes) { FDevice.Send(ABytes); }
    // Drops the connection without a close frame.
    void Drop() { FDevice.Disconnect(); }
    // Sends a close frame and drops the connection once the client's close
    // comes back, so the client has read the close before the socket goes.
    void CloseThenDrop();
    // Returns once what was sent so far lies in the client's socket.
    void WaitDelivered() { FDevice.WaitDelivered(); }

    std::vector<std::string> Messages() const;
    std::vector<std::string> Problems() const;
    std::vector<std::string> UpgradeRequests() const;
    int Pongs() const;
    // Waits until `ACount` messages came; a negative time waits as long as
    // it takes.
    bool WaitMessages(std::size_t ACount, int ATimeoutMs = -1);
    int Accepted() const { return FDevice.Accepted(); }
    // True while a client is connected.
    bool Connected() const { return FDevice.Connected(); }

private:
    std::size_t Parse(const TBytes& APending);
    std::size_t ParseUpgrade(const std::string& AText);
    std::size_t ParseFrame(const TBytes& APending);
    void Problem(const std::string& AText);

    TFakeTcpDevice FDevice;
    mutable std::mutex FLock;
    bool FRefuse = false;
    TResponder FResponder;
    std::vector<std::string> FMessages;
    std::vector<std::string> FProblems;
    std::vector<std::string> FUpgrades;
    int FPongs = 0;
    bool FDropOnClose = false;
};

}  // namespace kvtest
