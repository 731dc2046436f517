// Product types, units, VAT rates, payment modes and the named-text lists of
// the sales store, on a freshly migrated database.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/Paths.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Checks the small reference lists that products and payments draw on, starting from the rows the
// migrations seed and adding more through TSalesStore. Each test writes, reads back by id and then
// compares whole lists, so content, order and the inactive filter are checked together. The lists
// differ in how they delete: some remove the row, some only clear its flag, and product types and
// units are held by the products that use them. Built-in product types and payment modes accept
// changes to only part of their columns. Exact counts rest on the seeded rows, so a change to the
// seed has to be carried into them.
class SalesNomenclaturesTest : public kvtest::TSalesDbFixture {
protected:
    void SetUp() override {
        TSalesDbFixture::SetUp();
        // Products link to the reference code tables, which the service start
        // creates from its reference script; two empty tables stand in here.
        CreateCodeTables();
    }

    static int64_t Count(const std::string& sql) { return Int(sql); }

    // Tests pass 0 for a link they do not need. The unit is given twice, as an id and as a text
    // copy, because a product stores both and a unit rename has to keep them in step.
    static int32_t ProductWith(const std::string& code, int32_t unitID, int32_t typeID,
                               const std::string& unitText = "") {
        TSalesProductInput in;
        in.Code = code;
        in.Name = "Produs " + code;
        in.UnitID = unitID;
        in.UnitMeasure = unitText;
        in.ProductTypeID = typeID;
        return TSalesStore::CreateProduct(in);
    }
};

// Row types call their text either Denumire or Name. The requires test picks the member at compile
// time, and the branch not taken is never instantiated, so a type needs only one of the two.
template <class T>
std::vector<std::string> Names(const std::vector<T>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        if constexpr (requires { r.Denumire; })
            out.push_back(r.Denumire);
        else
            out.push_back(r.Name);
    }
    return out;
}

TEST_F(SalesNomenclaturesTest, SeededListsComeInTheirOrder) {
    // Built-in types first, then by name in plain text order.
    auto types = TSalesStore::GetAllProductTypes(false);
    // In plain text order capitals come before small letters, so "SGR" stands before "Servicii".
    // Checks by index, here and in the next test, depend on these positions.
    EXPECT_EQ(Names(types), (std::vector<std::string>{"Consumabile", "Marfuri", "Materii Prime",
                                                      "Retete", "SGR", "Servicii", "Subretete"}));
    for (const auto& t : types) {
        EXPECT_TRUE(t.Reserved) << t.Name;
        EXPECT_TRUE(t.Found);
        EXPECT_EQ(t.Uuid.size(), 15u);
    }
    EXPECT_EQ(types[1].C1, "371");
    EXPECT_EQ(types[2].C2, "1");

    auto modes = TSalesStore::GetAllPaymentModes(false);
    // A fatal check, because the lines below index the list and would read past its end if it were
    // shorter.
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].Denumire, "Numerar");
    EXPECT_EQ(modes[0].TipPlata, "cash");
    EXPECT_EQ(modes[0].CodPlata, 1);
    EXPECT_EQ(modes[0].CodDevice, -1);
    EXPECT_TRUE(modes[0].Protejat);
    EXPECT_TRUE(modes[0].EmiteBonFiscal);
    EXPECT_EQ(modes[1].Denumire, "Card");
    EXPECT_EQ(modes[1].TipPlata, "card");
    EXPECT_EQ(modes[1].CodPlata, 2);
    EXPECT_TRUE(modes[1].Protejat);

    auto units = TSalesStore::GetAllUnitsOfMeasure(false);
    // The unit rename test builds its totals on these 14 seeded units.
    ASSERT_EQ(units.size(), 14u);
    EXPECT_EQ(units.front().Name, "Bucata");
    EXPECT_EQ(units.front().EfacturaCode, "H87");
    EXPECT_EQ(units.back().Name, "Zi");
    auto kg = std::find_if(units.begin(), units.end(),
                           [](const auto& u) { return u.Name == "Kilogram"; });
    // Must stop the test when the unit is missing, since the end iterator may not be dereferenced
    // on the next line.
    ASSERT_NE(kg, units.end());
    EXPECT_EQ(kg->EfacturaCode, "KGM");

    // Both lists start without even an inactive row. Later tests rely on that when they expect
    // exactly the rows they created.
    EXPECT_TRUE(TSalesStore::GetAllTvaRates(true).empty());
    EXPECT_TRUE(TSalesStore::GetAllOrderMentions(true).empty());
}

