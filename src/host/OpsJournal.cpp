#include "host/OpsJournal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "host/JsonReply.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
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

// Appends the batch with one write. On failure the file is cut back to its
// old length so that a retry writes no line twice; linesDone tells how many
// lines are on disk all the same when even that fails.
bool WriteBatch(const std::deque<std::string>& batch, std::string& error, size_t& linesDone) {
    linesDone = 0;
    std::string path = OpsJournalFilePath();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    off_t start = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    std::string data;
    for (const auto& line : batch) data += line + "\r\n";
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "scriere incompleta";
            break;
        }
        done += static_cast<size_t>(n);
    }
    bool ok = done == data.size();
    if (::close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (ok) {
        linesDone = batch.size();
        return true;
    }
    if (done > 0 && (start < 0 || ::truncate(path.c_str(), start) != 0)) {
        // Could not take the partial write back: keep the lines that did land.
        size_t bytes = 0;
        for (const auto& line : batch) {
            bytes += line.size() + 2;
            if (bytes > done) break;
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
    return TPaths::Folder("Journal") + "/";
}

std::string OpsJournalFilePath() {
    return OpsJournalDir() + "ops-" + FormatDayFile(TClock::Now()) + ".jsonl";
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
        TJson payload = TJson::parse(APayload, nullptr, false);
        if (payload.is_discarded())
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
