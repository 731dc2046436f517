// A two-row customer display on a pseudo-terminal: it answers nothing (the
// displays never do) and records every byte the code under test writes.
// Vanish() hangs up the line, as a display unplugged from its port: the
// master side closes and later writes on the port fail.
#pragma once

#include <string>

#include "support/FakeDevice.h"

namespace kvtest {

class TFakeCustomerDisplay {
public:
    TFakeCustomerDisplay() = default;

    // The port name the code under test opens.
    const std::string& PortName() const { return FLine.SlavePath(); }
    // Every byte received so far, in order.
    TBytes Received() const { return FLine.Received(); }
    void ClearReceived() { FLine.ClearReceived(); }
    bool WaitReceived(size_t count, int timeoutMs = 5000) {
        return FLine.WaitReceived(count, timeoutMs);
    }
    // Returns once the line is down.
    bool Vanish() {
        FLine.Disconnect();
        return FLine.WaitHungUp();
    }

private:
    TFakeSerialDevice FLine;
};

}  // namespace kvtest