TEST_F(SalesNomenclaturesTest, ProductTypesProtectBuiltInRows) {
    // Index 4 comes from the seeded order, and the assertion below stops the test if that order
    // shifts. The element is copied, so it does not depend on the returned list staying alive.
    auto sgr = TSalesStore::GetAllProductTypes(false)[4];
    ASSERT_EQ(sgr.Name, "SGR");

    // A built-in type keeps its name and flag; its codes follow the caller.
    TSalesStore::UpdateProductType(sgr.ID, "Garantie", "a", "b", "c", false);
    auto after = TSalesStore::TryGetProductTypeByID(sgr.ID);
    EXPECT_EQ(after.Name, "SGR");
    EXPECT_TRUE(after.Active);
    EXPECT_EQ(after.C1, "a");
    EXPECT_EQ(after.C3, "c");
    // A built-in type is refused with false, while a type in use throws, as shown further down.
    // Callers have to handle both answers.
    EXPECT_FALSE(TSalesStore::DeleteProductType(sgr.ID));
    EXPECT_TRUE(TSalesStore::TryGetProductTypeByID(sgr.ID).Found);

    int32_t own = TSalesStore::CreateProductType("Ambalaje", "381", "", "");
    auto created = TSalesStore::TryGetProductTypeByID(own);
    EXPECT_FALSE(created.Reserved);
    EXPECT_TRUE(created.Active);
    EXPECT_EQ(created.Uuid.size(), 15u);
    EXPECT_EQ(created.CreatedAt, created.UpdatedAt);
    // Time stamps are text of the form "2000-01-01 00:00:00", which is 19 characters.
    EXPECT_EQ(created.CreatedAt.size(), 19u);

    TSalesStore::UpdateProductType(own, "Ambalaje SGR", "381", "1", "", false);
    after = TSalesStore::TryGetProductTypeByID(own);
    EXPECT_EQ(after.Name, "Ambalaje SGR");
    EXPECT_FALSE(after.Active);
    // The new type was just made inactive, which leaves the seven built-in ones.
    EXPECT_EQ(Names(TSalesStore::GetAllProductTypes(false)).size(), 7u);
    // By name alone "Ambalaje SGR" would come first. It is last because built-in types are listed
    // ahead of the others.
    EXPECT_EQ(Names(TSalesStore::GetAllProductTypes(true)).back(), "Ambalaje SGR");

    // Unknown ids: no row appears, nothing is deleted.
    TSalesStore::UpdateProductType(9999, "X", "", "", "", true);
    EXPECT_FALSE(TSalesStore::TryGetProductTypeByID(9999).Found);
    EXPECT_FALSE(TSalesStore::DeleteProductType(9999));

    // A type in use cannot go; once unused it can.
    int32_t product = ProductWith("P1", 0, own);
    EXPECT_THROW(TSalesStore::DeleteProductType(own), ESqliteError);
    EXPECT_TRUE(TSalesStore::TryGetProductTypeByID(own).Found);
    // Removes the product row itself, so nothing refers to the type any more.
    TSalesStore::DeleteProductPhysical(product, 0);
    EXPECT_TRUE(TSalesStore::DeleteProductType(own));
    EXPECT_FALSE(TSalesStore::TryGetProductTypeByID(own).Found);
}

