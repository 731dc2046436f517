// The fiscal request journal: every fiscal receipt job with its request, the
// device it is for, the submission mode, its status, the latest reply and the
// history of all replies, in its own SQLite file ("<exe>_fiscal.sqlite3",
// TPaths::FiscalDbFile(), mode 0600).
//
// The service owns one journal object (beside the fiscal queue, which hands
// it to the jobs and routes); a test makes its own on a folder of its own.
//
// Every operation but Init opens its own connection (busy timeout 15000 ms),
// runs one statement and closes it, so any thread may call any operation;
// SQLite serialises the writers. The write-ahead log is checkpointed and cut
// back whenever it passes a few megabytes, so it stays bounded under load.
//
// When a write reaches the disk. Only one fact must be on the disk before the
// printer acts: that the job was claimed for printing, with its request. So
// the claim (and every state a caller was answered with before any printing:
// accepted, refused, invalid, ignored, cancelled while waiting) is a synced
// commit. Every later state of a started job (each step the printer
// confirmed, the run's result) is a lazy commit: written, and on the disk with
// the next synced commit or checkpoint. A power cut may lose a lazy commit,
// and then the job is found "processing" at the next start, which makes it
// "blocked"; it is never printed again before the printer's own account of
// the receipt says how far it got. A lazy commit never moves a job out of
// "pending", so no lost write can make a printed receipt printable again. Database errors (a
// missing or locked file, a duplicate identifier) are raised to the caller as exceptions; an
// operation before Init raises std::logic_error.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class TDeviceWaitWork;
class TFiscalReceiptStore;
class TJournalWorker;

enum TFiscalRequestStatus : std::uint8_t {
    frsPending,
    frsProcessing,
    frsCompleted,
    frsFailed,
    frsIgnored,
    frsBlocked,
    frsInvalid,
    frsCancelled,
    frsDeleted
};

// "pending" .. "deleted"; "unknown" for a value outside the enumeration.
std::string FiscalRequestStatusToStr(TFiscalRequestStatus AStatus);
// "processing" .. "deleted" ignoring letter case; any other text (also
// "pending", "unknown" and "") reads as frsPending.
TFiscalRequestStatus StrToFiscalRequestStatus(const std::string& AText);

// How a journal write reaches the disk (see above).
enum TFiscalJournalCommit : std::uint8_t {
    fjcSynced,  // on the disk when the call returns
    fjcLazy     // on the disk with the next synced commit or checkpoint
};

// A claim committed without waiting for the disk. What must be on the disk
// before the printer acts is the claim; reading the device (connecting,
// status, identity) is no act, so the log's sync runs on a thread of its own
// meanwhile (handed over at the caller's first wait for the device) and
// Wait() answers once it is done. The printer must not act before Wait()
// answered true. Empty (nothing to wait for) until a claim is made into it;
// the destructor waits too, so no sync outlives its job.
class TFiscalClaimSync {
public:
    TFiscalClaimSync();
    ~TFiscalClaimSync();
    TFiscalClaimSync(const TFiscalClaimSync&) = delete;
    TFiscalClaimSync& operator=(const TFiscalClaimSync&) = delete;
    // True once the claim is on the disk (or when none was made); false with
    // AError when the log could not be synced.
    bool Wait(std::string& AError);

private:
    friend class TFiscalReceiptStore;
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// The progress of a job in print (UpdateProgress) written by the journal's
// own thread while the caller goes on, so that the record of each step the
// printer confirmed does not hold up the step that follows it. It is handed
// to that thread at the caller's next wait for the device (TDeviceWaitWork),
// once that step is on its way; a progress given before the last one was
// handed over replaces it. Wait() returns once the last one is written (or
// failed), as does the destructor, so a job's final state is never written
// before it.
class TFiscalProgressWriteBehind {
public:
    // AJournal outlives this.
    explicit TFiscalProgressWriteBehind(TFiscalReceiptStore& AJournal);
    ~TFiscalProgressWriteBehind();
    TFiscalProgressWriteBehind(const TFiscalProgressWriteBehind&) = delete;
    TFiscalProgressWriteBehind& operator=(const TFiscalProgressWriteBehind&) = delete;
    void Start(const std::string& AID, std::string AProgressJSON);
    void Wait();
    // For the caller about to write the job's final state, which holds all
    // of any progress: a progress not handed over yet is dropped rather than
    // handed to the journal's thread and waited for, which would cost a
    // wake-up of that thread and a commit of its own just before the final
    // one; one already handed over is waited for, as Wait() does.
    void DropUnhanded();

private:
    // The journal's own thread, which writes the progress.
    TJournalWorker& JournalWorker() const;

