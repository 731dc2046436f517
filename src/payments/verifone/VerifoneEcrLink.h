// The serial line to a Verifone terminal that speaks the ECR protocol:
// opening the port (8N1, RTS on), one request and its reply.
//
// Threads: one reader thread owns the port's input from Open to Close. It
// gathers what arrives into frames; every frame it completes is the reply to
// whatever request waits. No other thread reads the port. A request is
// written by the thread that runs the exchange; the adapter lets one
// exchange run at a time, so one reply is never taken by two waiters.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "payments/verifone/VerifoneEcrFrames.h"
#include "platform/SerialPort.h"

namespace kv {

class TVerifoneEcrLink {
public:
    using TTextSink = std::function<void(const std::string&)>;

    // ASetError takes the failure texts, AOnLost the reason when the reader
    // finds the line gone. Both may run on the reader thread, so the owner
    // calls Close() in its own destructor.
    TVerifoneEcrLink(TTextSink ASetError, TTextSink AOnLost);
    ~TVerifoneEcrLink();
    TVerifoneEcrLink(const TVerifoneEcrLink&) = delete;
    TVerifoneEcrLink& operator=(const TVerifoneEcrLink&) = delete;

    // A payment, void or settlement waits this long for its reply.
    static int LongReplyWaitMs();

    // Closes what is open, opens APortName and starts the reader; false with
    // AError when the port does not open.
    bool Open(const std::string& APortName, std::uint32_t ABaud, std::string& AError);
    // Stops the reader; a request still waiting for its reply gives up at once.
    void StopReader();
    // Stops the reader and closes the port (its queues purged first with APurge).
    void Close(bool APurge);
    bool IsOpen() const { return FPort.IsOpen(); }

    // One request and its reply on the calling thread; the reply's Valid is
    // false with the last error set when none came. AWritten (when given) is
    // set once the request went out.
    TVerifoneReply Exchange(std::uint8_t ACmd, const std::string& AData, bool* AWritten = nullptr);

private:
    void ReaderLoop();

    TTextSink FSetError;
    TTextSink FOnLost;
    TSerialPort FPort;
    std::thread FReaderThread;
    std::atomic<bool> FStopReader{false};

    // The frames received since the last request, oldest first: two frames
    // in one read both stay, and the first after a request is its reply.
    std::mutex FLock;
    std::condition_variable FRespCv;
    std::deque<TVerifoneBytes> FResponses;
};

}  // namespace kv
