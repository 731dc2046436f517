// Invoices and ANAF buyers on a migrated temporary database: numbering inside
// the invoice's transaction, the VAT split, the lists and look-ups, and the
// client made or refreshed from the ANAF data.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Put before the cause when saving the invoice or its lines fails. A missing line list and a
// blocked counter have their own texts without it.
const std::string kSavePrefix = "Salvarea facturii a esuat, NICIO modificare aplicata: ";

// Invoice and Line build the input, CreateInvoice stores it, and the tests read it back through
// the store or by direct SQL. Settings such as 'invoice_series' and 'invoice_last_number' live in
// the same database, so numbers start from 1 in each test that issues invoices.
class SalesInvoicesTest : public kvtest::TSalesDbFixture {
protected:
    void SetUp() override {
        // The database must exist before the tables below are added. Their content is chosen for
        // the tests: VAT class 'A' is 19 percent and 'E' is 0, while 'Q' has no rate.
        // 'Bucure\xC8\x99ti' uses the s with a comma below and 'One\xC5\x9Fti' the one with a
        // cedilla, so name matching meets both spellings.
        TSalesDbFixture::SetUp();
        // Reference tables (made by the reference script in an installation),
        // the VAT rates and a product sold by the piece.
        Exec(
            "CREATE TABLE judete (id INTEGER PRIMARY KEY, nume TEXT, abreviere TEXT);"
            "CREATE TABLE localitati (id INTEGER PRIMARY KEY, judet_id INTEGER, nume TEXT);"
            "CREATE TABLE coduricpv (id INTEGER PRIMARY KEY, cod TEXT, denumire TEXT);"
            "CREATE TABLE codurinc (id INTEGER PRIMARY KEY, cod TEXT, denumire TEXT);"
            "INSERT INTO judete VALUES (1, 'Municipiul Bucure\xC8\x99ti', 'B'), (2, 'Cluj', "
            "'CJ'), (3, 'Bac\xC4\x83u', 'BC');"
            "INSERT INTO localitati VALUES (10, 1, 'Sectorul 1'), (13, 1, 'Sectorul 3'), (20, 2, "
            "'Cluj-Napoca'), (30, 3, 'One\xC5\x9Fti');"
            "INSERT INTO coduricpv VALUES (5, '15000000-8', 'Alimente');"
            "INSERT INTO codurinc VALUES (6, '2106', 'Preparate');"
            "INSERT INTO tva_rates (denumire, procent, dfiscal, categorie_efactura) VALUES "
            "('TVA 19', 19, 'A', 'S'), ('Scutit', 0, 'E', 'E');"
            "INSERT INTO products (id, code, name, unit_id, cpv_id, nc_id) VALUES (1, 'P1', "
            "'Ciorba', 1, 5, 6);");
    }

    // A receipt of 0 means that the invoice belongs to none.
    static TSalesInvoiceInput Invoice(const std::vector<TSalesInvoiceLineInput>& lines,
                                      int32_t receipt = 0) {
        TSalesInvoiceInput in;
        in.InvoiceType = "380";
        in.ReceiptID = receipt;
        in.BuyerCUI = "123";
        in.BuyerDenumire = "Firma SRL";
        in.Username = "contabil";
        in.Lines = lines;
        return in;
    }
    // The quantity is 1, so the unit price equals the line total. The total includes VAT; the
    // store takes the net value out of it. Product 0 stands for a line without a product.
    static TSalesInvoiceLineInput Line(int32_t product, const std::string& name, double total,
                                       const std::string& vat) {
        TSalesInvoiceLineInput l;
        l.ProductID = product;
        l.ProductName = name;
        l.Quantity = 1;
        l.UnitMeasure = "buc";
        l.UnitPrice = total;
        l.VatClass = vat;
        l.LineTotal = total;
        return l;
    }
};

