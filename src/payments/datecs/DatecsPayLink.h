// Datecs card pinpads: the serial line. It sends a command frame and waits
// for its reply; the meaning of commands and events is the driver's
// (TDatecsPay).
//
// Threads: one reader thread owns the port's input from connect to
// disconnect. It cuts what arrives into frames and hands each one on: a reply
// to the exchange that waits for it (through a queue), an event (a frame the
// pinpad sends on its own) to the event queue. No other thread reads the
// port, so a frame is never split between two readers, however the threads
// are scheduled. Commands are written by the thread that runs the exchange,
// one exchange at a time.
//
// Events reach their handlers in arrival order, never inside an exchange: an
// event that turns up while an exchange waits for its reply is dispatched on
// that exchange's thread once it is over (before the call returns), any other
// on the event thread. A handler may send commands itself: the reader reads
// their replies meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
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
    // the pinpad sends on its own. Both may run on the link's threads, so the
    // driver calls Disconnect() in its own destructor: the threads are gone
    // before the driver's members are. They are hooks, not virtual functions,
    // as a thread may still call them while the driver's destructor starts.
    TDatecsPayLink(const std::string& APort, std::uint32_t ABaudRate, TLinkLog ALog,
                   TEventSink AOnEvent);
    ~TDatecsPayLink();

    // Opens the port and starts the reader and event threads. False when
    // already connected or the port does not open (the last error then says
    // why).
    bool OpenPort();
    void SetLastError(const std::string& AText);

    // Runs AWork as one exchange, under the command lock. The events met
    // meanwhile reach their handlers once the exchange is over, on this
    // thread. Returns what AWork returns.
    bool Exchange(const std::function<bool()>& AWork);
    // Inside an exchange: sends a report request and waits for its reply,
    // which may be long and come in pieces. True with the reply's data and
    // status when a valid frame came; false with the last error set.
    bool ReportRequest(const TByteArray& AData, TByteArray& AReply, std::uint8_t& AStatus);

private:
    // A reply frame as the reader took it off the line.
    struct TReplyFrame {
        std::uint8_t Status = 0xFF;
        TByteArray Data;
        std::string Error;  // set when the frame failed its checksum
    };
    // Texts of a reply wait that ran out, by how far the reply had come.
    struct TWaitTexts {
        const char* Nothing;
        const char* Header;
        const char* Data;
        const char* Checksum;
        const char* Junk;  // only bytes that were no frame came
    };

    void ReaderLoop();
    void EventLoop();
    void StopThreads();
    // Cuts the frames out of what the reader holds; called by the reader.
    void TakeFrames();
    void LinkBroken(const TIoResult& AResult);

    // Writes AFrame (the reply queue emptied first) and waits up to AWaitMs
    // for the reply. False with the last error set when no valid reply came;
    // AWritten tells whether the frame went out whole.
    bool WriteAndAwaitReply(const TByteArray& AFrame, int AWaitMs, const TWaitTexts& ATexts,
                            TReplyFrame& AReply, bool& AWritten);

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

    // What the reader has read and not yet cut into frames, and the replies
    // it cut, oldest first; guarded by FReplyLock.
    std::mutex FReplyLock;
    std::condition_variable FReplyCv;
    TByteArray FPending;
    std::optional<std::chrono::steady_clock::time_point> FPartialSince;
    bool FJunkSeen = false;  // bytes before any frame since the last request
    std::deque<TReplyFrame> FReplies;
    bool FReaderDone = false;  // the reader stopped: no reply will come
    std::thread FReaderThread;

    // Events waiting for their dispatch, in arrival order, and how many
    // exchanges are running (they dispatch what they met themselves). Taken
    // inside FReplyLock, never the other way round.
    std::mutex FEventLock;
    std::condition_variable FEventCv;
    std::deque<TEventFrame> FEvents;
    int FExchanges = 0;
    bool FStopEvents = false;
    std::thread FEventThread;
    std::mutex FDispatchLock;
};

}  // namespace kv
