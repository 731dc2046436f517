/*
 * Stores issued invoices with their lines, reads and cancels them, records their e-invoice state,
 * and turns a buyer's ANAF data into a client record. Issuing first works out each line from the
 * catalogue, then takes the next number and writes the header and the lines in one transaction, so
 * a failure leaves neither a gap in the numbers nor half an invoice. Invoices are not deleted
 * here: cancelling sets a status that frees the receipt for a new invoice. The ANAF path splits
 * the address text, matches county and then locality against the reference lists by normalised
 * name, and updates or creates the client. The reads and the single-row updates each take a pooled
 * connection of their own.
 */
#include "stores/sales/parties/SalesStoreInvoices.h"

#include <stdexcept>

#include "platform/Text.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sales/catalogue/SalesStoreNomenclatures.h"
#include "stores/sales/catalogue/SalesStoreProducts.h"
#include "stores/sales/parties/SalesStoreClients.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// Put before the cause of any failure in preparing or writing an invoice. The claim that nothing
// was applied holds because all the writes share one transaction.
const char* const kSaveFailure = "Salvarea facturii a esuat, NICIO modificare aplicata: ";
const char* const kNumberFailure = "Alocarea numarului de factura a esuat: ";

// The number could not be taken: reported with its own text, not as a
// failed save.
class ENumberFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The newest invoice of receipt :rid that is not cancelled.
const char* const kLiveOfReceipt =
    " FROM invoices WHERE receipt_id = :rid AND COALESCE(status, '') <> 'anulata' ORDER BY id "
    "DESC LIMIT 1";

// Sets Found, which is how callers tell a row that was read from the default record returned when
// there is none.
TSalesInvoice InvoiceFromRow(const TSqliteStatement& st) {
    TSalesInvoice i = kInvoiceMap.Read(st);
    i.Found = true;
    return i;
}

// A line as it will be stored: the input plus what the catalogue adds.
struct TPreparedLine {
    // Copied, so the prepared line does not depend on the caller's input object.
    TSalesInvoiceLineInput In;
    // A percentage such as 21, not a fraction; stays 0 when the VAT class has no rate.
    double VatPercent = 0;
    double Net = 0;
    double Vat = 0;
    // This and the two exemption texts come from the VAT rate, and are copied into the stored line
    // so that a later change of the rate does not alter issued invoices.
    std::string CategorieEfactura;
    std::string MotivScutire;
    std::string CodMotivScutire;
    std::string UnitEfacturaCode;
    std::string CpvCode;
    std::string NcCode;
};

// Works out the VAT split and the catalogue codes of one line. Lookups that find nothing are not
// errors: the field keeps its default, or for the unit the code given in the input.
TPreparedLine PrepareLine(const TSalesInvoiceLineInput& in) {
    TPreparedLine p;
    p.In = in;
    TSalesTvaRate rate = TSalesStoreNomenclatures::TryGetTvaRateByDFiscal(in.VatClass);
    if (rate.Found) {
        p.VatPercent = rate.Procent;
        p.CategorieEfactura = rate.CategorieEfactura;
        p.MotivScutire = rate.MotivScutire;
        p.CodMotivScutire = rate.CodMotivScutire;
    }
    // Line totals include VAT, so the net is extracted by division: a total of 121 at 21% gives
    // 121 / 1.21 = 100 net and 21 VAT. Taking the VAT as the remainder, rather than computing it
    // separately, keeps net plus VAT equal to the line total. Nothing is rounded here.
    if (p.VatPercent > 0) {
        p.Net = in.LineTotal / (p.VatPercent / 100 + 1);
        p.Vat = in.LineTotal - p.Net;
    } else {
        p.Net = in.LineTotal;
        p.Vat = 0;
    }
    // The input's code is the fallback: the product's own unit, when it is found, replaces it
    // below. Lines without a catalogue product keep the input's code.
    p.UnitEfacturaCode = in.UnitEfacturaCode;
    if (in.ProductID > 0) {
        TSalesProduct product = TSalesStoreProducts::TryGetProductByID(in.ProductID);
        if (product.Found) {
            if (product.UnitID > 0) {
                TSalesUnitOfMeasure unit =
                    TSalesStoreNomenclatures::TryGetUnitOfMeasureByID(product.UnitID);
                if (unit.Found) p.UnitEfacturaCode = unit.EfacturaCode;
            }
            if (product.CpvID > 0) {
                auto cpv = TRefDataStore::GetCodCPVByID(product.CpvID);
                if (!cpv.empty()) p.CpvCode = cpv.front().Cod;
            }
            if (product.NcID > 0) {
                auto nc = TRefDataStore::GetCodNCByID(product.NcID);
                if (!nc.empty()) p.NcCode = nc.front().Cod;
            }
        }
    }
    return p;
}

