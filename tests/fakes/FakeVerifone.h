// A Verifone ECR terminal played on a pseudo-terminal: the code under test
// opens Port(). It cuts the host's frames (STX, a two-byte length of command
// and data, the bytes it counts, one more byte) and answers each command:
// the status request "4" with status 0, a payment, void or settlement with
// the next script (default: approved with the amount asked). A script may
// stay silent, answer late, or send any bytes instead (a damaged reply).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/FakeDevice.h"
#include "support/LateSender.h"

namespace kvtest {

struct TFakeVerifoneScript {
    bool Silent = false;
    int DelayMs = 0;          // the reply comes this long after the request
    std::uint8_t Status = 0;  // 0 approved, 1 declined
    std::string Data;         // empty: "RRN1|AUTH1|<amount>|4111****1111|VISA"
    TBytes Raw;               // when set, sent instead of a reply frame
};

class TFakeVerifone {
public:
    TFakeVerifone();
    ~TFakeVerifone();

    const std::string& Port() const { return FDevice.SlavePath(); }
    TFakeSerialDevice& Device() { return FDevice; }

    void QueueScript(const TFakeVerifoneScript& AScript);
    // The command bytes received, in order.
    std::vector<std::uint8_t> Commands() const;
    bool WaitCommands(size_t ACount, int ATimeoutMs = -1);

    // A reply frame: STX, the length of command, status and data, them, an LRC.
    static TBytes Reply(std::uint8_t ACommand, std::uint8_t AStatus, const std::string& AData);

private:
    size_t Parse(const TBytes& APending);
    void Answer(std::uint8_t ACommand, const std::string& AData);

    TFakeSerialDevice FDevice;
    mutable std::mutex FMutex;
    std::deque<TFakeVerifoneScript> FScripts;
    std::vector<std::uint8_t> FCommands;
    // Sends a late reply; stopped and joined before the device stops.
    TLateSender FLater;
};

}  // namespace kvtest