TEST_F(SalesNomenclaturesTest, UnitRenameReachesItsProducts) {
    // Both units carry the code "C62", so a rename that looked for products by that code instead
    // of by the unit would also change p2.
    int32_t unit = TSalesStore::CreateUnitOfMeasure("Portie", "C62");
    int32_t other = TSalesStore::CreateUnitOfMeasure("Felie", "C62");
    int32_t p1 = ProductWith("P1", unit, 0, "Portie");
    int32_t p2 = ProductWith("P2", other, 0, "Felie");
    {
        auto conn = TSalesDb::NewPooledConnection();
        // Gives both products the same old stamp. Afterwards a changed stamp marks a product that
        // the rename touched, and an unchanged one a product that it left alone.
        conn->Exec("UPDATE products SET updated_at='2000-01-01 00:00:00'");
    }

    // Also makes the unit inactive, which does not stop the new name from reaching the linked
    // product.
    TSalesStore::UpdateUnitOfMeasure(unit, "Portie mare", "XPP", false);
    auto u = TSalesStore::TryGetUnitOfMeasureByID(unit);
    EXPECT_EQ(u.Name, "Portie mare");
    EXPECT_EQ(u.EfacturaCode, "XPP");
    EXPECT_FALSE(u.Active);
    auto prod1 = TSalesStore::TryGetProductByID(p1);
    EXPECT_EQ(prod1.UnitMeasure, "Portie mare");
    EXPECT_NE(prod1.UpdatedAt, "2000-01-01 00:00:00");
    auto prod2 = TSalesStore::TryGetProductByID(p2);
    EXPECT_EQ(prod2.UnitMeasure, "Felie");
    EXPECT_EQ(prod2.UpdatedAt, "2000-01-01 00:00:00");

    // With 14 seeded and 2 created units there are 16 in all, and 15 without the one just made
    // inactive.
    EXPECT_EQ(TSalesStore::GetAllUnitsOfMeasure(false).size(), 15u);
    EXPECT_EQ(TSalesStore::GetAllUnitsOfMeasure(true).size(), 16u);

    EXPECT_THROW(TSalesStore::DeleteUnitOfMeasure(unit), ESqliteError);
    EXPECT_TRUE(TSalesStore::TryGetUnitOfMeasureByID(unit).Found);
    // An unknown unit answers true, whereas an unknown product type or payment mode answers false.
    // The result therefore does not tell whether a unit was there.
    EXPECT_TRUE(TSalesStore::DeleteUnitOfMeasure(9999));
    TSalesStore::DeleteProductPhysical(p1, 0);
    EXPECT_TRUE(TSalesStore::DeleteUnitOfMeasure(unit));
    EXPECT_FALSE(TSalesStore::TryGetUnitOfMeasureByID(unit).Found);
}

TEST_F(SalesNomenclaturesTest, VatRateFromDeviceIsCreatedOnceThenOnlyItsPercentageChanges) {
    struct TCase {
        std::string Letter;
        double Procent;
        std::string Category;
    };
    // A rate first seen on the device gets its name from the letter, such as "Cota B". At 9
    // percent the category becomes "S", and at 0 percent it stays blank.
    for (const TCase& c : {TCase{"E", 0.0, ""}, TCase{"B", 9.0, "S"}}) {
        int32_t id = TSalesStore::UpsertTvaRateFromDevice(c.Letter, c.Procent);
        auto r = TSalesStore::TryGetTvaRateByID(id);
        EXPECT_EQ(r.Denumire, "Cota " + c.Letter);
        EXPECT_EQ(r.DFiscal, c.Letter);
        EXPECT_DOUBLE_EQ(r.Procent, c.Procent);
        EXPECT_EQ(r.CategorieEfactura, c.Category);
        EXPECT_TRUE(r.MotivScutire.empty());
        EXPECT_EQ(r.Ord, 0);
        EXPECT_TRUE(r.Active);
    }

    // The operator's name, category, reason, order and flag survive a later read.
    int32_t b = TSalesStore::TryGetTvaRateByDFiscal("B").ID;
    // Makes the rate inactive as well, so the next call also shows that an inactive row is still
    // found by its letter.
    TSalesStore::UpdateTvaRate(b, "Redusa", 9, "B", "S", "", "", false, 3);
    // The letter is the key: the same id comes back and the percentage goes from 9 to 11, with no
    // second row for "B".
    EXPECT_EQ(TSalesStore::UpsertTvaRateFromDevice("B", 11), b);
    auto r = TSalesStore::TryGetTvaRateByID(b);
    EXPECT_DOUBLE_EQ(r.Procent, 11);
    EXPECT_EQ(r.Denumire, "Redusa");
    EXPECT_EQ(r.Ord, 3);
    EXPECT_FALSE(r.Active);
    // Counted in SQL so that no list filter can hide a duplicate.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tva_rates"), 2);

    // The letter matches exactly.
    EXPECT_FALSE(TSalesStore::TryGetTvaRateByDFiscal("b").Found);
    EXPECT_FALSE(TSalesStore::TryGetTvaRateByDFiscal("").Found);
}

