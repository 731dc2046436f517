#include "stores/sales/cash/SalesStoreCash.h"

#include "platform/Text.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

TCashMovement MovementFromRow(const TSqliteStatement& st, const TFieldCipher& cipher) {
    TCashMovement m = kCashMovementMap.Read(st, 0, cipher);
    m.Found = true;
    return m;
}

// The book's rows: dispositions that count for the book and cash payments of
// sales, as one row set with a common shape; :casa is bound when the register
// filter is on. With a start time the period is filtered on the raw
// columns inside each branch, so the time indexes serve it; a row without a
// time sorts as '' and so falls before any start. Without a start the whole
// history is read anyway and the filters apply to the merged rows.
std::string BookRowsSql(bool byCasa, bool byFrom, bool byTo) {
    const std::string range =
        std::string(byFrom ? " AND {t} >= :from" : "") + (byTo ? " AND {t} <= :to" : "");
    auto filtered = [&](const std::string& column) {
        std::string out = range;
        for (size_t at = out.find("{t}"); at != std::string::npos; at = out.find("{t}"))
            out.replace(at, 3, column);
        return out;
    };
    std::string sql =
        "SELECT COALESCE(created_at, '') AS t, tip, suma, explicatie AS ref, id_casa_marcat AS "
        "casa, username AS usr, 'dispozitie' AS sursa, id AS k FROM cash_movements WHERE "
        "exceptie_registru_casa = 0";
    if (byCasa) sql += " AND id_casa_marcat = :casa";
    sql += filtered("created_at");
    sql +=
        " UNION ALL SELECT COALESCE(r.created_at, ''), 'incasare', p.amount, 'Vanzare bon #' || "
        "r.id, r.id_casa_marcat, r.username, 'vanzare', r.id FROM sales_receipts r JOIN "
        "sales_receipt_payments p ON p.receipt_id = r.id JOIN payment_modes m ON m.id = "
        "p.payment_mode_id WHERE m.tip_plata = 'cash'";
    if (byCasa) sql += " AND r.id_casa_marcat = :casa";
    sql += filtered("r.created_at");
    return sql;
}

}  // namespace

int32_t TSalesStoreCash::CreateCashMovement(
    const std::string& ATip, const std::string& AIdCasaMarcat, double ASuma, int32_t AFurnizorID,
    int32_t AClientID, const std::string& AExplicatie, const std::string& ADestinatarNume,
    const std::string& ADestinatarActIdentitate, const std::string& ADestinatarTelefon,
    const std::string& ADestinatarEmail, const std::string& AUsername, bool AFiscalSuccess,
    const std::string& AFiscalErrorMessage, double AFiscalCashBalance, bool AExceptieRegistruCasa) {
    TCashMovement m;
    m.Tip = ATip;
    m.IdCasaMarcat = AIdCasaMarcat;
    m.Suma = ASuma;
    m.FurnizorID = AFurnizorID;
    m.ClientID = AClientID;
    m.Explicatie = AExplicatie;
    m.DestinatarNume = ADestinatarNume;
    m.DestinatarActIdentitate = ADestinatarActIdentitate;
    m.DestinatarTelefon = ADestinatarTelefon;
    m.DestinatarEmail = ADestinatarEmail;
    m.FiscalSuccess = AFiscalSuccess;
    m.FiscalErrorMessage = AFiscalErrorMessage;
    m.FiscalCashBalance = AFiscalCashBalance;
    m.ExceptieRegistruCasa = AExceptieRegistruCasa;
    m.Username = AUsername;
    // Encrypted and written inside the write section, so a key rotation runs
    // wholly before or after this write and never commits between the two:
    // a value encrypted with the replaced key would read back empty for good.
    // The binder encrypts before the row is written: a missing key stores
    // nothing.
    TSalesWriteSection section;
    m.CreatedAt = SalesNowText();
    TSqliteConnection* conn = &section.Conn();
    auto st = conn->Prepare("INSERT INTO cash_movements (" + kCashMovementWriteMap.Columns() +
                            ") VALUES (" + kCashMovementWriteMap.Params() + ")");
    kCashMovementWriteMap.Bind(st, m, TFieldCipher());
    st.Execute();
    return NewRowId(*conn);
}

