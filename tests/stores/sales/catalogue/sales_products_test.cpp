// Products of the sales store with their preference links, module prices,
// price tiers, barcodes and alternative names.
#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "platform/Paths.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Runs the sales store's static product calls against the fixture's test database and reads the
// results back through the store or by raw SQL. A test first creates the rows a product links to,
// since the database refuses a link above 0 that names no row. It then creates products, hangs
// prices, tiers, barcodes, names and preference links on the returned id, and compares what the
// getters give. Raw counts are used where a getter hides a difference, such as NULL being read as
// 0. The expected lists also fix the sort order, so a changed ordering in the store fails here
// too.
class SalesProductsTest : public kvtest::TSalesDbFixture {
protected:
    void SetUp() override {
        TSalesDbFixture::SetUp();
        // Products link to the reference code tables, which the service start
        // creates from its reference script; two empty tables stand in here.
        CreateCodeTables();
    }

    // Gives the number a raw query returns. The tests need it for stored NULLs, which the product
    // record shows as 0.
    static int64_t Count(const std::string& sql) { return Int(sql); }

    // Sets just the code, name and VAT class; links left at their defaults end up as NULL in the
    // row. Callers change further fields before they create the product.
    static TSalesProductInput Input(const std::string& code, const std::string& name) {
        TSalesProductInput in;
        in.Code = code;
        in.Name = name;
        in.VatClass = "A";
        return in;
    }
    // An empty name becomes "Produs " plus the code, so Simple("A1") is stored as "Produs A1", the
    // text the code clash test looks for. The result is the new id; a code already in use throws
    // ESqliteError.
    static int32_t Simple(const std::string& code, const std::string& name = "") {
        return TSalesStore::CreateProduct(Input(code, name.empty() ? "Produs " + code : name));
    }
};

// Keeps the order of the rows, so comparing the result with a list checks the sort as well as the
// selection.
std::vector<std::string> Codes(const std::vector<TSalesProduct>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.Code);
    return out;
}

