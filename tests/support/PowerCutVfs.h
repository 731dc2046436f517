// A SQLite file layer for tests that can cut the power. Registered as the
// default for as long as it lives, it passes every call to the layer that was
// the default before, and keeps for each database and log file the bytes
// every write or truncation replaced since the file's last sync. CutPower()
// puts every file back to what its last sync left on the disk; from then on
// every write, sync, truncation and deletion fails, as a disk without power
// takes nothing, until RestorePower(). Reads go on, so connections can still
// be closed.
//
// One at a time per process. Close every connection opened through it after
// a cut and before the power comes back: their caches and the shared log
// index still hold what the disk lost.
#pragma once

#include <memory>

namespace kvtest {

class TPowerCutVfs {
public:
    TPowerCutVfs();
    ~TPowerCutVfs();
    TPowerCutVfs(const TPowerCutVfs&) = delete;
    TPowerCutVfs& operator=(const TPowerCutVfs&) = delete;

    // Drops every write not synced; the disk takes nothing more.
    void CutPower();
    // The disk works again; the files as they are now count as synced.
    void RestorePower();
    // Syncs of database and log files since the start.
    int SyncCount() const;

    struct TState;

private:
    std::unique_ptr<TState> FState;
};

}  // namespace kvtest
