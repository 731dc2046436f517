// A network receipt printer speaking ESC/POS on a raw TCP port of 127.0.0.1,
// for the kitchen tickets and the label and bill-note printers.
//
// It keeps the bytes of every connection apart (Connections()), answers the
// real-time status query DLE EOT n (10 04 n) with the byte set for n (none
// set: no answer), and injects the faults of a real printer on demand:
//   SetRefusing(true)       nothing listens: connects are refused
//   SetSilent(true)         accepts and reads, answers nothing
//   SetCloseAfter(n)        drops each new connection (reset) after n bytes
// A printer that does not even accept is tests/support TStuckListener.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

class TFakeEscPosPrinter {
public:
    TFakeEscPosPrinter();
    ~TFakeEscPosPrinter();
    TFakeEscPosPrinter(const TFakeEscPosPrinter&) = delete;
    TFakeEscPosPrinter& operator=(const TFakeEscPosPrinter&) = delete;

    uint16_t Port() const { return FPort; }

    // The reply to DLE EOT n (n = 1..4); std::nullopt: no reply.
    void SetStatus(int n, std::optional<uint8_t> reply);
    void SetRefusing(bool refusing);
    void SetSilent(bool silent);
    // 0: never.
    void SetCloseAfter(size_t bytes);

    // The bytes received on each connection, in order of accept.
    std::vector<std::string> Connections() const;
    // Waits until `count` connections have been accepted and closed by the
    // peer (or dropped by the fake).
    bool WaitClosedConnections(size_t count, int timeoutMs = 5000) const;

private:
    struct TConn {
        int Fd = -1;
        size_t Index = 0;
        size_t CloseAfter = 0;
        std::string Pending;  // bytes not yet looked at for DLE EOT
    };
    void Run();
    void Listen();
    void CloseListener();

    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::map<int, std::optional<uint8_t>> FStatus;
    bool FSilent = false;
    size_t FCloseAfter = 0;
    bool FRefusing = false;
    std::vector<std::string> FReceived;
    size_t FClosed = 0;
    bool FStop = false;

    int FListen = -1;
    uint16_t FPort = 0;
    int FWake = -1;
    std::vector<TConn> FConns;  // I/O thread only
    std::thread FThread;
};

}  // namespace kvtest