TEST_F(SalesNomenclaturesTest, VatRatesListInOrderAndRefuseWhatTheSchemaRefuses) {
    TSalesStore::CreateTvaRate("Standard", 19, "A", "S", "", "", 0);
    TSalesStore::CreateTvaRate("Redusa", 9, "B", "S", "", "", 0);
    int32_t scutit = TSalesStore::CreateTvaRate("Scutit", 0, "E", "E", "Art. 292", "VATEX-EU-F", 1);
    auto all = TSalesStore::GetAllTvaRates(false);
    // "Standard" and "Redusa" share ord 0 and keep the order in which they were created, so the
    // name plays no part in the sort.
    EXPECT_EQ(Names(all), (std::vector<std::string>{"Standard", "Redusa", "Scutit"}));
    EXPECT_EQ(all[2].CodMotivScutire, "VATEX-EU-F");

    EXPECT_THROW(TSalesStore::CreateTvaRate("Dublura", 5, "A", "S", "", "", 0), ESqliteError);
    // The letter "Z" is new, so here it is the category "X" that the schema turns down. The call
    // before it fails on the repeated letter "A".
    EXPECT_THROW(TSalesStore::CreateTvaRate("Gresita", 5, "Z", "X", "", "", 0), ESqliteError);
    EXPECT_EQ(TSalesStore::GetAllTvaRates(true).size(), 3u);

    // Products keep the letter of a deleted rate.
    TSalesProductInput in;
    in.Code = "P";
    in.Name = "P";
    // The product holds the letter as text and not the id of the rate. That is why the rate can be
    // deleted while in use, unlike a product type or a unit.
    in.VatClass = "E";
    int32_t p = TSalesStore::CreateProduct(in);
    EXPECT_TRUE(TSalesStore::DeleteTvaRate(scutit));
    EXPECT_FALSE(TSalesStore::TryGetTvaRateByID(scutit).Found);
    EXPECT_EQ(TSalesStore::TryGetProductByID(p).VatClass, "E");
}