// The text fields get different values, so a text column bound or read in the wrong place shows up
// as a mismatch.
TEST_F(SalesProductsTest, ProductWithEverythingRoundTrips) {
    // The category must exist before its subcategory, and both before the product that links to
    // them.
    int32_t cat = TSalesStore::CreateCategory("C", "Cafea", 0, "", "");
    int32_t sub = TSalesStore::CreateSubcategory(cat, "SC", "Espresso", 0, "", "");
    int32_t sec = TSalesStore::CreateSection("BAR", "Bar", "", 0, 0, "", "", "", nullptr);
    int32_t sec2 = TSalesStore::CreateSection("BUC", "Bucatarie", "", 0, 0, "", "", "", nullptr);
    int32_t unit = TSalesStore::GetAllUnitsOfMeasure(false).front().ID;
    int32_t type = TSalesStore::GetAllProductTypes(false).front().ID;
    // The reference ids are narrowed to int32_t to fit the product's link fields. The tables
    // behind these two calls are the ones made in SetUp.
    int32_t cpv = static_cast<int32_t>(TRefDataStore::SaveCodCPV(0, "15860000-4", "Cafea"));
    int32_t nc = static_cast<int32_t>(TRefDataStore::SaveCodNC(0, "0901", "Cafea"));
    // The SGR and stock links point at other products, so those two rows have to be created first.
    int32_t sgr = Simple("SGR1", "Garantie sticla");
    int32_t stock = Simple("STOC", "Boabe");
    // Created first, so it has the lower id. The links are read back by ascending id, which is why
    // zahar is expected before lapte although the input below lists lapte first.
    int32_t zahar = TSalesStore::CreateProductPreference("Fara zahar", 0);
    int32_t lapte = TSalesStore::CreateProductPreference("Cu lapte", 1);

    TSalesProductInput in;
    in.Code = "ESP";
    in.Name = "Espresso";
    in.Name2 = "Espresso scurt";
    in.ShortName = "ESPR";
    in.UnitMeasure = "Bucata";
    in.UnitID = unit;
    in.ProductTypeID = type;
    in.CategoryID = cat;
    in.SubcategoryID = sub;
    in.SectionID = sec;
    in.Section2ID = sec2;
    in.Price = 12.5;
    in.VatClass = "B";
    in.InternalCode = "I-1";
    in.SkuCode = "SKU-1";
    in.PluCode = "17";
    in.ScaleEnabled = true;
    in.LabelPrintEnabled = true;
    in.CpvID = cpv;
    in.NcID = nc;
    in.SgrProductID = sgr;
    in.GestiuneEnabled = true;
    in.GestiuneProductID = stock;
    in.DisplayOrder = 4;
    in.IsFavorite = true;
    in.IsSpecial = true;
    in.Img = "esp.png";
    in.Color = "#642";
    in.Active = false;  // not used by a creation
    // Three entries with one repeated and the higher id first: two links must be stored, and they
    // come back sorted.
    in.PreferenceIDs = {lapte, zahar, lapte};
    int32_t id = TSalesStore::CreateProduct(in);

    // A price row is identified by product, module and processor id, the seventh argument. The two
    // delivery calls use processors 0 and 3, so they make separate rows and the total is three.
    TSalesStore::SaveProductModulePrice(id, "restaurant", true, 14, "percent", 10, 0, true);
    TSalesStore::SaveProductModulePrice(id, "delivery", true, 15, "", 0, 0, false);
    TSalesStore::SaveProductModulePrice(id, "delivery", true, 16, "value", 1, 3, true);
    // The tier for quantity 10 is added before the one for 5 and has the lower last argument, yet
    // 5 is expected first. The list is sorted by minimum quantity ahead of both.
    int32_t tier = TSalesStore::CreateProductPriceTier(id, "market", 10, 11, 0);
    TSalesStore::CreateProductPriceTier(id, "market", 5, 11.5, 1);
    TSalesStore::CreateProductPriceTier(id, "bar-nou", 2, 9, 0);  // module is not checked
    int32_t ean = TSalesStore::AddProductBarcode(id, "5940000000017");
    TSalesStore::AddProductBarcode(id, "5940000000024");
    TSalesStore::AddProductAltName(id, "Expresso");

    // The later checks mean nothing without a row, so a missing product ends the test at the
    // assertion that follows.
    auto p = TSalesStore::TryGetProductByID(id);
    ASSERT_TRUE(p.Found);
    EXPECT_EQ(p.Code, "ESP");
    EXPECT_EQ(p.Name2, "Espresso scurt");
    EXPECT_EQ(p.ShortName, "ESPR");
    EXPECT_EQ(p.UnitMeasure, "Bucata");
    EXPECT_EQ(p.UnitID, unit);
    EXPECT_EQ(p.ProductTypeID, type);
    EXPECT_EQ(p.CategoryID, cat);
    EXPECT_EQ(p.SubcategoryID, sub);
    EXPECT_EQ(p.SectionID, sec);
    EXPECT_EQ(p.Section2ID, sec2);
    EXPECT_DOUBLE_EQ(p.Price, 12.5);
    EXPECT_EQ(p.VatClass, "B");
    EXPECT_EQ(p.InternalCode, "I-1");
    EXPECT_EQ(p.SkuCode, "SKU-1");
    EXPECT_EQ(p.PluCode, "17");
    EXPECT_TRUE(p.ScaleEnabled);
    EXPECT_TRUE(p.LabelPrintEnabled);
    EXPECT_EQ(p.CpvID, cpv);
    EXPECT_EQ(p.NcID, nc);
    EXPECT_EQ(p.SgrProductID, sgr);
    EXPECT_TRUE(p.GestiuneEnabled);
    EXPECT_EQ(p.GestiuneProductID, stock);
    EXPECT_EQ(p.DisplayOrder, 4);
    EXPECT_TRUE(p.IsFavorite);
    EXPECT_TRUE(p.IsSpecial);
    EXPECT_EQ(p.Img, "esp.png");
    EXPECT_EQ(p.Color, "#642");
    // The input sets no Uuid; the store makes one of 15 characters on creation.
    EXPECT_EQ(p.Uuid.size(), 15u);
    // The input said false, but a new product starts out active.
    EXPECT_TRUE(p.Active);
    // Creation gives both times the same value, so a product not yet updated can be recognised by
    // their being equal.
    EXPECT_EQ(p.CreatedAt, p.UpdatedAt);
    EXPECT_EQ(TSalesStore::TryGetProductByCode("ESP").ID, id);
    // Lookup by code is case-sensitive, unlike the text search of the product list, where "p3"
    // finds P3.
    EXPECT_FALSE(TSalesStore::TryGetProductByCode("esp").Found);

    // A repeated preference id is stored once.
    EXPECT_EQ(TSalesStore::GetProductPreferenceIDs(id), (std::vector<int32_t>{zahar, lapte}));
    // This list spans all products. Just one has links here, so its two entries are the whole
    // list, with Value holding the preference id.
    auto links = TSalesStore::GetAllProductPreferenceLinksFlat();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].ProductID, id);
    EXPECT_EQ(links[0].Value, zahar);

    auto prices = TSalesStore::GetProductModulePrices(id);
    ASSERT_EQ(prices.size(), 3u);
    // Rows are sorted by module name, so the two delivery rows take positions 0 and 1 and
    // restaurant, though saved first, comes last.
    EXPECT_EQ(prices[2].Module, "restaurant");
    EXPECT_EQ(prices[2].DiscountType, "percent");
    EXPECT_DOUBLE_EQ(prices[2].DiscountValue, 10);
    EXPECT_TRUE(prices[2].Enabled);
    EXPECT_TRUE(prices[2].Available);
    EXPECT_EQ(prices[0].Module, "delivery");
    EXPECT_EQ(TSalesStore::GetAllProductModulePrices().size(), 3u);

    auto tiers = TSalesStore::GetProductPriceTiers(id, "market");
    ASSERT_EQ(tiers.size(), 2u);
    EXPECT_DOUBLE_EQ(tiers[0].MinQuantity, 5);
    EXPECT_DOUBLE_EQ(tiers[1].Price, 11);
    // Position 1 is the quantity 10 tier, the first one created, with its price of 11. The
    // "bar-nou" tier is absent because the module argument selects by exact name.
    EXPECT_EQ(tiers[1].ID, tier);
    EXPECT_EQ(TSalesStore::GetProductPriceTiers(id, "bar-nou").size(), 1u);

    auto codes = TSalesStore::GetProductBarcodes(id);
    ASSERT_EQ(codes.size(), 2u);
    // Barcodes come back in the order they were added, as pairs of row id and text.
    EXPECT_EQ(codes[0], (TSalesIdText{ean, "5940000000017"}));
    auto names = TSalesStore::GetProductAltNames(id);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].second, "Expresso");

    // An update writes every column (active included) and replaces the links.
    in.Name = "Espresso dublu";
    // Setting a link to 0 removes it: the column becomes NULL, which the raw count at the end of
    // this test confirms, and the record reads it as 0.
    in.UnitID = 0;
    in.SgrProductID = 0;
    in.Active = false;
    // An empty list removes the links already stored; it does not mean "leave them as they are".
    in.PreferenceIDs = {};
    // The full input is reused on purpose. A field left at its default would overwrite the stored
    // value, so a caller who wants to change one field must first fill in the others.
    TSalesStore::UpdateProduct(id, in);
    p = TSalesStore::TryGetProductByID(id);
    EXPECT_EQ(p.Name, "Espresso dublu");
    EXPECT_EQ(p.UnitID, 0);
    EXPECT_EQ(p.SgrProductID, 0);
    EXPECT_FALSE(p.Active);
    EXPECT_TRUE(TSalesStore::GetProductPreferenceIDs(id).empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM products WHERE unit_id IS NULL AND code='ESP'"), 1);
}

