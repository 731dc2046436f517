// The nomenclature import against a source of rows held in memory: what it
// asks of the source and when, the texts of a source that fails, and the
// catalogue written through the sales store.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "stores/sales/SalesStore.h"
#include "stores/sales/maintenance/NomenclatoareImportStore.h"
#include "support/SalesDbFixture.h"

using namespace kv;

namespace {

// Stands in for an external database and logs each Open, CountRows, ReadAll and Close in order, so
// tests can check the sequence as well as the results. Failures are switched on by filling an
// error text, and WhileReading lets a test act in the middle of an import.
class TRowsSource : public INomenclatureSource {
public:
    std::string Where() const override { return "test:rows"; }
    std::string Account() const override { return "test"; }
    // AError is written on success too, as an empty text, so an earlier message does not linger in
    // the caller's variable.
    bool Open(std::string& AError) override {
        Calls.push_back("open");
        AError = OpenError;
        return OpenError.empty();
    }
    // The call is logged before the error is thrown, so a failed attempt still shows in Calls. A
    // name not matched below falls through to the product count.
    int32_t CountRows(const std::string& ATable) override {
        Calls.push_back("count " + ATable);
        if (!ReadError.empty()) throw std::runtime_error(ReadError);
        if (ATable == "categorii") return static_cast<int32_t>(Rows.Categorii.size());
        if (ATable == "subcategorii") return static_cast<int32_t>(Rows.Subcategorii.size());
        if (ATable == "sectii") return static_cast<int32_t>(Rows.Sectii.size());
        if (ATable == "tva") return static_cast<int32_t>(Rows.Tva.size());
        return static_cast<int32_t>(Rows.Produse.size());
    }
    void ReadAll(TNomSourceRows& ARows) override {
        Calls.push_back("read");
        if (!ReadError.empty()) throw std::runtime_error(ReadError);
        // Runs after the failure check and before the rows are handed over, so the importing store
        // is still waiting for its data at this point.
        if (WhileReading) WhileReading();
        ARows = Rows;
    }
    void Close() override { Calls.push_back("close"); }

    TNomSourceRows Rows;
    // Empty means no failure. ReadError serves both CountRows and ReadAll, so one setting breaks
    // the preview and the import alike.
    std::string OpenError, ReadError;
    std::vector<std::string> Calls;
    std::function<void()> WhileReading;
};

class NomImportStoreTest : public kvtest::TSalesDbFixture {
protected:
    void SetUp() override {
        // The override replaces the base version, so the database setup has to be called
        // explicitly, and before the tables are created.
        TSalesDbFixture::SetUp();
        CreateCodeTables();
        // One row of each kind, tied together by number: the product below names category 10,
        // subcategory 20 and section 30, and the subcategory repeats the category's 10. Changing a
        // number on one side only breaks the links that the last test joins on.
        FSource.Rows.Categorii = {{1, 10, "Băuturi", 1}};
        FSource.Rows.Subcategorii = {{1, 20, 10, "Răcoritoare", 1}};
        FSource.Rows.Sectii = {{1, 30, "Bar", "1"}};
        FSource.Rows.Tva = {{19, "A"}};
        TExtProdus p;
        p.Denumire = "Apă plată";
        p.Pret = 5;
        p.Categorie = 10;
        p.Subcategorie = 20;
        p.Sectie = 30;
        // Matches the VAT row {19, "A"}, which is how the imported product ends up with class A.
        p.Tva = 19;
        p.Cod1 = "APA";
        p.Market = 1;
        FSource.Rows.Produse = {p};
    }

