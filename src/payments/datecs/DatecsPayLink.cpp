#include "payments/datecs/DatecsPayLink.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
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
        std::lock_guard lock(FReaderLock);
        FStopReader = false;
        FReaderPauseCount = 0;
        FReaderPaused = false;
    }
    FReaderThread = std::thread([this] { ReaderLoop(); });
    FConnected = true;
    return true;
}

void TDatecsPayLink::Disconnect() {
    if (FReaderThread.joinable()) {
        {
            std::lock_guard lock(FReaderLock);
            FStopReader = true;
        }
        FReaderCv.notify_all();
        FPort.Abort();  // a read in progress ends now, not at its time-out
        // A handler on the reader thread cannot join its own thread; the
        // owner's next Disconnect (at the latest the destructor) does.
        if (FReaderThread.get_id() == std::this_thread::get_id()) return;
        FReaderThread.join();
        FPort.ClearAbort();
    }
    if (FPort.IsOpen()) FPort.Close(true);
    FConnected = false;
}

bool TDatecsPayLink::OnReaderThread() const {
    return std::this_thread::get_id() == FReaderId;
}

void TDatecsPayLink::PauseReader(int AWaitMs) {
    std::unique_lock lock(FReaderLock);
    ++FReaderPauseCount;
    FReaderCv.notify_all();
    if (!FReaderThread.joinable() || OnReaderThread()) return;
    FReaderCv.wait_for(lock, std::chrono::milliseconds(AWaitMs),
                       [this] { return FReaderPaused || FStopReader; });
}

void TDatecsPayLink::ResumeReader() {
    {
        std::lock_guard lock(FReaderLock);
        if (FReaderPauseCount > 0) --FReaderPauseCount;
    }
    FReaderCv.notify_all();
}

void TDatecsPayLink::LinkBroken(const TIoResult& AResult) {
    if (FConnected.exchange(false)) {
        SetLastError(fmt::format("Legatura seriala cu pinpad-ul pierduta ({}, cod {})",
                                 IoStatusName(AResult.Status), AResult.Errno));
        FLog(LastError());
    }
}

bool TDatecsPayLink::ReadExact(std::uint8_t* ABuffer, size_t ASize, std::int64_t ADeadlineMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ADeadlineMs);
    size_t got = 0;
    while (got < ASize) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        TIoResult r =
            FPort.Read(ABuffer + got, ASize - got, {0, 0, static_cast<std::uint32_t>(left), 0, 0});
        got += r.Count;
        if (r.Broken()) {
            LinkBroken(r);
            return false;
        }
        if (r.Status == TIoStatus::Aborted) return false;
    }
    return true;
}

void TDatecsPayLink::ReaderLoop() {
    {
        std::lock_guard lock(FReaderLock);
        FReaderId = std::this_thread::get_id();
    }
    // Short slices so a pause request is seen quickly.
    const TSerialTimeouts slice{0, 0, 20, 0, 0};
    const int frameMs = TimeoutMs("datecs.event.frame", 5000);
    for (;;) {
        {
            std::unique_lock lock(FReaderLock);
            while (FReaderPauseCount > 0 && !FStopReader) {
                FReaderPaused = true;
                FReaderCv.notify_all();
                FReaderCv.wait(lock);
            }
            FReaderPaused = false;
            if (FStopReader) break;
        }
        std::uint8_t hdr[5];
        TIoResult r = FPort.Read(hdr, 1, slice);
        if (r.Broken()) {
            LinkBroken(r);
            break;
        }
        if (r.Status == TIoStatus::Aborted) break;
        if (r.Count == 0 || hdr[0] != kDatecsStx) continue;
        const auto start = Clock::now();
        if (!ReadExact(hdr + 1, 4, frameMs)) continue;
        if (hdr[1] != kDatecsEvent && hdr[1] != kDatecsSocketEvent) continue;
        const size_t n = (hdr[3] << 8) | hdr[4];
        TByteArray rest(n + 1);
        auto left =
            frameMs -
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (!ReadExact(rest.data(), rest.size(), left)) continue;  // the frame is dropped
        if (n == 0) continue;
        rest.pop_back();  // the checksum of an event is not checked
        QueueEvent({hdr[1], std::move(rest)});
        DispatchQueuedEvents();
    }
    std::lock_guard lock(FReaderLock);
    FReaderPaused = false;
}

bool TDatecsPayLink::Exchange(int APauseMs, const std::function<bool()>& AWork) {
    bool ok = false;
    ++tCommandDepth;
    {
        std::lock_guard command(FCommandLock);
        PauseReader(APauseMs);
        ok = AWork();
    }
    // Events met during the exchange go to their handlers now, on this
    // thread, outside the command lock (a handler may send commands) and
    // while the reader still stands aside, so they keep their order and
    // reach the handlers before this call returns.
    --tCommandDepth;
    if (tCommandDepth == 0) DispatchQueuedEvents();
    ResumeReader();
    return ok;
}