    TFiscalReceiptStore& FJournal;
    std::unique_ptr<TDeviceWaitWork> FHandover;
    std::string FPendingID;
    std::string FPending;  // the progress not yet handed over
    bool FHanded = true;
    std::future<int> FDone;
};

struct TFiscalRequestRecord {
    std::string ID;
    std::string DeviceID;
    std::string Mode;  // "sync" or "async"
    TFiscalRequestStatus Status = frsPending;
    std::string RequestJSON;
    std::string ResponseJSON;
    std::string ResponseHistory;
    std::string CreatedAt;  // "yyyy-mm-dd hh:nn:ss", local time
    std::string UpdatedAt;
    bool Found = false;
};

class TFiscalReceiptStore {
public:
    // Not open yet: every operation but Init raises until it is.
    TFiscalReceiptStore();
    // Closes the journal; the claims and progress writes made on it must be
    // over.
    ~TFiscalReceiptStore();
    TFiscalReceiptStore(const TFiscalReceiptStore&) = delete;
    TFiscalReceiptStore& operator=(const TFiscalReceiptStore&) = delete;

    // Creates or opens the journal and brings its schema up to date; only the
    // first successful call on this object does anything. Errors are raised.
    void Init(const std::string& ADBPath);
    // The path given to Init (empty before).
    std::string DbPath() const;
    bool IsOpen() const;

    // A new row "pending" with both times now; a duplicate identifier raises,
    // and so does a non-empty AClientKey another row already has (the
    // caller's key for the receipt, so that a request sent again after a lost
    // reply finds its job instead of printing anew).
    void InsertPending(const std::string& AID, const std::string& ADeviceID,
                       const std::string& AMode, const std::string& ARequestJSON,
                       const std::string& AClientKey = "");
    // The same with the job's first status and reply (a non-empty reply also
    // starts the history) in the one synced commit: a synchronous submission
    // is journalled and claimed ("processing") at once, or journalled with
    // the refusal it was answered with.
    // With AClaimSync (for a job claimed "processing"), the commit does not
    // wait for the disk: AClaimSync tells when it is there.
    void InsertJob(const std::string& AID, const std::string& ADeviceID, const std::string& AMode,
                   const std::string& ARequestJSON, const std::string& AClientKey,
                   TFiscalRequestStatus AStatus, const std::string& AResponseJSON,
                   TFiscalClaimSync* AClaimSync = nullptr);
    // The row holding AClientKey; Found false when none (or the key is empty).
    TFiscalRequestRecord TryGetByClientKey(const std::string& AClientKey);
    // Sets status, reply (also when empty) and update time; a non-empty reply
    // is also appended to the history. An unknown identifier changes nothing.
    // fjcLazy only for a job known to be past "pending" (a started job).
    void UpdateStatus(const std::string& AID, TFiscalRequestStatus AStatus,
                      const std::string& AResponseJSON, TFiscalJournalCommit ACommit = fjcSynced);
    // The same, only while the row's status is one of AFrom (checked and set
    // in one statement); true when the row changed. Two callers racing for one
    // job thus never both take it. A move out of "pending" is always synced,
    // whatever ACommit says.
    bool UpdateStatusIf(const std::string& AID, const std::vector<TFiscalRequestStatus>& AFrom,
                        TFiscalRequestStatus AStatus, const std::string& AResponseJSON,
                        TFiscalJournalCommit ACommit = fjcSynced);
    // The progress of a job in print: its latest result becomes AProgressJSON
    // (the steps confirmed so far) while it stays "processing", without an
    // entry in the history (a progress is no reply). A lazy commit; true when
    // the row changed.
    bool UpdateProgress(const std::string& AID, const std::string& AProgressJSON);
    // Takes a "pending" job for printing ("processing", reply emptied): the
    // queue's claim, true when this caller got it. AClaimSync tells when the
    // claim is on the disk.
    bool ClaimPending(const std::string& AID, TFiscalClaimSync& AClaimSync);
    // Logical deletion: deleted = 1, status "deleted"; the row stays. Only a
    // row that is neither "processing" nor "blocked" (checked and set in one
    // statement), so a print under way never loses its result; true when
    // the row changed.
    bool MarkDeleted(const std::string& AID);
    // The row, deleted or not; Found false (status frsPending) when absent.
    TFiscalRequestRecord TryGetByID(const std::string& AID);
    // Rows with status "pending", oldest first, deleted flag not consulted.
    std::vector<TFiscalRequestRecord> GetAllPending();
    // Rows not deleted, of ADeviceID and with status AStatusFilter when those
    // are not empty, newest first, at most ALimit after skipping AOffset.
    std::vector<TFiscalRequestRecord> GetRecent(const std::string& ADeviceID, int ALimit,
                                                const std::string& AStatusFilter, int AOffset);
    // How many rows GetRecent chooses from with the same filters.
    int GetCount(const std::string& ADeviceID, const std::string& AStatusFilter);
    // At least one row of the device is "blocked" (a receipt left open).
    bool HasBlockedJobs(const std::string& ADeviceID);

    struct TState;

private:
    friend class TFiscalProgressWriteBehind;
    std::unique_ptr<TState> FState;
};

}  // namespace kv
