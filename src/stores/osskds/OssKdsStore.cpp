/*
 * Keeps kitchen sections, orders, settings and the print log in one SQLite file. Open must succeed
 * first: it creates or upgrades the tables, and until then OssKdsOpenConnection throws. Afterwards
 * each operation opens its own connection, so threads share only the options, the open flag and
 * the two locks. An order and its lines start as pending; sections mark their lines ready, the
 * last one makes the order ready, and only a ready order can be delivered. Several changes also
 * write a line to a daily text log.
 */
#include "stores/osskds/OssKdsStore.h"

#include <cctype>
#include <utility>

#include "platform/Clock.h"
#include "platform/DailyFile.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "stores/sqlite/MigrationRunner.h"

namespace kv {
namespace {

// SQLite waits up to 15 seconds for another connection's lock before it reports the database as
// busy.
constexpr int kBusyTimeoutMs = 15000;

// Databases in use are brought up to date by these steps, so extend the list at its end rather
// than editing a step. ADD COLUMN has no IF NOT EXISTS form: steps 7 and 10 fail if run twice, and
// need the tables of steps 4 and 8. A NOT NULL column added to a table with rows also needs its
// default.
const TMigration kMigrations[] = {
    {1, "Creare tabel sections (OSS+KDS)",
     "CREATE TABLE IF NOT EXISTS sections (  code TEXT PRIMARY KEY,  name TEXT NOT NULL,  active "
     "INTEGER NOT NULL DEFAULT 1,  display_enabled INTEGER NOT NULL DEFAULT 1,  print_enabled "
     "INTEGER NOT NULL DEFAULT 0,  printer_ip TEXT,  printer_port INTEGER NOT NULL DEFAULT 9100,  "
     "created_at TEXT,  updated_at TEXT)"},
    {2, "Creare tabel settings (OSS+KDS)",
     "CREATE TABLE IF NOT EXISTS settings (  key TEXT PRIMARY KEY,  value TEXT,  updated_at TEXT)"},
    {3, "Creare tabel orders",
     "CREATE TABLE IF NOT EXISTS orders (  id TEXT PRIMARY KEY,  order_number TEXT NOT NULL,  "
     "status TEXT NOT NULL DEFAULT 'pending',  created_at TEXT,  updated_at TEXT)"},
    {4, "Creare tabel order_lines",
     "CREATE TABLE IF NOT EXISTS order_lines (  id TEXT PRIMARY KEY,  order_id TEXT NOT NULL "
     "REFERENCES orders(id),  section_code TEXT NOT NULL,  product_name TEXT NOT NULL,  quantity "
     "REAL NOT NULL DEFAULT 1,  notes TEXT,  line_status TEXT NOT NULL DEFAULT 'pending',  "
     "created_at TEXT,  updated_at TEXT)"},
    {5, "Index cautare linii dupa comanda",
     "CREATE INDEX IF NOT EXISTS idx_order_lines_order ON order_lines(order_id)"},
    {6, "Index cautare linii dupa sectie",
     "CREATE INDEX IF NOT EXISTS idx_order_lines_section ON order_lines(section_code)"},
    {7, "Adaugare ordine de servire per linie",
     "ALTER TABLE order_lines ADD COLUMN serving_order INTEGER NOT NULL DEFAULT 0"},
    {8, "Creare jurnal tipariri bonuri de marcaj",
     "CREATE TABLE IF NOT EXISTS order_print_log (  id INTEGER PRIMARY KEY AUTOINCREMENT,  "
     "order_id TEXT NOT NULL DEFAULT '',  order_number TEXT NOT NULL DEFAULT '',  section_code "
     "TEXT NOT NULL DEFAULT '',  section_name TEXT NOT NULL DEFAULT '',  printer_ip TEXT NOT NULL "
     "DEFAULT '',  printer_port INTEGER NOT NULL DEFAULT 0,  line_count INTEGER NOT NULL DEFAULT "
     "0,  success INTEGER NOT NULL DEFAULT 0,  error_message TEXT NOT NULL DEFAULT '',  "
     "created_at TEXT)"},
    {9, "Index jurnal tipariri dupa data",
     "CREATE INDEX IF NOT EXISTS idx_order_print_log_created ON order_print_log(created_at)"},
    {10, "Jurnal tipariri - starea imprimantei la esec",
     "ALTER TABLE order_print_log ADD COLUMN printer_status TEXT NOT NULL DEFAULT ''"},
};

// Each operation's connection lives for that operation only, so it keeps no
// prepared statements.
TSqliteOpenOptions OpenOptions() {
    TSqliteOpenOptions o;
    o.BusyTimeoutMs = kBusyTimeoutMs;
    // SQLite enforces REFERENCES only on connections that ask for it. With it on, an order must be
    // inserted before its lines and deleted after them.
    o.ForeignKeys = true;
    o.CacheStatements = false;
    return o;
}

// The statement must stand on a row. Columns are read by name, so SELECT * keeps working when a
// migration adds a column at the end.
TOssKdsSection ReadSection(const TSqliteStatement& st) {
    TOssKdsSection s;
    s.Code = st.Text("code");
    s.Name = st.Text("name");
    s.Active = st.Bool("active");
    s.DisplayEnabled = st.Bool("display_enabled");
    s.PrintEnabled = st.Bool("print_enabled");
    s.PrinterIP = st.Text("printer_ip");
    s.PrinterPort = st.Int("printer_port");
    s.CreatedAt = st.Text("created_at");
    s.UpdatedAt = st.Text("updated_at");
    s.Found = true;
    return s;
}

TOssKdsOrderLine ReadLine(const TSqliteStatement& st) {
    TOssKdsOrderLine l;
    l.ID = st.Text("id");
    l.OrderID = st.Text("order_id");
    l.SectionCode = st.Text("section_code");
    l.ProductName = st.Text("product_name");
    l.Quantity = st.Double("quantity");
    l.Notes = st.Text("notes");
    l.LineStatus = st.Text("line_status");
    // Lines written before this column existed read as 0, the default given by migration 7.
    l.ServingOrder = st.Int("serving_order");
    l.CreatedAt = st.Text("created_at");
    l.UpdatedAt = st.Text("updated_at");
    return l;
}

TOssKdsPrintLog ReadPrintLog(const TSqliteStatement& st) {
    TOssKdsPrintLog p;
    p.ID = st.Int64("id");
    p.OrderID = st.Text("order_id");
    p.OrderNumber = st.Text("order_number");
    p.SectionCode = st.Text("section_code");
    p.SectionName = st.Text("section_name");
    p.PrinterIP = st.Text("printer_ip");
    p.PrinterPort = st.Int("printer_port");
    p.LineCount = st.Int("line_count");
    p.Success = st.Bool("success");
    p.ErrorMessage = st.Text("error_message");
    p.PrinterStatus = st.Text("printer_status");
    p.CreatedAt = st.Text("created_at");
    return p;
}

// Works on the caller's connection, so both of its reads belong to the caller's transaction if
// there is one; GetActiveOrders depends on that.
TOssKdsOrder LoadOrder(TSqliteConnection& conn, const std::string& orderID) {
    TOssKdsOrder o;
    auto st = conn.Prepare("SELECT * FROM orders WHERE id=:oid");
    st.Bind(":oid", orderID);
    // An unknown id returns the empty record, with Found false and no lines.
    if (!st.Step()) return o;
    o.ID = st.Text("id");
    o.OrderNumber = st.Text("order_number");
    o.Status = st.Text("status");
    o.CreatedAt = st.Text("created_at");
    o.UpdatedAt = st.Text("updated_at");
    o.Found = true;
    // Lines created together share one created_at, so it is serving_order that sorts them: 2, 0, 1
    // come out as 0, 1, 2.
    auto lines = conn.Prepare(
        "SELECT * FROM order_lines WHERE order_id=:oid ORDER BY serving_order ASC, created_at ASC");
    lines.Bind(":oid", orderID);
    while (lines.Step()) o.Lines.push_back(ReadLine(lines));
    return o;
}

}  // namespace

TOssKdsStoreOptions TOssKdsStore::DefaultOptions() {
    TOssKdsStoreOptions o;
    o.DbPath = TPaths::OssKdsDbFile();
    // Opened per line, with the permissions any new file of the process gets.
    o.Log = {"Log", TPaths::ExeName() + "-osskds-", ".log", 0666, false};
    return o;
}

// Takes the default options and changes only the path. The lambda runs before the delegated
// constructor does, so its reference to dbPath is still valid.
TOssKdsStore::TOssKdsStore(const std::string& dbPath)
    : TOssKdsStore([&dbPath] {
          TOssKdsStoreOptions o = DefaultOptions();
          o.DbPath = dbPath;
          return o;
      }()) {}

// Only keeps the options; the database file is not touched before Open.
TOssKdsStore::TOssKdsStore(TOssKdsStoreOptions options) : FOptions(std::move(options)) {}

bool TOssKdsStore::IsOpen() const {
    return FOpen.load();
}

// Gives the caller a connection of its own, closed when it goes out of scope. Throws when the
// store is not open, so callers that must not throw check IsOpen first or catch the exception.
TSqliteConnection TOssKdsStore::OssKdsOpenConnection() const {
    if (!IsOpen()) throw ESqliteError(21 /* SQLITE_MISUSE */, "Baza OSS+KDS nu este deschisa.");
    TSqliteConnection conn(FOptions.DbPath, OpenOptions());
    // WAL (set once by Open and kept by the file) with NORMAL sync: a commit
    // is durable against a process crash and cheap for the kitchen's bursts.
    conn.Exec("PRAGMA synchronous=NORMAL");
    return conn;
}

// May be called again or from several threads: the lock lets one caller migrate while the others
// wait, then find FOpen set and return.
void TOssKdsStore::Open() {
    std::lock_guard lock(FOpenLock);
    if (FOpen) return;
    TSqliteConnection conn(FOptions.DbPath, OpenOptions());
    // WAL like the sales database: the displays read while orders are written.
    conn.Exec("PRAGMA journal_mode=WAL");
    conn.Exec("PRAGMA synchronous=NORMAL");
    TMigrationRunner(kMigrations).ApplyAll(conn);
    conn.Close();
    // Set last, so a failed migration leaves the store closed: other operations keep throwing and
    // Open can be tried again.
    FOpen = true;
}

// The times written to the tables come from the clock in the options, so replacing that clock
// controls them all.
std::string TOssKdsStore::OssKdsNowText() const {
    return FormatDateTime(FOptions.Now());
}

std::string TOssKdsStore::OssKdsLogFilePath() {
    return TDailyFile(FOptions.Log).PreparedPathFor(FOptions.Now());
}

void TOssKdsStore::OssKdsLog(const std::string& message) {
    // The same moment stamps the line and names the file.
    const TTimePoint now = FOptions.Now();
    std::string line = "[" + FormatDateTime(now) + "] " + message + "\r\n";
    // Keeps lines from different threads whole and apart; the text is built before the lock to
    // hold it briefly.
    std::lock_guard lock(FLogLock);
    TDailyFile(FOptions.Log).Append(line, now);
}

// ---- settings ----

std::string TOssKdsStore::GetSetting(const std::string& key, const std::string& defaultValue) {
    auto conn = OssKdsOpenConnection();
    auto st = conn.Prepare("SELECT value FROM settings WHERE key=:key");
    st.Bind(":key", key);
    // The default stands in for a missing row only; a row with an empty value is returned as
    // empty.
    if (!st.Step()) return defaultValue;
    return st.Text(0);
}

void TOssKdsStore::SetSetting(const std::string& key, const std::string& value) {
    auto conn = OssKdsOpenConnection();
    // The key is the primary key, so an existing row is replaced whole and there is never a second
    // one.
    auto st = conn.Prepare(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (:key, :val, :now)");
    st.Bind(":key", key).Bind(":val", value).Bind(":now", OssKdsNowText());
    st.Execute();
}

bool TOssKdsStore::IsEnabled() {
    // Answers false instead of throwing, so callers can ask before Open has run.
    if (!IsOpen()) return false;
    return LowerAscii(GetSetting("subsystem_enabled", "0")) == "1";
}

void TOssKdsStore::SetEnabled(bool enabled) {
    SetSetting("subsystem_enabled", enabled ? "1" : "0");
    OssKdsLog(std::string("[Config] Subsistem OSS+KDS ") + (enabled ? "ACTIVAT" : "DEZACTIVAT") +
              " din kconsole.");
}

// Reads the setting as a whole number and falls back to 10 whenever the text is not one, so a
// badly edited value never throws.
int TOssKdsStore::GetCriticalTimerMinutes() {
    std::string v = TrimControl(GetSetting("critical_timer_minutes", "10"));
    // Skips one sign, so "+15" is checked from the "1" on and gives 15.
    size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
    // A sign alone, or nothing at all, has no digits. The limit of 9 digits keeps stoi in range:
    // 999999999 fits an int, while ten digits might not.
    if (i == v.size() || v.size() - i > 9) return 10;
    for (size_t k = i; k < v.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(v[k]))) return 10;
    return std::stoi(v);
}

void TOssKdsStore::SetCriticalTimerMinutes(int minutes) {
    // Zero and negative values are stored as 1, the shortest time this setter accepts.
    if (minutes <= 0) minutes = 1;
    SetSetting("critical_timer_minutes", std::to_string(minutes));
    OssKdsLog("[Config] Timer critic setat la " + std::to_string(minutes) + " minute.");
}

// ---- sections ----

bool TOssKdsStore::CreateSection(const std::string& code, const std::string& name,
                                 bool displayEnabled, bool printEnabled,
                                 const std::string& printerIP, int printerPort) {
    // Reports failure as false with a log line rather than an exception: a code already in use
    // breaks the primary key, and a store that is not open throws as well.
    try {
        auto conn = OssKdsOpenConnection();
        // A new section always starts active. Both times use the same :now parameter, so one Bind
        // fills them with an equal value.
        auto st = conn.Prepare(
            "INSERT INTO sections (code, name, active, display_enabled, print_enabled, "
            "printer_ip, printer_port, created_at, updated_at) VALUES (:code, :name, 1, :disp, "
            ":prnt, :ip, :port, :now, :now)");
        st.Bind(":code", code)
            .Bind(":name", name)
            .Bind(":disp", displayEnabled)
            .Bind(":prnt", printEnabled)
            .Bind(":ip", printerIP)
            .Bind(":port", printerPort)
            .Bind(":now", OssKdsNowText());
        st.Execute();
        return true;
    } catch (const std::exception& e) {
        OssKdsLog("[Sectii] Creare esuata pentru cod \"" + code + "\": " + e.what());
        return false;
    }
}

// Overwrites every field except the code and created_at, so the caller must pass the values it
// wants kept. A code without a row changes nothing and raises no error.
void TOssKdsStore::UpdateSection(const std::string& code, const std::string& name, bool active,
                                 bool displayEnabled, bool printEnabled,
                                 const std::string& printerIP, int printerPort) {
    auto conn = OssKdsOpenConnection();
    auto st = conn.Prepare(
        "UPDATE sections SET name=:name, active=:active, display_enabled=:disp, "
        "print_enabled=:prnt, printer_ip=:ip, printer_port=:port, updated_at=:now WHERE "
        "code=:code");
    st.Bind(":name", name)
        .Bind(":active", active)
        .Bind(":disp", displayEnabled)
        .Bind(":prnt", printEnabled)
        .Bind(":ip", printerIP)
        .Bind(":port", printerPort)
        .Bind(":now", OssKdsNowText())
        .Bind(":code", code);
    st.Execute();
}

// Removes the row itself. Order lines hold the code as plain text without a foreign key, so they
// stay and do not block the deletion.
void TOssKdsStore::DeleteSection(const std::string& code) {
    auto conn = OssKdsOpenConnection();
    auto st = conn.Prepare("DELETE FROM sections WHERE code=:code");
    st.Bind(":code", code);
    st.Execute();
}

std::vector<TOssKdsSection> TOssKdsStore::GetAllSections(bool includeInactive) {
    auto conn = OssKdsOpenConnection();
    auto st =
        conn.Prepare(includeInactive ? "SELECT * FROM sections ORDER BY name ASC"
                                     : "SELECT * FROM sections WHERE active=1 ORDER BY name ASC");
    std::vector<TOssKdsSection> out;
    while (st.Step()) out.push_back(ReadSection(st));
    return out;
}

// The sort key code=:code is 1 for an exact match and 0 otherwise. With sections "BAR" and "Bar",
// asking for "Bar" puts that one first and LIMIT 1 keeps it. NOCASE folds only the ASCII letters.
TOssKdsSection TOssKdsStore::TryGetSectionByCode(const std::string& code) {
    auto conn = OssKdsOpenConnection();
    // A code names its section whatever its letter case, as displays and
    // orders name it; a section spelt exactly so comes first.
    auto st = conn.Prepare(
        "SELECT * FROM sections WHERE code=:code COLLATE NOCASE ORDER BY code=:code DESC LIMIT 1");
    st.Bind(":code", code);
    if (!st.Step()) return {};
    return ReadSection(st);
}

void TOssKdsStore::SyncSectionFromSales(const std::string& code, const std::string& name,
                                        bool active) {
    // Does nothing while the subsystem is switched off or for a blank code. IsEnabled also covers
    // a store that is not open, so the calls below do not throw for that reason.
    if (!IsEnabled() || IsBlankControl(code)) return;
    TOssKdsSection existing = TryGetSectionByCode(code);
    if (existing.Found) {
        // Sales supplies only the name and the active flag; the screen and printer choices are
        // made here and are passed back unchanged.
        UpdateSection(code, name, active, existing.DisplayEnabled, existing.PrintEnabled,
                      existing.PrinterIP, existing.PrinterPort);
        OssKdsLog("[Sync] Sectie actualizata din vanzari: " + code + " -> " + name);
    } else {
        // A new section starts with its display on and printing off, as no printer address is
        // known yet; 9100 is also the column's default port.
        CreateSection(code, name, true, false, "", 9100);
        OssKdsLog("[Sync] Sectie noua creata din vanzari: " + code + " (" + name + ")");
    }
}

// ---- orders ----

std::string TOssKdsStore::CreateOrder(const std::string& orderNumber,
                                      const std::vector<TOssKdsNewLine>& lines) {
    std::string id = NewGuid();
    // Taken once, so the order and all its lines carry the same time.
    std::string now = OssKdsNowText();
    auto conn = OssKdsOpenConnection();
    // One transaction: a failing line must not leave a half order on the
    // kitchen screens.
    TSqliteTransaction tx(conn);
    // The order row goes first, because each line's order_id must refer to an existing order.
    auto ord = conn.Prepare(
        "INSERT INTO orders (id, order_number, status, created_at, updated_at) VALUES (:id, :num, "
        "'pending', :now, :now)");
    ord.Bind(":id", id).Bind(":num", orderNumber).Bind(":now", now);
    ord.Execute();
    auto ins = conn.Prepare(
        "INSERT INTO order_lines (id, order_id, section_code, product_name, quantity, notes, "
        "line_status, serving_order, created_at, updated_at) VALUES (:id, :oid, :sec, :prod, :qty, "
        ":notes, 'pending', :serving_order, :now, :now)");
    for (const auto& l : lines) {
        // One prepared statement serves all lines; SQLite accepts new parameter values only after
        // a reset.
        ins.Reset();
        ins.Bind(":id", NewGuid())
            .Bind(":oid", id)
            .Bind(":sec", l.SectionCode)
            .Bind(":prod", l.ProductName)
            .Bind(":qty", l.Quantity)
            .Bind(":notes", l.Notes)
            .Bind(":serving_order", l.ServingOrder)
            .Bind(":now", now);
        ins.Execute();
    }
    // An exception before this point leaves the transaction uncommitted, so neither the order nor
    // any of its lines is kept.
    tx.Commit();
    // Logged after the commit, so the log never names an order that was rolled back.
    OssKdsLog("[Comanda] Creata #" + orderNumber + " (" + id + "), " +
              std::to_string(lines.size()) + " linii.");
    return id;
}

// Makes the order ready once none of its lines is pending. With three lines and one still pending
// the count is 1 and nothing changes; when that line is confirmed the count is 0 and the order
// moves on. Call it after changing line states, on the same connection.
void TOssKdsStore::OssKdsPromoteOrderIfAllReady(TSqliteConnection& conn,
                                                const std::string& orderID) const {
    auto cnt = conn.Prepare(
        "SELECT COUNT(*) AS cnt FROM order_lines WHERE order_id=:oid AND line_status='pending'");
    cnt.Bind(":oid", orderID);
    int64_t pending = cnt.Step() ? cnt.Int64(0) : 0;
    // Ends the read before the update, so this connection does not hold an old snapshot when it
    // needs the write lock.
    cnt.Reset();
    if (pending != 0) return;
    // The status test keeps a late confirmation from bringing a delivered or cancelled order back
    // to ready.
    auto up = conn.Prepare(
        "UPDATE orders SET status='ready', updated_at=:now WHERE id=:oid AND status='pending'");
    up.Bind(":now", OssKdsNowText()).Bind(":oid", orderID);
    up.Execute();
}

// Confirms all lines of one section in an order, matching the code whatever its ASCII letter case.
// Repeating it is harmless: the lines stay ready and only their update time moves.
void TOssKdsStore::BumpSectionLines(const std::string& orderID, const std::string& sectionCode) {
    auto conn = OssKdsOpenConnection();
    auto st = conn.Prepare(
        "UPDATE order_lines SET line_status='ready', updated_at=:now WHERE order_id=:oid AND "
        "section_code=:sec COLLATE NOCASE");
    st.Bind(":now", OssKdsNowText()).Bind(":oid", orderID).Bind(":sec", sectionCode);
    st.Execute();
    OssKdsPromoteOrderIfAllReady(conn, orderID);
    OssKdsLog("[Comanda] Sectie \"" + sectionCode + "\" a confirmat comanda " + orderID + ".");
}

bool TOssKdsStore::ForceOrderReady(const std::string& orderID) {
    if (IsBlankControl(orderID)) return false;
    TOssKdsOrder o = TryGetOrder(orderID);
    // An order that is already ready is accepted too, so the customer can be called again;
    // delivered, cancelled and unknown orders give false.
    if (!o.Found || (o.Status != "pending" && o.Status != "ready")) return false;
    auto conn = OssKdsOpenConnection();
    // No section filter here, so no line stays pending and the promotion below finds a count of 0.
    auto st = conn.Prepare(
        "UPDATE order_lines SET line_status='ready', updated_at=:now WHERE order_id=:oid");
    st.Bind(":now", OssKdsNowText()).Bind(":oid", orderID);
    st.Execute();
    OssKdsPromoteOrderIfAllReady(conn, orderID);
    OssKdsLog("[Comanda] Chemare client de la OSS-personal pentru comanda " + orderID +
              " - marcata gata fara sa fi confirmat toate sectiile.");
    return true;
}

bool TOssKdsStore::DeliverOrder(const std::string& orderID) {
    auto conn = OssKdsOpenConnection();
    // Test and change are one statement: when two screens deliver the same order, the first
    // changes one row and the second none, so the second gets false.
    auto st = conn.Prepare(
        "UPDATE orders SET status='delivered', updated_at=:now WHERE id=:oid AND status='ready'");
    st.Bind(":now", OssKdsNowText()).Bind(":oid", orderID);
    if (st.Execute() == 0) return false;
    OssKdsLog("[Comanda] Livrata: " + orderID + ".");
    return true;
}

// Applies in any status and leaves the lines as they are. They still vanish from the kitchen,
// because GetPendingLinesForSection asks for a pending order as well.
void TOssKdsStore::CancelOrder(const std::string& orderID) {
    auto conn = OssKdsOpenConnection();
    auto st = conn.Prepare("UPDATE orders SET status='cancelled', updated_at=:now WHERE id=:oid");
    st.Bind(":now", OssKdsNowText()).Bind(":oid", orderID);
    st.Execute();
}

void TOssKdsStore::ClearAllOrders() {
    auto conn = OssKdsOpenConnection();
    // Together, so an order created meanwhile is either removed whole or kept whole.
    TSqliteTransaction tx(conn);
    // Lines go before orders, as the foreign key forbids deleting an order that still has lines.
    // The print log is kept.
    conn.Exec("DELETE FROM order_lines");
    conn.Exec("DELETE FROM orders");
    tx.Commit();
    OssKdsLog("[Comenzi] TOATE comenzile au fost sterse (golire completa, cerere administrativa).");
}

TOssKdsOrder TOssKdsStore::TryGetOrder(const std::string& orderID) {
    auto conn = OssKdsOpenConnection();
    return LoadOrder(conn, orderID);
}

std::vector<TOssKdsOrder> TOssKdsStore::GetActiveOrders() {
    auto conn = OssKdsOpenConnection();
    // One read snapshot for the list and the orders it names.
    TSqliteTransaction tx(conn, TSqliteTransaction::TKind::Deferred);
    std::vector<std::string> ids;
    {
        // The ids are collected first and the statement is closed by its scope, so no cursor stays
        // open while the orders are loaded one by one.
        auto st = conn.Prepare(
            "SELECT id FROM orders WHERE status IN ('pending','ready') ORDER BY created_at ASC");
        while (st.Step()) ids.push_back(st.Text(0));
    }
    std::vector<TOssKdsOrder> out;
    out.reserve(ids.size());
    for (const auto& id : ids) {
        TOssKdsOrder o = LoadOrder(conn, id);
        if (o.Found) out.push_back(std::move(o));
    }
    tx.Commit();
    return out;
}

// Tests both states: the line must be pending, and so must its order, which hides the remaining
// lines of a cancelled order. Lines of different orders are mixed, sorted by serving order before
// age.
std::vector<TOssKdsOrderLine> TOssKdsStore::GetPendingLinesForSection(
    const std::string& sectionCode) {
    auto conn = OssKdsOpenConnection();
    auto st = conn.Prepare(
        "SELECT ol.* FROM order_lines ol JOIN orders o ON o.id = ol.order_id WHERE "
        "ol.section_code=:sec COLLATE NOCASE AND ol.line_status='pending' AND "
        "o.status='pending' ORDER BY "
        "ol.serving_order ASC, ol.created_at ASC");
    st.Bind(":sec", sectionCode);
    std::vector<TOssKdsOrderLine> out;
    while (st.Step()) out.push_back(ReadLine(st));
    return out;
}

// ---- print log ----

void TOssKdsStore::LogOrderPrint(const std::string& orderID, const std::string& orderNumber,
                                 const std::string& sectionCode, const std::string& sectionName,
                                 const std::string& printerIP, int printerPort, int lineCount,
                                 bool success, const std::string& errorMessage,
                                 const std::string& printerStatus) {
    // Opening the connection is inside the try as well, so a store that is not open or a locked
    // database loses the entry but does not disturb the caller.
    try {
        auto conn = OssKdsOpenConnection();
        auto st = conn.Prepare(
            "INSERT INTO order_print_log (order_id, order_number, section_code, section_name, "
            "printer_ip, printer_port, line_count, success, error_message, printer_status, "
            "created_at) VALUES (:oid, :num, :sec, :secname, :ip, :port, :lines, :ok, :err, "
            ":pst, :now)");
        st.Bind(":oid", orderID)
            .Bind(":num", orderNumber)
            .Bind(":sec", sectionCode)
            .Bind(":secname", sectionName)
            .Bind(":ip", printerIP)
            .Bind(":port", printerPort)
            .Bind(":lines", lineCount)
            .Bind(":ok", success)
            .Bind(":err", errorMessage)
            .Bind(":pst", printerStatus)
            .Bind(":now", OssKdsNowText());
        st.Execute();
    } catch (const std::exception&) {
        // Printing never fails because of its log.
    }
}

// Returns the newest attempts first, going by id, which AUTOINCREMENT makes grow with each insert.
// A limit of 0 or less means 200, as SQLite would take a negative LIMIT as no limit.
std::vector<TOssKdsPrintLog> TOssKdsStore::GetRecentOrderPrints(int limit, bool onlyFailed) {
    if (limit <= 0) limit = 200;
    auto conn = OssKdsOpenConnection();
    auto st =
        conn.Prepare(onlyFailed ? "SELECT * FROM order_print_log WHERE success=0 ORDER BY "
                                  "id DESC LIMIT :lim"
                                : "SELECT * FROM order_print_log ORDER BY id DESC LIMIT :lim");
    st.Bind(":lim", limit);
    std::vector<TOssKdsPrintLog> out;
    while (st.Step()) out.push_back(ReadPrintLog(st));
    return out;
}

TOssKdsPrintLog TOssKdsStore::TryGetOrderPrintByID(int64_t id) {
    // Generated ids start at 1, so these cannot exist and are answered without opening the
    // database. Since this record has no Found member, an ID of 0 tells the caller that nothing
    // was found.
    if (id <= 0) return {};
    auto conn = OssKdsOpenConnection();
    auto st = conn.Prepare("SELECT * FROM order_print_log WHERE id=:id");
    st.Bind(":id", id);
    if (!st.Step()) return {};
    return ReadPrintLog(st);
}

// Changes the number in orders and in the print log together, so that the two still match. Returns
// the rows changed in both: one order with two print attempts gives 3. Returns 0 when a number is
// blank or when the two differ only in ASCII letter case.
int TOssKdsStore::RenameOrderNumber(const std::string& fromNumber, const std::string& toNumber) {
    if (IsBlankControl(fromNumber) || IsBlankControl(toNumber) ||
        LowerAscii(fromNumber) == LowerAscii(toNumber))
        return 0;
    auto conn = OssKdsOpenConnection();
    TSqliteTransaction tx(conn);  // rolled back by its destructor on failure
    std::string now = OssKdsNowText();
    auto a = conn.Prepare(
        "UPDATE orders SET order_number=:nou, updated_at=:now WHERE order_number=:vechi");
    a.Bind(":nou", toNumber).Bind(":now", now).Bind(":vechi", fromNumber);
    int changed = a.Execute();
    auto b = conn.Prepare("UPDATE order_print_log SET order_number=:nou WHERE order_number=:vechi");
    b.Bind(":nou", toNumber).Bind(":vechi", fromNumber);
    // Log rows have no update time, so only their number changes; they are added to the orders
    // already counted.
    changed += b.Execute();
    tx.Commit();
    return changed;
}

}  // namespace kv