std::string TSalesStoreCash::CashMovementKeyFailure(const std::string& ADestinatarActIdentitate,
                                                    const std::string& ADestinatarTelefon,
                                                    const std::string& ADestinatarEmail) {
    if (IsBlankControl(ADestinatarActIdentitate) && IsBlankControl(ADestinatarTelefon) &&
        IsBlankControl(ADestinatarEmail))
        return std::string();
    if (TEncryptionStore::HasKey()) return std::string();
    try {
        // The store's own failure text, with the key file's path.
        TFieldCipher().Encrypt("x");
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

std::vector<TCashMovement> TSalesStoreCash::ListCashMovements(const std::string& AIdCasaMarcat,
                                                              const std::string& ADateFrom,
                                                              const std::string& ADateTo,
                                                              int32_t ALimit) {
    const std::string casa = Trim(AIdCasaMarcat);
    const std::string from = Trim(ADateFrom);
    const std::string to = Trim(ADateTo);
    std::string sql = "SELECT " + kCashMovementMap.Columns() + " FROM cash_movements WHERE 1=1";
    if (!casa.empty()) sql += " AND id_casa_marcat = :casa";
    if (!from.empty()) sql += " AND created_at >= :from";
    if (!to.empty()) sql += " AND created_at <= :to";
    sql += " ORDER BY id DESC LIMIT :limit";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    if (!casa.empty()) st.Bind(":casa", AIdCasaMarcat);
    if (!from.empty()) st.Bind(":from", SalesDayStartText(from));
    if (!to.empty()) st.Bind(":to", SalesDayEndText(to));
    st.Bind(":limit", ALimit);
    TFieldCipher cipher;
    std::vector<TCashMovement> out;
    while (st.Step()) out.push_back(MovementFromRow(st, cipher));
    return out;
}

TCashMovement TSalesStoreCash::GetCashMovement(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kCashMovementMap.Columns() +
                            " FROM cash_movements WHERE id = :id");
    st.Bind(":id", AID);
    if (!st.Step()) return TCashMovement{};
    return MovementFromRow(st, TFieldCipher());
}

std::vector<TCashRegisterEntry> TSalesStoreCash::GetCashRegisterEntries(
    const std::string& AIdCasaMarcat, const std::string& ADateFrom, const std::string& ADateTo,
    double& ASoldInitial, TBookEndBound AEnd) {
    ASoldInitial = 0;
    const bool byCasa = !AIdCasaMarcat.empty();
    const std::string from = Trim(ADateFrom);
    const std::string to = Trim(ADateTo);
    auto conn = TSalesDb::NewPooledConnection();

    // The balance before the period: the kept month and day totals before
    // the start's day, plus the rows of that day before the start time (none
    // when the start is a bare date), never every earlier row. A movement's kind is the lower-cased
    // text; a payment counts while its mode is cash now, as the rows below count it.
    double balance = 0;
    if (!from.empty()) {
        const std::string start = SalesDayStartText(from);
        const std::string day = from.substr(0, 10);
        // Whole months before the start's month, then that month's days
        // before the start's day: a bounded number of rows at any age.
        std::string sql =
            "SELECT COALESCE(SUM(d.suma), 0) FROM (SELECT id_casa_marcat, payment_mode_id, suma "
            "FROM cash_book_months WHERE luna < :month UNION ALL SELECT id_casa_marcat, "
            "payment_mode_id, suma FROM cash_book_days WHERE zi >= :month AND zi < :day) d LEFT "
            "JOIN payment_modes m ON m.id = d.payment_mode_id WHERE (d.payment_mode_id = -1 OR "
            "m.tip_plata = 'cash')";
        if (byCasa) sql += " AND d.id_casa_marcat = :casa";
        auto st = conn->Prepare(sql);
        if (byCasa) st.Bind(":casa", AIdCasaMarcat);
        st.Bind(":day", day).Bind(":month", day.substr(0, 7));
        if (st.Step()) balance = st.Double(0);
        auto part = conn->Prepare(
            "SELECT COALESCE(SUM(CASE WHEN LOWER(tip) = 'incasare' THEN suma ELSE -suma END), 0) "
            "FROM (" +
            BookRowsSql(byCasa, true, true) + ") WHERE t < :start");
        if (byCasa) part.Bind(":casa", AIdCasaMarcat);
        part.Bind(":from", day).Bind(":to", start).Bind(":start", start);
        if (part.Step()) balance += part.Double(0);
        ASoldInitial = balance;
    }

    std::string sql = "SELECT " + kCashRegisterEntryReadMap.Columns() + " FROM (" +
                      BookRowsSql(byCasa, !from.empty(), !from.empty() && !to.empty()) +
                      ") WHERE 1=1";
    if (from.empty() && !to.empty()) sql += " AND t <= :to";
    sql += " ORDER BY t, sursa, k";
    auto st = conn->Prepare(sql);
    if (byCasa) st.Bind(":casa", AIdCasaMarcat);
    if (!from.empty()) st.Bind(":from", SalesDayStartText(from));
    if (!to.empty()) st.Bind(":to", AEnd == TBookEndBound::AsGiven ? to : SalesDayEndText(to));
    std::vector<TCashRegisterEntry> out;
    while (st.Step()) {
        TCashRegisterEntry e = kCashRegisterEntryReadMap.Read(st);
        std::string lower = e.Tip;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        balance += (lower == "incasare") ? e.Suma : -e.Suma;
        e.Sold = balance;
        out.push_back(std::move(e));
    }
    return out;
}

TCashInDrawerBreakdown TSalesStoreCash::GetCashInDrawer(const std::string& AIdCasaMarcat,
                                                        bool AIncludeNonFiscalCash) {
    const bool byCasa = !AIdCasaMarcat.empty();
    auto conn = TSalesDb::NewPooledConnection();
    TCashInDrawerBreakdown b;
    {
        // Each movement is compared with the start of its own register's
        // period: the time of that register's last successful closure.
        std::string sql =
            "SELECT COALESCE(SUM(CASE WHEN cm.tip = 'incasare' THEN cm.suma ELSE 0 END), 0), "
            "COALESCE(SUM(CASE WHEN cm.tip = 'plata' THEN cm.suma ELSE 0 END), 0) FROM "
            "cash_movements cm WHERE cm.exceptie_registru_casa = 0";
        if (byCasa) sql += " AND cm.id_casa_marcat = :casa";
        sql +=
            " AND (NOT EXISTS (SELECT 1 FROM fiscal_closures f WHERE f.success = 1 AND "
            "f.id_casa_marcat = cm.id_casa_marcat) OR cm.created_at > (SELECT MAX(f.created_at) "
            "FROM fiscal_closures f WHERE f.success = 1 AND f.id_casa_marcat = cm.id_casa_marcat))";
        auto st = conn->Prepare(sql);
        if (byCasa) st.Bind(":casa", AIdCasaMarcat);
        if (st.Step()) {
            b.IncasariDispozitii = st.Double(0);
            b.PlatiDispozitii = st.Double(1);
        }
    }
    {
        std::string sql =
            "SELECT COALESCE(SUM(p.amount), 0) FROM sales_receipt_payments p JOIN sales_receipts "
            "r ON r.id = p.receipt_id JOIN payment_modes m ON m.id = p.payment_mode_id WHERE "
            "m.tip_plata = 'cash' AND r.fiscal_closure_id IS NULL";
        if (byCasa) sql += " AND r.id_casa_marcat = :casa";
        if (!AIncludeNonFiscalCash) sql += " AND r.fiscal_skipped_by_operator = 0";
        auto st = conn->Prepare(sql);
        if (byCasa) st.Bind(":casa", AIdCasaMarcat);
        if (st.Step()) b.NumerarVanzare = st.Double(0);
    }
    b.Total = b.IncasariDispozitii - b.PlatiDispozitii + b.NumerarVanzare;
    return b;
}

std::vector<TCashSalesByZReport> TSalesStoreCash::GetCashSalesByZReport(
    const std::string& AIdCasaMarcat, const std::string& ADateFrom, const std::string& ADateTo) {
    const bool byCasa = !AIdCasaMarcat.empty();
    const std::string from = Trim(ADateFrom);
    const std::string to = Trim(ADateTo);
    std::string sql = "SELECT " + kCashSalesByZReportMap.Columns() +
                      " FROM sales_receipt_payments p JOIN sales_receipts r ON r.id = p.receipt_id "
                      "JOIN payment_modes m ON m.id = p.payment_mode_id LEFT JOIN "
                      "fiscal_closures f ON f.id = r.fiscal_closure_id WHERE m.tip_plata = 'cash'";
    if (byCasa) sql += " AND r.id_casa_marcat = :casa";
    if (!from.empty()) sql += " AND r.created_at >= :from";
    if (!to.empty()) sql += " AND r.created_at <= :to";
    sql += " GROUP BY r.id_casa_marcat, inchisa, nrz ORDER BY r.id_casa_marcat ASC, nrz DESC";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    if (byCasa) st.Bind(":casa", AIdCasaMarcat);
    if (!from.empty()) st.Bind(":from", from);
    if (!to.empty()) st.Bind(":to", to + " 23:59:59");
    std::vector<TCashSalesByZReport> out;
    while (st.Step()) out.push_back(kCashSalesByZReportMap.Read(st));
    return out;
}

}  // namespace kv