// A link of 0, a negative link and a link never set are all treated as "none". Storing them as
// given would break the foreign keys, because no row has such an id.
TEST_F(SalesProductsTest, AbsentLinksAreStoredAsNull) {
    TSalesProductInput in = Input("P", "P");
    in.CategoryID = 0;
    in.SectionID = -5;
    in.CpvID = 0;
    int32_t id = TSalesStore::CreateProduct(in);
    // One row covers the three ways to give no link: category and cpv are 0, section is -5, unit
    // and SGR product were never set.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM products WHERE category_id IS NULL AND section_id IS "
                    "NULL AND cpv_id IS NULL AND unit_id IS NULL AND sgr_product_id IS NULL"),
              1);
    auto p = TSalesStore::TryGetProductByID(id);
    EXPECT_EQ(p.CategoryID, 0);
    EXPECT_EQ(p.SectionID, 0);

    // A link above 0 must name a row.
    TSalesProductInput bad = Input("Q", "Q");
    bad.CategoryID = 4242;
    // No category is created in this test, so 4242 names nothing and the database refuses the
    // insert. The lookup that follows shows that no product Q was left behind.
    EXPECT_THROW(TSalesStore::CreateProduct(bad), ESqliteError);
    EXPECT_FALSE(TSalesStore::TryGetProductByCode("Q").Found);
}

