#include "payments/datecs/DatecsPayLink.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "payments/AdapterBase.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

// Command exchanges running on this thread (any driver), so events queued
// meanwhile wait until the outermost one is over.
thread_local int tCommandDepth = 0;
// This thread is dispatching queued events; a nested attempt leaves the new
// ones to the running dispatch loop.
thread_local bool tDispatching = false;
// This thread is a link's event thread.
thread_local bool tOnEventThread = false;

// Replies nobody asked for never pile up without bound.
constexpr size_t kKeptReplies = 16;

bool IsEventCommand(std::uint8_t ACommand) {
    return ACommand == kDatecsEvent || ACommand == kDatecsSocketEvent;
}

}  // namespace

TDatecsPayLink::TDatecsPayLink(const std::string& APort, std::uint32_t ABaudRate, TLinkLog ALog,
                               TEventSink AOnEvent)
    : FPortName(APort),
      FBaudRate(ABaudRate),
      FLog(std::move(ALog)),
      FOnEvent(std::move(AOnEvent)) {}

TDatecsPayLink::~TDatecsPayLink() {
    Disconnect();
}

std::string TDatecsPayLink::LastError() const {
    std::lock_guard lock(FErrorLock);
    return FLastError;
}

void TDatecsPayLink::SetLastError(const std::string& AText) {
    std::lock_guard lock(FErrorLock);
    FLastError = AText;
    FErrorStamp = DatecsNextErrorStamp();
}

std::uint64_t TDatecsPayLink::LastErrorStamp() const {
    std::lock_guard lock(FErrorLock);
    return FErrorStamp;
}

std::uint64_t DatecsNextErrorStamp() {
    static std::atomic<std::uint64_t> clock{0};
    return ++clock;
}

bool TDatecsPayLink::OpenPort() {
    if (FConnected.load()) return false;
    Disconnect();  // leftovers of a line that broke
    TSerialSettings s;
    s.BaudRate = FBaudRate;
    s.Framing = TSerialFraming::F8N1;
    s.Dtr = false;
    s.Rts = false;
    s.Timeouts = {50, 2, 2000, 0, 2000};
    s.IgnoreRefusedSettings = true;
    s.PurgeOnOpen = true;
    if (!FPort.Open(FPortName, s)) {
        SetLastError(FPort.ErrorText());
        return false;
    }
    {
        std::lock_guard lock(FReplyLock);
        FPending.clear();
        FPartialSince.reset();
        FReplies.clear();
        FReaderDone = false;
    }
    {
        std::lock_guard lock(FEventLock);
        FEvents.clear();
        FStopEvents = false;
    }
    FConnected = true;
    FReaderThread = std::thread([this] { ReaderLoop(); });
    FEventThread = std::thread([this] { EventLoop(); });
    return true;
}

void TDatecsPayLink::StopThreads() {
    {
        std::lock_guard lock(FEventLock);
        FStopEvents = true;
    }
    FEventCv.notify_all();
    FPort.Abort();  // the read in progress ends now, not at its turn's end
}

void TDatecsPayLink::Disconnect() {
    if (FReaderThread.joinable() || FEventThread.joinable()) {
        StopThreads();
        // A handler on one of the link's threads cannot join its own thread;
        // the owner's next Disconnect (at the latest the destructor) does.
        const auto self = std::this_thread::get_id();
        if (FReaderThread.get_id() == self || FEventThread.get_id() == self) return;
        if (FReaderThread.joinable()) FReaderThread.join();
        if (FEventThread.joinable()) FEventThread.join();
        FPort.ClearAbort();
    }
    if (FPort.IsOpen()) FPort.Close(true);
    FConnected = false;
}

void TDatecsPayLink::LinkBroken(const TIoResult& AResult) {
    if (FConnected.exchange(false)) {
        SetLastError(fmt::format("Legatura seriala cu pinpad-ul pierduta ({}, cod {})",
                                 IoStatusName(AResult.Status), AResult.Errno));
        FLog(LastError());
    }
}

// --- the reader ------------------------------------------------------------

void TDatecsPayLink::ReaderLoop() {
    // First-byte mode: a turn returns as soon as anything arrives, or after
    // the turn's length with nothing (a partial frame's stall is then seen).
    const TSerialTimeouts turn{TSerialTimeouts::kMax, TSerialTimeouts::kMax,
                               static_cast<std::uint32_t>(TimeoutMs("datecs.reader.turn", 200)), 0,
                               0};
    std::uint8_t buffer[4096];
    for (;;) {
        const TIoResult r = FPort.Read(buffer, sizeof buffer, turn);
        {
            std::lock_guard lock(FReplyLock);
            if (r.Count > 0) {
                FPending.insert(FPending.end(), buffer, buffer + r.Count);
                FPartialSince = Clock::now();
            }
        }
        TakeFrames();
        if (r.Broken()) {
            LinkBroken(r);
            break;
        }
        if (r.Status == TIoStatus::Aborted || FPort.AbortRaised()) break;
    }
    {
        std::lock_guard lock(FReplyLock);
        FReaderDone = true;
    }
    FReplyCv.notify_all();
}

