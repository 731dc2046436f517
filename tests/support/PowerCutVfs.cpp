/*
 * Slips a layer between SQLite and the default file system that can undo whatever was not synced.
 * Before a kept file changes, the old bytes go into its TFileUndo record; a successful sync
 * empties the record and notes the new size. CutPower makes further changes fail and writes the
 * old bytes back, and RestorePower takes the files as they then are for the new starting point.
 * SQLite calls plain functions, so they reach the shared state through gState, and its mutex keeps
 * changes to kept files apart from a cut.
 */
#include "support/PowerCutVfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kvtest {

namespace {

// What a write replaced is kept in blocks of this size, each the first time
// it is touched after a sync.
constexpr sqlite3_int64 kBlock = 512;

// One database or log file, by path: its size at its last sync and the bytes
// replaced since.
struct TFileUndo {
    // Stays 0 for a file that is new here and was never synced, so a cut leaves it empty.
    sqlite3_int64 SyncedSize = 0;
    std::map<sqlite3_int64, std::string> Replaced;  // block index -> bytes before
};

// Base must come first, because SQLite holds a pointer to it and Shim casts that pointer back. The
// root layer's own file object lies directly behind this struct in the same allocation.
struct TShimFile {
    sqlite3_file Base;
    sqlite3_file* Real;
    TFileUndo* Undo;  // null for files a cut does not touch (temporary ones)
};

}  // namespace

struct TPowerCutVfs::TState {
    sqlite3_vfs Vfs{};
    sqlite3_vfs* Root = nullptr;
    std::mutex M;
    // Open files keep pointers to these values. A std::map leaves its entries in place when others
    // are added, and no entry is erased.
    std::map<std::string, TFileUndo> Files;
    // Atomic because operations on temporary files read it without taking the lock.
    std::atomic<bool> Dead{false};
    std::atomic<int> Syncs{0};
};

namespace {

// Set while a TPowerCutVfs exists; the callbacks below use it without a check.
TPowerCutVfs::TState* gState = nullptr;

TShimFile* Shim(sqlite3_file* f) {
    return reinterpret_cast<TShimFile*>(f);
}

sqlite3_file* Real(sqlite3_file* f) {
    return Shim(f)->Real;
}

// Keeps the bytes of [from, to) that the last sync left, block by block,
// before they change. Called under the state's lock.
int KeepBefore(TShimFile* f, sqlite3_int64 from, sqlite3_int64 to) {
    TFileUndo& undo = *f->Undo;
    // Bytes beyond the synced size need no copy, since a cut shortens the file to that size
    // anyway.
    to = std::min(to, undo.SyncedSize);
    // Blocks are counted from the start of the file. With 1000 bytes synced and a write to 600 up
    // to 1100, `to` becomes 1000 and just block 1 is kept: 488 bytes from offset 512.
    for (sqlite3_int64 b = from / kBlock; b * kBlock < to; ++b) {
        // The first copy since the sync is the one to keep; a later one would hold unsynced bytes.
        if (undo.Replaced.count(b)) continue;
        const sqlite3_int64 off = b * kBlock;
        const auto n = static_cast<int>(std::min(kBlock, undo.SyncedSize - off));
        std::string bytes(static_cast<std::size_t>(n), '\0');
        const int rc = f->Real->pMethods->xRead(f->Real, bytes.data(), n, off);
        // A short read is accepted, with zeros for the missing part. Any other error is returned,
        // and the caller then leaves the file unchanged.
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
        undo.Replaced.emplace(b, std::move(bytes));
    }
    return SQLITE_OK;
}

// The undo record outlives the handle, so a cut still reverts unsynced writes of a file that was
// closed meanwhile.
int Close(sqlite3_file* f) {
    const int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
    f->pMethods = nullptr;
    return rc;
}

int Read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
    return Real(f)->pMethods->xRead(Real(f), buf, amt, off);
}

// Writes, truncations and syncs of kept files run under the state's lock, so
// none lands after a cut has put the files back.
int Write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
    TShimFile* s = Shim(f);
    std::unique_lock lock(gState->M, std::defer_lock);
    if (s->Undo) lock.lock();
    // Tested after the lock is taken: a write that waited while a cut was running must see the
    // flag and fail.
    if (gState->Dead) return SQLITE_IOERR_WRITE;
    if (s->Undo)
        if (const int rc = KeepBefore(s, off, off + amt); rc != SQLITE_OK) return rc;
    return s->Real->pMethods->xWrite(s->Real, buf, amt, off);
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    TShimFile* s = Shim(f);
    std::unique_lock lock(gState->M, std::defer_lock);
    if (s->Undo) lock.lock();
    if (gState->Dead) return SQLITE_IOERR_TRUNCATE;
    // Keeps what lies between the new size and the synced end. Shortening 2048 synced bytes to
    // 1024 keeps blocks 2 and 3, while a size beyond the synced end keeps nothing.
    if (s->Undo)
        if (const int rc = KeepBefore(s, size, s->Undo->SyncedSize); rc != SQLITE_OK) return rc;
    return s->Real->pMethods->xTruncate(s->Real, size);
}

