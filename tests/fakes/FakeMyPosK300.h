// A myPOS K300 terminal in IPP played on a pseudo-terminal: the code under
// test opens Port(). Every request is checked (its length field against its
// body, the order of the five opening lines) and recorded; the answers are
// scripted per method, with defaults: PING and GET_STATUS answer STATUS 0
// (GET_STATUS with the terminal's identity), PURCHASE and REFUND a STAGE 1
// progress packet then an approval, and the end-of-day names STATUS 0.
// Faults on demand: silence, any STATUS, a reply without APPROVAL, a cut
// body, a bad length field, raw bytes.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/FakeDevice.h"
#include "support/LateSender.h"

namespace kvtest {

struct TK300Request {
    std::string Method;
    std::vector<std::string> Lines;  // the body's lines without CR LF
    std::string Field(const std::string& AKey) const;
};

// What the fake sends after a request: the packets in order, then Raw.
struct TK300Answer {
    std::vector<std::vector<std::string>> Packets;
    TBytes Raw;
    // The answer comes this long after the request (from a thread of the
    // fake's own), as a terminal does while the cardholder types the PIN.
    int DelayMs = 0;

    static TK300Answer Silence() { return {}; }
    // One final packet: STAGE=5 and the lines.
    static TK300Answer Final(std::vector<std::string> ALines);
};

class TFakeMyPosK300 {
public:
    TFakeMyPosK300();
    ~TFakeMyPosK300();

    const std::string& Port() const { return FDevice.SlavePath(); }
    TFakeSerialDevice& Device() { return FDevice; }

    // The answer to the next request of the method (queued in order).
    void Queue(const std::string& AMethod, TK300Answer AAnswer);
    std::vector<TK300Request> Requests() const;
    std::vector<std::string> Methods() const;
    // Requests whose length or opening lines were wrong (not answered).
    int BadRequests() const;
    bool WaitRequests(size_t ACount, int ATimeoutMs = -1);

    static TBytes Packet(const std::vector<std::string>& ALines);
    // The approval the fake gives by default for an amount text.
    static TK300Answer Approval(const std::string& AAmount);

private:
    size_t Parse(const TBytes& APending);
    void Answer(const TK300Request& ARequest);

    TFakeSerialDevice FDevice;
    mutable std::mutex FMutex;
    std::map<std::string, std::deque<TK300Answer>> FQueued;
    std::vector<TK300Request> FRequests;
    int FBad = 0;
    // Sends a late answer; stopped and joined before the device stops.
    TLateSender FLater;
};

}  // namespace kvtest