// Invoice list filters on the alias-free table.
std::string InvoiceFilter(const std::string& from, const std::string& to, const std::string& type) {
    // The always-true condition lets each filter be appended with AND, whichever ones are present.
    std::string where = " WHERE 1=1";
    if (!from.empty()) where += " AND created_at >= :from";
    if (!to.empty()) where += " AND created_at <= :to";
    if (!type.empty()) where += " AND invoice_type = :type";
    return where;
}

// The tests for blank must stay the same as in InvoiceFilter. A placeholder left unbound is NULL
// in SQLite, and a comparison with NULL matches no row, so the list would come back empty without
// an error.
void BindInvoiceFilter(TSqliteStatement& st, const std::string& from, const std::string& to,
                       const std::string& type) {
    if (!from.empty()) st.Bind(":from", SalesDayStartText(from));
    if (!to.empty()) st.Bind(":to", SalesDayEndText(to));
    if (!type.empty()) st.Bind(":type", type);
}

}  // namespace

// Returns the new invoice's id. With AOneLivePerReceipt a receipt that already has an uncancelled
// invoice raises EInvoiceReceiptTaken, which carries that invoice; a failed number allocation and
// other failures are reported with different texts.
int32_t TSalesStoreInvoices::CreateInvoice(const TSalesInvoiceInput& AInput,
                                           bool AOneLivePerReceipt) {
    if (AInput.Lines.empty())
        throw std::runtime_error("Factura trebuie sa aiba cel putin o linie.");

    // The lines are prepared before the write section opens, so the section is not held during the
    // catalogue lookups and a failed lookup has used no number.
    std::vector<TPreparedLine> lines;
    double totalNet = 0, totalTva = 0, total = 0;
    try {
        lines.reserve(AInput.Lines.size());
        for (const auto& in : AInput.Lines) {
            lines.push_back(PrepareLine(in));
            totalNet += lines.back().Net;
            totalTva += lines.back().Vat;
            // The grand total adds the line totals as given, not net plus VAT, so it matches what
            // was charged whatever the division in PrepareLine leaves in the last decimals.
            total += in.LineTotal;
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(kSaveFailure) + e.what());
    }

    try {
        // Declaration order matters: the transaction is declared after the section, so it is
        // destroyed first and ends while the section is still open.
        TSalesWriteSection section;
        TSqliteConnection& conn = section.Conn();
        TSqliteTransaction tx(conn);
        // Taken once, so the counter, created_at and updated_at of this invoice carry the same
        // time.
        const std::string now = SalesNowText();

        // Checked inside the transaction that inserts, so the answer still holds when the new row
        // is written. Invoices without a receipt (id 0 or less) skip the check, and a cancelled
        // invoice does not block a new one.
        if (AOneLivePerReceipt && AInput.ReceiptID > 0) {
            auto st = conn.Prepare("SELECT " + kInvoiceMap.Columns() + kLiveOfReceipt);
            st.Bind(":rid", AInput.ReceiptID);
            if (st.Step()) throw EInvoiceReceiptTaken(InvoiceFromRow(st));
        }

        // The number belongs to this transaction: a rollback gives it back.
        std::string series;
        int64_t number = 0;
        // A separate try, so that failures in this step get the numbering text instead of the
        // general save text.
        try {
            {
                // Without this setting the series stays blank and the invoice is still issued.
                auto st = conn.Prepare("SELECT value FROM sales_settings WHERE key = :key");
                st.Bind(":key", "invoice_series");
                if (st.Step()) series = st.Text(0);
            }
            {
                // Creates the counter at 1 on first use and otherwise adds one: a stored '41'
                // becomes 42. The value column also holds text such as the series, hence the
                // casts.
                auto st = conn.Prepare(
                    "INSERT INTO sales_settings (key, value, updated_at) VALUES "
                    "('invoice_last_number', '1', :now) ON CONFLICT(key) DO UPDATE SET value = "
                    "CAST(value AS INTEGER) + 1, updated_at = :now");
                st.Bind(":now", now);
                st.Execute();
            }
            // Reads back the value just written. Being in the same transaction, it cannot see
            // another invoice's increment.
            number = conn.QueryInt64(
                "SELECT CAST(value AS INTEGER) FROM sales_settings WHERE key = "
                "'invoice_last_number'");
        } catch (const std::exception& e) {
            throw ENumberFailure(std::string(kNumberFailure) + e.what());
        }

        int32_t invoiceId = 0;
        {
            // The buyer's details are copied into the invoice, so later edits of the client do not
            // change it. The status 'emisa' counts as live for kLiveOfReceipt, which excludes
            // 'anulata' alone.
            auto st = conn.Prepare(
                "INSERT INTO invoices (uuid, series, number, invoice_type, receipt_id, "
                "corrected_invoice_id, client_id, buyer_cui, buyer_denumire, buyer_nr_reg_com, "
                "buyer_address, buyer_judet_id, buyer_localitate_id, buyer_iban, buyer_banca, "
                "buyer_is_vat_payer, observatii, total_net, total_tva, total, currency, status, "
                "username, created_at, updated_at, buyer_country, buyer_city) VALUES (:uuid, "
                ":series, :number, :type, :receipt, :corrected, :client, :cui, :den, :nrc, :addr, "
                ":judet, :loc, :iban, :banca, :vatpayer, :obs, :net, :tva, :total, 'RON', 'emisa', "
                ":user, :now, :now, :country, :city)");
            st.Bind(":uuid", SalesRandomCode(15))
                .Bind(":series", series)
                .Bind(":number", number)
                .Bind(":type", AInput.InvoiceType)
                .Bind(":receipt", AInput.ReceiptID)
                .Bind(":corrected", AInput.CorrectedInvoiceID)
                .Bind(":client", AInput.ClientID)
                .Bind(":cui", AInput.BuyerCUI)
                .Bind(":den", AInput.BuyerDenumire)
                .Bind(":nrc", AInput.BuyerNrRegCom)
                .Bind(":addr", AInput.BuyerAddress);
            // County and locality are optional: an id of 0 or less is stored as NULL instead of
            // pointing at a row that does not exist.
            SetOptionalIdParam(st, ":judet", AInput.BuyerJudetID);
            SetOptionalIdParam(st, ":loc", AInput.BuyerLocalitateID);
            st.Bind(":iban", AInput.BuyerIban)
                .Bind(":banca", AInput.BuyerBanca)
                .Bind(":vatpayer", AInput.BuyerIsVatPayer)
                .Bind(":obs", AInput.Observatii)
                .Bind(":net", totalNet)
                .Bind(":tva", totalTva)
                .Bind(":total", total)
                .Bind(":user", AInput.Username)
                .Bind(":now", now)
                .Bind(":country", AInput.BuyerCountry)
                .Bind(":city", AInput.BuyerCity);
            st.Execute();
            // Must be read before the line inserts: the id is asked of the connection, not of this
            // statement, and later inserts on the same connection would change the answer.
            invoiceId = NewRowId(conn);
        }
        // Prepared once and run for each line.
        auto st = conn.Prepare(
            "INSERT INTO invoice_lines (invoice_id, product_id, product_name, quantity, "
            "unit_measure, unit_price, vat_class, discount_value, line_total, vat_percent, "
            "net_value, tva_value, categorie_efactura, motiv_scutire, cod_motiv_scutire, ord, "
            "unit_efactura_code, cpv_code, nc_code) VALUES (:inv, :pid, :pname, :qty, :um, "
            ":price, :vc, :disc, :lt, :vp, :net, :tva, :cat, :motiv, :codmotiv, :ord, :uec, :cpv, "
            ":nc)");
        // The position in the input becomes ord, starting at 0, and GetInvoiceLines sorts by it,
        // so lines come back in the order they were given.
        for (size_t i = 0; i < lines.size(); ++i) {
            const TPreparedLine& l = lines[i];
            // SQLite refuses new bindings on a statement that has run until it is reset. A reset
            // keeps the old bindings, so each parameter has to be bound again below or a line
            // would inherit the previous line's value.
            st.Reset();
            st.Bind(":inv", invoiceId)
                .Bind(":pid", l.In.ProductID)
                .Bind(":pname", l.In.ProductName)
                .Bind(":qty", l.In.Quantity)
                .Bind(":um", l.In.UnitMeasure)
                .Bind(":price", l.In.UnitPrice)
                .Bind(":vc", l.In.VatClass)
                .Bind(":disc", l.In.DiscountValue)
                .Bind(":lt", l.In.LineTotal)
                .Bind(":vp", l.VatPercent)
                .Bind(":net", l.Net)
                .Bind(":tva", l.Vat)
                .Bind(":cat", l.CategorieEfactura)
                .Bind(":motiv", l.MotivScutire)
                .Bind(":codmotiv", l.CodMotivScutire)
                .Bind(":ord", static_cast<int>(i))
                .Bind(":uec", l.UnitEfacturaCode)
                .Bind(":cpv", l.CpvCode)
                .Bind(":nc", l.NcCode);
            st.Execute();
        }
        // The counter, the header and the lines take effect together here; an exception before
        // this point undoes all three.
        tx.Commit();
        return invoiceId;
    } catch (const ENumberFailure&) {
        // Already carries its full message. The general handler below would also catch it, as a
        // runtime_error, and put the save text in front.
        throw;
    } catch (const EInvoiceReceiptTaken&) {
        // Passed on unchanged, so the caller receives the existing invoice with the exception and
        // not just a text.
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(kSaveFailure) + e.what());
    }
}

