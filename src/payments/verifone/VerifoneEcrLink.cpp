/*
 * Carries one request and its reply over a serial port, with a separate thread doing the reading.
 * Open starts that thread, which turns bytes into frames and queues them under FLock; Exchange
 * empties the queue, writes its request and sleeps on FRespCv until a frame or a stop arrives.
 * Close stops the thread before it closes the port, so the port is not closed under a running
 * read.
 */
#include "payments/verifone/VerifoneEcrLink.h"

#include <chrono>

#include "payments/AdapterBase.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

int ShortReplyWaitMs() {
    return TimeoutMs("verifone.short.reply", 10000);
}
int ReaderTurnMs() {
    return TimeoutMs("verifone.reader.turn", 500);
}

TSerialSettings VerifoneLine(std::uint32_t ABaud) {
    TSerialSettings s;
    s.BaudRate = ABaud;
    s.Framing = TSerialFraming::F8N1;
    s.Rts = true;
    s.Dtr = false;
    s.Timeouts = TSerialTimeouts{50, 10, 2000, 10, 1000};
    s.PurgeOnOpen = true;
    return s;
}

}  // namespace

TVerifoneEcrLink::TVerifoneEcrLink(TTextSink ASetError, TTextSink AOnLost)
    : FSetError(std::move(ASetError)), FOnLost(std::move(AOnLost)) {}

TVerifoneEcrLink::~TVerifoneEcrLink() {
    // A std::thread destroyed while still joinable ends the program, so the reader is joined here
    // at the latest.
    Close(false);
}

int TVerifoneEcrLink::LongReplyWaitMs() {
    return TimeoutMs("verifone.reply", 120000);
}

bool TVerifoneEcrLink::Open(const std::string& APortName, std::uint32_t ABaud,
                            std::string& AError) {
    Close(false);
    TComPortParams params;
    params.PortName = APortName;
    params.NoPortText = "Nu e configurat portul COM";
    params.Settings = VerifoneLine(ABaud);
    params.SettingsRefusedText = "SetCommState a esuat (port ocupat sau parametri invalizi)";
    if (!OpenComPort(FPort, params, AError)) return false;
    // Close left the flag set; without this reset the new reader would leave its loop at once.
    FStopReader = false;
    FReaderThread = std::thread([this] { ReaderLoop(); });
    return true;
}

void TVerifoneEcrLink::StopReader() {
    {
        // Set under the lock so that a waiter in Exchange cannot test the flag, miss the notify
        // and then sleep its full time. The lock is released before the join because the reader
        // takes it too.
        std::lock_guard lock(FLock);
        FStopReader = true;
    }
    FRespCv.notify_all();
    FPort.Abort();
    if (FReaderThread.joinable()) FReaderThread.join();
}

void TVerifoneEcrLink::Close(bool APurge) {
    StopReader();
    CloseComPort(FPort, APurge);
}

void TVerifoneEcrLink::ReaderLoop() {
    TVerifoneFrameGatherer gatherer;
    std::uint8_t buffer[4096];
    // First-byte mode: a turn returns as soon as anything arrives, or after
    // the turn's length with nothing.
    const TSerialTimeouts turn{TSerialTimeouts::kMax, TSerialTimeouts::kMax,
                               static_cast<std::uint32_t>(ReaderTurnMs()), 0, 0};
    while (!FStopReader.load()) {
        const TIoResult r = FPort.Read(buffer, sizeof buffer, turn);
        if (r.Count > 0) gatherer.Add(buffer, r.Count);
        while (auto frame = gatherer.Take()) {
            {
                std::lock_guard lock(FLock);
                // Unasked frames never pile up without bound.
                if (FResponses.size() >= 16) FResponses.pop_front();
                FResponses.push_back(std::move(*frame));
            }
            FRespCv.notify_all();
        }
        if (r.Broken()) {
            // Runs on the reader thread, which cannot join itself, so the sink must not call Close
            // from here. A break during a wanted stop is not reported.
            if (!FStopReader.load()) FOnLost("Linia seriala s-a pierdut");
            break;
        }
        if (FPort.AbortRaised()) break;
    }
}

TVerifoneReply TVerifoneEcrLink::Exchange(std::uint8_t ACmd, const std::string& AData,
                                          bool* AWritten) {
    const TVerifoneBytes frame = VerifoneRequestFrame(ACmd, VerifoneAscii(AData));
    {
        // Frames that came before the request answer nothing.
        std::lock_guard lock(FLock);
        // Done before the write: clearing afterwards could throw away a fast reply.
        FResponses.clear();
    }
    if (!FPort.Write(frame).Ok()) {
        FSetError("Eroare scriere serial Verifone");
        return {};
    }
    if (AWritten) *AWritten = true;
    const int waitMs = VerifoneIsLongCommand(ACmd) ? LongReplyWaitMs() : ShortReplyWaitMs();
    TVerifoneBytes response;
    {
        std::unique_lock lock(FLock);
        // A stop wakes the wait with an empty queue and ends in the same failure as a time-out; a
        // frame already queued is still taken.
        if (!FRespCv.wait_for(lock, std::chrono::milliseconds(waitMs),
                              [this] { return !FResponses.empty() || FStopReader.load(); }) ||
            FResponses.empty()) {
            FSetError("Timeout raspuns Verifone");
            return {};
        }
        response = std::move(FResponses.front());
        FResponses.pop_front();
    }
    TVerifoneReply reply = VerifoneParseReply(response);
    if (!reply.Valid) FSetError("Frame Verifone invalid");
    return reply;
}

}  // namespace kv