TEST_F(SalesNomenclaturesTest, PaymentModesKeepCashAndCardToTheBuiltInOnes) {
    int32_t numerar = TSalesStore::GetAllPaymentModes(true)[0].ID;

    // A protected mode keeps name, kind and flag; the other columns follow.
    TSalesStore::UpdatePaymentMode(numerar, "Bani", "card", 7, 3, true, false, false, 5);
    auto m = TSalesStore::TryGetPaymentModeByID(numerar);
    EXPECT_EQ(m.Denumire, "Numerar");
    EXPECT_EQ(m.TipPlata, "cash");
    EXPECT_TRUE(m.Active);
    EXPECT_EQ(m.CodPlata, 7);
    EXPECT_EQ(m.CodDevice, 3);
    EXPECT_TRUE(m.PosBancar);
    EXPECT_FALSE(m.EmiteBonFiscal);
    EXPECT_EQ(m.Ord, 5);
    EXPECT_FALSE(TSalesStore::DeletePaymentMode(numerar));

    struct TCase {
        std::string Given;
        std::string Stored;
    };
    // The reserved kinds are recognised in any of these spellings and stored as "otherMethods",
    // while other texts, even a blank one, are kept as given. The rule is checked on create and on
    // update, so an edit cannot bring in a second cash mode.
    for (const TCase& c : {TCase{"CASH", "otherMethods"}, TCase{"Card", "otherMethods"},
                           TCase{"voucher", "voucher"}, TCase{"", ""}}) {
        int32_t id =
            TSalesStore::CreatePaymentMode("Tichete " + c.Given, c.Given, 5, -1, false, true, 9);
        auto created = TSalesStore::TryGetPaymentModeByID(id);
        EXPECT_EQ(created.TipPlata, c.Stored) << c.Given;
        EXPECT_FALSE(created.Protejat);
        EXPECT_TRUE(created.Active);
        // All four modes end up with the same name, so names need not be unique.
        TSalesStore::UpdatePaymentMode(id, "Alt nume", c.Given, 5, -1, false, true, false, 9);
        auto updated = TSalesStore::TryGetPaymentModeByID(id);
        EXPECT_EQ(updated.TipPlata, c.Stored) << c.Given;
        EXPECT_EQ(updated.Denumire, "Alt nume");
        EXPECT_FALSE(updated.Active);
    }

    // By ord, then id; inactive ones only when asked.
    auto active = TSalesStore::GetAllPaymentModes(false);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].Denumire, "Card");
    EXPECT_EQ(active[1].Denumire, "Numerar");
    auto all = TSalesStore::GetAllPaymentModes(true);
    // Two seeded modes and four created ones. The created ones take indexes 2 to 5 with ord 9, so
    // comparing 3 with 4 tests the tie on id.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_LT(all[3].ID, all[4].ID);

    int32_t last = all.back().ID;
    EXPECT_TRUE(TSalesStore::DeletePaymentMode(last));
    // The first call removed the row, so the second finds nothing and answers false.
    EXPECT_FALSE(TSalesStore::DeletePaymentMode(last));
    EXPECT_FALSE(TSalesStore::TryGetPaymentModeByID(last).Found);
    // Updating a deleted id must not create the row again.
    TSalesStore::UpdatePaymentMode(last, "Fantoma", "x", 0, 0, false, false, true, 0);
    EXPECT_FALSE(TSalesStore::TryGetPaymentModeByID(last).Found);
}

TEST_F(SalesNomenclaturesTest, CashMovePresetDirectionIsTrimmedAndLowerCased) {
    int32_t a = TSalesStore::CreateCashMovePreset("Plata furnizor", " Plata ", 2);
    TSalesStore::CreateCashMovePreset("Depunere banca", "plata", 1);
    TSalesStore::CreateCashMovePreset("Sold initial", "INCASARE", 0);
    // The filter is cleaned in the same way as the stored value: "  PLATA " and " Plata " both
    // become "plata". The two matches then follow ord, 1 before 2.
    auto plati = TSalesStore::GetAllCashMovePresets(false, "  PLATA ");
    EXPECT_EQ(Names(plati), (std::vector<std::string>{"Depunere banca", "Plata furnizor"}));
    EXPECT_EQ(plati[1].Tip, "plata");
    // A filter of blanks is empty once trimmed and selects every direction.
    EXPECT_EQ(TSalesStore::GetAllCashMovePresets(false, " ").size(), 3u);
    EXPECT_EQ(Names(TSalesStore::GetAllCashMovePresets(false, "incasare")),
              (std::vector<std::string>{"Sold initial"}));

    TSalesStore::UpdateCashMovePreset(a, "Plata chirie", " Incasare", true, 0);
    EXPECT_EQ(Names(TSalesStore::GetAllCashMovePresets(false, "incasare")),
              (std::vector<std::string>{"Plata chirie", "Sold initial"}));
    EXPECT_TRUE(TSalesStore::DeleteCashMovePreset(a));
    // Deletion only clears the flag, so the preset still counts when inactive rows are asked for.
    EXPECT_EQ(TSalesStore::GetAllCashMovePresets(false, "incasare").size(), 1u);
    EXPECT_EQ(TSalesStore::GetAllCashMovePresets(true, "incasare").size(), 2u);
}