// Finds cancelled invoices too, unlike the lookup by receipt.
TSalesInvoice TSalesStoreInvoices::TryGetInvoiceByID(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kInvoiceMap.Columns() + " FROM invoices WHERE id = :id");
    st.Bind(":id", AID);
    if (!st.Step()) return TSalesInvoice{};
    return InvoiceFromRow(st);
}

// Uses the same condition as the check in CreateInvoice, so both agree on which invoice of a
// receipt is live. A receipt whose invoices are all cancelled reads as having none.
TSalesInvoice TSalesStoreInvoices::TryGetInvoiceByReceiptID(int32_t AReceiptID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kInvoiceMap.Columns() + kLiveOfReceipt);
    st.Bind(":rid", AReceiptID);
    if (!st.Step()) return TSalesInvoice{};
    return InvoiceFromRow(st);
}

std::vector<TSalesInvoiceLine> TSalesStoreInvoices::GetInvoiceLines(int32_t AInvoiceID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kInvoiceLineMap.Columns() +
                            " FROM invoice_lines WHERE invoice_id = :id ORDER BY ord ASC");
    st.Bind(":id", AInvoiceID);
    std::vector<TSalesInvoiceLine> out;
    while (st.Step()) out.push_back(kInvoiceLineMap.Read(st));
    return out;
}

