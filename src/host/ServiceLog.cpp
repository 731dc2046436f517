#include "host/ServiceLog.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/DailyFile.h"
#include "platform/DeviceIo.h"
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
// made the log the slowest part of a request. So callers put their line in a
// queue and one thread at a time writes everything queued in a single
// write(): a ServiceLog caller that finds nobody writing writes the queue
// itself, else it waits until its line has been written by the writer before
// it; lines keep the order in which they were queued.
//
// Even so, every request waiting for its own line made the log most of the
// cost of a small request (threads sleeping and being woken for each line).
// The request line does not wait: it is queued and the writer thread below
// writes it; a caller that needs its line on the disk (an error, a device
// event) still waits, and with it every line queued before it.
//
// The queue is a ring of bytes that callers append to without a lock: a
// lock taken by every request stalls all request threads whenever the
// thread holding it loses its processor, which on a busy machine is often.
// A caller claims the bytes of its record with one atomic add on gTail (the
// claim's place is the line's place in the one order of the log), copies its
// line in and then marks the record's header as complete. Records are
// 8-byte aligned, so a header never straddles the ring's end; a line may.
// The writer reads records from gHead in order and stops at the first one
// not yet complete (its caller is still copying): lines after it wait for
// it, so the order is kept. It zeroes what it has read, since a zero header
// is what "not complete" looks like on the next lap, and only then gives
// the space back (gFreed). Positions only grow (64 bits do not wrap).
constexpr std::size_t kRingBytes = 2 * 1024 * 1024;  // a power of two
static_assert((kRingBytes & (kRingBytes - 1)) == 0);
// Beyond this much queued text a queued line waits like any other, so a log
// that cannot keep up slows its callers down instead of growing without end.
// The ring holds twice as much, so callers past the bound still find room.
constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;
// A longer line is not copied into the ring: its record points at the
// caller's own text, and the caller waits until it is written.
constexpr std::size_t kMaxCopiedLine = 64 * 1024;

constexpr std::uint64_t kComplete = std::uint64_t{1} << 63;
constexpr std::uint64_t kPointer = std::uint64_t{1} << 62;
constexpr std::uint64_t kMaxPathId = (std::uint64_t{1} << 30) - 1;

alignas(64) std::uint64_t gRing[kRingBytes / 8];  // static: pages are taken as they are used
struct alignas(64) TPosition {
    std::atomic<std::uint64_t> Value{0};
};
TPosition gTail;     // end of the bytes claimed by callers
TPosition gFreed;    // the writer has taken every record before this out of the ring
TPosition gWritten;  // every record before this is written (or dropped)
// Where the writer reads next. Only the thread that holds gWriting touches
// it; taking and handing back gWriting orders the accesses.
std::uint64_t gHead = 0;

std::atomic_ref<std::uint64_t> Header(std::uint64_t pos) {
    return std::atomic_ref<std::uint64_t>(gRing[(pos & (kRingBytes - 1)) / 8]);
}

char* RingByte(std::uint64_t pos) {
    return reinterpret_cast<char*>(gRing) + (pos & (kRingBytes - 1));
}

// Copies in, out and clears with the ring's end in mind.
void RingPut(std::uint64_t pos, const void* data, std::size_t size) {
    const std::size_t first = std::min(size, kRingBytes - (pos & (kRingBytes - 1)));
    std::memcpy(RingByte(pos), data, first);
    std::memcpy(RingByte(0), static_cast<const char*>(data) + first, size - first);
}

void RingGet(std::uint64_t pos, void* out, std::size_t size) {
    const std::size_t first = std::min(size, kRingBytes - (pos & (kRingBytes - 1)));
    std::memcpy(out, RingByte(pos), first);
    std::memcpy(static_cast<char*>(out) + first, RingByte(0), size - first);
}

void RingAppendTo(std::string& out, std::uint64_t pos, std::size_t size) {
    const std::size_t first = std::min(size, kRingBytes - (pos & (kRingBytes - 1)));
    out.append(RingByte(pos), first);
    out.append(RingByte(0), size - first);
}

