// Categories, subcategories and sections of the sales store, and the mirror
// of sections in a real order-display database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Paths.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Drives the static catalogue functions of TSalesStore against the fixture's database and reads
// each write back through the same store. Categories come first because subcategories and products
// point to them, while sections stand apart and are the only rows copied to a second database.
// Section writes carry a pointer to FOrderDisplays, and the copy is made only once that store is
// opened and switched on. Rows are deleted by clearing their active flag, so the lists take an
// argument that brings inactive rows back into view.
class SalesCatalogTest : public kvtest::TSalesDbFixture {
protected:
    // GoogleTest calls only the most derived SetUp, so the base version has to be called by hand
    // here.
    void SetUp() override {
        TSalesDbFixture::SetUp();
        // Products link to the reference code tables, which the service start
        // creates from its reference script; two empty tables stand in here.
        CreateCodeTables();
    }
    // Opening and enabling are separate states: with false the store can be read but receives no
    // copies. Later changes within a test go straight to SetEnabled, so the store is opened once.
    void StartOrderDisplay(bool enabled) {
        FOrderDisplays.Open();
        FOrderDisplays.SetEnabled(enabled);
    }

    // Passes the order-display store even when no test step has opened it, which CreateSection
    // must accept. The sales row gets DFiscal "1", and the other fields are zero or blank.
    int32_t NewSection(const std::string& code, const std::string& name) {
        return TSalesStore::CreateSection(code, name, "1", 0, 0, "", "", "", &FOrderDisplays);
    }

    // Not opened until a test starts it.
    TOssKdsStore FOrderDisplays{FDir.File("osskds.sqlite3")};
};

// Keeps the order of the rows, so one comparison checks both which rows came back and how they
// were sorted.
template <class T>
std::vector<std::string> Names(const std::vector<T>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.Name);
    return out;
}

TEST_F(SalesCatalogTest, CategoryRoundTripOrderAndLogicalDelete) {
    // The lower-case name shares ord 1 with "Pizza". A byte-wise sort would put "Pizza" first, so
    // the expected list below can only come from a sort that ignores case.
    int32_t bauturi = TSalesStore::CreateCategory("CAT1", "bauturi", 1, "b.png", "#00f");
    int32_t pizza = TSalesStore::CreateCategory("CAT2", "Pizza", 1, "", "");
    int32_t desert = TSalesStore::CreateCategory("CAT3", "Desert", 0, "", "");
    auto c = TSalesStore::TryGetCategoryByID(bauturi);
    EXPECT_TRUE(c.Found);
    EXPECT_EQ(c.Code, "CAT1");
    EXPECT_EQ(c.Img, "b.png");
    EXPECT_EQ(c.Color, "#00f");
    EXPECT_EQ(c.Ord, 1);
    EXPECT_TRUE(c.Active);
    EXPECT_EQ(c.Uuid.size(), 15u);
    EXPECT_EQ(c.CreatedAt, c.UpdatedAt);
    // By ord, then name without regard to letter case.
    EXPECT_EQ(Names(TSalesStore::GetAllCategories(false)),
              (std::vector<std::string>{"Desert", "bauturi", "Pizza"}));

    // Texts are kept as given, blanks included; uuid and creation stay.
    {
        // Moving the creation time far back shows whether an update rewrites it, since a rewrite
        // would put the current time there. The block ends the life of this connection before the
        // store is used again.
        auto conn = TSalesDb::NewPooledConnection();
        conn->Exec("UPDATE categories SET created_at='2000-01-01 00:00:00'");
    }
    TSalesStore::UpdateCategory(pizza, "CAT2B", " Pizza ", true, 0, "p.png", "red");
    auto p = TSalesStore::TryGetCategoryByID(pizza);
    EXPECT_EQ(p.Code, "CAT2B");
    EXPECT_EQ(p.Name, " Pizza ");
    EXPECT_EQ(p.CreatedAt, "2000-01-01 00:00:00");
    EXPECT_NE(p.UpdatedAt, p.CreatedAt);

    // Deleting leaves what points to it active and linked.
    int32_t sub = TSalesStore::CreateSubcategory(desert, "SUB1", "Prajituri", 0, "", "");
    TSalesProductInput in;
    in.Code = "PR1";
    in.Name = "Tort";
    in.CategoryID = desert;
    in.SubcategoryID = sub;
    // The product names both the category and its subcategory, so the deletion below is tried with
    // two kinds of rows still pointing at the category.
    int32_t product = TSalesStore::CreateProduct(in);
    TSalesStore::DeleteCategory(desert);
    EXPECT_FALSE(TSalesStore::TryGetCategoryByID(desert).Active);
    // Three categories exist and one is now inactive, hence 2 without and 3 with the inactive
    // rows.
    EXPECT_EQ(TSalesStore::GetAllCategories(false).size(), 2u);
    EXPECT_EQ(TSalesStore::GetAllCategories(true).size(), 3u);
    EXPECT_TRUE(TSalesStore::TryGetSubcategoryByID(sub).Active);
    auto prod = TSalesStore::TryGetProductByID(product);
    EXPECT_TRUE(prod.Active);
    EXPECT_EQ(prod.CategoryID, desert);

    // An update brings it back; an unknown id is no error.
    TSalesStore::UpdateCategory(desert, "CAT3", "Desert", true, 0, "", "");
    EXPECT_TRUE(TSalesStore::TryGetCategoryByID(desert).Active);
    EXPECT_NO_THROW(TSalesStore::UpdateCategory(9999, "X", "X", true, 0, "", ""));
    EXPECT_NO_THROW(TSalesStore::DeleteCategory(9999));
    // A missing row is reported by a blank record with Found false, not by an exception, so
    // callers have to test Found before using the fields.
    EXPECT_FALSE(TSalesStore::TryGetCategoryByID(9999).Found);
    EXPECT_TRUE(TSalesStore::TryGetCategoryByID(9999).Code.empty());
}