// Four products are enough to tell the filters apart: P1, P2 and P4 have the four links, P3 has
// none, P2 alone has VAT class B, and P4 is inactive.
TEST_F(SalesProductsTest, ListAndCountHonourTheFilters) {
    int32_t cat = TSalesStore::CreateCategory("C", "C", 0, "", "");
    int32_t sub = TSalesStore::CreateSubcategory(cat, "S", "S", 0, "", "");
    int32_t sec = TSalesStore::CreateSection("K", "K", "", 0, 0, "", "", "", nullptr);
    int32_t type = TSalesStore::GetAllProductTypes(false).front().ID;

    // The category, subcategory, section and type are set together or not at all, so P3 is the row
    // expected wherever a filter asks for a missing link.
    auto make = [&](const std::string& code, const std::string& name, bool inCat, int order,
                    const std::string& vat) {
        TSalesProductInput in = Input(code, name);
        if (inCat) {
            in.CategoryID = cat;
            in.SubcategoryID = sub;
            in.SectionID = sec;
            in.ProductTypeID = type;
        }
        in.DisplayOrder = order;
        in.VatClass = vat;
        return TSalesStore::CreateProduct(in);
    };
    // P1 and P2 share display order 1, and P1 must come first. A plain byte comparison of the
    // names would put "Bere" before "apa plata", as capitals sort below small letters.
    make("P1", "apa plata", true, 1, "A");
    make("P2", "Bere", true, 1, "B");
    make("P3", "Ceai 100%", false, 0, "A");
    int32_t off = make("P4", "Cola_zero", true, 2, "A");
    // The logical delete keeps the row and makes it inactive, so P4 appears just where inactive
    // products are asked for.
    TSalesStore::DeleteProductLogic(off);

    struct TCase {
        const char* What;
        std::string Search;
        // For these filters -1 means no restriction and a positive value selects that id. For
        // category and section, 0 selects the products without one, so 0 and -1 must not be mixed
        // up.
        int32_t Cat, Sub, Sec, Type;
        std::string Vat;
        bool Inactive;
        std::vector<std::string> Expected;
    };
    // The search ignores case and looks in name and code. "ER" finds Bere, but not Cola_zero,
    // which is inactive. Taken literally, "%" would find just P3; as a pattern it matches
    // everything. "a_a" matches the "apa" of "apa plata", while in Cola_zero the "a" and "_" are
    // followed by "z", so it stays out.
    const std::vector<TCase> cases = {
        {"no filter", "", -1, -1, -1, -1, "", false, {"P3", "P1", "P2"}},
        {"inactive too", "", -1, -1, -1, -1, "", true, {"P3", "P1", "P2", "P4"}},
        {"category", "", cat, -1, -1, -1, "", false, {"P1", "P2"}},
        {"category 0: without a category", "", 0, -1, -1, -1, "", true, {"P3"}},
        {"subcategory", "", -1, sub, -1, -1, "", true, {"P1", "P2", "P4"}},
        {"section 0: without a section", "", -1, -1, 0, -1, "", true, {"P3"}},
        {"section", "", -1, -1, sec, -1, "", false, {"P1", "P2"}},
        {"type", "", -1, -1, -1, type, "A", true, {"P1", "P4"}},
        {"vat", "", -1, -1, -1, -1, "B", false, {"P2"}},
        {"vat is exact", "", -1, -1, -1, -1, "b", false, {}},
        {"search name", "ER", -1, -1, -1, -1, "", false, {"P2"}},
        {"search code", "p3", -1, -1, -1, -1, "", false, {"P3"}},
        {"percent is a wildcard", "%", -1, -1, -1, -1, "", false, {"P3", "P1", "P2"}},
        {"underscore is a wildcard", "a_a", -1, -1, -1, -1, "", true, {"P1"}},
        {"filters combine", "a", cat, sub, sec, type, "A", true, {"P1", "P4"}},
    };
    // List and count are given the same filters and must agree, or a caller that pages by the
    // count would show missing or empty pages. Offset 0 with limit -1 asks for the whole list.
    for (const auto& c : cases) {
        auto rows = TSalesStore::GetAllProducts(c.Search, c.Cat, c.Sub, c.Sec, c.Type, c.Vat,
                                                c.Inactive, 0, -1);
        EXPECT_EQ(Codes(rows), c.Expected) << c.What;
        EXPECT_EQ(
            TSalesStore::CountProducts(c.Search, c.Cat, c.Sub, c.Sec, c.Type, c.Vat, c.Inactive),
            static_cast<int64_t>(c.Expected.size()))
            << c.What;
    }

    // Paging.
    struct TPage {
        // A limit of -1 means the rest of the list and 0 means no rows. An offset past the end
        // gives an empty list and no error.
        int32_t Offset, Limit;
        std::vector<std::string> Expected;
    };
    // The full order with inactive products is P3, P1, P2, P4. Offset 1 with limit 2 therefore
    // gives P1 and P2, and offset 2 without a limit gives P2 and P4.
    for (const TPage& pg : {TPage{0, 2, {"P3", "P1"}}, TPage{1, 2, {"P1", "P2"}},
                            TPage{2, -1, {"P2", "P4"}}, TPage{0, 0, {}}, TPage{9, 5, {}}}) {
        EXPECT_EQ(
            Codes(TSalesStore::GetAllProducts("", -1, -1, -1, -1, "", true, pg.Offset, pg.Limit)),
            pg.Expected)
            << pg.Offset << "/" << pg.Limit;
    }
}

