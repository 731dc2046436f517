/*
 * Parks sales orders in the sales database and later takes them out again in one of two ways.
 * Creating an order gives it a number and a short free code, then stores head and lines together.
 * Recall hands the order back and erases it; delete first copies it to the cancelled archive, with
 * its lines as JSON text. These three work in a write section under one transaction, and a failure
 * there is rethrown behind a Romanian prefix saying that nothing was applied. The lists and the
 * single look-up read through a pooled connection.
 */
#include "stores/sales/receipts/SalesStorePending.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/Clock.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// The three prefixes end in a colon and a space because the cause is appended to them. They
// promise that nothing was changed, so they fit only around work that one transaction can undo.
const char* const kCreateFailure =
    "Salvarea comenzii in asteptare a esuat, NICIO modificare aplicata: ";
const char* const kRecallFailure =
    "Deschiderea comenzii in asteptare spre vanzare a esuat, NICIO modificare aplicata: ";
const char* const kDeleteFailure =
    "Stergerea comenzii in asteptare a esuat, NICIO modificare aplicata: ";

constexpr int kCodeLength = 3;
// Bounds the search for one order: after the tenth taken code the creation fails instead of
// holding the write lock longer.
constexpr int kCodeDraws = 10;

// What an order needs from its client's row: name and phone to show it, discount to store with it.
struct TClientInfo {
    std::string Name;
    std::string Phone;
    double DiscountPercent = 0;
};

// The client's name, phone (decrypted; "" when it cannot be) and discount.
// False when the client does not exist.
bool ReadClient(TSqliteConnection& c, int32_t clientId, TClientInfo& out) {
    // Cleared first, so a false return leaves empty texts and a zero discount, not the data of an
    // earlier client.
    out = {};
    if (clientId < 1) return false;
    auto st =
        c.Prepare("SELECT name, phone_encrypted, discount_percent FROM clients WHERE id = :id");
    st.Bind(":id", clientId);
    if (!st.Step()) return false;
    out.Name = st.Text(0);
    const std::string phone = st.Text(1);
    out.DiscountPercent = st.Double(2);
    if (!phone.empty()) {
        // An unreadable phone must not keep the order from being shown. The cipher is also
        // constructed inside the try, so a failure to set it up ends as an empty phone too.
        try {
            out.Phone = TFieldCipher().DecryptField(phone);
        } catch (...) {
            out.Phone.clear();
        }
    }
    return true;
}

// A code that no pending order holds, checked on the connection that will
// store it while the write lock keeps every other writer out.
std::string DrawFreeCode(TSqliteConnection& c, const TSalesCodeDraw& source) {
    // One statement serves all the draws. It is reset before each new bind, and again once the
    // count is read, so that no open read is left behind when the caller goes on to insert.
    auto st = c.Prepare("SELECT COUNT(*) FROM pending_orders WHERE code = :code");
    for (int draw = 0; draw < kCodeDraws; ++draw) {
        std::string candidate = DrawSalesCode(source, kCodeLength);
        st.Reset();
        st.Bind(":code", candidate);
        const bool taken = st.Step() && st.Int64(0) > 0;
        st.Reset();
        if (!taken) return candidate;
    }
    // Thrown inside CreatePendingOrder's try, so the caller sees this text behind kCreateFailure.
    throw std::runtime_error("nu s-a gasit un cod liber pentru comanda in asteptare dupa " +
                             std::to_string(kCodeDraws) + " incercari.");
}

// orderBy is pasted into the SQL text, so it must be a fixed string from this code and not input.
// The column list and the reading of each row use the same map, which keeps names and positions in
// step.
std::vector<TSalesReceiptLineInput> ReadLines(TSqliteConnection& c, int32_t orderId,
                                              const char* orderBy) {
    auto st =
        c.Prepare("SELECT " + kPendingLineMap.Columns() +
                  " FROM pending_order_lines WHERE pending_order_id = :id ORDER BY " + orderBy);
    st.Bind(":id", orderId);
    std::vector<TSalesReceiptLineInput> out;
    while (st.Step()) out.push_back(kPendingLineMap.Read(st));
    return out;
}