TEST_F(SalesCatalogTest, CodesAreUniquePerTable) {
    int32_t cat = TSalesStore::CreateCategory("X1", "A", 0, "", "");
    EXPECT_THROW(TSalesStore::CreateCategory("X1", "B", 0, "", ""), ESqliteError);
    int32_t other = TSalesStore::CreateCategory("X2", "B", 0, "", "");
    // Uniqueness holds for updates as well as inserts. The refused update leaves the row as it
    // was, with code "X2".
    EXPECT_THROW(TSalesStore::UpdateCategory(other, "X1", "B", true, 0, "", ""), ESqliteError);
    EXPECT_EQ(TSalesStore::TryGetCategoryByID(other).Code, "X2");

    // A subcategory and a section may share a category's code.
    EXPECT_GT(TSalesStore::CreateSubcategory(cat, "X1", "S", 0, "", ""), 0);
    EXPECT_THROW(TSalesStore::CreateSubcategory(cat, "X1", "S2", 0, "", ""), ESqliteError);
    EXPECT_GT(NewSection("X1", "Bar"), 0);
    // The previous call succeeded with the same unopened order-display store, so the repeated code
    // alone causes this error.
    EXPECT_THROW(NewSection("X1", "Bucatarie"), ESqliteError);
    // Inactive rows are included in both counts, so a refused insert that had left a row behind
    // would show up here.
    EXPECT_EQ(TSalesStore::GetAllSubcategories(-1, true).size(), 1u);
    EXPECT_EQ(TSalesStore::GetAllSections(true).size(), 1u);
}