// Product codes are unique, and a clash must leave the rows as they were both on creation and on
// update.
TEST_F(SalesProductsTest, CodeClashStoresNothing) {
    int32_t a = Simple("A1");
    int32_t b = Simple("B1");
    EXPECT_THROW(Simple("A1"), ESqliteError);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM products"), 2);

    // Product B1 tries to take the code A1. Afterwards B1 must still have its own code, and A1 its
    // own name, so "Alt nume" reached neither row.
    TSalesProductInput in = Input("A1", "Alt nume");
    EXPECT_THROW(TSalesStore::UpdateProduct(b, in), ESqliteError);
    EXPECT_EQ(TSalesStore::TryGetProductByID(b).Code, "B1");
    EXPECT_EQ(TSalesStore::TryGetProductByID(a).Name, "Produs A1");
}

TEST_F(SalesProductsTest, PhysicalDeleteClearsSatellitesAndReferences) {
    int32_t victim = Simple("V");
    int32_t keeper = Simple("K");
    TSalesProductInput dep = Input("D", "Dependent");
    // D names the victim through both product links, which is what makes the victim a dependency
    // further down.
    dep.SgrProductID = victim;
    dep.GestiuneEnabled = true;
    dep.GestiuneProductID = victim;
    int32_t dependent = TSalesStore::CreateProduct(dep);
    // No preference with id 7 exists. The link is accepted because the preference link table has
    // no foreign key.
    TSalesStore::SetProductPreferenceLinks(victim, {7});

    // The keeper gets the same satellite rows, even the same barcode, so a delete that did not
    // restrict itself to the victim's id would be seen.
    for (int32_t id : {victim, keeper}) {
        TSalesStore::SaveProductModulePrice(id, "market", true, 1, "", 0, 0, true);
        TSalesStore::CreateProductPriceTier(id, "market", 2, 1, 0);
        TSalesStore::AddProductBarcode(id, "123");
        TSalesStore::AddProductAltName(id, "nume");
    }

    // An unknown product is reported through the result value, not by an exception, and nothing is
    // removed.
    EXPECT_EQ(TSalesStore::DeleteProductPhysical(9999, 0), TProductDeleteResult::NotFound);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM products"), 3);

    // Named by another product: a dependency; without a target the names are cleared.
    EXPECT_TRUE(TSalesStore::CheckProductHasDependencies(victim));
    // The keeper has a price, a tier, a barcode and another name, yet has no dependencies. Rows
    // that belong to the product itself do not count, only rows that name it from outside.
    EXPECT_FALSE(TSalesStore::CheckProductHasDependencies(keeper));
    // The second argument is the product that takes over the references; 0 means there is none, so
    // references are cleared.
    EXPECT_EQ(TSalesStore::DeleteProductPhysical(victim, 0), TProductDeleteResult::Deleted);
    EXPECT_FALSE(TSalesStore::TryGetProductByID(victim).Found);
    // The victim must have no row left in these tables, while the keeper still has exactly one in
    // each.
    for (const char* table : {"product_module_prices", "product_price_tiers", "product_barcodes",
                              "product_alt_names"}) {
        EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + table +
                        " WHERE product_id=" + std::to_string(victim)),
                  0)
            << table;
        EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + table +
                        " WHERE product_id=" + std::to_string(keeper)),
                  1)
            << table;
    }
    // References to it become NULL, not 0, and the row stays writable.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM products WHERE sgr_product_id IS NULL AND "
                    "gestiune_product_id IS NULL AND id=" +
                    std::to_string(dependent)),
              1);
    auto d = TSalesStore::TryGetProductByID(dependent);
    EXPECT_EQ(d.SgrProductID, 0);
    EXPECT_EQ(d.GestiuneProductID, 0);
    // Only the link is cleared. The stock flag stays on, so code that reads it must cope with an
    // enabled flag and no stock product.
    EXPECT_TRUE(d.GestiuneEnabled);
    TSalesProductInput again = Input("D", "Dependent redenumit");
    EXPECT_NO_THROW(TSalesStore::UpdateProduct(dependent, again));
    {
        auto conn = TSalesDb::NewPooledConnection();
        EXPECT_EQ(conn->QueryText("PRAGMA foreign_key_check"), "");
    }
    // Preference links carry no foreign key and are left alone.
    EXPECT_EQ(TSalesStore::GetProductPreferenceIDs(victim), (std::vector<int32_t>{7}));
}