// An unknown id gives a default record with Found false. The work runs on the caller's connection,
// so a recall reads inside its own transaction. Name and phone are the client's present ones,
// while the discount is the one stored with the order.
TPendingOrder ReadOrder(TSqliteConnection& c, int32_t id) {
    constexpr auto kOrderMap = kPendingHeadMap + kPendingTailMap;
    auto st = c.Prepare("SELECT " + kOrderMap.Columns() + " FROM pending_orders WHERE id = :id");
    st.Bind(":id", id);
    if (!st.Step()) return TPendingOrder{};
    TPendingOrder o = kOrderMap.Read(st);
    o.Found = true;
    st.Reset();
    if (o.ClientID > 0) {
        TClientInfo client;
        // When the client's row is gone, the order is still returned with its client id, and name
        // and phone stay empty.
        if (ReadClient(c, o.ClientID, client)) {
            o.ClientName = client.Name;
            o.ClientPhone = client.Phone;
        }
    }
    o.Lines = ReadLines(c, o.ID, "ord, id");
    return o;
}

// Writes a backslash, the letter u and four lower-case hex digits. The unit must not exceed
// 0xFFFF, since a fifth digit would be read as ordinary text after the escape.
void AppendEscaped(std::string& out, uint32_t unit) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
    out += buf;
}

void AppendCodePoint(std::string& out, uint32_t cp) {
    // JSON escapes hold 16 bits, so a higher character becomes a surrogate pair. For U+1F600 the
    // rest is 0xF600; its top bits 0x3D give d83d and its low ten bits 0x200 give de00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        AppendEscaped(out, 0xD800 + (cp >> 10));
        AppendEscaped(out, 0xDC00 + (cp & 0x3FF));
    } else {
        AppendEscaped(out, cp);
    }
}

// A JSON string with every character outside 32..127 escaped. UTF-8 is
// decoded to characters first; a byte that starts no valid sequence is
// escaped on its own.
std::string JsonText(const std::string& s) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            if (b == '"')
                out += "\\\"";
            else if (b == '\\')
                out += "\\\\";
            else if (b < 32)
                AppendEscaped(out, b);
            else
                out += static_cast<char>(b);
            ++i;
            continue;
        }
        // The lead byte tells the length and holds the first bits. For the bytes C8 99 the length
        // is 2 and cp starts as 8; the second byte adds 0x19, giving 0x219. A stray continuation
        // byte matches no case, so len stays 0 and the byte counts as invalid.
        int len = 0;
        uint32_t cp = 0;
        if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        }
        // The length is checked against the end of the text before any following byte is read, so
        // a sequence cut off at the end is invalid.
        bool valid = len > 0 && i + static_cast<size_t>(len) <= n;
        for (int k = 1; valid && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses characters written with more bytes than they need, values above 0x10FFFF and
        // lone surrogates. C0 80, for example, decodes to 0, which is below 0x80.
        if (valid &&
            ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
             (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            AppendEscaped(out, b);
            // Only one byte is skipped, so the bytes after a bad lead byte are examined afresh and
            // valid text there survives.
            ++i;
            continue;
        }
        AppendCodePoint(out, cp);
        i += static_cast<size_t>(len);
    }
    out += '"';
    return out;
}

// The JSON library writes a double with a decimal point, 2 as 2.0, and a NaN or infinity as null.
std::string JsonNumber(double value) {
    return nlohmann::json(value).dump();
}

}  // namespace

// Builds the text by hand, with keys in a fixed order and pure ASCII output; no lines give an
// empty array. The VAT class and the quantity sent to the kitchen are not written, so the archive
// text cannot supply them.
std::string PendingLinesJson(const std::vector<TSalesReceiptLineInput>& lines) {
    std::string out = "[";
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        if (i) out += ',';
        out += "{\"productId\":" + std::to_string(l.ProductID);
        out += ",\"productName\":" + JsonText(l.ProductName);
        out += ",\"quantity\":" + JsonNumber(l.Quantity);
        out += ",\"unitMeasure\":" + JsonText(l.UnitMeasure);
        out += ",\"unitPrice\":" + JsonNumber(l.UnitPrice);
        out += ",\"discountValue\":" + JsonNumber(l.DiscountValue);
        out += ",\"lineTotal\":" + JsonNumber(l.LineTotal);
        // Pending lines keep no note.
        out += ",\"note\":\"\"}";
    }
    out += ']';
    return out;
}

