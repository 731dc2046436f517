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

// Process-wide state. It lives as long as the process, so a Write racing Stop
// always finds a valid lock and queue.
struct TJournalState {
    std::mutex Lock;  // the fields below, up to FlushLock
    std::condition_variable Wake;
    std::deque<std::string> Queue;
    size_t Pending = 0;  // accepted lines not yet on disk (queued or being written)
    bool Running = false;
    bool Stopping = false;
    bool Signal = false;
    TOpsJournalLog OnLog;

    std::mutex FlushLock;      // one batch at a time, so the file keeps the order of the writes
    std::mutex StartStopLock;  // Start and Stop do not overlap
    std::thread Writer;

    ~TJournalState() {
        // A process that ends without Stop still writes what it accepted.
        {
            std::lock_guard lock(Lock);
            Stopping = true;
            Wake.notify_all();
        }
        if (Writer.joinable()) Writer.join();
    }
};

TJournalState& State() {
    static TJournalState state;
    return state;
}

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

void WriterLoop() {
    ::pthread_setname_np(::pthread_self(), "OpsJournal");
    auto& s = State();
    for (;;) {
        {
            std::unique_lock lock(s.Lock);
            s.Wake.wait_for(lock, Timeout("journal.wake", 1000),
                            [&] { return s.Signal || s.Stopping; });
            if (s.Stopping) break;
            s.Signal = false;
        }
        OpsJournalFlush();
    }
    OpsJournalFlush();
}

}  // namespace

std::string OpsJournalDir() {
    return TDailyFile(JournalFileOptions()).Folder() + "/";
}

std::string OpsJournalFilePath() {
    return TDailyFile(JournalFileOptions()).PreparedPathFor(TClock::Now());
}

void OpsJournalFlush() {
    auto& s = State();
    std::lock_guard flushLock(s.FlushLock);
    std::deque<std::string> batch;
    {
        std::lock_guard lock(s.Lock);
        batch.swap(s.Queue);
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
        std::lock_guard lock(s.Lock);
        s.Pending -= linesDone;
        if (!ok) {
            // Back to the head of the queue: lines queued meanwhile stay behind them.
            for (size_t i = batch.size(); i > linesDone; --i)
                s.Queue.push_front(std::move(batch[i - 1]));
            log = s.OnLog;
        }
    }
    if (log)
        log(std::string(kTag) + "Scrierea pe disc a esuat (" + error +
            ") - operatiile raman in coada si se reincearca.");
}

void TOpsJournal::Start(TOpsJournalLog AOnLog) {
    auto& s = State();
    std::lock_guard startStop(s.StartStopLock);
    {
        std::lock_guard lock(s.Lock);
        if (s.Running) return;
        s.OnLog = AOnLog;
        s.Stopping = false;
        s.Signal = false;
        s.Running = true;
    }
    try {
        s.Writer = std::thread(WriterLoop);
    } catch (...) {
        std::lock_guard lock(s.Lock);
        s.Running = false;
        throw;
    }
    if (AOnLog) AOnLog(std::string(kTag) + "Pornit - fisier zilnic in " + OpsJournalDir());
}

void TOpsJournal::Stop() {
    auto& s = State();
    std::lock_guard startStop(s.StartStopLock);
    {
        std::lock_guard lock(s.Lock);
        if (!s.Running) return;
        // From here on Write accepts nothing; what it accepted is in the
        // queue and the writer's last flush takes it.
        s.Stopping = true;
        s.Wake.notify_all();
    }
    if (s.Writer.joinable()) s.Writer.join();
    std::lock_guard lock(s.Lock);
    s.Running = false;
    s.Stopping = false;
}

bool TOpsJournal::Running() {
    auto& s = State();
    std::lock_guard lock(s.Lock);
    return s.Running && !s.Stopping;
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

        auto& s = State();
        size_t pending = 0;
        TOpsJournalLog log;
        {
            std::lock_guard lock(s.Lock);
            if (!s.Running || s.Stopping) return;
            s.Queue.push_back(std::move(line));
            pending = ++s.Pending;
            s.Signal = true;
            if (pending >= 1000 && pending % 1000 == 0) log = s.OnLog;
        }
        s.Wake.notify_one();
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