TEST_F(SalesInvoicesTest, VatSplitNumberingAndTheLinesAsStored) {
    // At 19 percent, 119 splits into 119 / 1.19 = 100 net and 19 VAT. Class 'Q' has no rate, so
    // its 7 is all net. The invoice totals are the sums: net 107, VAT 19, total 126.
    const int32_t id =
        TSalesStore::CreateInvoice(Invoice({Line(1, "Ciorba", 119, "A"), Line(0, "Taxa", 7, "Q")}));
    TSalesInvoice inv = TSalesStore::TryGetInvoiceByID(id);
    ASSERT_TRUE(inv.Found);
    EXPECT_EQ(inv.Number, 1);
    // No series has been set yet, which gives an empty one and not an error.
    EXPECT_EQ(inv.Series, "");
    EXPECT_EQ(inv.Uuid.size(), 15u);
    EXPECT_EQ(inv.Status, "emisa");
    EXPECT_EQ(inv.Currency, "RON");
    EXPECT_DOUBLE_EQ(inv.TotalNet, 107);
    EXPECT_DOUBLE_EQ(inv.TotalTva, 19);
    EXPECT_DOUBLE_EQ(inv.Total, 126);
    // The input names no judet for the buyer, and this is stored as NULL, not as 0.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM invoices WHERE buyer_judet_id IS NULL"), 1);

    auto lines = TSalesStore::GetInvoiceLines(id);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_DOUBLE_EQ(lines[0].NetValue, 100);
    EXPECT_DOUBLE_EQ(lines[0].TvaValue, 19);
    EXPECT_DOUBLE_EQ(lines[0].VatPercent, 19);
    EXPECT_EQ(lines[0].CategorieEfactura, "S");
    // The unit code, CPV and NC are found through the product's own ids. The unit text on the line
    // is not enough: the second line also says 'buc' but has no product, and its code stays empty.
    EXPECT_EQ(lines[0].UnitEfacturaCode, "H87");
    EXPECT_EQ(lines[0].CpvCode, "15000000-8");
    EXPECT_EQ(lines[0].NcCode, "2106");
    EXPECT_EQ(lines[0].Ord, 0);
    // No rate for the class: no VAT, no category.
    EXPECT_DOUBLE_EQ(lines[1].VatPercent, 0);
    EXPECT_DOUBLE_EQ(lines[1].NetValue, 7);
    EXPECT_DOUBLE_EQ(lines[1].TvaValue, 0);
    EXPECT_EQ(lines[1].CategorieEfactura, "");
    EXPECT_EQ(lines[1].UnitEfacturaCode, "");
    EXPECT_EQ(lines[1].Ord, 1);

    // The series in effect at issue time.
    TSalesStore::SetSetting("invoice_series", "KV");
    EXPECT_EQ(
        TSalesStore::TryGetInvoiceByID(TSalesStore::CreateInvoice(Invoice({Line(0, "x", 1, "A")})))
            .Series,
        "KV");
}

TEST_F(SalesInvoicesTest, AFailedInvoiceLeavesNothingAndNoGapInTheNumbers) {
    try {
        TSalesStore::CreateInvoice(Invoice({}));
        FAIL() << "an invoice without lines";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Factura trebuie sa aiba cel putin o linie.");
    }
    // The fallback comes back, so the refusal happened before the counter was even created.
    EXPECT_EQ(TSalesStore::GetSetting("invoice_last_number", "none"), "none");

    // Takes number 1 and leaves the counter row in place, which the UPDATE trigger further down
    // needs in order to fire.
    EXPECT_EQ(
        TSalesStore::TryGetInvoiceByID(TSalesStore::CreateInvoice(Invoice({Line(0, "a", 10, "A")})))
            .Number,
        1);
    // The second line cannot be stored.
    Exec(
        "CREATE TRIGGER refuza BEFORE INSERT ON invoice_lines WHEN NEW.product_name = 'BOOM' "
        "BEGIN SELECT RAISE(ABORT, 'linie refuzata'); END");
    try {
        // The first line is accepted before the second is refused, so the rollback has to undo the
        // invoice, a stored line and the number already drawn.
        TSalesStore::CreateInvoice(Invoice({Line(0, "ok", 10, "A"), Line(0, "BOOM", 5, "A")}));
        FAIL() << "the line insert should fail";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), kSavePrefix + "linie refuzata");
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM invoices"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_lines"), 1);
    // The number is drawn inside the invoice's transaction, so the failed invoice gave 2 back and
    // the next one gets it.
    EXPECT_EQ(TSalesStore::GetSetting("invoice_last_number"), "1");
    EXPECT_EQ(
        TSalesStore::TryGetInvoiceByID(TSalesStore::CreateInvoice(Invoice({Line(0, "b", 10, "A")})))
            .Number,
        2);

    // The counter cannot move: its own text, and no invoice.
    Exec(
        "CREATE TRIGGER blocheaza BEFORE UPDATE ON sales_settings WHEN NEW.key = "
        "'invoice_last_number' BEGIN SELECT RAISE(ABORT, 'contor blocat'); END");
    try {
        TSalesStore::CreateInvoice(Invoice({Line(0, "c", 10, "A")}));
        FAIL() << "the counter should fail";
    } catch (const std::exception& e) {
        // SQLite passes the trigger's own text on, and the store puts its counter message in front
        // of it.
        EXPECT_EQ(std::string(e.what()), "Alocarea numarului de factura a esuat: contor blocat");
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM invoices"), 2);
}