// Every kind of row that names a product makes it a dependency; a delete with
// a target moves each of them to the target in one go, the lines keeping
// their own texts.
TEST_F(SalesProductsTest, DependenciesAndReassignmentOnDelete) {
    // The line inserts below use parent id 1, the id of the first row in these new tables. The
    // parents must be there before the lines are.
    Exec("INSERT INTO pending_orders DEFAULT VALUES");
    Exec("INSERT INTO invoices (series, number, invoice_type) VALUES ('F', 1, 'factura')");
    struct TCase {
        const char* Table;
        // This text is a printf format and must contain exactly one %d. The longest is a little
        // over 100 characters, so with the id filled in it fits the 256 byte buffer.
        const char* Insert;  // %d: the product id
    };
    const TCase cases[] = {
        {"sales_receipt_lines",
         "INSERT INTO sales_receipt_lines (receipt_id, product_id, product_name) VALUES (1, %d, "
         "'Vechi')"},
        {"pending_order_lines",
         "INSERT INTO pending_order_lines (pending_order_id, product_id, product_name) VALUES "
         "(1, %d, 'Vechi')"},
        {"invoice_lines",
         "INSERT INTO invoice_lines (invoice_id, product_id, product_name) VALUES (1, %d, "
         "'Vechi')"},
        {"delivery_order_lines",
         "INSERT INTO delivery_order_lines (delivery_order_id, product_id, product_name) VALUES "
         "(1, %d, 'Vechi')"},
    };
    // The same target serves every table. Each table receives a single line, so one moved line per
    // table is the expected count.
    const int32_t target = Simple("T");
    for (const auto& c : cases) {
        const int32_t p = Simple(std::string("P_") + c.Table);
        // Asked before and after the insert, so the change from false to true can only come from
        // the line just added.
        EXPECT_FALSE(TSalesStore::CheckProductHasDependencies(p)) << c.Table;
        char sql[256];
        std::snprintf(sql, sizeof sql, c.Insert, p);
        Exec(sql);
        EXPECT_TRUE(TSalesStore::CheckProductHasDependencies(p)) << c.Table;
        EXPECT_EQ(TSalesStore::DeleteProductPhysical(p, target), TProductDeleteResult::Deleted)
            << c.Table;
        // The line now names the target but still says 'Vechi', not "Produs T": a reassignment
        // changes the id and leaves the printed name alone.
        EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + c.Table + " WHERE product_id=" +
                        std::to_string(target) + " AND product_name='Vechi'"),
                  1)
            << c.Table;
        EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + c.Table +
                        " WHERE product_id=" + std::to_string(p)),
                  0)
            << c.Table;
    }

    // Product links: another product's SGR and stock links move to the
    // target; the target's own link to the removed product is cleared.
    const int32_t old = Simple("OLD");
    TSalesProductInput dep = Input("DEP", "Dependent");
    dep.SgrProductID = old;
    dep.GestiuneEnabled = true;
    dep.GestiuneProductID = old;
    const int32_t dependent = TSalesStore::CreateProduct(dep);
    // The target links to the product about to be removed. Moving that link like the others would
    // make the target name itself, so it must be cleared instead.
    TSalesProductInput self = Input("T", "Tinta");
    self.SgrProductID = old;
    TSalesStore::UpdateProduct(target, self);
    EXPECT_TRUE(TSalesStore::CheckProductHasDependencies(old));
    // DEP names OLD, but nothing names DEP. A dependency counts in one direction, from the row
    // that names to the product named.
    EXPECT_FALSE(TSalesStore::CheckProductHasDependencies(dependent));

    // An unknown target changes nothing, and is told apart from an unknown
    // product.
    EXPECT_EQ(TSalesStore::DeleteProductPhysical(old, 99999), TProductDeleteResult::TargetNotFound);
    // Both ids are unknown here and the answer is NotFound, so a missing product takes precedence
    // over a missing target.
    EXPECT_EQ(TSalesStore::DeleteProductPhysical(99998, 99999), TProductDeleteResult::NotFound);
    EXPECT_EQ(TSalesStore::TryGetProductByID(dependent).SgrProductID, old);

    EXPECT_EQ(TSalesStore::DeleteProductPhysical(old, target), TProductDeleteResult::Deleted);
    const auto d = TSalesStore::TryGetProductByID(dependent);
    // Both of DEP's links followed to the target, while the target's own link reads 0, which is
    // how a cleared link is shown.
    EXPECT_EQ(d.SgrProductID, target);
    EXPECT_EQ(d.GestiuneProductID, target);
    EXPECT_EQ(TSalesStore::TryGetProductByID(target).SgrProductID, 0);
    EXPECT_FALSE(TSalesStore::TryGetProductByID(old).Found);
    auto conn = TSalesDb::NewPooledConnection();
    EXPECT_EQ(conn->QueryText("PRAGMA foreign_key_check"), "");
}