int32_t TSalesStorePending::CreatePendingOrder(const TPendingOrderInput& AInput,
                                               int32_t& APendingNr, std::string& ACode,
                                               const TSalesCodeDraw& ADraw) {
    ACode.clear();
    APendingNr = 0;
    double discount = 0;
    if (AInput.ClientID > 0) {
        auto conn = TSalesDb::NewPooledConnection();
        TClientInfo client;
        // The discount comes from the client's row and the one in AInput is ignored. No client, or
        // an id without a row, leaves it at 0.
        if (ReadClient(*conn, AInput.ClientID, client)) discount = client.DiscountPercent;
    }
    // Taken before the transaction below opens, so that transaction's rollback does not cover it.
    // An error here also leaves without the prefix.
    APendingNr = static_cast<int32_t>(TSalesStoreSettings::NextPendingOrderNr(AInput.SaleModule));
    try {
        TSalesWriteSection section;
        TSqliteConnection& c = section.Conn();
        TSqliteTransaction tx(c);
        const std::string code = DrawFreeCode(c, ADraw);
        // One reading of the clock feeds the pending date and both timestamps, so they cannot fall
        // on different sides of midnight.
        const TTimePoint now = TClock::Now();
        const std::string nowText = FormatDateTime(now);
        auto st = c.Prepare(
            "INSERT INTO pending_orders (uuid, sale_module, pending_nr, code, pending_date, "
            "username, client_id, order_label, buyer_cui, buyer_denumire, discount_percent, total, "
            "created_at, updated_at) VALUES (:uuid, :module, :nr, :code, :date, :user, :client, "
            ":label, :cui, :den, :disc, :total, :now, :now)");
        st.Bind(":uuid", DrawSalesCode(ADraw, 15))
            .Bind(":module", AInput.SaleModule)
            .Bind(":nr", APendingNr)
            .Bind(":code", code)
            .Bind(":date", FormatDate(now))
            .Bind(":user", AInput.Username)
            .Bind(":label", AInput.OrderLabel)
            .Bind(":cui", AInput.BuyerCUI)
            .Bind(":den", AInput.BuyerDenumire)
            .Bind(":disc", discount)
            .Bind(":total", AInput.Total)
            .Bind(":now", nowText);
        SetOptionalIdParam(st, ":client", AInput.ClientID);
        st.Execute();
        const int32_t id = NewRowId(c);
        auto line = c.Prepare("INSERT INTO pending_order_lines (pending_order_id, ord, " +
                              kPendingLineMap.Columns() + ") VALUES (:pending_order_id, :ord, " +
                              kPendingLineMap.Params() + ")");
        // The index is stored as ord, starting at 0, and ReadOrder sorts by it to give the lines
        // back in the order they came.
        for (size_t i = 0; i < AInput.Lines.size(); ++i) {
            line.Reset();
            line.Bind(":pending_order_id", id).Bind(":ord", static_cast<int>(i));
            kPendingLineMap.Bind(line, AInput.Lines[i]);
            line.Execute();
        }
        tx.Commit();
        // Set only after the commit, so a failed creation leaves ACode empty, although APendingNr
        // may already hold a number.
        ACode = code;
        return id;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(kCreateFailure) + e.what());
    }
}

std::vector<TPendingOrderSummary> TSalesStorePending::ListPendingOrders(
    const std::string& AModule) {
    auto conn = TSalesDb::NewPooledConnection();
    // The left join keeps orders without a client row; these, and those whose client has a blank
    // name, show the order label instead.
    auto st = conn->Prepare(
        "SELECT o.id, o.pending_nr, o.code, CASE WHEN o.client_id > 0 AND COALESCE(c.name, '') "
        "<> '' THEN c.name ELSE o.order_label END, o.total, (SELECT COUNT(*) FROM "
        "pending_order_lines l WHERE l.pending_order_id = o.id), o.created_at FROM pending_orders "
        "o LEFT JOIN clients c ON c.id = o.client_id WHERE o.sale_module = :module ORDER BY "
        "o.created_at DESC, o.id DESC");
    st.Bind(":module", AModule);
    std::vector<TPendingOrderSummary> out;
    while (st.Step()) {
        TPendingOrderSummary s;
        s.ID = st.Int(0);
        s.PendingNr = st.Int(1);
        s.Code = st.Text(2);
        s.ClientName = st.Text(3);
        s.Total = st.Double(4);
        s.LineCount = st.Int(5);
        s.CreatedAt = st.Text(6);
        out.push_back(std::move(s));
    }
    return out;
}

TPendingOrder TSalesStorePending::GetPendingOrder(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    return ReadOrder(*conn, AID);
}

