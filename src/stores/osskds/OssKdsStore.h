// The order-display store ("OSS+KDS"): kitchen sections with their ticket
// printers, orders sent to the kitchen with their lines and statuses, the log
// of kitchen-ticket print attempts and the subsystem's switches. It lives in a
// SQLite file of its own, <home>/<exe>-osskds.sqlite3, in WAL mode, and keeps
// a daily log of its notable events, Log/<exe>-osskds-yyyymmdd.log.
//
// Process-wide, no instances. Every operation opens a connection of its own
// and closes it when it ends; SQLite's file locking with a 15 s busy timeout
// serialises the writers. Callers may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/osskds/OssKdsRecords.h"
#include "stores/sqlite/SqliteDb.h"

namespace kv {

class TOssKdsStore {
public:
    static std::string DefaultDBPath();
    // Opens and migrates the database, once per process. A failure leaves the
    // store uninitialised (a later Init starts again) and reaches the caller.
    static void Init(const std::string& dbPath);
    static bool IsInitialized();

    static std::string GetSetting(const std::string& key, const std::string& defaultValue);
    static void SetSetting(const std::string& key, const std::string& value);
    // False before Init, whatever the file says.
    static bool IsEnabled();
    static void SetEnabled(bool enabled);
    static int GetCriticalTimerMinutes();
    static void SetCriticalTimerMinutes(int minutes);

    // False (and a log line) when the section cannot be created, e.g. the code exists.
    static bool CreateSection(const std::string& code, const std::string& name, bool displayEnabled,
                              bool printEnabled, const std::string& printerIP, int printerPort);
    static void UpdateSection(const std::string& code, const std::string& name, bool active,
                              bool displayEnabled, bool printEnabled, const std::string& printerIP,
                              int printerPort);
    static void DeleteSection(const std::string& code);
    static std::vector<TOssKdsSection> GetAllSections(bool includeInactive);
    static TOssKdsSection TryGetSectionByCode(const std::string& code);
    // Mirrors a section of the sales catalogue while the subsystem is enabled.
    static void SyncSectionFromSales(const std::string& code, const std::string& name, bool active);

    // The order and all its lines are written in one transaction; returns the new id.
    static std::string CreateOrder(const std::string& orderNumber,
                                   const std::vector<TOssKdsNewLine>& lines);
    // Section codes are compared without regard to the case of ASCII letters
    // here and in the lookups of sections and pending lines: "bar" and "BAR"
    // are one section, as the displays see it.
    static void BumpSectionLines(const std::string& orderID, const std::string& sectionCode);
    static bool ForceOrderReady(const std::string& orderID);
    static bool DeliverOrder(const std::string& orderID);
    static void CancelOrder(const std::string& orderID);
    static void ClearAllOrders();
    static TOssKdsOrder TryGetOrder(const std::string& orderID);
    static std::vector<TOssKdsOrder> GetActiveOrders();
    static std::vector<TOssKdsOrderLine> GetPendingLinesForSection(const std::string& sectionCode);

    // Never fails: printing must not fail because of its log.
    static void LogOrderPrint(const std::string& orderID, const std::string& orderNumber,
                              const std::string& sectionCode, const std::string& sectionName,
                              const std::string& printerIP, int printerPort, int lineCount,
                              bool success, const std::string& errorMessage,
                              const std::string& printerStatus);
    // Newest first; a limit of 0 or less means 200.
    static std::vector<TOssKdsPrintLog> GetRecentOrderPrints(int limit, bool onlyFailed);
    // ID 0 when not found.
    static TOssKdsPrintLog TryGetOrderPrintByID(int64_t id);

    // Renames the orders and the print-log rows of a number, in one
    // transaction; returns the rows changed.
    static int RenameOrderNumber(const std::string& fromNumber, const std::string& toNumber);

    // The store's daily log.
    static std::string OssKdsLogFilePath();
    static void OssKdsLog(const std::string& message);

    // Tests: forget the path and the initialised mark.
    static void ResetForTests();

private:
    static TSqliteConnection OssKdsOpenConnection();
    static std::string OssKdsNewId();
    static std::string OssKdsNowText();
    static void OssKdsPromoteOrderIfAllReady(TSqliteConnection& conn, const std::string& orderID);
};

}  // namespace kv