bool TDatecsPayLink::SendCommand(std::uint8_t ACommand, const TByteArray& AData, int ATimeoutMs,
                                 TByteArray& AReply, std::uint8_t& AStatus, bool* AReplyLost) {
    AStatus = 0xFF;
    AReply.clear();
    if (AReplyLost) *AReplyLost = false;
    bool written = false;
    const TByteArray frame = DatecsBuildFrame(ACommand, AData);
    FLog(fmt::format("TX ({} bytes): {}", frame.size(), HexLowerSpaced(frame)));

    const bool ok = Exchange(TimeoutMs("datecs.reader.pause", 100), [&] {
        FPort.Purge(false, true);
        TIoResult w = FPort.Write(frame);
        if (!w.Ok() || w.Count != frame.size()) {
            SetLastError("Eroare scriere port");
            if (w.Broken()) LinkBroken(w);
            return false;
        }
        written = true;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
        auto left = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                .count();
        };
        for (;;) {
            std::uint8_t hdr[5];
            if (!ReadExact(hdr, 5, left())) {
                SetLastError("Timeout citire header raspuns");
                return false;
            }
            if (hdr[0] != kDatecsStx) {
                SetLastError("Raspuns invalid: nu gasesc marker start ($3E)");
                return false;
            }
            const size_t n = (hdr[3] << 8) | hdr[4];
            TByteArray rest(n + 1);
            if (hdr[1] == kDatecsEvent || hdr[1] == kDatecsSocketEvent) {
                // The pinpad spoke on its own before answering: keep the
                // event for after this exchange and wait on for the reply.
                if (!ReadExact(rest.data(), rest.size(), left())) {
                    SetLastError("Timeout citire date raspuns");
                    return false;
                }
                rest.pop_back();
                if (n > 0) QueueEvent({hdr[1], std::move(rest)});
                continue;
            }
            if (!ReadExact(rest.data(), rest.size(), left())) {
                SetLastError(n > 0 ? "Timeout citire date raspuns" : "Timeout citire CSUM");
                return false;
            }
            const std::uint8_t recv = rest.back();
            rest.pop_back();
            std::uint8_t calc = DatecsXor(hdr, 5) ^ DatecsXor(rest.data(), rest.size());
            if (calc != recv) {
                SetLastError(fmt::format("CSUM invalid (calc=${:02X} recv=${:02X})", calc, recv));
                return false;
            }
            FLog(fmt::format("RX ({} bytes payload): {}  [ST=${:02x}]", n, HexLowerSpaced(rest),
                             hdr[2]));
            AStatus = hdr[2];
            AReply = std::move(rest);
            return true;
        }
    });
    if (!ok && written && AReplyLost) *AReplyLost = true;
    return ok;
}

bool TDatecsPayLink::ReportRequest(const TByteArray& AData, TByteArray& AReply,
                                   std::uint8_t& AStatus) {
    const TByteArray frame = DatecsBuildFrame(kDatecsCmd, AData);
    FPort.Purge(true, false);
    TIoResult w = FPort.Write(frame);
    FLog(fmt::format("TX: {} bytes, CMD=${:02X}", frame.size(), kDatecsCmd));
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(TimeoutMs("datecs.report.reply", 30000));
    TByteArray buf;
    // Reads whatever comes (at most 300 ms per read) until `want` bytes
    // are in or the exchange's time is up.
    auto fill = [&](size_t want) {
        std::uint8_t chunk[8192];
        while (buf.size() < want) {
            if (Clock::now() >= deadline) return false;
            TIoResult r = FPort.Read(chunk, sizeof chunk,
                                     {TSerialTimeouts::kMax, TSerialTimeouts::kMax, 300, 0, 0});
            buf.insert(buf.end(), chunk, chunk + r.Count);
            if (r.Broken()) {
                LinkBroken(r);
                return false;
            }
            if (r.Status == TIoStatus::Aborted) return false;
        }
        return true;
    };
    if (!w.Ok() || w.Count != frame.size()) {
        SetLastError("Eroare scriere port");
        if (w.Broken()) LinkBroken(w);
        return false;
    }
    if (!fill(6)) {
        SetLastError("Timeout citire date raspuns");
        return false;
    }
    auto stx = std::find(buf.begin(), buf.end(), kDatecsStx);
    if (stx == buf.end()) {
        SetLastError("Nu gasesc $3E in raspuns");
        return false;
    }
    buf.erase(buf.begin(), stx);
    if (!fill(5)) {
        SetLastError("Timeout citire header");
        return false;
    }
    const std::uint8_t st = buf[2];
    const size_t n = (buf[3] << 8) | buf[4];
    FLog(fmt::format("RX: ST=${:02X} DataLen={}", st, n));
    if (!fill(5 + n + 1)) {
        SetLastError("Timeout citire date raspuns");
        return false;
    }
    const std::uint8_t calc = DatecsXor(buf.data(), 5 + n);
    const std::uint8_t recv = buf[5 + n];
    if (calc != recv) {
        SetLastError(fmt::format("CSUM invalid (calc=${:02X} recv=${:02X})", calc, recv));
        return false;
    }
    AReply.assign(buf.begin() + 5, buf.begin() + 5 + n);
    AStatus = st;
    return true;
}

// --- events ----------------------------------------------------------------

void TDatecsPayLink::QueueEvent(TEventFrame AFrame) {
    std::lock_guard lock(FEventLock);
    FEvents.push_back(std::move(AFrame));
}

void TDatecsPayLink::DispatchQueuedEvents() {
    if (tDispatching) return;  // the dispatch loop further up this thread takes them
    for (;;) {
        std::unique_lock dispatch(FDispatchLock, std::try_to_lock);
        if (!dispatch.owns_lock()) return;  // another thread is dispatching and re-checks after
        tDispatching = true;
        for (;;) {
            TEventFrame frame;
            {
                std::lock_guard lock(FEventLock);
                if (FEvents.empty()) break;
                frame = std::move(FEvents.front());
                FEvents.pop_front();
            }
            FOnEvent(frame);
        }
        tDispatching = false;
        dispatch.unlock();
        std::lock_guard lock(FEventLock);
        if (FEvents.empty()) return;
    }
}

}  // namespace kv