void RingClear(std::uint64_t from, std::uint64_t to) {
    const std::size_t size = to - from;
    const std::size_t first = std::min(size, kRingBytes - (from & (kRingBytes - 1)));
    std::memset(RingByte(from), 0, first);
    std::memset(RingByte(0), 0, size - first);
}

// Each record names its file by a number: the day's file changes at midnight
// (and tests move the home folder), and a line belongs to the file of the
// moment it was stamped. Names are only ever added, one per day and home.
struct TPathTable {
    std::mutex Lock;
    std::deque<std::string> Paths;  // a deque keeps the names in place as it grows
};
TPathTable gPaths;

std::uint32_t PathId(const std::string& path) {
    std::lock_guard lock(gPaths.Lock);
    for (std::size_t i = gPaths.Paths.size(); i-- > 0;)
        if (gPaths.Paths[i] == path) return static_cast<std::uint32_t>(i);
    gPaths.Paths.push_back(path);
    return static_cast<std::uint32_t>(gPaths.Paths.size() - 1);
}

const std::string& PathOf(std::uint32_t id) {
    std::lock_guard lock(gPaths.Lock);
    return gPaths.Paths[id];
}

// True while one thread writes a batch; that thread alone reads the ring and
// touches the file below. Callers waiting for their line wait on gRound,
// which moves on each time a writer is done; sleepers are all woken at once.
std::atomic<bool> gWriting{false};
std::atomic<std::uint32_t> gRound{0};
std::atomic<int> gSleepers{0};  // callers asleep on gRound
// Kept open: opening the file per batch would cost more than the write. It
// is opened again when the day or the home folder changes, or when an
// operator cleared the Log folder.
TDailyFile gFile({"Log", TPaths::ExeName() + "-", ".log", 0644, true});

