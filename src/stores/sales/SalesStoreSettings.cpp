/*
 * Reads and writes business settings, hands out document numbers and draws random codes, with
 * settings and counters sharing the sales_settings table as text values. Order, pending-order and
 * invoice numbers go through AllocateCounter, which increments and reads back inside one write
 * transaction. Bill-note numbers instead use GetSetting and SetSetting under a mutex, with retries
 * and a failure text for the caller. The remaining functions build codes from random bytes and
 * turn the clock or a plain day into the text used for times.
 */
#include "stores/sales/SalesStoreSettings.h"

#include <charconv>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/Clock.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "stores/sales/SalesSettingRecords.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

const char kCodeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// 26 letters and 10 digits; sizeof would give 37, because it counts the terminating null.
constexpr int kCodeAlphabetSize = 36;

// Decimal integer text (optional sign, digits only); anything else counts as 0.
int64_t IntOrZero(const std::string& text) {
    int64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // Text left over after the digits, as in "12x", gives 0, and so does a number too large for
    // int64_t.
    if (ec != std::errc() || ptr != last || first == last) return 0;
    return value;
}

// One counter step in its own write transaction; keyParam is empty when the
// statements name their key themselves.
int64_t AllocateCounter(const std::string& upsertSql, const std::string& selectSql,
                        const std::string& keyParam, const std::string& failureText) {
    try {
        TSalesWriteSection section;
        TSqliteConnection& conn = section.Conn();
        // Declared after section, so it is destroyed first, while the section still holds the
        // connection. The increment and the read-back share this transaction, so the value
        // returned is the one this call wrote.
        TSqliteTransaction tx(conn);
        const std::string now = SalesNowText();
        {
            auto st = conn.Prepare(upsertSql);
            if (!keyParam.empty()) st.Bind(":key", keyParam);
            st.Bind(":now", now);
            st.Execute();
        }
        int64_t value = 0;
        {
            auto st = conn.Prepare(selectSql);
            if (!keyParam.empty()) st.Bind(":key", keyParam);
            if (st.Step()) value = st.Int64(0);
        }
        tx.Commit();
        return value;
    } catch (const std::exception& e) {
        throw std::runtime_error(failureText + e.what());
    }
}

// The first use of a key stores 1 and later uses add 1, so "41" becomes 42. SQLite casts text
// without a leading number to 0, so such a value restarts at 1.
const char* const kUpsertByKey =
    "INSERT INTO sales_settings (key, value, updated_at) VALUES (:key, '1', :now) ON "
    "CONFLICT(key) DO UPDATE SET value = CAST(value AS INTEGER) + 1, updated_at = :now";
const char* const kSelectByKey = "SELECT value FROM sales_settings WHERE key=:key";

// The bill-note counter's read and write-back form one step.
std::mutex gBillNoteLock;

}  // namespace

std::string TSalesStoreSettings::GetSetting(const std::string& key,
                                            const std::string& defaultValue) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(kSelectByKey);
    st.Bind(":key", key);
    // The default stands in only for a missing row; a stored empty value is returned as it is.
    if (!st.Step()) return defaultValue;
    return st.Text(0);
}

void TSalesStoreSettings::SetSetting(const std::string& key, const std::string& value) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("INSERT OR REPLACE INTO sales_settings (" + kSalesSettingMap.Columns() +
                            ") VALUES (" + kSalesSettingMap.Params() + ")");
    kSalesSettingMap.Bind(st, TSalesSetting{key, value, SalesNowText()});
    st.Execute();
}

bool TSalesStoreSettings::UsesOSS() {
    // A missing venue_type counts as fastfood, and letter case does not matter.
    return LowerAscii(GetSetting("venue_type", "fastfood")) == "fastfood";
}

int64_t TSalesStoreSettings::NextOrderNr(const std::string& module) {
    return AllocateCounter(kUpsertByKey, kSelectByKey, "order_nr_" + module,
                           "Alocarea numarului de comanda a esuat: ");
}

int64_t TSalesStoreSettings::NextPendingOrderNr(const std::string& module) {
    // The day is part of the key, so each module's count starts again at 1 when the day text
    // changes, while the earlier day's row stays in the table.
    const std::string key = "pending_order_nr_" + module + "_" + FormatDayFile(TClock::Now());
    return AllocateCounter(kUpsertByKey, kSelectByKey, key,
                           "Alocarea numarului comenzii in asteptare a esuat: ");
}

