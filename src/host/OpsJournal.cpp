#include "host/OpsJournal.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Clock.h"
#include "platform/DailyFile.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

const char* const kTag = "[Jurnal operatii] ";

// Opened per batch and closed again, so a close that reports a lost write
// fails the batch too.
TDailyFileOptions JournalFileOptions() {
    return {"Journal", "ops-", ".jsonl", 0644, false};
}

// Appends the batch with one write. On failure the file is cut back to its
// old length so that a retry writes no line twice; linesDone tells how many
// lines are on disk all the same when even that fails.
bool WriteBatch(const std::deque<std::string>& batch, std::string& error, size_t& linesDone) {
    linesDone = 0;
    std::string data;
    for (const auto& line : batch) data += line + "\r\n";
    TDailyFile file(JournalFileOptions());
    const TFileAppend r = file.Append(data, TClock::Now());
    if (r.Ok) {
        linesDone = batch.size();
        return true;
    }
    error = r.Errno != 0 ? std::strerror(r.Errno) : "scriere incompleta";
    if (r.Written > 0 && !TDailyFile::CutBack(r)) {
        // Could not take the partial write back: keep the lines that did land.
        size_t bytes = 0;
        for (const auto& line : batch) {
            bytes += line.size() + 2;
            if (bytes > r.Written) break;
            ++linesDone;
        }
    }
    return false;
}

}  // namespace

TOpsJournal::~TOpsJournal() {
    Stop();
}

void TOpsJournal::WriterLoop() {
    ::pthread_setname_np(::pthread_self(), "OpsJournal");
    for (;;) {
        {
            std::unique_lock lock(FLock);
            FWake.wait_for(lock, Timeout("journal.wake", 1000),
                           [&] { return FSignal || FStopping; });
            if (FStopping) break;
            FSignal = false;
        }
        Flush();
    }
    Flush();
}

std::string OpsJournalDir() {
    return TDailyFile(JournalFileOptions()).Folder() + "/";
}

std::string OpsJournalFilePath() {
    return TDailyFile(JournalFileOptions()).PreparedPathFor(TClock::Now());
}

void TOpsJournal::Flush() {
    std::lock_guard flushLock(FFlushLock);
    std::deque<std::string> batch;
    {
        std::lock_guard lock(FLock);
        batch.swap(FQueue);
    }
    if (batch.empty()) return;
    std::string error;
    size_t linesDone = 0;
    bool ok = false;
    try {
        ok = WriteBatch(batch, error, linesDone);
    } catch (const std::exception& e) {
        error = e.what();
    }
    TOpsJournalLog log;
    {
        std::lock_guard lock(FLock);
        FPending -= linesDone;
        if (!ok) {
            // Back to the head of the queue: lines queued meanwhile stay behind them.
            for (size_t i = batch.size(); i > linesDone; --i)
                FQueue.push_front(std::move(batch[i - 1]));
            log = FOnLog;
        }
    }
    if (log)
        log(std::string(kTag) + "Scrierea pe disc a esuat (" + error +
            ") - operatiile raman in coada si se reincearca.");
}

void TOpsJournal::Start(TOpsJournalLog AOnLog) {
    std::lock_guard startStop(FStartStopLock);
    {
        std::lock_guard lock(FLock);
        if (FRunning) return;
        FOnLog = AOnLog;
        FStopping = false;
        FSignal = false;
        FRunning = true;
    }
    try {
        FWriter = std::thread([this] { WriterLoop(); });
    } catch (...) {
        std::lock_guard lock(FLock);
        FRunning = false;
        throw;
    }
    if (AOnLog) AOnLog(std::string(kTag) + "Pornit - fisier zilnic in " + OpsJournalDir());
}

void TOpsJournal::Stop() {
    std::lock_guard startStop(FStartStopLock);
    {
        std::lock_guard lock(FLock);
        if (!FRunning) return;
        // From here on Write accepts nothing; what it accepted is in the
        // queue and the writer's last flush takes it.
        FStopping = true;
        FWake.notify_all();
    }
    if (FWriter.joinable()) FWriter.join();
    std::lock_guard lock(FLock);
    FRunning = false;
    FStopping = false;
}

bool TOpsJournal::Running() const {
    std::lock_guard lock(FLock);
    return FRunning && !FStopping;
}

void TOpsJournal::Write(const std::string& AOp, const std::string& AUser,
                        const std::string& APayload) {
    try {
        if (!Running()) return;
        TJson entry;
        entry["ts"] = FormatDateTimeMs(TClock::Now());
        entry["op"] = AOp;
        entry["user"] = AUser;
        TJson payload;
        if (!ParseJsonText(APayload, payload))
            entry["payloadText"] = APayload;
        else
            entry["payload"] = std::move(payload);
        std::string line = DumpJson(entry);

        size_t pending = 0;
        TOpsJournalLog log;
        {
            std::lock_guard lock(FLock);
            if (!FRunning || FStopping) return;
            FQueue.push_back(std::move(line));
            pending = ++FPending;
            FSignal = true;
            if (pending >= 1000 && pending % 1000 == 0) log = FOnLog;
        }
        FWake.notify_one();
        if (log) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "%sATENTIE: %zu operatii inca nescrise pe disc - verificati spatiul "
                          "liber si drepturile "
                          "pe folderul Journal.",
                          kTag, pending);
            log(text);
        }
    } catch (...) {
        // A line that cannot be built is dropped; the request goes on.
    }
}

}  // namespace kv