void TDatecsPayLink::TakeFrames() {
    // A frame that stops coming is dropped after this long without a byte,
    // and the hunt for the next start marker goes on after its first byte.
    const auto stall = std::chrono::milliseconds(TimeoutMs("datecs.event.frame", 5000));
    bool replied = false;
    bool evented = false;
    {
        std::lock_guard lock(FReplyLock);
        for (;;) {
            const auto stx = std::find(FPending.begin(), FPending.end(), kDatecsStx);
            if (stx != FPending.begin()) {
                FJunkSeen = true;
                FPending.erase(FPending.begin(), stx);
            }
            if (FPending.empty()) {
                FPartialSince.reset();
                break;
            }
            const size_t n = FPending.size() >= 5 ? (FPending[3] << 8) | FPending[4] : 0;
            if (FPending.size() < 5 || FPending.size() < 5 + n + 1) {
                if (FPartialSince && Clock::now() - *FPartialSince > stall) {
                    FPending.erase(FPending.begin());
                    FPartialSince = Clock::now();
                    continue;
                }
                break;
            }
            const std::uint8_t command = FPending[1];
            const auto data = FPending.begin() + 5;
            if (IsEventCommand(command)) {
                // The checksum of an event is not checked; an event without
                // data has nothing to say.
                // It is queued before any reply that came after it becomes
                // visible, so the exchange that takes that reply finds it.
                if (n > 0) {
                    std::lock_guard events(FEventLock);
                    FEvents.push_back({command, TByteArray(data, data + n)});
                    evented = true;
                }
            } else {
                TReplyFrame reply;
                reply.Status = FPending[2];
                reply.Data.assign(data, data + n);
                const std::uint8_t recv = FPending[5 + n];
                const std::uint8_t calc = DatecsXor(FPending.data(), 5 + n);
                if (calc != recv)
                    reply.Error =
                        fmt::format("CSUM invalid (calc=${:02X} recv=${:02X})", calc, recv);
                if (FReplies.size() >= kKeptReplies) FReplies.pop_front();
                FReplies.push_back(std::move(reply));
                replied = true;
            }
            FPending.erase(FPending.begin(),
                           FPending.begin() + static_cast<std::ptrdiff_t>(5 + n + 1));
            FPartialSince = Clock::now();
        }
    }
    if (replied) FReplyCv.notify_all();
    if (evented) FEventCv.notify_all();
}

// --- exchanges -------------------------------------------------------------

bool TDatecsPayLink::WriteAndAwaitReply(const TByteArray& AFrame, int AWaitMs,
                                        const TWaitTexts& ATexts, TReplyFrame& AReply,
                                        bool& AWritten) {
    AWritten = false;
    {
        // Replies that came before the request answer nothing; so does the
        // start of a reply that never finished. An event on its way stays.
        std::lock_guard lock(FReplyLock);
        FReplies.clear();
        FJunkSeen = false;
        if (!FPending.empty() && (FPending.size() < 2 || !IsEventCommand(FPending[1])))
            FPending.clear();
    }
    FPort.Purge(false, true);
    const TIoResult w = FPort.Write(AFrame);
    if (!w.Ok() || w.Count != AFrame.size()) {
        SetLastError("Eroare scriere port");
        if (w.Broken()) LinkBroken(w);
        return false;
    }
    AWritten = true;

    std::unique_lock lock(FReplyLock);
    FReplyCv.wait_for(lock, std::chrono::milliseconds(std::max(AWaitMs, 0)),
                      [this] { return !FReplies.empty() || FReaderDone; });
    if (!FReplies.empty()) {
        AReply = std::move(FReplies.front());
        FReplies.pop_front();
        if (AReply.Error.empty()) return true;
        lock.unlock();
        SetLastError(AReply.Error);
        return false;
    }
    // No reply: say how far it had come.
    const char* text = ATexts.Nothing;
    if (!FPending.empty() && !IsEventCommand(FPending.size() >= 2 ? FPending[1] : 0)) {
        const size_t n = FPending.size() >= 5 ? (FPending[3] << 8) | FPending[4] : 0;
        text = FPending.size() < 5                ? ATexts.Header
               : n > 0 && FPending.size() < 5 + n ? ATexts.Data
                                                  : ATexts.Checksum;
    } else if (FJunkSeen) {
        text = ATexts.Junk;
    }
    const bool lost = FReaderDone && !FConnected.load();
    lock.unlock();
    // A line that broke has said so already.
    if (!lost) SetLastError(text);
    return false;
}