int Sync(sqlite3_file* f, int flags) {
    TShimFile* s = Shim(f);
    std::unique_lock lock(gState->M, std::defer_lock);
    if (s->Undo) lock.lock();
    if (gState->Dead) return SQLITE_IOERR_FSYNC;
    const int rc = s->Real->pMethods->xSync(s->Real, flags);
    if (rc != SQLITE_OK || !s->Undo) return rc;
    sqlite3_int64 size = 0;
    if (const int src = s->Real->pMethods->xFileSize(s->Real, &size); src != SQLITE_OK) return src;
    // Reached after both the real sync and the size query succeeded. On failure the record stays,
    // so a cut still returns to the sync before.
    s->Undo->Replaced.clear();
    s->Undo->SyncedSize = size;
    ++gState->Syncs;
    return SQLITE_OK;
}

int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
}

int Lock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xLock(Real(f), level);
}

int Unlock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xUnlock(Real(f), level);
}

int CheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}

int FileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}

int SectorSize(sqlite3_file* f) {
    return Real(f)->pMethods->xSectorSize(Real(f));
}

int DeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}

// The shared memory calls go straight through and are not recorded, so a cut doesn't revert the
// log index.
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}

int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}

void ShmBarrier(sqlite3_file* f) {
    Real(f)->pMethods->xShmBarrier(Real(f));
}

int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}

// Version 2: shared memory for the log index, no memory-mapped reads (which
// would bypass the kept bytes).
sqlite3_io_methods Methods() {
    sqlite3_io_methods m{};
    m.iVersion = 2;
    m.xClose = Close;
    m.xRead = Read;
    m.xWrite = Write;
    m.xTruncate = Truncate;
    m.xSync = Sync;
    m.xFileSize = FileSize;
    m.xLock = Lock;
    m.xUnlock = Unlock;
    m.xCheckReservedLock = CheckReservedLock;
    m.xFileControl = FileControl;
    m.xSectorSize = SectorSize;
    m.xDeviceCharacteristics = DeviceCharacteristics;
    m.xShmMap = ShmMap;
    m.xShmLock = ShmLock;
    m.xShmBarrier = ShmBarrier;
    m.xShmUnmap = ShmUnmap;
    return m;
}

const sqlite3_io_methods kMethods = Methods();

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    TShimFile* s = Shim(file);
    // SQLite calls xClose after a failed open if this pointer is set, so it stays null until the
    // real open has succeeded.
    s->Base.pMethods = nullptr;
    s->Real = reinterpret_cast<sqlite3_file*>(s + 1);
    s->Undo = nullptr;
    const int rc = gState->Root->xOpen(gState->Root, name, s->Real, flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    s->Base.pMethods = &kMethods;
    // Temporary files, which may have no name, get no record and pass through without the lock
    // until a cut makes their changes fail.
    if (name && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL))) {
        std::lock_guard lock(gState->M);
        // Reopening a file finds its old record, so closing and opening again doesn't count as a
        // sync.
        auto [it, fresh] = gState->Files.try_emplace(name);
        if (fresh) {
            // What the file held before it was first opened here counts as synced.
            sqlite3_int64 size = 0;
            s->Real->pMethods->xFileSize(s->Real, &size);
            it->second.SyncedSize = size;
        }
        s->Undo = &it->second;
    }
    return SQLITE_OK;
}

// A deletion is final at once: a cut doesn't bring the file back. The fresh record has size 0, so
// a new file of that name is emptied by a cut unless it was synced first.
int Delete(sqlite3_vfs*, const char* name, int syncDir) {
    std::lock_guard lock(gState->M);
    if (gState->Dead) return SQLITE_IOERR_DELETE;
    const int rc = gState->Root->xDelete(gState->Root, name, syncDir);
    // The entry stays (open files may point at it), now for a file to come.
    if (auto it = gState->Files.find(name); rc == SQLITE_OK && it != gState->Files.end())
        it->second = TFileUndo{};
    return rc;
}

int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return gState->Root->xAccess(gState->Root, name, flags, out);
}