// The second argument of CreateInvoice asks for the check. LooksUpListsAndEfacturaState leaves it
// out and can issue three invoices for one receipt.
TEST_F(SalesInvoicesTest, OneLiveInvoicePerReceiptWhenAsked) {
    TSalesStore::SetSetting("invoice_series", "KV");
    const int32_t first = TSalesStore::CreateInvoice(Invoice({Line(0, "a", 10, "A")}, 77), true);
    try {
        TSalesStore::CreateInvoice(Invoice({Line(0, "b", 20, "A")}, 77), true);
        FAIL() << "the receipt already has a live invoice";
    } catch (const EInvoiceReceiptTaken& e) {
        // The exception carries the invoice that holds the receipt, so a caller can name it
        // without another look-up.
        EXPECT_EQ(e.Existing.ID, first);
        EXPECT_EQ(e.Existing.Series, "KV");
        EXPECT_EQ(e.Existing.Number, 1);
    }
    // Refused before a number is drawn.
    EXPECT_EQ(TSalesStore::GetSetting("invoice_last_number"), "1");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM invoices"), 1);
    // Another receipt, no receipt, or a cancelled invoice do not block.
    TSalesStore::CreateInvoice(Invoice({Line(0, "c", 20, "A")}, 78), true);
    // Two invoices in a row with receipt 0 both pass, so 0 is not treated as a receipt number that
    // could be taken.
    TSalesStore::CreateInvoice(Invoice({Line(0, "d", 20, "A")}, 0), true);
    TSalesStore::CreateInvoice(Invoice({Line(0, "e", 20, "A")}, 0), true);
    // Cancelling frees receipt 77, and the look-up then returns the new invoice, not the cancelled
    // one.
    TSalesStore::CancelInvoice(first);
    const int32_t again = TSalesStore::CreateInvoice(Invoice({Line(0, "f", 20, "A")}, 77), true);
    EXPECT_EQ(TSalesStore::TryGetInvoiceByReceiptID(77).ID, again);
}