TEST_F(SalesProductsTest, PreferenceLinksAreReplacedAllOrNothing) {
    int32_t id = Simple("P");
    TSalesStore::SetProductPreferenceLinks(id, {5, 6});
    {
        // A link the database refuses part-way through the replacement.
        auto conn = TSalesDb::NewPooledConnection();
        // RAISE(ABORT) undoes just the statement that failed, not the transaction around it. The
        // old links 5 and 6 survive the refused save only if the store rolls back the whole
        // replacement.
        conn->Exec(
            "CREATE TRIGGER refuse_pref BEFORE INSERT ON product_preference_links WHEN "
            "NEW.preference_id = 999 BEGIN SELECT RAISE(ABORT, 'refuzat'); END");
    }
    EXPECT_THROW(TSalesStore::SetProductPreferenceLinks(id, {1, 999}), ESqliteError);
    EXPECT_EQ(TSalesStore::GetProductPreferenceIDs(id), (std::vector<int32_t>{5, 6}));

    // Four entries give two links: repeats are dropped and the ids are read back in ascending
    // order.
    TSalesStore::SetProductPreferenceLinks(id, {3, 3, 2, 3});
    EXPECT_EQ(TSalesStore::GetProductPreferenceIDs(id), (std::vector<int32_t>{2, 3}));

    // An update of an unknown id still replaces the links stored under it.
    TSalesProductInput in = Input("X", "X");
    in.PreferenceIDs = {4};
    // The update neither throws nor creates product 777, but its link step still runs. A caller
    // cannot tell from the absence of an error that the product exists.
    TSalesStore::UpdateProduct(777, in);
    EXPECT_FALSE(TSalesStore::TryGetProductByID(777).Found);
    EXPECT_EQ(TSalesStore::GetProductPreferenceIDs(777), (std::vector<int32_t>{4}));

    auto flat = TSalesStore::GetAllProductPreferenceLinksFlat();
    // Two links of the first product and one of 777 make three, sorted by product id and then by
    // preference id: 2, 3, then 4.
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[0].ProductID, id);
    EXPECT_EQ(flat[0].Value, 2);
    EXPECT_EQ(flat[2].ProductID, 777);
}

