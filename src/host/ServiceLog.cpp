#include "host/ServiceLog.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/DailyFile.h"
#include "platform/Paths.h"

namespace kv {
namespace {

// The day's file stays open between lines: every request writes one, and
// opening the file (and checking its folder) per line made the log the
// busiest lock of the server. The file is opened with O_APPEND, so each
// write() lands whole at its end, never interleaved with another process.
//
// Writes into one file are serialised by the kernel anyway, and a busy server
// logs from many threads at once; letting them all queue inside the kernel
// made the log the slowest part of a request. So callers append their line to
// a queue and one thread at a time writes everything queued in a single
// write(): a ServiceLog caller that finds nobody writing writes the queue
// itself, else it waits until its line has been written by the writer before
// it; lines keep the order in which they were queued.
//
// Even so, every request waiting for its own line made the log most of the
// cost of a small request (threads sleeping and being woken for each line).
// The request line does not wait: it is queued and the writer thread below
// writes it; a caller that needs its line on the disk (an error, a device
// event) still waits, and with it every line queued before it.
struct TQueue {
    std::mutex Lock;
    std::string Pending;      // lines not yet written, all for the same file
    std::string PendingPath;  // the file they belong to
};
TQueue gQueue;
// Beyond this much queued text a queued line waits like any other, so a log
// that cannot keep up slows its callers down instead of growing without end.
constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;

// True while one thread writes a batch; that thread alone touches the file
// below. Callers waiting for their line wait on gRound, which moves on each
// time a writer is done; sleepers are all woken at once.
std::atomic<bool> gWriting{false};
std::atomic<std::uint32_t> gRound{0};
std::atomic<int> gSleepers{0};           // callers asleep on gRound
std::atomic<std::uint64_t> gQueued{0};   // lines queued since start (moved under gQueue.Lock)
std::atomic<std::uint64_t> gWritten{0};  // lines written (or dropped) since start
// Kept open: opening the file per batch would cost more than the write. It
// is opened again when the day or the home folder changes, or when an
// operator cleared the Log folder.
TDailyFile gFile({"Log", TPaths::ExeName() + "-", ".log", 0644, true});

// As the writer: writes whatever is queued. The batch buffer is kept, so
// a busy log allocates nothing here. Lines that cannot be written are
// dropped, and count as written all the same, so nobody waits for them.
void FlushQueueLocked() {
    thread_local std::string batch;
    std::string path;
    std::uint64_t upTo = 0;
    {
        std::lock_guard lock(gQueue.Lock);
        if (gQueue.Pending.empty()) return;
        batch.swap(gQueue.Pending);
        gQueue.Pending.clear();
        path.swap(gQueue.PendingPath);
        upTo = gQueued.load();
    }
    try {
        gFile.AppendTo(path, batch);
    } catch (...) {
    }
    batch.clear();
    if (batch.capacity() > 64 * 1024) batch.shrink_to_fit();
    gWritten.store(upTo);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The waits on gRound go straight to the kernel: the library's own wait
// yields the processor over and over before it sleeps.
std::uint32_t* FutexWord(std::atomic<std::uint32_t>& word) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::uint32_t*>(&word);
}

void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    ::syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word, int count) {
    ::syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Writes the queue when no other thread is writing; otherwise sleeps until
// that writer is done. `round` is gRound as read before the caller last
// looked at the queue or at gWritten, so a writer finishing in between
// never goes unnoticed.
void WriteOrWait(std::uint32_t round) {
    bool idle = false;
    if (gWriting.compare_exchange_strong(idle, true)) {
        FlushQueueLocked();
        gWriting.store(false);
        gRound.fetch_add(1);
        if (gSleepers.load() > 0) FutexWake(gRound, INT_MAX);
        return;
    }
    // A write takes a few microseconds: a short busy wait usually sees it
    // end, which is far cheaper than sleeping and being woken.
    for (int i = 0; i < 256; ++i) {
        if (gRound.load(std::memory_order_acquire) != round) return;
        CpuRelax();
    }
    gSleepers.fetch_add(1);
    while (gRound.load() == round) FutexWait(gRound, round);
    gSleepers.fetch_sub(1);
}

// Queues the line; returns its number, for WaitWritten.
std::uint64_t Enqueue(const std::string& message, std::size_t& queuedBytes) {
    // The same moment names the file and stamps the line, so a line
    // written at midnight never lands in the other day's file. Both are
    // worked out again only when the second or the home folder changes, and
    // the line is made before the queue is locked: every request logs, and
    // the time spent under the lock is what its threads wait for.
    thread_local std::time_t lastSecond = -1;
    thread_local unsigned lastHome = 0;
    thread_local std::string path;
    thread_local std::string line;
    thread_local std::size_t stampSize = 0;
    const auto now = TClock::Now();
    const std::time_t second = std::chrono::system_clock::to_time_t(now);
    const unsigned home = TPaths::HomeGeneration();
    if (second != lastSecond || home != lastHome || path.empty()) {
        line = '[' + FormatDateTime(now) + "] ";
        stampSize = line.size();
        path = gFile.PathFor(now);
        lastSecond = second;
        lastHome = home;
    }
    line.resize(stampSize);
    line += message;
    line += "\r\n";
    for (;;) {
        const std::uint32_t round = gRound.load();
        {
            std::lock_guard lock(gQueue.Lock);
            bool empty = gQueue.Pending.empty();
            if (empty || gQueue.PendingPath == path) {
                if (empty) gQueue.PendingPath = path;
                gQueue.Pending += line;
                queuedBytes = gQueue.Pending.size();
                return gQueued.fetch_add(1) + 1;
            }
        }
        // What is queued goes to another file (midnight, another home):
        // it is written first, so each batch has one file.
        WriteOrWait(round);
    }
}

// Returns once line number `mine` is written, maybe by a writer before us.
void WaitWritten(std::uint64_t mine) {
    for (;;) {
        const std::uint32_t round = gRound.load();
        if (gWritten.load() >= mine) return;
        WriteOrWait(round);
    }
}

// The thread that writes queued lines. While lines keep coming it writes
// what has gathered, naps briefly and writes again, so a busy server costs
// one write() per nap, not one wake-up per line; after a nap in which nothing
// came it sleeps until the next queued line rings for it, which it writes at
// once. Started with the first queued line; at exit it writes what is left
// and ends.
class TLogWriter {
public:
    ~TLogWriter() { Stop(); }

    // False when no writer thread runs (after the stop at exit): the caller
    // then writes its line itself.
    bool Wake() {
        if (!FRunning.load(std::memory_order_acquire) && !Start()) return false;
        // Pairs with Run(): either the writer sees the line queued before it
        // went to sleep, or the first caller to see it asleep rings, once.
        if (FAsleep.load() && FAsleep.exchange(false)) {
            FBell.fetch_add(1);
            FutexWake(FBell, 1);
        }
        return true;
    }

    void Stop() {
        {
            std::lock_guard lock(FStartLock);
            FStopped = true;
            if (!FThread.joinable()) return;
        }
        FStop.store(true);
        FBell.fetch_add(1);
        FutexWake(FBell, INT_MAX);
        FThread.join();
        FRunning.store(false);
    }

private:
    bool Start() {
        std::lock_guard lock(FStartLock);
        if (FStopped) return false;
        if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
        FRunning.store(true, std::memory_order_release);
        return true;
    }

    static bool Behind() { return gWritten.load() < gQueued.load(); }

    void Run() {
        bool napped = false;
        for (;;) {
            if (Behind()) {
                WriteOrWait(gRound.load());
                napped = false;
                if (!FStop.load()) {
                    // Lines written a moment apart go out in one write.
                    std::this_thread::sleep_for(kNap);
                    napped = true;
                }
                continue;
            }
            if (FStop.load()) return;  // only once everything queued is written
            if (!napped) {
                std::this_thread::sleep_for(kNap);
                napped = true;
                continue;
            }
            const std::uint32_t bell = FBell.load();
            FAsleep.store(true);
            if (Behind() || FStop.load()) {
                FAsleep.store(false);
                continue;
            }
            FutexWait(FBell, bell);
            FAsleep.store(false);
        }
    }

    static constexpr std::chrono::microseconds kNap{1000};
    std::mutex FStartLock;
    bool FStopped = false;
    std::thread FThread;
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStop{false};
    std::atomic<bool> FAsleep{false};
    std::atomic<std::uint32_t> FBell{0};
};
// Last of this file's globals: it is destroyed first, while the queue and
// the file it writes to still exist.
TLogWriter gWriter;

}  // namespace

void SetServiceLogMaxBytes(std::uint64_t maxBytes) {
    gFile.SetMaxBytes(maxBytes);
}

std::string GetLogFilePath() {
    return gFile.PreparedPathFor(TClock::Now());
}

void ServiceLog(const std::string& message) {
    try {
        std::size_t queuedBytes = 0;
        WaitWritten(Enqueue(message, queuedBytes));
    } catch (...) {
        // Logging never fails its caller.
    }
}

void ServiceLogQueued(const std::string& message) {
    try {
        std::size_t queuedBytes = 0;
        const std::uint64_t mine = Enqueue(message, queuedBytes);
        if (queuedBytes > kMaxQueuedBytes || !gWriter.Wake()) WaitWritten(mine);
    } catch (...) {
    }
}

void FlushServiceLog() {
    try {
        WaitWritten(gQueued.load());
    } catch (...) {
    }
}

}  // namespace kv