TEST_F(SalesInvoicesTest, LooksUpListsAndEfacturaState) {
    const int32_t a = TSalesStore::CreateInvoice(Invoice({Line(0, "a", 10, "A")}, 77));
    const int32_t b = TSalesStore::CreateInvoice(Invoice({Line(0, "b", 20, "A")}, 77));
    const int32_t c = TSalesStore::CreateInvoice(Invoice({Line(0, "c", 30, "A")}, 77));
    TSalesStore::CancelInvoice(c);
    // The newest invoice of the receipt that is not cancelled wins: c is out, so b; once b is
    // cancelled too, a.
    EXPECT_EQ(TSalesStore::TryGetInvoiceByReceiptID(77).ID, b);
    TSalesStore::CancelInvoice(b);
    EXPECT_EQ(TSalesStore::TryGetInvoiceByReceiptID(77).ID, a);
    EXPECT_FALSE(TSalesStore::TryGetInvoiceByReceiptID(78).Found);

    // Fixed times replace the real ones so that the range limits can be tested to the second: a at
    // the start of a day, b in the last second of the next, c one second after b.
    Exec(
        "UPDATE invoices SET created_at = '2024-03-01 00:00:00' WHERE id = " + std::to_string(a) +
        "; UPDATE invoices SET created_at = '2024-03-02 23:59:59', invoice_type = '751' WHERE id "
        "= " +
        std::to_string(b) +
        "; UPDATE invoices SET created_at = '2024-03-03 00:00:00' WHERE id = " + std::to_string(c));
    struct TCase {
        std::string From, To, Type;
        int32_t Count;
    };
    // A plain date as upper limit covers that whole day: up to 2024-03-02 includes b at 23:59:59
    // but not c at midnight. With a time the limit is exact, so 23:59:58 leaves out b, and a start
    // of 00:00:01 leaves out a. Cancelled invoices still count, hence 3 without a filter.
    const std::vector<TCase> cases = {
        {"2024-03-01", "2024-03-02", "", 2},
        {"2024-03-01 00:00:01", "", "", 2},
        {"", "2024-03-02 23:59:58", "", 1},
        {"", "", "751", 1},
        {"", "", "", 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.From + " .. " + k.To + " " + k.Type);
        EXPECT_EQ(TSalesStore::CountAllInvoices(k.From, k.To, k.Type), k.Count);
        // The limit of 100 is well above the three rows, so the list and the count must agree.
        EXPECT_EQ(TSalesStore::GetAllInvoices(k.From, k.To, k.Type, 100, 0).size(),
                  static_cast<size_t>(k.Count));
    }
    auto page = TSalesStore::GetAllInvoices("", "", "", 1, 1);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].ID, b);  // newest first, one skipped

    TSalesStore::SaveEfacturaVerifyResult(a, "nok", "99");
    // Saving an upload index trims it and clears the earlier verification result: the state 'nok'
    // and the download id '99' belonged to the previous upload.
    TSalesStore::SaveEfacturaIndexIncarcare(a, "  5001  ");
    TSalesInvoice inv = TSalesStore::TryGetInvoiceByID(a);
    EXPECT_EQ(inv.EfacturaIndexIncarcare, "5001");
    EXPECT_EQ(inv.EfacturaStare, "");
    EXPECT_EQ(inv.EfacturaIdDescarcare, "");
    TSalesStore::SaveEfacturaVerifyResult(a, "ok", "3001");
    inv = TSalesStore::TryGetInvoiceByID(a);
    EXPECT_EQ(inv.EfacturaStare, "ok");
    EXPECT_EQ(inv.EfacturaIdDescarcare, "3001");
    // The 19 characters of 'YYYY-MM-DD HH:MM:SS'.
    EXPECT_EQ(inv.EfacturaStareVerificataLa.size(), 19u);
}

TEST(SalesAnafNames, NormaliseAndSplit) {
    EXPECT_EQ(NormalizeRoName(" Bac\xC4\x83u "), "BACAU");
    EXPECT_EQ(NormalizeRoName("\xC8\x98\xC8\x9A\xC5\x9E\xC5\xA2\xC3\x8E\xC3\x82 st"), "STSTIA ST");
    struct TCase {
        std::string In, Judet, Localitate, Strada;
    };
    // The first two parts are judet and localitate, and the rest stays together as the street with
    // its commas. Text without a comma is taken as a street only, and empty leading parts stay
    // empty without shifting the others.
    const std::vector<TCase> cases = {
        {"BUCURESTI, SECTOR 3, Str. X", "BUCURESTI", "SECTOR 3", "Str. X"},
        {"Cluj, Cluj-Napoca, Str. Y, nr. 2", "Cluj", "Cluj-Napoca", "Str. Y, nr. 2"},
        {"Cluj, Cluj-Napoca", "Cluj", "Cluj-Napoca", ""},
        {" doar strada ", "", "", "doar strada"},
        {",,Str. Z", "", "", "Str. Z"},
    };
    for (const auto& c : cases) {
        std::string j, l, s;
        SplitAnafAddress(c.In, j, l, s);
        EXPECT_EQ(j, c.Judet) << c.In;
        EXPECT_EQ(l, c.Localitate) << c.In;
        EXPECT_EQ(s, c.Strada) << c.In;
    }
}