// As the writer: writes every complete record up to what was claimed when
// it began, one write() per run of records for the same file. The batch
// buffer is kept, so a busy log allocates nothing here. Lines that cannot be
// written are dropped, and count as written all the same, so nobody waits
// for them.
void FlushQueueLocked() {
    thread_local std::string batch;
    const std::uint64_t tail = gTail.Value.load();
    std::uint64_t pos = gHead;
    while (pos < tail) {
        const std::uint64_t from = pos;
        std::uint64_t pathId = kMaxPathId + 1;
        while (pos < tail) {
            const std::uint64_t header = Header(pos).load(std::memory_order_acquire);
            if ((header & kComplete) == 0) break;
            const std::uint64_t id = (header >> 32) & kMaxPathId;
            if (pos != from && id != pathId) break;  // the next run of records
            pathId = id;
            const std::size_t size = header & 0xffffffffu;
            if (header & kPointer) {
                const std::string* text = nullptr;
                RingGet(pos + 8, &text, sizeof text);
                batch += *text;
                pos += 16;
            } else {
                RingAppendTo(batch, pos + 8, size);
                pos += 8 + ((size + 7) & ~std::size_t{7});
            }
        }
        if (pos == from) break;  // a caller is still copying its line in
        RingClear(from, pos);
        gHead = pos;
        gFreed.Value.store(pos, std::memory_order_release);
        try {
            gFile.AppendTo(PathOf(static_cast<std::uint32_t>(pathId)), batch);
        } catch (...) {
        }
        batch.clear();
        gWritten.Value.store(pos);
    }
    if (batch.capacity() > 64 * 1024) batch.shrink_to_fit();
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

void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
               const timespec* timeout = nullptr) {
    ::syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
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
        try {
            FlushQueueLocked();
        } catch (...) {
            // Out of memory for the batch: what is left stays queued for the
            // next writer; the writer's place must be given up all the same.
        }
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

// Returns once everything before position `end` is written, writing it
// itself when no other thread does.
void WaitWritten(std::uint64_t end) {
    int stuck = 0;
    for (;;) {
        const std::uint32_t round = gRound.load();
        const std::uint64_t written = gWritten.Value.load();
        if (written >= end) return;
        WriteOrWait(round);
        if (gWritten.Value.load() != written) {
            stuck = 0;
            continue;
        }
        // Nothing moved: a line before ours is still being copied in by a
        // caller that lost its processor. Give it the processor back.
        if (++stuck < 16)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

struct TQueued {
    std::uint64_t End = 0;  // for WaitWritten
    bool MustWait = false;  // the record points at the caller's text
};

// Puts the line in the queue.
TQueued Enqueue(const std::string& message) {
    // The same moment names the file and stamps the line, so a line
    // written at midnight never lands in the other day's file. Both are
    // worked out again only when the second or the home folder changes, and
    // the line is made before it is queued: every request logs, and the
    // time spent claiming and copying is what the writer may wait for.
    thread_local std::time_t lastSecond = -1;
    thread_local unsigned lastHome = 0;
    thread_local std::string path;
    thread_local std::uint32_t pathId = 0;
    thread_local std::string line;
    thread_local std::size_t stampSize = 0;
    const auto now = TClock::Now();
    const std::time_t second = std::chrono::system_clock::to_time_t(now);
    const unsigned home = TPaths::HomeGeneration();
    if (second != lastSecond || home != lastHome || path.empty()) {
        line = '[' + FormatDateTime(now) + "] ";
        stampSize = line.size();
        std::string named = gFile.PathFor(now);
        if (named != path) {
            pathId = PathId(named);
            path = std::move(named);
        }
        lastSecond = second;
        lastHome = home;
    }
    line.resize(stampSize);
    line += message;
    line += "\r\n";

    TQueued q;
    q.MustWait = line.size() > kMaxCopiedLine;
    const std::size_t body = q.MustWait ? 8 : (line.size() + 7) & ~std::size_t{7};
    const std::uint64_t start = gTail.Value.fetch_add(8 + body);
    q.End = start + 8 + body;
    // The ring is full up to our record: the writer must take lines out
    // first (those before ours, so this never waits for itself).
    for (;;) {
        const std::uint32_t round = gRound.load();
        if (q.End - gFreed.Value.load(std::memory_order_acquire) <= kRingBytes) break;
        WriteOrWait(round);
    }
    std::uint64_t header = kComplete | (std::uint64_t{pathId} << 32);
    if (q.MustWait) {
        const std::string* text = &line;
        RingPut(start + 8, &text, sizeof text);
        header |= kPointer;
    } else {
        RingPut(start + 8, line.data(), line.size());
        header |= line.size();
    }
    Header(start).store(header, std::memory_order_release);
    return q;
}

// Lines queued inside a TServiceLogBatch do not ring for the writer at once:
// a device command's line would cost its caller a wake-up of another thread
// between two commands. The ring is put off to the caller's next wait for
// the device (TDeviceWaitWork), while the device is busy anyway. A batch may
// also log where no device wait follows, so while any batch is open the
// writer, when asleep, still looks at the queue every kBatchLook; waking
// every nap instead kept a core busy with wake-ups for nothing while the
// printer worked.
std::atomic<int> gOpenBatches{0};

// The thread that writes queued lines. While lines keep coming it writes
// what has gathered, naps briefly and writes again, so a busy server costs
// one write() per nap, not one wake-up per line; after a nap in which nothing
// came it sleeps until the next queued line rings for it, which it writes at
// once (or, while a batch is open, until kBatchLook has passed). Started with
// the first queued line; at exit it writes what is left and ends.
class TLogWriter {
public:
    ~TLogWriter() { Stop(); }

    // False when no writer thread runs (after the stop at exit): the caller
    // then writes its line itself. Started on demand, never rung: for a line
    // queued while a batch is open.
    bool Running() { return FRunning.load(std::memory_order_acquire) || Start(); }

    // Asleep until rung (or, with a batch open, until kBatchLook passed).
    bool Asleep() const { return FAsleep.load(); }
    // Asleep until rung, whatever comes: a batch opening must ring, or its
    // lines would wait for a device wait that may never come.
    bool AsleepWithoutLooking() const { return FAsleep.load() && !FLooking.load(); }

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

    // Counts lines claimed but not yet complete too: their callers ring only
    // if they find the writer asleep after completing them, so a writer that
    // saw the claim must not go to sleep on it.
    static bool Behind() { return gWritten.Value.load() < gTail.Value.load(); }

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
                } else {
                    // Stopping: a caller may still be copying its line in.
                    std::this_thread::yield();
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
            const bool look = gOpenBatches.load() > 0;
            FLooking.store(look);
            FAsleep.store(true);
            // Pairs with QueueForWriter: either the writer sees the line
            // queued here, or its caller sees the writer asleep and rings
            // (for a batch line, at its next wait for the device). Pairs
            // with TServiceLogBatch too: either the writer sees the batch
            // open, or the batch sees it asleep without looking and rings.
            if (Behind() || FStop.load() || (!look && gOpenBatches.load() > 0)) {
                FAsleep.store(false);
                continue;
            }
            if (look) {
                const auto ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(kBatchLook).count();
                const timespec until{static_cast<std::time_t>(ns / 1000000000),
                                     static_cast<long>(ns % 1000000000)};
                FutexWait(FBell, bell, &until);
            } else {
                FutexWait(FBell, bell);
            }
            FAsleep.store(false);
        }
    }

    static constexpr std::chrono::microseconds kNap{1000};
    static constexpr std::chrono::milliseconds kBatchLook{20};
    std::mutex FStartLock;
    bool FStopped = false;
    std::thread FThread;
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStop{false};
    std::atomic<bool> FAsleep{false};
    std::atomic<bool> FLooking{false};  // the sleep ends after kBatchLook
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

namespace {

// The open TServiceLogBatch scopes on this thread, and the end of the last
// line it queued in them.
thread_local int tBatchDepth = 0;
thread_local std::uint64_t tBatchEnd = 0;
// The ring put off to this thread's next wait for a device, while one is due.
// It lives only inside the outermost batch, so it is gone before the thread's
// own list of put-off work.
thread_local std::unique_ptr<TDeviceWaitWork> tRingLater;
thread_local bool tRingDue = false;

// For a line queued inside a batch: rings for the writer at the caller's next
// wait for a device if it is asleep now. False when no writer thread runs.
bool RingAtDeviceWait() {
    if (!gWriter.Running()) return false;
    if (tRingDue || !gWriter.Asleep()) return true;
    tRingLater = std::make_unique<TDeviceWaitWork>([] {
        tRingDue = false;
        if (gWritten.Value.load() < gTail.Value.load()) gWriter.Wake();
    });
    tRingDue = true;
    return true;
}

// Queues the line for the writer thread, ringing for it (at once, or for a
// batch line at the next device wait); returns the end of its record.
std::uint64_t QueueForWriter(const std::string& message, bool ring) {
    const TQueued q = Enqueue(message);
    // A record that points at our text must be written before we return;
    // one past the bound waits so that the queue stops growing.
    if (q.MustWait || q.End - gWritten.Value.load() > kMaxQueuedBytes ||
        !(ring ? gWriter.Wake() : RingAtDeviceWait()))
        WaitWritten(q.End);
    return q.End;
}

}  // namespace

void ServiceLog(const std::string& message) {
    try {
        if (tBatchDepth > 0)
            tBatchEnd = QueueForWriter(message, false);
        else
            WaitWritten(Enqueue(message).End);
    } catch (...) {
        // Logging never fails its caller.
    }
}

void ServiceLogQueued(const std::string& message) {
    try {
        QueueForWriter(message, true);
    } catch (...) {
    }
}

TServiceLogBatch::TServiceLogBatch() {
    if (tBatchDepth++ > 0) return;
    gOpenBatches.fetch_add(1);
    try {
        // Rarely due: every request's own line has just rung for the writer.
        if (gWriter.AsleepWithoutLooking()) gWriter.Wake();
    } catch (...) {
        // No thread to be had: each line is then written by its caller.
    }
}

TServiceLogBatch::~TServiceLogBatch() {
    if (--tBatchDepth > 0) return;
    gOpenBatches.fetch_sub(1);
    if (tBatchEnd != 0) {
        try {
            WaitWritten(tBatchEnd);
        } catch (...) {
        }
        tBatchEnd = 0;
    }
    // A ring still due finds the batch's lines written and rings for nobody.
    tRingLater.reset();
    tRingDue = false;
}

void FlushServiceLog() {
    try {
        WaitWritten(gTail.Value.load());
    } catch (...) {
    }
}

}  // namespace kv