// Newest first, cancelled ones included. Sorting by the unique id keeps pages from overlapping:
// limit 50 with offset 100 gives the 101st to the 150th newest match. SQLite takes a negative
// limit as no limit.
std::vector<TSalesInvoice> TSalesStoreInvoices::GetAllInvoices(const std::string& ADateFrom,
                                                               const std::string& ADateTo,
                                                               const std::string& AInvoiceType,
                                                               int32_t ALimit, int32_t AOffset) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kInvoiceMap.Columns() + " FROM invoices" +
                            InvoiceFilter(ADateFrom, ADateTo, AInvoiceType) +
                            " ORDER BY id DESC LIMIT :limit OFFSET :offset");
    BindInvoiceFilter(st, ADateFrom, ADateTo, AInvoiceType);
    st.Bind(":limit", ALimit).Bind(":offset", AOffset);
    std::vector<TSalesInvoice> out;
    while (st.Step()) out.push_back(InvoiceFromRow(st));
    return out;
}

// Shares the filter with GetAllInvoices, so the count is the number of rows that paging through
// the list would give.
int32_t TSalesStoreInvoices::CountAllInvoices(const std::string& ADateFrom,
                                              const std::string& ADateTo,
                                              const std::string& AInvoiceType) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT COUNT(*) FROM invoices" +
                            InvoiceFilter(ADateFrom, ADateTo, AInvoiceType));
    BindInvoiceFilter(st, ADateFrom, ADateTo, AInvoiceType);
    return st.Step() ? st.Int(0) : 0;
}