TPendingOrder TSalesStorePending::RecallPendingOrder(int32_t AID) {
    try {
        TSalesWriteSection section;
        TSqliteConnection& c = section.Conn();
        TSqliteTransaction tx(c);
        // Read and delete share one write transaction, so of two stations recalling the same order
        // only one gets it; the other receives Found false. Nothing goes to the cancelled archive
        // here.
        TPendingOrder o = ReadOrder(c, AID);
        if (o.Found) {
            auto lines = c.Prepare("DELETE FROM pending_order_lines WHERE pending_order_id = :id");
            lines.Bind(":id", AID);
            lines.Execute();
            auto order = c.Prepare("DELETE FROM pending_orders WHERE id = :id");
            order.Bind(":id", AID);
            order.Execute();
        }
        tx.Commit();
        return o;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(kRecallFailure) + e.what());
    }
}

bool TSalesStorePending::DeletePendingOrder(int32_t AID, const std::string& ACancelledBy) {
    try {
        TSalesWriteSection section;
        TSqliteConnection& c = section.Conn();
        TSqliteTransaction tx(c);
        int64_t exists = 0;
        {
            auto st = c.Prepare("SELECT COUNT(*) FROM pending_orders WHERE id = :id");
            st.Bind(":id", AID);
            if (st.Step()) exists = st.Int64(0);
        }
        if (exists == 0) {
            tx.Commit();
            return false;
        }
        // Read before the deletes; both the archived count and the JSON come from this one list,
        // so they agree.
        const auto lines = ReadLines(c, AID, "id");
        {
            // The head is copied straight from the stored row, so this must run before that row is
            // deleted.
            auto st = c.Prepare(
                "INSERT INTO pending_orders_cancelled (pending_id, uuid, sale_module, pending_nr, "
                "code, pending_date, username, order_label, buyer_cui, buyer_denumire, client_id, "
                "discount_percent, total, line_count, lines_json, created_at, cancelled_at, "
                "cancelled_by) SELECT id, COALESCE(uuid, ''), sale_module, pending_nr, code, "
                "pending_date, username, order_label, buyer_cui, buyer_denumire, "
                "COALESCE(client_id, 0), discount_percent, total, :count, :json, "
                "COALESCE(created_at, ''), :now, :by FROM pending_orders WHERE id = :id");
            st.Bind(":count", static_cast<int>(lines.size()))
                .Bind(":json", PendingLinesJson(lines))
                .Bind(":now", SalesNowText())
                .Bind(":by", ACancelledBy)
                .Bind(":id", AID);
            st.Execute();
        }
        {
            auto st = c.Prepare("DELETE FROM pending_order_lines WHERE pending_order_id = :id");
            st.Bind(":id", AID);
            st.Execute();
        }
        {
            auto st = c.Prepare("DELETE FROM pending_orders WHERE id = :id");
            st.Bind(":id", AID);
            st.Execute();
        }
        tx.Commit();
        return true;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(kDeleteFailure) + e.what());
    }
}

std::vector<TCancelledPendingOrder> TSalesStorePending::ListCancelledPendingOrders(
    const std::string& AModule, const std::string& ADateFrom, const std::string& ADateTo,
    int32_t ALimit) {
    // The condition that is true for every row lets each filter be added with AND. The binds below
    // repeat the same tests, because a parameter may be bound only when its text was added.
    std::string sql =
        "SELECT " + kCancelledPendingMap.Columns() + " FROM pending_orders_cancelled WHERE 1 = 1";
    if (!AModule.empty()) sql += " AND sale_module = :module";
    if (!ADateFrom.empty()) sql += " AND cancelled_at >= :from";
    if (!ADateTo.empty()) sql += " AND cancelled_at <= :to";
    sql += " ORDER BY id DESC LIMIT :limit";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    if (!AModule.empty()) st.Bind(":module", AModule);
    if (!ADateFrom.empty()) st.Bind(":from", SalesDayStartText(ADateFrom));
    if (!ADateTo.empty()) st.Bind(":to", SalesDayEndText(ADateTo));
    // A limit of 0 or less means 500 rows; 20 stays 20.
    st.Bind(":limit", ALimit <= 0 ? 500 : ALimit);
    std::vector<TCancelledPendingOrder> out;
    while (st.Step()) out.push_back(kCancelledPendingMap.Read(st));
    return out;
}

// Marks each line as fully sent: a line of quantity 3 with 1 sent becomes 3 sent. An id without
// lines changes nothing and raises no error.
void TSalesStorePending::MarkPendingOrderLinesMarcajSent(int32_t APendingOrderID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE pending_order_lines SET marcaj_sent_qty = quantity WHERE pending_order_id = :id");
    st.Bind(":id", APendingOrderID);
    st.Execute();
}

}  // namespace kv
