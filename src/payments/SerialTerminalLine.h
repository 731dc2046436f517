// The serial line under a terminal protocol's link: opening it with the
// adapter's parameters, whole writes, single-byte reads within a wait,
// emptying the receive queue, and the line's state as other threads see it.
//
// One thread does the I/O at a time; IsOpen(), Abort() and ClearAbort() may
// be called from any thread. A read or write that finds the line gone marks
// it (IsOpen() turns false and one log line says so); the owner closes it at
// its next Open() or Close().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "payments/AdapterBase.h"
#include "platform/SerialPort.h"

namespace kv {

class TSerialTerminalLine {
public:
    using TTextSink = std::function<void(const std::string&)>;

    // ALog takes log lines (the adapter puts its tag in front), ASetError
    // the failure texts.
    TSerialTerminalLine(TTextSink ALog, TTextSink ASetError);
    TSerialTerminalLine(const TSerialTerminalLine&) = delete;
    TSerialTerminalLine& operator=(const TSerialTerminalLine&) = delete;

    bool IsOpen() const { return FOpen.load(); }
    // The open port's descriptor (-1 when closed), for diagnostics and tests.
    int Descriptor() const { return FPort.Fd(); }
    // Drops whatever the terminal sent before: an answer to an exchange that
    // gave up must not pass for the next one's.
    void DropReceived();
    // Ends a read or write in progress at once, and every later one until ClearAbort().
    void Abort() { FPort.Abort(); }
    void ClearAbort() { FPort.ClearAbort(); }

protected:
    // Closes what is open, then opens with the parameters; false with the
    // adapter's failure text.
    bool OpenLine(const TComPortParams& AParams);
    void CloseLine(bool APurge);
    // The whole buffer in one write; true when every byte went.
    bool WriteAll(const std::vector<std::uint8_t>& AData);
    // One byte within AMs; false on time-out, abort or a line that is gone.
    bool ReadByte(std::int64_t AMs, std::uint8_t& AByte);
    // The line is gone.
    void Lost();

    TTextSink FLog;
    TTextSink FSetError;
    TSerialPort FPort;

private:
    std::atomic<bool> FOpen{false};
};

}  // namespace kv