TEST_F(SalesCatalogTest, SubcategoriesFilterByCategoryAndNeedOne) {
    int32_t a = TSalesStore::CreateCategory("A", "A", 0, "", "");
    int32_t b = TSalesStore::CreateCategory("B", "B", 0, "", "");
    int32_t a1 = TSalesStore::CreateSubcategory(a, "A1", "Unu", 0, "", "#fff");
    TSalesStore::CreateSubcategory(a, "A2", "doi", 0, "", "");
    int32_t b1 = TSalesStore::CreateSubcategory(b, "B1", "Trei", 0, "", "");
    // Category b now has nothing but an inactive subcategory, which gives the cases below a
    // category whose list depends on the flag.
    TSalesStore::DeleteSubcategory(b1);

    struct TCase {
        int32_t CategoryID;
        bool IncludeInactive;
        std::vector<std::string> Expected;
    };
    // A category of -1 lifts the filter, while 0 is taken as an ordinary id and matches nothing.
    // All rows have ord 0, so "doi", "Trei", "Unu" is the order by name without regard to case.
    for (const TCase& c : {TCase{-1, true, {"doi", "Trei", "Unu"}},
                           TCase{-1, false, {"doi", "Unu"}}, TCase{a, false, {"doi", "Unu"}},
                           TCase{b, false, {}}, TCase{b, true, {"Trei"}}, TCase{0, true, {}}}) {
        EXPECT_EQ(Names(TSalesStore::GetAllSubcategories(c.CategoryID, c.IncludeInactive)),
                  c.Expected)
            << c.CategoryID << " " << c.IncludeInactive;
    }

    auto s = TSalesStore::TryGetSubcategoryByID(a1);
    EXPECT_EQ(s.CategoryID, a);
    EXPECT_EQ(s.Color, "#fff");
    // An update may move a subcategory to another category, here from a to b.
    TSalesStore::UpdateSubcategory(a1, b, "A1", "Unu", true, 2, "u.png", "");
    s = TSalesStore::TryGetSubcategoryByID(a1);
    EXPECT_EQ(s.CategoryID, b);
    EXPECT_EQ(s.Ord, 2);
    EXPECT_EQ(s.Img, "u.png");

    // The category link is never stored as "none": it must name a category.
    EXPECT_THROW(TSalesStore::CreateSubcategory(0, "Z0", "Z", 0, "", ""), ESqliteError);
    EXPECT_THROW(TSalesStore::CreateSubcategory(777, "Z7", "Z", 0, "", ""), ESqliteError);
    // The failed move must not change the row, so the link still names b afterwards.
    EXPECT_THROW(TSalesStore::UpdateSubcategory(a1, 777, "A1", "Unu", true, 0, "", ""),
                 ESqliteError);
    EXPECT_EQ(TSalesStore::TryGetSubcategoryByID(a1).CategoryID, b);
}

TEST_F(SalesCatalogTest, SectionFieldsAndLookUpByCode) {
    // After the fiscal text come the numeric order-display id, then ord: here 0 and 3. The update
    // below passes 12 and 3 in the same places.
    int32_t id = TSalesStore::CreateSection("BUC", "Bucatarie", "2", 0, 3, "buc.png", "KDS1", "g",
                                            &FOrderDisplays);
    auto s = TSalesStore::TryGetSectionByID(id);
    EXPECT_TRUE(s.Found);
    EXPECT_EQ(s.DFiscal, "2");
    EXPECT_EQ(s.IdOssKds, 0);
    EXPECT_EQ(s.IdOssKdsCode, "KDS1");
    EXPECT_EQ(s.Img, "buc.png");
    EXPECT_EQ(s.Ord, 3);
    EXPECT_EQ(s.Color, "g");
    EXPECT_EQ(s.Uuid.size(), 15u);

    TSalesStore::UpdateSection(id, "BUC", "Bucatarie", true, "3", 12, 3, "", "KDS2", "g",
                               &FOrderDisplays);
    s = TSalesStore::TryGetSectionByID(id);
    EXPECT_EQ(s.IdOssKds, 12);
    EXPECT_EQ(s.IdOssKdsCode, "KDS2");
    EXPECT_EQ(s.DFiscal, "3");

    // The look-up by code fills the identity and state only; the code is exact.
    auto byCode = TSalesStore::TryGetSectionByCode("BUC");
    EXPECT_TRUE(byCode.Found);
    EXPECT_EQ(byCode.ID, id);
    EXPECT_EQ(byCode.Name, "Bucatarie");
    EXPECT_TRUE(byCode.Active);
    EXPECT_FALSE(byCode.CreatedAt.empty());
    // The update above stored "3", "KDS2" and 12, so blanks and zero here mean that the columns
    // were not read. Code that needs them has to use TryGetSectionByID.
    EXPECT_TRUE(byCode.DFiscal.empty());
    EXPECT_TRUE(byCode.IdOssKdsCode.empty());
    EXPECT_TRUE(byCode.Uuid.empty());
    EXPECT_EQ(byCode.IdOssKds, 0);
    EXPECT_FALSE(TSalesStore::TryGetSectionByCode("buc").Found);

    NewSection("BAR", "bar");
    TSalesStore::DeleteSection(id);
    EXPECT_EQ(Names(TSalesStore::GetAllSections(false)), (std::vector<std::string>{"bar"}));
    EXPECT_EQ(Names(TSalesStore::GetAllSections(true)),
              (std::vector<std::string>{"bar", "Bucatarie"}));
}