TEST_F(SalesProductsTest, BulkVatChangeAndRatesByPercentage) {
    int32_t a = Simple("A");
    Simple("B");
    TSalesProductInput c = Input("C", "C");
    c.VatClass = "B";
    int32_t cid = TSalesStore::CreateProduct(c);
    TSalesStore::DeleteProductLogic(a);  // inactive ones change too

    // The result is the number of products changed, and a class that no product uses gives 0.
    EXPECT_EQ(TSalesStore::BulkUpdateProductsVat("Z", "D"), 0);
    // An empty list changes nothing; it must not be read as "no restriction".
    EXPECT_EQ(TSalesStore::BulkUpdateProductsVatByCodes({}, "D"), 0);
    // The list holds VAT classes, not product codes, though both look alike here. Products A and B
    // are in class A and C is in class B, which makes 3; matched as product codes, the list would
    // have found just 2.
    EXPECT_EQ(TSalesStore::BulkUpdateProductsVatByCodes({"A", "B", "Q"}, "D"), 3);
    EXPECT_EQ(TSalesStore::TryGetProductByID(a).VatClass, "D");
    EXPECT_EQ(TSalesStore::TryGetProductByID(cid).VatClass, "D");
    EXPECT_EQ(TSalesStore::BulkUpdateProductsVat("D", "A"), 3);

    // The rate is compared as a number, so 19 and 19.0 belong together and 19.5 does not. The
    // codes come back sorted, as B is created after C but listed before it.
    TSalesStore::CreateTvaRate("19", 19, "A", "S", "", "", 0);
    TSalesStore::CreateTvaRate("19.0", 19.0, "C", "S", "", "", 0);
    TSalesStore::CreateTvaRate("19.5", 19.5, "F", "S", "", "", 0);
    int32_t off = TSalesStore::CreateTvaRate("19 vechi", 19, "B", "S", "", "", 0);
    // The false switches the rate off. Its code B then disappears when the second argument of the
    // lookup asks for active rates only.
    TSalesStore::UpdateTvaRate(off, "19 vechi", 19, "B", "S", "", "", false, 0);
    EXPECT_EQ(TSalesStore::GetTvaDFiscalCodesByProcent(19, false),
              (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(TSalesStore::GetTvaDFiscalCodesByProcent(19, true),
              (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(TSalesStore::GetTvaDFiscalCodesByProcent(5, false).empty());
}

TEST_F(SalesProductsTest, ModulePricesUpsertAndSchemaChecks) {
    int32_t id = Simple("P");
    TSalesStore::SaveProductModulePrice(id, "market", false, 10, "", 0, 0, true);
    // Same product, module and processor as the line above, so this overwrites that row in full,
    // with flags, price and discount, instead of adding one.
    TSalesStore::SaveProductModulePrice(id, "market", true, 9, "value", 1, 0, false);
    auto rows = TSalesStore::GetProductModulePrices(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].Enabled);
    EXPECT_DOUBLE_EQ(rows[0].Price, 9);
    EXPECT_EQ(rows[0].DiscountType, "value");
    EXPECT_FALSE(rows[0].Available);
    EXPECT_EQ(rows[0].ProcessorID, 0);

    // Another processor id makes another key, so the market price for processor 0 stays beside
    // this one.
    TSalesStore::SaveProductModulePrice(id, "market", true, 8, "", 0, 2, true);
    EXPECT_EQ(TSalesStore::GetProductModulePrices(id).size(), 2u);

    struct TBad {
        std::string Module, Discount;
        int32_t Product;
    };
    // The first case has a module the table refuses, the second a discount type spelled otherwise
    // than the accepted "percent", the third a product that does not exist.
    for (const TBad& b :
         {TBad{"bar", "", id}, TBad{"market", "procent", id}, TBad{"hotel", "", 4242}}) {
        // Processor 9 is not used by the stored rows, so a wrongly accepted save would add a row
        // and the count of 2 at the end would fail.
        EXPECT_THROW(TSalesStore::SaveProductModulePrice(b.Product, b.Module, true, 1, b.Discount,
                                                         0, 9, true),
                     ESqliteError)
            << b.Module << "/" << b.Discount;
    }
    EXPECT_EQ(TSalesStore::GetAllProductModulePrices().size(), 2u);
}

TEST_F(SalesProductsTest, TiersBarcodesAndAltNames) {
    int32_t a = Simple("A");
    int32_t b = Simple("B");
    EXPECT_TRUE(TSalesStore::GetProductBarcodes(a).empty());
    EXPECT_TRUE(TSalesStore::GetProductAltNames(a).empty());
    EXPECT_TRUE(TSalesStore::GetProductPriceTiers(a, "market").empty());

    // One code may belong to two products.
    int32_t ca = TSalesStore::AddProductBarcode(a, "777");
    TSalesStore::AddProductBarcode(b, "777");
    // The spaces around the code are kept as given, so a caller that wants them gone must trim the
    // text before saving.
    TSalesStore::AddProductBarcode(a, " 888 ");
    EXPECT_EQ(TSalesStore::GetProductBarcodes(b).size(), 1u);
    auto flat = TSalesStore::GetAllProductBarcodesFlat();
    // The order is by product and then by row id: both codes of A come before B's "777", although
    // B's was added second.
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[0].ProductID, a);
    EXPECT_EQ(flat[0].ID, ca);
    EXPECT_EQ(flat[1].Value, " 888 ");
    EXPECT_EQ(flat[2].ProductID, b);
    // A time in the form "2024-05-10 10:00:01" has 10 + 1 + 8 = 19 characters.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM product_barcodes WHERE length(created_at)=19"), 3);

    int32_t nb = TSalesStore::AddProductAltName(b, "Beta");
    TSalesStore::AddProductAltName(a, "Alfa");
    auto names = TSalesStore::GetAllProductAltNamesFlat();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].Value, "Alfa");
    EXPECT_EQ(names[1].ID, nb);

    // Unlike preference links, these rows need an existing product, and the database refuses them
    // for an unknown one.
    EXPECT_THROW(TSalesStore::AddProductBarcode(4242, "1"), ESqliteError);
    EXPECT_THROW(TSalesStore::AddProductAltName(4242, "x"), ESqliteError);
    EXPECT_THROW(TSalesStore::CreateProductPriceTier(4242, "market", 1, 1, 0), ESqliteError);

    TSalesStore::DeleteProductBarcode(ca);
    TSalesStore::DeleteProductBarcode(ca);  // unknown id: no error
    TSalesStore::DeleteProductAltName(nb);
    EXPECT_EQ(TSalesStore::GetAllProductBarcodesFlat().size(), 2u);
    EXPECT_EQ(TSalesStore::GetAllProductAltNamesFlat().size(), 1u);

    // B's tier is created first but listed last, because the module list is sorted by product id.
    TSalesStore::CreateProductPriceTier(b, "market", 10, 4, 0);
    int32_t t = TSalesStore::CreateProductPriceTier(a, "market", 10, 5, 0);
    TSalesStore::CreateProductPriceTier(a, "market", 10, 4.5, 1);  // same quantity is allowed
    TSalesStore::CreateProductPriceTier(a, "restaurant", 1, 6, 0);
    auto market = TSalesStore::GetAllProductPriceTiersForModule("market");
    ASSERT_EQ(market.size(), 3u);
    EXPECT_EQ(market[0].ProductID, a);
    EXPECT_EQ(market[2].ProductID, b);
    // A has two market tiers for quantity 10. The delete goes by row id, so the tier with price
    // 4.5 stays.
    TSalesStore::DeleteProductPriceTier(t);
    EXPECT_EQ(TSalesStore::GetProductPriceTiers(a, "market").size(), 1u);
    EXPECT_EQ(TSalesStore::GetAllProductPriceTiersForModule("restaurant").size(), 1u);
}

}  // namespace