// Changes the status and keeps the row, its number and its lines. The text must match the one in
// kLiveOfReceipt, or the receipt would stay taken.
void TSalesStoreInvoices::CancelInvoice(int32_t AInvoiceID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st =
        conn->Prepare("UPDATE invoices SET status = 'anulata', updated_at = :now WHERE id = :id");
    st.Bind(":now", SalesNowText()).Bind(":id", AInvoiceID);
    st.Execute();
}

void TSalesStoreInvoices::SaveEfacturaIndexIncarcare(int32_t AInvoiceID,
                                                     const std::string& AIndex) {
    auto conn = TSalesDb::NewPooledConnection();
    // The state, its check time and the download id belong to the previous upload, so they are
    // cleared in the same statement; otherwise the new index would appear with the old upload's
    // result.
    auto st = conn->Prepare(
        "UPDATE invoices SET efactura_index_incarcare = :idx, efactura_stare = '', "
        "efactura_stare_verificata_la = '', efactura_id_descarcare = '', updated_at = :now WHERE "
        "id = :id");
    st.Bind(":idx", Trim(AIndex)).Bind(":now", SalesNowText()).Bind(":id", AInvoiceID);
    st.Execute();
}

void TSalesStoreInvoices::SaveEfacturaVerifyResult(int32_t AInvoiceID, const std::string& AStare,
                                                   const std::string& AIdDescarcare) {
    // One time for both columns, so the check and the row's last change agree. The upload index is
    // left as it is.
    const std::string now = SalesNowText();
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE invoices SET efactura_stare = :stare, efactura_id_descarcare = :idd, "
        "efactura_stare_verificata_la = :now, updated_at = :now WHERE id = :id");
    st.Bind(":stare", AStare).Bind(":idd", AIdDescarcare).Bind(":now", now).Bind(":id", AInvoiceID);
    st.Execute();
}

// ------------------------------------------------------------- ANAF buyers