TEST_F(SalesCatalogTest, SectionWritesReachTheOrderDisplayStoreOnlyWhileItIsOn) {
    // Not started at all: the sales database only.
    NewSection("S0", "Fara afisaj");

    StartOrderDisplay(false);
    int32_t off = NewSection("S1", "Oprit");
    TSalesStore::UpdateSection(off, "S1", "Oprit", true, "", 0, 0, "", "", "", &FOrderDisplays);
    EXPECT_TRUE(FOrderDisplays.GetAllSections(true).empty());

    // Switching on copies nothing from before: S0 and S1 stay absent until a later write names
    // them.
    FOrderDisplays.SetEnabled(true);
    int32_t bar = NewSection("S2", "Bar");
    auto k = FOrderDisplays.TryGetSectionByCode("S2");
    ASSERT_TRUE(k.Found);
    EXPECT_EQ(k.Name, "Bar");
    EXPECT_TRUE(k.Active);
    EXPECT_FALSE(FOrderDisplays.TryGetSectionByCode("S0").Found);
    EXPECT_FALSE(FOrderDisplays.TryGetSectionByCode("S1").Found);

    // Printer settings of the order-display section survive a sync.
    FOrderDisplays.UpdateSection("S2", "Bar", true, true, true, "10.0.0.5", 9101);
    // Name and active flag both travel with the update. The sales call has no printer arguments,
    // so the sync must leave the printer columns of an existing section alone.
    TSalesStore::UpdateSection(bar, "S2", "Bar mare", false, "", 0, 0, "", "", "", &FOrderDisplays);
    k = FOrderDisplays.TryGetSectionByCode("S2");
    EXPECT_EQ(k.Name, "Bar mare");
    EXPECT_FALSE(k.Active);
    EXPECT_EQ(k.PrinterIP, "10.0.0.5");
    EXPECT_EQ(k.PrinterPort, 9101);
    EXPECT_TRUE(k.PrintEnabled);

    // A new code is mirrored as a new section; the old one stays as it was.
    TSalesStore::UpdateSection(bar, "S3", "Bar nou", true, "", 0, 0, "", "", "", &FOrderDisplays);
    // The copy is matched by code, not by sales id, so one sales row has now produced two
    // order-display sections.
    EXPECT_EQ(FOrderDisplays.TryGetSectionByCode("S2").Name, "Bar mare");
    EXPECT_TRUE(FOrderDisplays.TryGetSectionByCode("S3").Found);

    // An unknown id changes no sales row and is still mirrored.
    TSalesStore::UpdateSection(9999, "S9", "Nicaieri", true, "", 0, 0, "", "", "", &FOrderDisplays);
    // The copy is built from the arguments of the call, not from the sales row, which is why it
    // appears although no row was updated.
    EXPECT_TRUE(FOrderDisplays.TryGetSectionByCode("S9").Found);
    EXPECT_FALSE(TSalesStore::TryGetSectionByCode("S9").Found);

    // Deletion stays in the sales database.
    TSalesStore::DeleteSection(bar);
    // DeleteSection takes no order-display store, so S3 stays active there.
    EXPECT_FALSE(TSalesStore::TryGetSectionByID(bar).Active);
    EXPECT_TRUE(FOrderDisplays.TryGetSectionByCode("S3").Active);

    // A blank code is not mirrored.
    TSalesStore::UpdateSection(off, "  ", "Gol", true, "", 0, 0, "", "", "", &FOrderDisplays);
    // The three sections are S2, S3 and S9.
    EXPECT_EQ(FOrderDisplays.GetAllSections(true).size(), 3u);

    FOrderDisplays.SetEnabled(false);
    // This write reactivates and renames the sales row, while the copy keeps the name from its
    // last sync. The store can still be read when it is off.
    TSalesStore::UpdateSection(bar, "S3", "Dupa oprire", true, "", 0, 0, "", "", "",
                               &FOrderDisplays);
    EXPECT_EQ(FOrderDisplays.TryGetSectionByCode("S3").Name, "Bar nou");
    EXPECT_EQ(TSalesStore::TryGetSectionByID(bar).Name, "Dupa oprire");
}

}  // namespace