    TRowsSource FSource;
    TNomenclatoareImportStore FStore;
};

TEST_F(NomImportStoreTest, PreviewCountsEveryTableAndClosesTheSource) {
    const TNomImportPreview p = TNomenclatoareImportStore::PreviewExternalNomenclature(FSource);
    ASSERT_TRUE(p.Success) << p.ErrorMsg;
    EXPECT_EQ(p.CategoriiCount, 1);
    EXPECT_EQ(p.ProduseCount, 1);
    // Pins the order of the counts and the closing call. The preview asks only for counts and does
    // not read the rows.
    EXPECT_EQ(FSource.Calls,
              (std::vector<std::string>{"open", "count categorii", "count subcategorii",
                                        "count sectii", "count produse", "count tva", "close"}));
}

TEST_F(NomImportStoreTest, ASourceThatFailsChangesNothingAndSaysWhere) {
    const auto before = TableRows("categories");
    FSource.OpenError = "nu raspunde";
    // An error from Open is passed on word for word, without the prefixes that failures after a
    // successful open receive.
    EXPECT_EQ(TNomenclatoareImportStore::PreviewExternalNomenclature(FSource).ErrorMsg,
              "nu raspunde");
    EXPECT_EQ(FStore.ImportExternalNomenclature(FSource, nullptr).ErrorMsg, "nu raspunde");

    FSource.OpenError.clear();
    FSource.ReadError = "tabel lipsa";
    EXPECT_EQ(TNomenclatoareImportStore::PreviewExternalNomenclature(FSource).ErrorMsg,
              "Conectare reusita, dar structura bazei nu corespunde celei asteptate (tabelele "
              "categorii/subcategorii/sectii/produse/tva): tabel lipsa");
    // Drops the calls of the attempts above, so the list checked below belongs to this import
    // alone.
    FSource.Calls.clear();
    const TNomImportResult r = FStore.ImportExternalNomenclature(FSource, nullptr);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ErrorMsg,
              "Citirea datelor din baza externa a esuat - nicio modificare aplicata local: "
              "tabel lipsa");
    EXPECT_TRUE(r.BackupFileToken.empty());
    // The source is closed even though the read threw.
    EXPECT_EQ(FSource.Calls, (std::vector<std::string>{"open", "read", "close"}));
    EXPECT_EQ(TableRows("categories"), before);
    // A failed import must also clear the running state, or the store would refuse every later
    // one.
    EXPECT_FALSE(FStore.ImportRunning());
}

// Starts further imports from inside ReadAll, so the overlap is certain and does not depend on
// timing. The running state belongs to one store object: FStore refuses a second import, while
// otherStore goes ahead.
TEST_F(NomImportStoreTest, AnImportWhileTheStoresOwnRunsIsRefusedAndAnotherStoreIsNotHeld) {
    TNomImportResult second, elsewhere;
    bool runningMeanwhile = false;
    TRowsSource other;
    // Makes the other store's import fail at the read. Its own error text proves that it got past
    // the running check, and it writes nothing that could disturb the first import.
    other.ReadError = "alt magazin";
    TNomenclatoareImportStore otherStore;
    FSource.WhileReading = [&] {
        runningMeanwhile = FStore.ImportRunning();
        TRowsSource again;
        second = FStore.ImportExternalNomenclature(again, nullptr);
        EXPECT_TRUE(again.Calls.empty()) << "refused before the source is opened";
        elsewhere = otherStore.ImportExternalNomenclature(other, nullptr);
    };
    const TNomImportResult first = FStore.ImportExternalNomenclature(FSource, nullptr);
    ASSERT_TRUE(first.Success) << first.ErrorMsg;
    EXPECT_TRUE(runningMeanwhile);
    EXPECT_FALSE(second.Success);
    EXPECT_EQ(second.ErrorMsg,
              "Un import de nomenclatoare este deja in curs - asteptati sa se termine.");
    EXPECT_EQ(elsewhere.ErrorMsg,
              "Citirea datelor din baza externa a esuat - nicio modificare aplicata local: "
              "alt magazin");
    EXPECT_FALSE(FStore.ImportRunning());
    // Once the first import is over the same store accepts another. It still fails, through
    // other's ReadError, so the test looks only for the absence of the refusal text.
    EXPECT_FALSE(
        FStore.ImportExternalNomenclature(other, nullptr).ErrorMsg.starts_with("Un import"));
}

TEST_F(NomImportStoreTest, TheCatalogueIsRebuiltThroughTheStoreWithTheSourcesLinks) {
    const TNomImportResult r = FStore.ImportExternalNomenclature(FSource, nullptr);
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_EQ(FSource.Calls, (std::vector<std::string>{"open", "read", "close"}));
    // The import hands out a token, not a path; a successful one must give a token that resolves
    // to a backup path.
    EXPECT_FALSE(TNomenclatoareImportStore::ImportBackupPath(r.BackupFileToken).empty());
    EXPECT_EQ(r.SectiiImportate, 1);
    EXPECT_EQ(r.ProduseImportate, 1);

    const std::vector<TSalesSection> sections = TSalesStore::GetAllSections(true);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].Name, "Bar");
    EXPECT_EQ(sections[0].DFiscal, "1");
    // The source row has no 12-character value, so this code does not come from it; only its
    // length is checked.
    EXPECT_EQ(sections[0].Code.size(), 12u);
    // These are inner joins, so the product appears only if its category, subcategory and section
    // links all lead to imported rows. A broken link would lose the row instead of showing a wrong
    // name.
    EXPECT_EQ(Text("SELECT p.name || ':' || p.vat_class || ':' || c.name || ':' || s.name || ':' "
                   "|| x.name FROM products p JOIN categories c ON c.id = p.category_id JOIN "
                   "subcategories s ON s.id = p.subcategory_id JOIN sections x ON x.id = "
                   "p.section_id"),
              "Apă plată:A:Băuturi:Răcoritoare:Bar");
}

}  // namespace
