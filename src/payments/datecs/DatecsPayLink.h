// Datecs card pinpads: the serial line. It sends a command frame and reads
// its reply, and a reader thread receives the frames the pinpad sends on its
// own; the meaning of commands and events is the driver's (TDatecsPay).
//
// Threads: the caller's thread sends commands; the reader thread receives
// the frames the pinpad sends on its own. They share the port through a pause
// handshake: an exchange asks the reader to pause (pauses are counted, so two
// overlapping exchanges cannot unpause each other) and waits briefly for it
// to step aside. An event frame that turns up while an exchange waits for its
// reply is queued and dispatched on that thread once the exchange is over, so
// an event handler that sends commands itself never runs inside another
// command's exchange.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "payments/datecs/DatecsPayFrames.h"
#include "platform/SerialPort.h"

namespace kv {

// The next stamp of the shared error clock (see TDatecsPayLink::LastErrorStamp).
std::uint64_t DatecsNextErrorStamp();

class TDatecsPayLink {
public:
    TDatecsPayLink(const TDatecsPayLink&) = delete;
    TDatecsPayLink& operator=(const TDatecsPayLink&) = delete;

    void Disconnect();
    bool Connected() const { return FConnected.load(); }
    std::string LastError() const;
    // When LastError() was last set, on a clock that every driver and its
    // adapter share (0: never), so an adapter can tell whose failure is newer.
    std::uint64_t LastErrorStamp() const;

    // One command exchange: true when a valid reply frame came (whatever its
    // status); AStatus is FF when none did. AReplyLost (when given) tells a
    // command that went out whole but got no valid reply: the pinpad may have
    // run it.
    bool SendCommand(std::uint8_t ACommand, const TByteArray& AData, int ATimeoutMs,
                     TByteArray& AReply, std::uint8_t& AStatus, bool* AReplyLost = nullptr);

protected:
    struct TEventFrame {
        std::uint8_t Command = 0;
        TByteArray Data;  // event code first
    };
    using TLinkLog = std::function<void(const std::string& AText)>;
    using TEventSink = std::function<void(const TEventFrame& AFrame)>;

    // The driver's side: ALog takes the link's log lines, AOnEvent each frame
    // the pinpad sends on its own. Both may run on the reader thread, so the
    // driver calls Disconnect() in its own destructor: the reader is gone
    // before the driver's members are. They are hooks, not virtual functions,
    // as the reader may still call them while the driver's destructor starts.
    TDatecsPayLink(const std::string& APort, std::uint32_t ABaudRate, TLinkLog ALog,
                   TEventSink AOnEvent);
    ~TDatecsPayLink();

    // Opens the port and starts the reader. False when already connected or
    // the port does not open (the last error then says why).
    bool OpenPort();
    void SetLastError(const std::string& AText);

    // Runs AWork as one exchange: under the command lock, with the reader
    // paused (waiting up to APauseMs for it to step aside). The events met
    // meanwhile reach their handlers once the exchange is over. Returns what
    // AWork returns.
    bool Exchange(int APauseMs, const std::function<bool()>& AWork);
    // Inside an exchange: sends a report request and reads its reply, which
    // may be long and come in pieces. True with the reply's data and status
    // when a valid frame came; false with the last error set.
    bool ReportRequest(const TByteArray& AData, TByteArray& AReply, std::uint8_t& AStatus);

private:
    // Reader handshake.
    void PauseReader(int AWaitMs);
    void ResumeReader();
    void ReaderLoop();
    bool OnReaderThread() const;

    // Reads exactly ASize bytes before the deadline (false on time-out, abort
    // or a broken line; a broken line also ends the connection).
    bool ReadExact(std::uint8_t* ABuffer, size_t ASize, std::int64_t ADeadlineMs);
    void LinkBroken(const TIoResult& AResult);

    // Events.
    void QueueEvent(TEventFrame AFrame);
    void DispatchQueuedEvents();

    TSerialPort FPort;
    std::string FPortName;
    std::uint32_t FBaudRate;
    const TLinkLog FLog;
    const TEventSink FOnEvent;
    std::atomic<bool> FConnected{false};

    mutable std::mutex FErrorLock;
    std::string FLastError;
    std::uint64_t FErrorStamp = 0;

    // Recursive only as a guard: exchanges never nest on one thread, since
    // events are dispatched after the exchange that met them.
    std::recursive_mutex FCommandLock;

    // Reader handshake state.
    std::mutex FReaderLock;
    std::condition_variable FReaderCv;
    int FReaderPauseCount = 0;
    bool FReaderPaused = false;
    bool FStopReader = false;
    std::thread FReaderThread;
    std::thread::id FReaderId;

    // Events waiting for their dispatch, in arrival order.
    std::mutex FEventLock;
    std::deque<TEventFrame> FEvents;
    std::mutex FDispatchLock;
};

}  // namespace kv