std::string NormalizeRoName(const std::string& AName) {
    // Builds a comparison key, not a display name: ASCII letters become capitals and Romanian
    // letters lose their marks, in both the comma and the cedilla encodings. "Iași" and "IASI"
    // both give "IASI". Both sides of a comparison must pass through here.
    std::string out;
    out.reserve(AName.size());
    for (size_t i = 0; i < AName.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(AName[i]);
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 'a' + 'A');
            continue;
        }
        // The marked letters take two bytes in UTF-8, so the pair is tested together. A lead byte
        // at the very end has no partner and is copied as it stands.
        if (i + 1 < AName.size()) {
            const unsigned char d = static_cast<unsigned char>(AName[i + 1]);
            char base = 0;
            if (c == 0xC4 && (d == 0x82 || d == 0x83))
                base = 'A';  // Ă ă
            else if (c == 0xC3 && (d == 0x82 || d == 0xA2))
                base = 'A';  // Â â
            else if (c == 0xC3 && (d == 0x8E || d == 0xAE))
                base = 'I';  // Î î
            else if (c == 0xC8 && (d == 0x98 || d == 0x99))
                base = 'S';  // Ș ș
            else if (c == 0xC5 && (d == 0x9E || d == 0x9F))
                base = 'S';  // Ş ş
            else if (c == 0xC8 && (d == 0x9A || d == 0x9B))
                base = 'T';  // Ț ț
            else if (c == 0xC5 && (d == 0xA2 || d == 0xA3))
                base = 'T';  // Ţ ţ
            if (base) {
                out += base;
                // Skips the second byte of the pair, which would otherwise land in the result as a
                // stray byte.
                ++i;
                continue;
            }
        }
        // Capitals, digits, punctuation and letters outside the table pass through unchanged, so
        // another language's accented letter still has to match exactly.
        out += static_cast<char>(c);
    }
    return Trim(out);
}

// Takes the text as county, locality, then street: "CLUJ, CLUJ-NAPOCA, STR. LUNGA, NR. 5" gives
// "CLUJ", "CLUJ-NAPOCA" and "STR. LUNGA, NR. 5".
void SplitAnafAddress(const std::string& AAdresa, std::string& AJudet, std::string& ALocalitate,
                      std::string& AStrada) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t comma = AAdresa.find(',', start);
        if (comma == std::string::npos) {
            // The piece after the last comma is added even when empty, so there is at least one
            // part, also for a blank address.
            parts.push_back(AAdresa.substr(start));
            break;
        }
        parts.push_back(AAdresa.substr(start, comma - start));
        start = comma + 1;
    }
    AJudet.clear();
    ALocalitate.clear();
    AStrada.clear();
    // Without a comma there is no telling county from street, so the whole text is kept as the
    // street and the other two stay blank.
    if (parts.size() < 2) {
        AStrada = Trim(AAdresa);
        return;
    }
    AJudet = Trim(parts[0]);
    ALocalitate = Trim(parts[1]);
    std::string rest;
    for (size_t i = 2; i < parts.size(); ++i) {
        // Puts back the commas that the split removed inside the street. The parts are not trimmed
        // one by one, so the original spacing survives.
        if (i > 2) rest += ",";
        rest += parts[i];
    }
    AStrada = Trim(rest);
}

// Returns 0 when the name is blank or not in the list; callers treat 0 as unknown.
int32_t FindJudetIdByName(const std::string& AJudet) {
    if (Trim(AJudet).empty()) return 0;
    std::string name = NormalizeRoName(AJudet);
    // The bare city name is searched under its full form with "MUNICIPIUL", since the comparison
    // below needs the whole name to be equal.
    if (name == "BUCURESTI") name = "MUNICIPIUL BUCURESTI";
    for (const auto& [id, nume] : TRefDataStore::GetJudeteList())
        if (NormalizeRoName(nume) == name) return static_cast<int32_t>(id);
    return 0;
}

