#include "host/ServiceLog.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>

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
// a queue and one of them at a time writes everything queued in a single
// write(); a caller returns only once its own line has been written (by
// itself or by the writer before it), so a line is in the file by the time
// the caller goes on, and lines keep the order in which they were queued.
struct TQueue {
    std::mutex Lock;
    std::string Pending;       // lines not yet written, all for the same file
    std::string PendingPath;   // the file they belong to
    std::uint64_t Queued = 0;  // lines queued since start
};
TQueue gQueue;

// True while one caller writes a batch; that caller alone touches the
// file below. Callers waiting for their line wait on gRound, which
// moves on each time a writer is done; sleepers are all woken at once.
std::atomic<bool> gWriting{false};
std::atomic<std::uint32_t> gRound{0};
std::atomic<int> gSleepers{0};           // callers asleep on gRound
std::atomic<std::uint64_t> gWritten{0};  // lines written (or dropped) since start
// Kept open: opening the file per batch would cost more than the write. It
// is opened again when the day or the home folder changes, or when an
// operator cleared the Log folder.
TDailyFile gFile({"Log", TPaths::ExeName() + "-", ".log", 0644, true});

// As the writer: writes whatever is queued. The batch buffer is kept, so
// a busy log allocates nothing here.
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
        upTo = gQueue.Queued;
    }
    gFile.AppendTo(path, batch);  // lines that cannot be written are dropped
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

void FutexWakeAll(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Writes the queue when no other caller is writing; otherwise sleeps until
// that writer is done. `round` is gRound as read before the caller last
// looked at the queue or at gWritten, so a writer finishing in between
// never goes unnoticed.
void WriteOrWait(std::uint32_t round) {
    bool idle = false;
    if (gWriting.compare_exchange_strong(idle, true)) {
        try {
            FlushQueueLocked();
        } catch (...) {
            // The batch is lost, but the waiters must not be.
        }
        gWriting.store(false);
        gRound.fetch_add(1);
        if (gSleepers.load() > 0) FutexWakeAll(gRound);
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

}  // namespace

void SetServiceLogMaxBytes(std::uint64_t maxBytes) {
    gFile.SetMaxBytes(maxBytes);
}

std::string GetLogFilePath() {
    return gFile.PreparedPathFor(TClock::Now());
}

void ServiceLog(const std::string& message) {
    try {
        // The same moment names the file and stamps the line, so a line
        // written at midnight never lands in the other day's file.
        auto now = TClock::Now();
        const std::string stamp = FormatDateTime(now);
        const std::string path = gFile.PathFor(now);
        std::uint64_t mine = 0;
        for (;;) {
            const std::uint32_t round = gRound.load();
            {
                std::lock_guard lock(gQueue.Lock);
                bool empty = gQueue.Pending.empty();
                if (empty || gQueue.PendingPath == path) {
                    if (empty) gQueue.PendingPath = path;
                    std::string& q = gQueue.Pending;
                    q += '[';
                    q += stamp;
                    q += "] ";
                    q += message;
                    q += "\r\n";
                    mine = ++gQueue.Queued;
                    break;
                }
            }
            // What is queued goes to another file (midnight, another home):
            // it is written first, so each batch has one file.
            WriteOrWait(round);
        }
        for (;;) {
            const std::uint32_t round = gRound.load();
            if (gWritten.load() >= mine) return;  // written, maybe by a writer before us
            WriteOrWait(round);
        }
    } catch (...) {
        // Logging never fails its caller.
    }
}

}  // namespace kv
