// The operations journal: one JSON line per business event ("receipt.create",
// "receipt.spooled", "receipt.refused", "fiscalclosure.create",
// "cashmove.create") in
// <home>/Journal/ops-yyyymmdd.jsonl, written by a thread of its own so that a
// request never waits for the disk.
//
// Each line: {"ts":"yyyy-mm-dd hh:nn:ss.zzz","op":...,"user":...,"payload":<json>}
// or "payloadText":"<text>" when the payload is no JSON; pure ASCII (every
// character below 32 and above 127 escaped), ended by CR LF.
//
// Write only queues the line. The writer wakes on new lines or every second
// ("journal.wake" in platform/Timeouts.h) and appends everything queued in one
// go. When the disk refuses, the batch goes back to the head of the queue and
// is tried again at the next wake-up; a failed batch leaves nothing in the
// file, so every line lands exactly once and in the order of the writes.
// Every thousandth line still not on disk logs a warning.
//
// Threads: Write may be called from any thread at any time, also while Stop
// runs: a line either is accepted before the stop (and then written) or is
// dropped; nothing accepted is lost. Start and Stop may be called from any
// thread; Start does nothing when the writer runs and Stop nothing when it
// does not. The journal must outlive its writers: the server that owns it
// closes its listeners before it stops the journal.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kv {

using TOpsJournalLog = std::function<void(const std::string&)>;

class TOpsJournal {
public:
    TOpsJournal() = default;
    // Stops the writer; what was accepted is written first.
    ~TOpsJournal();
    TOpsJournal(const TOpsJournal&) = delete;
    TOpsJournal& operator=(const TOpsJournal&) = delete;

    // Starts the writer; AOnLog (may be empty) receives the journal's own lines.
    void Start(TOpsJournalLog AOnLog);
    // Writes what is queued, then ends the writer.
    void Stop();
    bool Running() const;
    // Queues one entry; never throws. Ignored when the journal is not running.
    void Write(const std::string& AOp, const std::string& AUser, const std::string& APayload);
    // Writes everything queued now (the writer calls it at each wake-up).
    void Flush();

private:
    void WriterLoop();

    mutable std::mutex FLock;  // the fields below, up to FFlushLock
    std::condition_variable FWake;
    std::deque<std::string> FQueue;
    size_t FPending = 0;  // accepted lines not yet on disk (queued or being written)
    bool FRunning = false;
    bool FStopping = false;
    bool FSignal = false;
    TOpsJournalLog FOnLog;

    std::mutex FFlushLock;      // one batch at a time, so the file keeps the order of the writes
    std::mutex FStartStopLock;  // Start and Stop do not overlap
    std::thread FWriter;
};

// The Journal folder with a trailing slash; created when missing.
std::string OpsJournalDir();
// The file of the current day: OpsJournalDir() + "ops-yyyymmdd.jsonl".
std::string OpsJournalFilePath();

}  // namespace kv