// SQLite passes the path made here on to Open and Delete, so both use the same key in Files.
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return gState->Root->xFullPathname(gState->Root, name, n, out);
}

void* DlOpen(sqlite3_vfs*, const char* name) {
    return gState->Root->xDlOpen(gState->Root, name);
}

void DlError(sqlite3_vfs*, int n, char* out) {
    gState->Root->xDlError(gState->Root, n, out);
}

void (*DlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
    return gState->Root->xDlSym(gState->Root, h, sym);
}

void DlClose(sqlite3_vfs*, void* h) {
    gState->Root->xDlClose(gState->Root, h);
}

int Randomness(sqlite3_vfs*, int n, char* out) {
    return gState->Root->xRandomness(gState->Root, n, out);
}

int SleepFor(sqlite3_vfs*, int us) {
    return gState->Root->xSleep(gState->Root, us);
}

int CurrentTime(sqlite3_vfs*, double* out) {
    return gState->Root->xCurrentTime(gState->Root, out);
}

int GetLastError(sqlite3_vfs*, int n, char* out) {
    return gState->Root->xGetLastError(gState->Root, n, out);
}

int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return gState->Root->xCurrentTimeInt64(gState->Root, out);
}

// Puts the bytes back straight through the file system, whatever SQLite
// still holds open.
void Restore(const std::string& path, const TFileUndo& undo) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return;  // never synced into being
    // With 1000 bytes synced, byte 600 changed and the file grown to 1500, this writes the 488 old
    // bytes back at offset 512, and the truncation below removes the last 500.
    for (const auto& [block, bytes] : undo.Replaced)
        if (::pwrite(fd, bytes.data(), bytes.size(), block * kBlock) !=
            static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("power cut: cannot restore " + path);
    // Also lengthens a file that was shortened since its sync; the blocks cut off then were kept
    // and are written above.
    if (::ftruncate(fd, undo.SyncedSize) != 0)
        throw std::runtime_error("power cut: cannot truncate " + path);
    ::close(fd);
}

}  // namespace

TPowerCutVfs::TPowerCutVfs() : FState(std::make_unique<TState>()) {
    if (gState) throw std::logic_error("one power-cut file layer at a time");
    sqlite3_initialize();
    FState->Root = sqlite3_vfs_find(nullptr);
    sqlite3_vfs& v = FState->Vfs;
    v.iVersion = 2;
    // SQLite allocates this many bytes per open file, which makes room for the root layer's object
    // at `s + 1` in Open.
    v.szOsFile = static_cast<int>(sizeof(TShimFile)) + FState->Root->szOsFile;
    v.mxPathname = FState->Root->mxPathname;
    v.zName = "kv-power-cut";
    v.xOpen = Open;
    v.xDelete = Delete;
    v.xAccess = Access;
    v.xFullPathname = FullPathname;
    v.xDlOpen = DlOpen;
    v.xDlError = DlError;
    v.xDlSym = DlSym;
    v.xDlClose = DlClose;
    v.xRandomness = Randomness;
    v.xSleep = SleepFor;
    v.xCurrentTime = CurrentTime;
    v.xGetLastError = GetLastError;
    v.xCurrentTimeInt64 = CurrentTimeInt64;
    // Set before registering, since SQLite may call the functions from then on.
    gState = FState.get();
    // The 1 makes this the default layer, so connections opened without naming one go through it
    // too.
    sqlite3_vfs_register(&v, 1);
}

// Connections opened through this layer must be closed before, because their file methods still
// use gState and the state freed here.
TPowerCutVfs::~TPowerCutVfs() {
    sqlite3_vfs_unregister(&FState->Vfs);
    sqlite3_vfs_register(FState->Root, 1);
    gState = nullptr;
}

void TPowerCutVfs::CutPower() {
    std::lock_guard lock(FState->M);
    // The lock is held from setting the flag to the last file restored, so a change to a kept file
    // lands either wholly before the cut or not at all. Reads go on working and see the restored
    // bytes.
    FState->Dead = true;
    for (const auto& [path, undo] : FState->Files) Restore(path, undo);
}

void TPowerCutVfs::RestorePower() {
    std::lock_guard lock(FState->M);
    for (auto& [path, undo] : FState->Files) {
        undo.Replaced.clear();
        struct stat st {};
        // What is on disk now counts as synced, and a missing file as size 0. The records
        // themselves stay, because open files may still point at them.
        undo.SyncedSize = ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
    }
    FState->Dead = false;
}

// Counts successful syncs of kept files since construction; a cut doesn't reset it, so a test
// compares two readings.
int TPowerCutVfs::SyncCount() const {
    return FState->Syncs;
}

}  // namespace kvtest