TEST_F(SalesInvoicesTest, AnafBuyerMatchesTheReferenceDataAndKeepsTheClientsOwnFields) {
    struct TCase {
        std::string Judet, Localitate;
        int32_t JudetID, LocalitateID;
    };
    // The judet matches with or without 'Municipiul', and forms such as 'SECT. 1', 'MUN.' and
    // 'ORS.' are understood; 'Oras' written out is not and gives 0. A localitate is searched only
    // inside its judet, so 'Sectorul 1' finds nothing when the judet is unknown.
    const std::vector<TCase> cases = {
        {"BUCURESTI", "SECTOR 3", 1, 13}, {"Municipiul Bucuresti", "Sectorul 1", 1, 10},
        {"BUCURESTI", "SECT. 1", 1, 10},  {"CLUJ", "MUN. CLUJ-NAPOCA", 2, 20},
        {"Bacau", "Oras Onesti", 3, 0},   {"BACAU", "ORS. ONESTI", 3, 30},
        {"Nicaieri", "Sectorul 1", 0, 0}, {"", "Sectorul 1", 0, 0},
        {"CLUJ", "SECTOR 12", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Judet + " / " + c.Localitate);
        const int32_t j = FindJudetIdByName(c.Judet);
        EXPECT_EQ(j, c.JudetID);
        EXPECT_EQ(FindLocalitateIdByName(j, c.Localitate), c.LocalitateID);
    }

    // The CUI is reduced to its digits: the spaces and the lower-case 'ro' are dropped. This is
    // what lets 'RO123' further down find the same client.
    TSalesClient c = TSalesStore::UpsertClientFromAnaf(" ro 123 ", "Firma SRL", "J40/1/2020",
                                                       "BUCURESTI, SECTOR 3, Str. X", true);
    ASSERT_TRUE(c.Found);
    EXPECT_EQ(c.ClientType, "J");
    EXPECT_EQ(c.Cui, "123");
    EXPECT_EQ(c.JudetID, 1);
    EXPECT_EQ(c.LocalitateID, 13);
    EXPECT_EQ(c.Address, "Str. X");
    EXPECT_EQ(c.PlatitorTva, "da");

    // The operator adds own data, personal fields included.
    TEncryptionStore::SetKeyText("cheie");
    // The false after the discount makes the client inactive. The next ANAF refresh must still
    // find it and must not switch it back on.
    TSalesStore::UpdateClient(c.ID, c.Name, "0722", "firma@x.ro", "", c.Cui, c.NrRegCom, c.JudetID,
                              c.LocalitateID, c.Address, "RO49BANK", "Banca X", 7.5, false,
                              c.PlatitorTva);
    auto conn = TSalesDb::NewPooledConnection();
    // Kept as raw ciphertext, to be compared after the refresh.
    const std::string storedPhone =
        conn->QueryText("SELECT phone_encrypted FROM clients WHERE id = " + std::to_string(c.ID));
    conn.Release();
    // The key goes missing: the personal fields read as empty.
    std::remove(TEncryptionStore::KeyFilePath().c_str());

    // An address that matches nothing keeps the ids known so far.
    TSalesClient again = TSalesStore::UpsertClientFromAnaf(
        "RO123", "Firma Noua SRL", "J40/9", "Nicaieri, Nicaieri, Str. Noua 5", false);
    // The same record is refreshed, with no second client for this CUI, although it is inactive.
    EXPECT_EQ(again.ID, c.ID);
    EXPECT_EQ(again.Name, "Firma Noua SRL");
    EXPECT_EQ(again.NrRegCom, "J40/9");
    EXPECT_EQ(again.JudetID, 1);
    EXPECT_EQ(again.LocalitateID, 13);
    // Only the ids fall back to the earlier values; the street is taken from the new address even
    // when the judet and localitate match nothing.
    EXPECT_EQ(again.Address, "Str. Noua 5");
    EXPECT_EQ(again.PlatitorTva, "nu");
    // The bank data, discount and active flag are the operator's and do not come from ANAF, so the
    // refresh leaves them alone.
    EXPECT_EQ(again.Iban, "RO49BANK");
    EXPECT_EQ(again.Banca, "Banca X");
    EXPECT_DOUBLE_EQ(again.DiscountPercent, 7.5);
    EXPECT_FALSE(again.Active);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM clients"), 1);
    // The stored ciphertext is untouched and reads again once the key is back.
    auto conn2 = TSalesDb::NewPooledConnection();
    // While the key is missing the client reads with an empty phone. A refresh that wrote the
    // whole client back would erase the stored phone, so it must leave the encrypted columns out.
    EXPECT_EQ(
        conn2->QueryText("SELECT phone_encrypted FROM clients WHERE id = " + std::to_string(c.ID)),
        storedPhone);
    conn2.Release();
    TEncryptionStore::SetKeyText("cheie");
    EXPECT_EQ(TSalesStore::TryGetClientByID(c.ID).Phone, "0722");
    EXPECT_EQ(TSalesStore::TryGetClientByID(c.ID).Email, "firma@x.ro");
}

}  // namespace