bool TDatecsPayLink::Exchange(const std::function<bool()>& AWork) {
    struct TDepth {
        TDatecsPayLink& Link;
        explicit TDepth(TDatecsPayLink& ALink) : Link(ALink) {
            ++tCommandDepth;
            std::lock_guard lock(Link.FEventLock);
            ++Link.FExchanges;
        }
        ~TDepth() {
            --tCommandDepth;
            // Events met during the exchange go to their handlers now, on
            // this thread, outside the command lock (a handler may send
            // commands), so they keep their order and reach the handlers
            // before this call returns.
            if (tCommandDepth == 0) Link.DispatchQueuedEvents();
            {
                std::lock_guard lock(Link.FEventLock);
                --Link.FExchanges;
            }
            Link.FEventCv.notify_all();
        }
    } depth(*this);
    std::lock_guard command(FCommandLock);
    return AWork();
}

bool TDatecsPayLink::SendCommand(std::uint8_t ACommand, const TByteArray& AData, int ATimeoutMs,
                                 TByteArray& AReply, std::uint8_t& AStatus, bool* AReplyLost) {
    static constexpr TWaitTexts kTexts{"Timeout citire header raspuns",
                                       "Timeout citire header raspuns",
                                       "Timeout citire date raspuns", "Timeout citire CSUM",
                                       "Raspuns invalid: nu gasesc marker start ($3E)"};
    AStatus = 0xFF;
    AReply.clear();
    if (AReplyLost) *AReplyLost = false;
    bool lost = false;
    const TByteArray frame = DatecsBuildFrame(ACommand, AData);
    FLog(fmt::format("TX ({} bytes): {}", frame.size(), HexLowerSpaced(frame)));

    const bool ok = Exchange([&] {
        TReplyFrame reply;
        bool written = false;
        if (!WriteAndAwaitReply(frame, ATimeoutMs, kTexts, reply, written)) {
            lost = written;
            return false;
        }
        FLog(fmt::format("RX ({} bytes payload): {}  [ST=${:02x}]", reply.Data.size(),
                         HexLowerSpaced(reply.Data), reply.Status));
        AStatus = reply.Status;
        AReply = std::move(reply.Data);
        return true;
    });
    if (!ok && lost && AReplyLost) *AReplyLost = true;
    return ok;
}

bool TDatecsPayLink::ReportRequest(const TByteArray& AData, TByteArray& AReply,
                                   std::uint8_t& AStatus) {
    static constexpr TWaitTexts kTexts{"Timeout citire date raspuns", "Timeout citire header",
                                       "Timeout citire date raspuns", "Timeout citire date raspuns",
                                       "Nu gasesc $3E in raspuns"};
    const TByteArray frame = DatecsBuildFrame(kDatecsCmd, AData);
    TReplyFrame reply;
    bool written = false;
    const bool ok =
        WriteAndAwaitReply(frame, TimeoutMs("datecs.report.reply", 30000), kTexts, reply, written);
    if (written) FLog(fmt::format("TX: {} bytes, CMD=${:02X}", frame.size(), kDatecsCmd));
    if (!ok) return false;
    FLog(fmt::format("RX: ST=${:02X} DataLen={}", reply.Status, reply.Data.size()));
    AReply = std::move(reply.Data);
    AStatus = reply.Status;
    return true;
}

// --- events ----------------------------------------------------------------

void TDatecsPayLink::EventLoop() {
    tOnEventThread = true;
    std::unique_lock lock(FEventLock);
    for (;;) {
        // Events met by a running exchange are dispatched by it.
        FEventCv.wait(lock,
                      [this] { return FStopEvents || (!FEvents.empty() && FExchanges == 0); });
        if (FStopEvents) return;
        lock.unlock();
        DispatchQueuedEvents();
        lock.lock();
    }
}

void TDatecsPayLink::DispatchQueuedEvents() {
    if (tDispatching) return;  // the dispatch loop further up this thread takes them
    // Off an exchange, only while none runs: what one meets is its own to
    // dispatch once it is over.
    const bool fromExchange = !tOnEventThread;
    for (;;) {
        std::unique_lock dispatch(FDispatchLock, std::try_to_lock);
        if (!dispatch.owns_lock()) return;  // another thread is dispatching and re-checks after
        tDispatching = true;
        for (;;) {
            TEventFrame frame;
            {
                std::lock_guard lock(FEventLock);
                if (FEvents.empty() || (!fromExchange && FExchanges > 0)) break;
                frame = std::move(FEvents.front());
                FEvents.pop_front();
            }
            FOnEvent(frame);
        }
        tDispatching = false;
        dispatch.unlock();
        std::lock_guard lock(FEventLock);
        if (FEvents.empty() || (!fromExchange && FExchanges > 0)) return;
    }
}

}  // namespace kv
