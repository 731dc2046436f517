// Business settings, number counters and the small shared routines of the
// sales store (clock text, date-filter bounds, random and unique codes).
// Reached through TSalesStore (SalesStore.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kv {

class TSalesStoreSettings {
public:
    // The stored value, or the default when no row has the key; NULL reads as "".
    static std::string GetSetting(const std::string& key, const std::string& defaultValue = "");
    // Inserts or replaces the key's row with the value and the current time.
    static void SetSetting(const std::string& key, const std::string& value);
    // True when venue_type (default "fastfood") is "fastfood", ignoring case.
    static bool UsesOSS();

    // Counters, each allocated in its own write transaction; a value that is
    // not a number counts as 0. Numbers may have gaps, never repeats.
    static int64_t NextOrderNr(const std::string& module);
    static int64_t NextPendingOrderNr(const std::string& module);
    static int64_t NextInvoiceNumber(std::string& series);
    // Never raises: outFailure is empty on success, else the last cause; the
    // number is still returned as far as it could be computed (else 0).
    static int64_t NextBillNoteNumber(std::string& outFailure);

    // A code of `length` characters from A-Z0-9 that the column `code` of the
    // table does not hold yet (the tenth draw when ten draws are all taken).
    // Only the tables that carry such codes are accepted: "pending_orders",
    // "categories", "subcategories", "sections", "products"; any other name
    // raises std::invalid_argument.
    static std::string GenerateUniqueCode(const std::string& tableName, int length);
};

// `n` characters drawn uniformly from "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// empty for n <= 0. Safe from any thread.
std::string SalesRandomCode(int n);
// Where a store draws its random codes from, asked for `ALength` characters;
// empty means SalesRandomCode. A caller that must know the codes in advance
// (a test) hands its own.
using TSalesCodeDraw = std::function<std::string(int ALength)>;
// ADraw's code, or SalesRandomCode's when ADraw is empty.
std::string DrawSalesCode(const TSalesCodeDraw& ADraw, int ALength);
// Current local time "yyyy-mm-dd hh:nn:ss".
std::string SalesNowText();
// A date of exactly 10 characters gets " 00:00:00" / " 23:59:59" appended;
// any other text is returned unchanged.
std::string SalesDayStartText(const std::string& text);
std::string SalesDayEndText(const std::string& text);

}  // namespace kv