// The three lists of one shape, driven through the same checks.
template <class T, class TGetAll, class TGet, class TCreate, class TUpdate, class TDelete>
void CheckTextList(TGetAll getAll, TGet get, TCreate create, TUpdate update, TDelete del) {
    // Each list runs through the same lines, so a failure would not say which one it came from
    // without the type name. The list must be empty at the start, because the comparisons below
    // name every row.
    SCOPED_TRACE(typeid(T).name());
    // Created in neither name nor ord order. The expected "zeta", "Alfa", "beta" comes from ord 0
    // before ord 1, then from the name within ord 1.
    int32_t b = create("beta", 1);
    int32_t a = create("Alfa", 1);
    int32_t z = create("zeta", 0);
    EXPECT_EQ(Names(getAll(false)), (std::vector<std::string>{"zeta", "Alfa", "beta"}));

    T row = get(a);
    EXPECT_TRUE(row.Found);
    EXPECT_TRUE(row.Active);
    EXPECT_EQ(row.Ord, 1);
    EXPECT_EQ(row.CreatedAt.size(), 19u);

    // Changes name and ord together: "Beta" joins "zeta" at ord 0 and goes ahead of it by name.
    update(b, "Beta", true, 0);
    EXPECT_EQ(Names(getAll(false)), (std::vector<std::string>{"Beta", "zeta", "Alfa"}));

    // Deletion only deactivates, and answers true every time.
    EXPECT_TRUE(del(z));
    EXPECT_TRUE(del(z));
    // True does not mean that a row existed, so a caller has to read the row to find out.
    EXPECT_TRUE(del(9999));
    EXPECT_EQ(Names(getAll(false)), (std::vector<std::string>{"Beta", "Alfa"}));
    EXPECT_EQ(getAll(true).size(), 3u);
    EXPECT_TRUE(get(z).Found);
    EXPECT_FALSE(get(z).Active);

    // An update can bring a row back.
    update(z, "zeta", true, 0);
    EXPECT_EQ(getAll(false).size(), 3u);
    EXPECT_FALSE(get(9999).Found);
}

TEST_F(SalesNomenclaturesTest, NamedTextListsShareOneBehaviour) {
    // Only the row type is written out, and the five function types are deduced. Default arguments
    // are lost through a function pointer, so the checks pass every argument. All three runs share
    // one database, so rows of one list must not show up in another.
    CheckTextList<TOrderMention>(&TSalesStore::GetAllOrderMentions,
                                 &TSalesStore::TryGetOrderMentionByID,
                                 &TSalesStore::CreateOrderMention, &TSalesStore::UpdateOrderMention,
                                 &TSalesStore::DeleteOrderMention);
    CheckTextList<TProductPreference>(
        &TSalesStore::GetAllProductPreferences, &TSalesStore::TryGetProductPreferenceByID,
        &TSalesStore::CreateProductPreference, &TSalesStore::UpdateProductPreference,
        &TSalesStore::DeleteProductPreference);
    CheckTextList<TFunctieUtilizator>(
        &TSalesStore::GetAllFunctiiUtilizatori, &TSalesStore::TryGetFunctieUtilizatorByID,
        &TSalesStore::CreateFunctieUtilizator, &TSalesStore::UpdateFunctieUtilizator,
        &TSalesStore::DeleteFunctieUtilizator);
}

}  // namespace
