// The order-display store ("OSS+KDS"): kitchen sections with their ticket
// printers, orders sent to the kitchen with their lines and statuses, the log
// of kitchen-ticket print attempts and the subsystem's switches. It lives in a
// SQLite file of its own, <home>/<exe>-osskds.sqlite3, in WAL mode, and keeps
// a daily log of its notable events, Log/<exe>-osskds-yyyymmdd.log.
//
// One object per service run, built with its file, its log and its clock by
// its owner (the composition root; a test builds its own on a temp folder),
// which opens it once the service starts. Every operation opens a connection
// of its own and closes it when it ends; SQLite's file locking with a 15 s
// busy timeout serialises the writers. Callers may run on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DailyFile.h"
#include "stores/osskds/OssKdsRecords.h"
#include "stores/sqlite/SqliteDb.h"

namespace kv {

// Where the store keeps its file and its daily log, and the clock that
// stamps its rows, its log lines and the log's file names.
struct TOssKdsStoreOptions {
    std::string DbPath;
    TDailyFileOptions Log;
    std::function<TTimePoint()> Now = TClock::Now;
};

class TOssKdsStore {
public:
    // The service's file and log beside the executable, on the system clock.
    static TOssKdsStoreOptions DefaultOptions();
    // The service's log with the file at dbPath.
    explicit TOssKdsStore(const std::string& dbPath);
    explicit TOssKdsStore(TOssKdsStoreOptions options);
    TOssKdsStore(const TOssKdsStore&) = delete;
    TOssKdsStore& operator=(const TOssKdsStore&) = delete;

    const std::string& DBPath() const { return FOptions.DbPath; }
    // Opens and migrates the database; a second call on an open store does
    // nothing. A failure leaves the store closed (a later Open starts again)
    // and reaches the caller. Until it is open, every operation but the
    // switch raises.
    void Open();
    bool IsOpen() const;

    std::string GetSetting(const std::string& key, const std::string& defaultValue);
    void SetSetting(const std::string& key, const std::string& value);
    // False until the store is open, whatever the file says.
    bool IsEnabled();
    void SetEnabled(bool enabled);
    int GetCriticalTimerMinutes();
    void SetCriticalTimerMinutes(int minutes);

    // False (and a log line) when the section cannot be created, e.g. the code exists.
    bool CreateSection(const std::string& code, const std::string& name, bool displayEnabled,
                       bool printEnabled, const std::string& printerIP, int printerPort);
    void UpdateSection(const std::string& code, const std::string& name, bool active,
                       bool displayEnabled, bool printEnabled, const std::string& printerIP,
                       int printerPort);
    void DeleteSection(const std::string& code);
    std::vector<TOssKdsSection> GetAllSections(bool includeInactive);
    TOssKdsSection TryGetSectionByCode(const std::string& code);
    // Mirrors a section of the sales catalogue while the subsystem is enabled.
    void SyncSectionFromSales(const std::string& code, const std::string& name, bool active);

    // The order and all its lines are written in one transaction; returns the new id.
    std::string CreateOrder(const std::string& orderNumber,
                            const std::vector<TOssKdsNewLine>& lines);
    // Section codes are compared without regard to the case of ASCII letters
    // here and in the lookups of sections and pending lines: "bar" and "BAR"
    // are one section, as the displays see it.
    void BumpSectionLines(const std::string& orderID, const std::string& sectionCode);
    bool ForceOrderReady(const std::string& orderID);
    bool DeliverOrder(const std::string& orderID);
    void CancelOrder(const std::string& orderID);
    void ClearAllOrders();
    TOssKdsOrder TryGetOrder(const std::string& orderID);
    std::vector<TOssKdsOrder> GetActiveOrders();
    std::vector<TOssKdsOrderLine> GetPendingLinesForSection(const std::string& sectionCode);

    // Never fails: printing must not fail because of its log.
    void LogOrderPrint(const std::string& orderID, const std::string& orderNumber,
                       const std::string& sectionCode, const std::string& sectionName,
                       const std::string& printerIP, int printerPort, int lineCount, bool success,
                       const std::string& errorMessage, const std::string& printerStatus);
    // Newest first; a limit of 0 or less means 200.
    std::vector<TOssKdsPrintLog> GetRecentOrderPrints(int limit, bool onlyFailed);
    // ID 0 when not found.
    TOssKdsPrintLog TryGetOrderPrintByID(int64_t id);

    // Renames the orders and the print-log rows of a number, in one
    // transaction; returns the rows changed.
    int RenameOrderNumber(const std::string& fromNumber, const std::string& toNumber);

    // The store's daily log.
    std::string OssKdsLogFilePath();
    void OssKdsLog(const std::string& message);

private:
    TSqliteConnection OssKdsOpenConnection() const;
    std::string OssKdsNowText() const;
    void OssKdsPromoteOrderIfAllReady(TSqliteConnection& conn, const std::string& orderID) const;

    const TOssKdsStoreOptions FOptions;
    // Held only by Open.
    std::mutex FOpenLock;
    std::atomic<bool> FOpen{false};
    // Log lines are appended whole, one writer at a time.
    std::mutex FLogLock;
};

}  // namespace kv
