// A Mellon terminal on a 127.0.0.1 listener (TCP: two length bytes, then the
// text) or a pseudo-terminal (serial: the start symbol "RCE", the length,
// the text ending in CR LF). It answers the echo, then each transaction
// request with a first reply and a result reply as scripted (in order;
// default: "A" then approved with full details), or stays silent.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/FakeDevice.h"

namespace kvtest {

struct TFakeMellonScript {
    // Payloads after "POS0101"; empty: nothing is sent at that step.
    std::string First = "A/OK";
    std::string Result =
        "R/S000000/C00/DVISA:411111******1111:x:x:x:x:x:512345678901:000042:"
        "A1B2C3:x";
    bool DropAfterFirst = false;  // the connection dropped after the first reply
};

struct TFakeMellonRequest {
    std::string Text;     // as received, CR LF included on a serial line
    bool Framed = false;  // start symbol (serial) and length agreed with the text
};

class TFakeMellon {
public:
    explicit TFakeMellon(bool ATcp);
    ~TFakeMellon();

    std::string SerialPort() const;
    std::uint16_t TcpPort() const;
    int Connections() const;

    void QueueScript(const TFakeMellonScript& AScript);
    // Echo requests go unanswered while set.
    void SetEchoSilent(bool ASilent);
    // Bytes to the host now.
    void SendRaw(const std::string& ABytes);
    // A reply frame as this fake sends it (start symbol "LEM" on serial).
    std::string Frame(const std::string& APayload) const;

    std::vector<TFakeMellonRequest> Requests() const;
    bool WaitForRequests(size_t ACount, int ATimeoutMs = -1) const;
    void Hangup();

private:
    size_t Parse(const TBytes& APending);
    void Answer(const std::string& AText);

    std::unique_ptr<TFakeDevice> FDevice;
    bool FTcp;
    mutable std::mutex FLock;
    std::deque<TFakeMellonScript> FScripts;
    bool FEchoSilent = false;
    std::vector<TFakeMellonRequest> FRequests;
};

}  // namespace kvtest