// Needs the county first, because the search covers that county's localities; an unknown county
// gives 0 without reading the list.
int32_t FindLocalitateIdByName(int32_t AJudetID, const std::string& ALocalitate) {
    if (AJudetID == 0 || Trim(ALocalitate).empty()) return 0;
    std::string name = NormalizeRoName(ALocalitate);
    // Each prefix ends in a space, so names that merely begin with the same letters stay whole:
    // "SATU MARE" is not cut by "SAT ", nor "COMARNIC" by "COM ". One prefix at most is removed:
    // "MUN. CLUJ-NAPOCA" becomes "CLUJ-NAPOCA".
    for (const char* prefix : {"MUNICIPIUL ", "ORASUL ", "COMUNA ", "MUN. ", "MUN ", "ORS. ",
                               "ORS ", "OR. ", "OR ", "COM. ", "COM ", "SAT "}) {
        if (StartsWith(name, prefix)) {
            name = name.substr(std::string(prefix).size());
            break;
        }
    }
    name = Trim(name);
    // Brings the spellings of a city sector to one form: "SECT.3" and "SECTOR 3" both become
    // "SECTORUL 3". Longer spellings come first: with "SECT" ahead, "SECTOR 3" would leave "OR 3",
    // which fails the digit test.
    for (const char* sector : {"SECTORUL", "SECTOR", "SECT.", "SECT"}) {
        if (StartsWith(name, sector)) {
            const std::string rest = Trim(name.substr(std::string(sector).size()));
            // Rewritten only when a single digit remains, so a place whose name just starts with
            // these letters keeps it.
            if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') name = "SECTORUL " + rest;
            break;
        }
    }
    // The list's names are normalised but keep any prefix they have; the searched name alone was
    // stripped.
    for (const auto& [id, nume] : TRefDataStore::GetLocalitatiByJudet(AJudetID))
        if (NormalizeRoName(nume) == name) return static_cast<int32_t>(id);
    return 0;
}

// Returns the client as read back from the database after the write, whether it was updated or
// created.
TSalesClient TSalesStoreInvoices::UpsertClientFromAnaf(const std::string& ACui,
                                                       const std::string& ADenumire,
                                                       const std::string& ANrRegCom,
                                                       const std::string& AAdresa,
                                                       bool AEstePlatitorTva) {
    std::string cui = Trim(ACui);
    // Removes the VAT prefix in either case, so "RO 123" and "123" find the same client and the
    // number is stored without it.
    if (cui.size() >= 2 && (cui[0] == 'R' || cui[0] == 'r') && (cui[1] == 'O' || cui[1] == 'o'))
        cui = Trim(cui.substr(2));
    std::string judet, localitate, strada;
    SplitAnafAddress(AAdresa, judet, localitate, strada);
    int32_t judetId = FindJudetIdByName(judet);
    int32_t localitateId = FindLocalitateIdByName(judetId, localitate);
    const std::string platitor = AEstePlatitorTva ? "da" : "nu";

    TSalesClient existing = TSalesStoreClients::TryGetClientByCui(cui);
    if (existing.Found) {
        // A county that was not recognised keeps the stored id, and likewise a locality; writing 0
        // would replace it with NULL.
        if (judetId == 0) judetId = existing.JudetID;
        if (localitateId == 0) localitateId = existing.LocalitateID;
        // Only the company data is written: the encrypted fields, which read
        // as empty when they cannot be decrypted, and the operator's own
        // fields stay as stored.
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare(
            "UPDATE clients SET name = :name, cui = :cui, nr_reg_com = :nrc, judet_id = :judet, "
            "localitate_id = :loc, address = :addr, platitor_tva = :tva, updated_at = :now WHERE "
            "id = :id");
        st.Bind(":name", ADenumire).Bind(":cui", cui).Bind(":nrc", ANrRegCom);
        SetOptionalIdParam(st, ":judet", judetId);
        SetOptionalIdParam(st, ":loc", localitateId);
        st.Bind(":addr", strada)
            .Bind(":tva", platitor)
            .Bind(":now", SalesNowText())
            .Bind(":id", existing.ID);
        st.Execute();
        // Let go before the reread, which takes a pooled connection of its own. Rereading also
        // returns the fields this update did not touch.
        conn.Release();
        return TSalesStoreClients::TryGetClientByID(existing.ID);
    }
    // Created as a legal person, the type that the CUI lookup searches, so the next call finds
    // this client. Phone, e-mail and CNP are blank, which needs no encryption key, so creation
    // does not depend on one.
    const int32_t id =
        TSalesStoreClients::CreateClient("J", ADenumire, "", "", "", cui, ANrRegCom, judetId,
                                         localitateId, strada, "", "", 0, platitor);
    return TSalesStoreClients::TryGetClientByID(id);
}

}  // namespace kv
