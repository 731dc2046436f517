// Fake devices for tests: the code under test talks to them exactly as to the
// real thing, over a pseudo-terminal (TFakeSerialDevice: the code opens
// SlavePath(), the fake plays the device on the master side) or over a TCP
// socket on 127.0.0.1 (TFakeTcpDevice: the code connects to Port()).
//
// Scripting, byte-exact:
//   Expect(request, reply)  the next bytes received must be `request`; the
//                           fake answers `reply` (or runs a responder).
//                           Expectations are met in the order given.
//   On(request, reply)      a standing rule: whenever `request` arrives (when no
//                           ordered expectation matches), answer `reply`.
//   SetParser(fn)           takes over completely: fn sees every byte not yet
//                           consumed and returns how many it consumed (0: wait
//                           for more). Protocol fakes build on this.
// Bytes no expectation or rule accounts for are kept in Unmatched(); a test
// that expects a quiet exchange checks it is empty.
// Send() pushes bytes to the code under test at any moment from any thread.
//
// All I/O runs on one thread per fake; responders and parsers run on it (they
// may call Send). Everything else is thread-safe. Stop() (also the
// destructor) ends the thread and joins it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kvtest {

using TBytes = std::vector<uint8_t>;

TBytes Bytes(std::initializer_list<int> values);
TBytes BytesOf(std::string_view text);
// "3e 3d 00" form (lower case, one blank between bytes).
std::string HexOf(const TBytes& bytes);
TBytes operator+(TBytes a, const TBytes& b);

class TFakeDevice {
public:
    using TResponder = std::function<void(const TBytes& request, TFakeDevice& device)>;
    using TParser = std::function<size_t(const TBytes& pending, TFakeDevice& device)>;

    virtual ~TFakeDevice();
    TFakeDevice(const TFakeDevice&) = delete;
    TFakeDevice& operator=(const TFakeDevice&) = delete;

    void Expect(TBytes request, TBytes reply);
    void Expect(TBytes request, TResponder responder);
    void On(TBytes request, TBytes reply);
    void On(TBytes request, TResponder responder);
    void SetParser(TParser parser);

    // Sends to the code under test (dropped when nobody is connected).
    void Send(const TBytes& bytes);

    // Every byte received so far, in order.
    TBytes Received() const;
    void ClearReceived();
    TBytes Unmatched() const;
    size_t PendingExpectations() const;

    // The waits below give up after timeoutMs; a negative time (the default)
    // waits as long as it takes, the test program's own time-out being the
    // backstop.
    // Waits until at least `count` bytes were received in all.
    bool WaitReceived(size_t count, int timeoutMs = -1);
    // Waits until every ordered expectation has been met.
    bool WaitExpectationsMet(int timeoutMs = -1);
    // Waits until pred() holds; pred runs under the fake's lock and is
    // re-checked whenever bytes arrive or Notify() is called.
    bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = -1);
    void Notify();

    // Serial: hangs up the line for good (the code under test sees the port
    // fail). TCP: drops the current connection (new ones are still accepted).
    void Disconnect();

    void Stop();

protected:
    TFakeDevice();
    // Transports: start the I/O thread once the descriptors exist.
    void StartThread();
    // The I/O loop of the transport; call HandleIncoming for each chunk and
    // return when StopRequested().
    virtual void RunIo() = 0;
    void HandleIncoming(const uint8_t* data, size_t size);
    void ResetPending();
    bool StopRequested() const;
    bool TakeDisconnectRequest();
    int WakeFd() const { return FWakeFd; }
    // The descriptor Send() writes to (-1: nobody connected).
    void SetPeerFd(int fd);
    // Bytes Send() wrote to a socket peer that the peer's side has not yet
    // taken in (0 when nobody is connected).
    size_t UnsentToPeer();

private:
    struct TRule {
        TBytes Request;
        TResponder Responder;
    };
    TResponder ReplyWith(TBytes reply);
    void WriteToPeer(const TBytes& bytes);

    mutable std::mutex FMutex;
    std::condition_variable FCond;
    std::deque<TRule> FExpected;
    std::vector<TRule> FStanding;
    TParser FParser;
    TBytes FPending;
    TBytes FReceived;
    TBytes FUnmatched;
    bool FStop = false;
    bool FDisconnect = false;

    std::mutex FWriteMutex;
    int FPeerFd = -1;
    int FWakeFd = -1;
    std::thread FThread;
};

class TFakeSerialDevice : public TFakeDevice {
public:
    TFakeSerialDevice();
    ~TFakeSerialDevice() override;
    // The path the code under test opens as its serial port.
    const std::string& SlavePath() const { return FSlavePath; }
    // Waits until a Disconnect() has hung up the line (the I/O thread closes
    // the master side), so a test's next write on the port is sure to fail.
    bool WaitHungUp(int timeoutMs = -1);
    // Waits, as long as it takes, until the port side of the line holds at
    // least `count` unread bytes: what Send() pushed while the code under
    // test reads nothing has crossed the line. Not after Disconnect().
    void WaitUnread(size_t count);

private:
    void RunIo() override;
    int FMaster = -1;
    int FSlaveKeep = -1;  // keeps the line up while the code under test reopens
    std::atomic<bool> FHungUp{false};
    std::string FSlavePath;
};

// A socket listening on 127.0.0.1 on a free port (its number in `port`);
// throws when that fails.
int ListenOnLoopback(int backlog, uint16_t& port);

// A listener on 127.0.0.1 whose accept queue is already full, so a further
// connect gets no answer at all (the kernel drops its SYN): for connect
// time-outs.
class TStuckListener {
public:
    TStuckListener();
    ~TStuckListener();
    TStuckListener(const TStuckListener&) = delete;
    TStuckListener& operator=(const TStuckListener&) = delete;
    uint16_t Port() const { return FPort; }

private:
    int FListen = -1;
    int FFiller = -1;
    uint16_t FPort = 0;
};

class TFakeTcpDevice : public TFakeDevice {
public:
    // ASingleClient: while a client is connected, further connects wait in
    // the listener's queue (taken once the first one closes) instead of
    // replacing it, as a device that serves one connection at a time.
    explicit TFakeTcpDevice(bool ASingleClient = false);
    ~TFakeTcpDevice() override;
    uint16_t Port() const { return FPort; }
    // Connections accepted so far.
    int Accepted() const;
    // True while a client is connected.
    bool Connected() const;
    // Waits, as long as it takes, until every byte Send() pushed on the
    // current connection lies in the client's socket, so its next read finds
    // it there.
    void WaitDelivered();

private:
    void RunIo() override;
    int FListen = -1;
    uint16_t FPort = 0;
    bool FSingleClient = false;
    mutable std::mutex FStateMutex;
    int FAccepted = 0;
    bool FConnected = false;
};

}  // namespace kvtest