int64_t TSalesStoreSettings::NextInvoiceNumber(std::string& series) {
    const std::string failure = "Alocarea numarului de factura a esuat: ";
    try {
        // Read before the number is allocated, so a failure here uses up no number. The series is
        // not part of the counter's key: after number 7 in one series, a changed series continues
        // with 8.
        series = GetSetting("invoice_series", "");
    } catch (const std::exception& e) {
        throw std::runtime_error(failure + e.what());
    }
    return AllocateCounter(
        "INSERT INTO sales_settings (key, value, updated_at) VALUES ('invoice_last_number', '1', "
        ":now) ON CONFLICT(key) DO UPDATE SET value = CAST(value AS INTEGER) + 1, updated_at = "
        ":now",
        "SELECT value FROM sales_settings WHERE key='invoice_last_number'", "", failure);
}

// Returns a number even when storing it fails, so the caller must check outFailure: empty means
// the number was saved, otherwise it holds the last error. The lock is held through the retries,
// so other callers in the process wait their turn.
int64_t TSalesStoreSettings::NextBillNoteNumber(std::string& outFailure) {
    std::lock_guard lock(gBillNoteLock);
    outFailure.clear();
    bool computed = false;
    int64_t last = 0;
    constexpr int kAttempts = 5;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            const int64_t next = IntOrZero(GetSetting("billnote_last_number", "0")) + 1;
            // Kept before the write, so that a failed SetSetting still leaves a number to return
            // after the last attempt.
            last = next;
            computed = true;
            SetSetting("billnote_last_number", std::to_string(next));
            outFailure.clear();
            return next;
        } catch (const std::exception& e) {
            outFailure = e.what();
        } catch (...) {
            outFailure = "eroare necunoscuta";
        }
        // The pauses grow by 60 ms: 60, 120, 180 and 240, 600 ms in all, with none after the fifth
        // attempt.
        if (attempt < kAttempts)
            std::this_thread::sleep_for(std::chrono::milliseconds(60 * attempt));
    }
    if (computed) return last;
    // Reached only when no attempt could even read the counter. One more read is tried, and 0
    // means that it failed as well; outFailure keeps the earlier error.
    try {
        return IntOrZero(GetSetting("billnote_last_number", "0")) + 1;
    } catch (...) {
        return 0;
    }
}

std::string TSalesStoreSettings::GenerateUniqueCode(const std::string& tableName, int length) {
    // The table name goes into the statement's text, so only the tables that
    // carry such codes are accepted.
    static const std::set<std::string> kCodeTables = {"pending_orders", "categories",
                                                      "subcategories", "sections", "products"};
    if (!kCodeTables.count(tableName))
        throw std::invalid_argument("Tabel nepermis pentru generarea codului unic: " + tableName);
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT COUNT(*) AS cnt FROM " + tableName + " WHERE code=:c");
    std::string candidate;
    for (int draw = 0; draw < 10; ++draw) {
        candidate = SalesRandomCode(length);
        // The statement is reused for each draw, and SQLite refuses new bindings on one that has
        // been stepped but not reset.
        st.Reset();
        st.Bind(":c", candidate);
        if (st.Step() && st.Int64(0) == 0) break;
    }
    return candidate;
}

std::string SalesRandomCode(int n) {
    if (n <= 0) return std::string();
    std::string out;
    out.reserve(static_cast<size_t>(n));
    // Bytes from the kernel's source; values at or above 252 (7 x 36) are
    // dropped so every character is equally likely.
    while (static_cast<int>(out.size()) < n) {
        // Four spare bytes make up for dropped ones, so one pass is usually enough; for n = 6 it
        // asks for 10 bytes. If too many are dropped, the loop draws again for the characters
        // still lacking.
        auto bytes = RandomBytes(static_cast<size_t>(n - static_cast<int>(out.size())) + 4);
        for (unsigned char b : bytes) {
            if (b >= 252) continue;
            // For example, byte 37 gives index 1, "B", and byte 251 gives index 35, "9".
            out.push_back(kCodeAlphabet[b % kCodeAlphabetSize]);
            if (static_cast<int>(out.size()) == n) break;
        }
    }
    return out;
}

std::string DrawSalesCode(const TSalesCodeDraw& ADraw, int ALength) {
    // An empty ADraw falls back to the random source, so a caller can supply its own codes.
    return ADraw ? ADraw(ALength) : SalesRandomCode(ALength);
}

std::string SalesNowText() {
    return FormatDateTime(TClock::Now());
}

std::string SalesDayStartText(const std::string& text) {
    // Only the length is tested: ten characters are taken as a plain day, so "2024-03-05" becomes
    // "2024-03-05 00:00:00", and text of another length passes unchanged.
    return text.size() == 10 ? text + " 00:00:00" : text;
}

std::string SalesDayEndText(const std::string& text) {
    // The same length test as in SalesDayStartText, but extended to the day's last second, so that
    // the two texts together span the whole day.
    return text.size() == 10 ? text + " 23:59:59" : text;
}

}  // namespace kv
