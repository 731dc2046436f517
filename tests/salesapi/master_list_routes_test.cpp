// The small master lists' routes in process, on a migrated sales database
// with a cashier's session and, for the VAT rates and payment modes, the
// session of an account with the catalogue right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/JsonReply.h"
#include "salesapi/MasterListRoutes.h"
#include "stores/sales/SalesStore.h"
#include "support/SaleRouteFixture.h"

using namespace kv;

namespace {

// Drives the routes for VAT rates, product types, units, payment modes and three named text lists
// through in-process calls, then checks what was stored. SetUp registers the routes on the
// inherited table and opens a session with the catalogue right, and the tests pass that token or
// the cashier's to Call. Status and body are compared with the reply, while stored rows are read
// back through TSalesStore or SQL, so a reply that reports success without writing is caught.
// Within a test the calls build on each other: later checks rely on rows saved, updated or refused
// earlier, so their order matters.
class MasterListRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    // The base SetUp has to run first, because the route table, the sessions, the database and
    // Login used here come from it.
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        RegisterMasterListRoutes(FRoutes, FSessions);
        // The rules below are told on a list of one's own.
        Exec("DELETE FROM tva_rates");
        // The account is a plain "User" that is given one right, so passing calls show that the
        // right is enough and no higher role is needed. The right is set before Login, so the
        // session is opened by an account that already holds it.
        const int32_t ana = TSalesStore::CreateSaleUser("ana", "p1", "User");
        TSalesStore::SetSaleUserRights(ana, {{"general", "admin_produse"}});
        FAdmin = Login("ana", "p1");
    }
    // Session token of the account with the catalogue right, sent where VAT rates or payment modes
    // are changed; the other lists are changed with the cashier's token.
    std::string FAdmin;
};

// What a sale is taxed and how it is paid change only with the catalogue
// right, asked before the method and the body; the lists stay open to every
// session.
TEST_F(MasterListRoutesTest, VatRatesAndPaymentModesChangeOnlyWithTheCatalogueRight) {
    // The read-back from the device is guarded like the saves and deletes, so it stands in the
    // same list.
    for (const char* path :
         {"/sale/nomenclatoare/tvarates/save", "/sale/nomenclatoare/tvarates/delete",
          "/sale/nomenclatoare/tvarates/readdevice", "/sale/nomenclatoare/paymentmodes/save",
          "/sale/nomenclatoare/paymentmodes/delete"}) {
        ExpectProductRightAskedFirst(path);
        for (const std::string& token : {FAdmin, FRoot}) {
            // The body is a well-formed object, so the 405 comes from the method alone.
            EXPECT_EQ(Call(path, token, "{}", "GET").Status, 405) << path;
            // The read-back takes any body: no device is configured here.
            if (std::string(path).ends_with("readdevice")) continue;
            // An array is valid JSON but not an object, so this checks the shape of the body
            // rather than its syntax.
            EXPECT_EQ(Call(path, token, "[]").Status, 400) << path;
        }
    }
    for (const char* path : {"/sale/nomenclatoare/tvarates", "/sale/nomenclatoare/paymentmodes"})
        EXPECT_EQ(Call(path, FCashier, "", "GET").Status, 200) << path;
}

TEST_F(MasterListRoutesTest, VatRateCategoriesOfSuppliesAbroadAndOfZeroRate) {
    // The cases run in order on the table emptied by SetUp. The refused ones use codes of their
    // own (Z5, K2, L), so a duplicate code can't be the reason for their refusal.
    const struct {
        const char* body;
        int status;
        const char* error;  // "" on success
    } cases[] = {
        {R"({"dfiscal":"K","procent":0,"categorieEfactura":"K","motivScutire":"Livrare UE",)"
         R"("codMotivScutire":"VATEX-EU-IC"})",
         200, ""},
        {R"({"dfiscal":"G","procent":0,"categorieEfactura":"G","motivScutire":"Export"})", 200, ""},
        {R"({"dfiscal":"Z","procent":0,"categorieEfactura":"Z"})", 200, ""},  // needs no ground
        {R"({"dfiscal":"Z5","procent":5,"categorieEfactura":"Z"})", 400,
         "Categoriile Z/E/AE/K/G/O (cota zero/scutit/taxare inversa/livrare intracomunitara/export/"
         "neplatitor) cer procent 0."},
        {R"({"dfiscal":"K2","procent":0,"categorieEfactura":"K"})", 400,
         "Categoriile E/AE/K/G/O cer un motiv de scutire completat (obligatoriu conform ghidului "
         "ANAF pentru e-Factura)."},
        {R"({"dfiscal":"L","procent":0,"categorieEfactura":"L","motivScutire":"m"})", 400,
         "\"categorieEfactura\" trebuie sa fie gol, S, Z, E, AE, K, G sau O."},
    };
    for (const auto& c : cases) {
        auto r = Call("/sale/nomenclatoare/tvarates/save", FAdmin, c.body);
        EXPECT_EQ(r.Status, c.status) << c.body << " " << r.Body;
        // The error text is compared on refusals alone; for a 200 the empty string in the table is
        // just a filler.
        if (c.status != 200) {
            EXPECT_EQ(Json(r)["errorMessage"], c.error) << c.body;
        }
    }
    EXPECT_EQ(TSalesStore::TryGetTvaRateByDFiscal("K").CategorieEfactura, "K");
    EXPECT_EQ(TSalesStore::TryGetTvaRateByDFiscal("Z").CategorieEfactura, "Z");
    // A refusal must leave no row behind, which the status alone would not show.
    EXPECT_FALSE(TSalesStore::TryGetTvaRateByDFiscal("Z5").Found);
}

TEST_F(MasterListRoutesTest, VatRateSaveRulesInTheirOrder) {
    struct Case {
        const char* body;
        int status;
        const char* error;  // "" on success
    };
    // The order of the rows is part of the test. A body with two faults shows which rule is asked
    // first: percent -1 with category "X" is answered for the percent. " A " is stored trimmed, so
    // the later "A" meets it as a duplicate. The lower-case "s" is refused because categories are
    // matched by case, and a ground made of spaces counts as none.
    const Case cases[] = {
        {R"({"dfiscal":"  "})", 400, "\"dfiscal\" este obligatoriu."},
        {R"({"dfiscal":"B","procent":-1,"categorieEfactura":"X"})", 400,
         "Procentul nu poate fi negativ."},
        {R"({"dfiscal":"B","procent":9,"categorieEfactura":"s"})", 400,
         "\"categorieEfactura\" trebuie sa fie gol, S, Z, E, AE, K, G sau O."},
        {R"({"dfiscal":"B","procent":0,"categorieEfactura":"S"})", 400,
         "Categoria e-Factura \"S\" (cota standard/redusa) cere un procent mai mare decat 0."},
        {R"({"dfiscal":"B","procent":5,"categorieEfactura":"AE","motivScutire":"m"})", 400,
         "Categoriile Z/E/AE/K/G/O (cota zero/scutit/taxare inversa/livrare intracomunitara/export/"
         "neplatitor) cer procent 0."},
        {R"({"dfiscal":"B","procent":0,"categorieEfactura":"E","motivScutire":"  "})", 400,
         "Categoriile E/AE/K/G/O cer un motiv de scutire completat (obligatoriu conform ghidului "
         "ANAF pentru e-Factura)."},
        {R"({"dfiscal":" A ","procent":21,"categorieEfactura":"S"})", 200, ""},
        {R"({"dfiscal":"A","procent":11})", 400, "Exista deja o cota TVA cu codul fiscal \"A\"."},
        {R"({"dfiscal":"E","procent":0,"categorieEfactura":"E","motivScutire":" Art. 292 "})", 200,
         ""},
        {R"({"dfiscal":"Z","procent":0})", 200, ""},  // no category: none of its rules
    };
    for (const auto& c : cases) {
        auto r = Call("/sale/nomenclatoare/tvarates/save", FAdmin, c.body);
        EXPECT_EQ(r.Status, c.status) << c.body << " " << r.Body;
        if (c.status != 200) {
            EXPECT_EQ(Json(r)["errorMessage"], c.error) << c.body;
        }
    }
    // Found under "A" although it was sent as " A ", which proves the trimming before storage. The
    // id is needed for the update and the delete below.
    const TSalesTvaRate a = TSalesStore::TryGetTvaRateByDFiscal("A");
    ASSERT_TRUE(a.Found);
    // Still 21: the refused duplicate with 11 did not overwrite the first rate.
    EXPECT_EQ(a.Procent, 21);
    EXPECT_EQ(TSalesStore::TryGetTvaRateByDFiscal("E").MotivScutire, "Art. 292");
    // Every body with code "B" was refused, so none may have reached the table.
    EXPECT_FALSE(TSalesStore::TryGetTvaRateByDFiscal("B").Found);

    // Its own id is no duplicate; every field is written, "active" included.
    auto again = Call("/sale/nomenclatoare/tvarates/save", FAdmin,
                      R"({"id":)" + std::to_string(a.ID) +
                          R"(,"dfiscal":"A","procent":19,"denumire":"Std","active":false})");
    // The whole text is compared, so the order of the keys in the reply counts too.
    EXPECT_EQ(again.Body, R"({"id":)" + std::to_string(a.ID) + R"(,"success":true})");

    auto list = Call("/sale/nomenclatoare/tvarates", FCashier, "", "GET");
    ASSERT_EQ(list.Status, 200);
    // Three rates were stored, A, E and Z; with A switched off, E and Z remain.
    EXPECT_EQ(Json(list)["items"].size(), 2u);  // the inactive "A" left out
    TJson all = Json(Call("/sale/nomenclatoare/tvarates", FCashier, "", "GET",
                          {{"includeInactive", "1"}}))["items"];
    ASSERT_EQ(all.size(), 3u);
    TJson first = all[0];  // all at ord 0: the highest percent first
    // The update sent no category, and the "S" saved before is now empty. A save replaces the
    // whole record, so a client that leaves out a field clears it.
    EXPECT_EQ(first, (TJson{{"id", a.ID},
                            {"denumire", "Std"},
                            {"procent", 19.0},
                            {"dfiscal", "A"},
                            {"categorieEfactura", ""},
                            {"motivScutire", ""},
                            {"codMotivScutire", ""},
                            {"active", false},
                            {"ord", 0}}));
    // The flag is matched against "1"; "true" counts as not set, so the two active rates come
    // back.
    EXPECT_EQ(Json(Call("/sale/nomenclatoare/tvarates", FCashier, "", "GET",
                        {{"includeInactive", "true"}}))["items"]
                  .size(),
              2u);

    EXPECT_EQ(Call("/sale/nomenclatoare/tvarates/delete", FAdmin,
                   R"({"id":)" + std::to_string(a.ID) + "}")
                  .Body,
              R"({"success":true})");
    EXPECT_FALSE(TSalesStore::TryGetTvaRateByDFiscal("A").Found);
    // A delete without an id is refused rather than answered as a success.
    EXPECT_EQ(Call("/sale/nomenclatoare/tvarates/delete", FAdmin, R"({})").Status, 400);
    // An empty token stands for no session, and even the plain list then answers 401.
    EXPECT_EQ(Call("/sale/nomenclatoare/tvarates", "", "", "GET").Status, 401);
    EXPECT_EQ(Call("/sale/nomenclatoare/tvarates/save", FAdmin, "{}", "GET").Status, 405);
}

TEST_F(MasterListRoutesTest, ProductTypesAnswerTheirRefusalsWithStatus200) {
    // The id is looked up by name, so the test does not depend on the number the migration gave to
    // this built-in type.
    const int32_t sgr = static_cast<int32_t>(Int("SELECT id FROM product_types WHERE name='SGR'"));
    const std::string reserved =
        R"({"success":false,"errorMessage":"Tipul de produs este rezervat de sistem - nu poate fi sters."})";
    // An unknown id gets the same refusal as a reserved type, so the message does not prove that
    // the type exists.
    for (int32_t id : {sgr, 999999}) {
        auto r = Call("/sale/nomenclatoare/tipuriprodus/delete", FCashier,
                      R"({"id":)" + std::to_string(id) + "}");
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.Body, reserved) << id;
    }
    // The refusal is carried by "success", not by the status: a client of this list that looks at
    // the status alone would take it for a success.
    auto empty = Call("/sale/nomenclatoare/tipuriprodus/save", FCashier, R"({"name":""})");
    EXPECT_EQ(empty.Status, 200);
    EXPECT_EQ(empty.Body, R"({"success":false,"errorMessage":"\"name\" este obligatoriu."})");

    // A single space passes, since the name is checked for being empty without trimming. The
    // "reserved" flag in the body is ignored, otherwise a cashier could create a type that can't
    // be deleted.
    auto created = Call("/sale/nomenclatoare/tipuriprodus/save", FCashier,
                        R"({"name":" ","c1":"371","reserved":true})");
    ASSERT_EQ(created.Status, 200);
    const int32_t id = Json(created)["id"];
    TSalesProductType t = TSalesStore::TryGetProductTypeByID(id);
    EXPECT_EQ(t.Name, " ");
    EXPECT_FALSE(t.Reserved);
    // An update is not checked: an empty name is stored.
    Call("/sale/nomenclatoare/tipuriprodus/save", FCashier,
         R"({"id":)" + std::to_string(id) + R"(,"name":""})");
    EXPECT_EQ(TSalesStore::TryGetProductTypeByID(id).Name, "");
    TJson items = Json(Call("/sale/nomenclatoare/tipuriprodus", FCashier, "", "GET"))["items"];
    EXPECT_EQ(items[0]["reserved"], true);  // built-in types first
    // The new type stands last even though its name is empty by now, so the list is not ordered by
    // name alone.
    EXPECT_EQ(items.back()["id"], id);
    EXPECT_EQ(Call("/sale/nomenclatoare/tipuriprodus/delete", FCashier,
                   R"({"id":)" + std::to_string(id) + "}")
                  .Body,
              R"({"success":true})");
    EXPECT_FALSE(TSalesStore::TryGetProductTypeByID(id).Found);
}

TEST_F(MasterListRoutesTest, UnitNamesAreCheckedTrimmedAndStoredAsSent) {
    // Spaces, a tab and a missing name are treated alike: the check looks at the trimmed name.
    for (const char* body : {R"({"name":"   "})", R"({"name":"\t"})", "{}"}) {
        auto r = Call("/sale/nomenclatoare/unitatimasura/save", FCashier, body);
        EXPECT_EQ(r.Status, 400) << body;
        EXPECT_EQ(Json(r)["errorMessage"], "\"name\" este obligatoriu.");
    }
    auto r = Call("/sale/nomenclatoare/unitatimasura/save", FCashier,
                  R"({"name":" kg ","efacturaCode":"KGM"})");
    ASSERT_EQ(r.Status, 200);
    const int32_t id = Json(r)["id"];
    TSalesUnitOfMeasure u = TSalesStore::TryGetUnitOfMeasureByID(id);
    // Trimming serves the check alone; the surrounding spaces are stored, unlike in the named text
    // lists.
    EXPECT_EQ(u.Name, " kg ");
    EXPECT_EQ(u.EfacturaCode, "KGM");
    // "active" was not sent, so a new unit starts as active.
    EXPECT_TRUE(u.Active);
    Call("/sale/nomenclatoare/unitatimasura/save", FCashier,
         R"({"id":)" + std::to_string(id) + R"(,"name":"Kg","active":false})");
    u = TSalesStore::TryGetUnitOfMeasureByID(id);
    EXPECT_EQ(u.Name, "Kg");
    // Left out of the update, the code is cleared: the save writes the full record here as well.
    EXPECT_EQ(u.EfacturaCode, "");
    EXPECT_FALSE(u.Active);
    bool listed = false;
    // The array is taken into a variable before the loop, so the loop does not depend on how long
    // the parsed reply lives.
    const TJson units =
        Json(Call("/sale/nomenclatoare/unitatimasura", FCashier, "", "GET"))["items"];
    // The unit is inactive and no includeInactive is sent, yet it must be listed: this list does
    // not hide inactive rows.
    for (const auto& item : units) {
        if (item["id"] != id) continue;
        listed = true;
        // The uuid is not known beforehand, so it is taken from the stored row; the other values
        // are spelled out.
        EXPECT_EQ(item, (TJson{{"id", id},
                               {"name", "Kg"},
                               {"efacturaCode", ""},
                               {"uuid", u.Uuid},
                               {"active", false}}));
    }
    // Without this flag the loop would pass silently if the unit were absent.
    EXPECT_TRUE(listed);
    Call("/sale/nomenclatoare/unitatimasura/delete", FCashier,
         R"({"id":)" + std::to_string(id) + "}");
    EXPECT_FALSE(TSalesStore::TryGetUnitOfMeasureByID(id).Found);
}

TEST_F(MasterListRoutesTest, PaymentModeRulesAndKinds) {
    struct Case {
        const char* body;
        int status;
        // One column serves both outcomes, and the status tells which one it holds.
        const char* errorOrKind;  // the refusal, or the stored "tipPlata"
    };
    // The kind follows from the code, not from the body: code 4 sent with "tipPlata" "cash" is
    // stored as "mealVouchers". Codes 0 and 11 fall to "otherMethods", while 10 gives
    // "foreignCurrency". A missing "codPlata" is refused although 0 is accepted, and for
    // "codDevice" -1 is the lowest value allowed.
    const Case cases[] = {
        {R"({"denumire":" \t "})", 400, "\"denumire\" este obligatorie."},
        {R"({"denumire":"Tichete"})", 400, "\"codPlata\" este obligatoriu (>= 0)."},
        {R"({"denumire":"X","codPlata":1,"codDevice":-2})", 400,
         "\"codDevice\" trebuie sa fie -1 (nespecificat) sau un cod pozitiv/zero."},
        {R"({"denumire":" Tichete ","codPlata":4,"codDevice":-1,"tipPlata":"cash"})", 200,
         "mealVouchers"},
        {R"({"denumire":"Alt","codPlata":0})", 200, "otherMethods"},
        {R"({"denumire":"Peste","codPlata":11})", 200, "otherMethods"},
        {R"({"denumire":"Valuta","codPlata":10,"codDevice":3})", 200, "foreignCurrency"},
        // The kinds "cash" and "card" belong to the two built-in modes: a new
        // mode with those codes keeps its code and is stored as another method.
        {R"({"denumire":"Card 2","codPlata":2})", 200, "otherMethods"},
        {R"({"denumire":"Numerar 2","codPlata":1})", 200, "otherMethods"},
    };
    for (const auto& c : cases) {
        auto r = Call("/sale/nomenclatoare/paymentmodes/save", FAdmin, c.body);
        // ASSERT ends the test here, because the steps below read the id from a successful reply.
        ASSERT_EQ(r.Status, c.status) << c.body << r.Body;
        if (c.status != 200) {
            EXPECT_EQ(Json(r)["errorMessage"], c.errorOrKind) << c.body;
            continue;
        }
        const TSalesPaymentMode m = TSalesStore::TryGetPaymentModeByID(Json(r)["id"]);
        EXPECT_EQ(m.TipPlata, c.errorOrKind) << c.body;
        // A mode created through the route is never protected, so it stays deletable.
        EXPECT_FALSE(m.Protejat);
    }
    // Sent as " Tichete ", so the name is stored trimmed.
    EXPECT_EQ(TSalesStore::TryGetPaymentModeByID(
                  static_cast<int32_t>(Int("SELECT id FROM payment_modes WHERE cod_plata=4")))
                  .Denumire,
              "Tichete");
    EXPECT_EQ(Int("SELECT cod_plata FROM payment_modes WHERE denumire='Card 2'"), 2);
    // The built-in card mode saved with code 2 stays "card".
    const int64_t card = Int("SELECT id FROM payment_modes WHERE protejat=1 AND denumire='Card'");
    auto saved = Call("/sale/nomenclatoare/paymentmodes/save", FAdmin,
                      R"({"id":)" + std::to_string(card) + R"(,"denumire":"Card","codPlata":2})");
    ASSERT_EQ(saved.Status, 200) << saved.Body;
    EXPECT_EQ(TSalesStore::TryGetPaymentModeByID(static_cast<int32_t>(card)).TipPlata, "card");
    // Either protected mode will do for the refusal, so the query sets no order.
    const int64_t cash = Int("SELECT id FROM payment_modes WHERE protejat=1 LIMIT 1");
    // An unknown id gets the same text as a protected mode, here with status 400, whereas product
    // types answer such refusals with 200.
    for (const std::string& id : {std::to_string(cash), std::string("999999")}) {
        auto r = Call("/sale/nomenclatoare/paymentmodes/delete", FAdmin, R"({"id":)" + id + "}");
        EXPECT_EQ(r.Status, 400) << id;
        EXPECT_EQ(Json(r)["errorMessage"],
                  "Acest mod de incasare este protejat (Numerar/Card) si nu poate fi sters.");
    }
    TJson items = Json(Call("/sale/nomenclatoare/paymentmodes", FCashier, "", "GET"))["items"];
    ASSERT_FALSE(items.empty());
    // The keys are gathered as they come, so their order is checked as well; sorted by name,
    // "active" would stand first.
    std::vector<std::string> keys;
    for (auto it = items[0].begin(); it != items[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "denumire", "tipPlata", "codPlata", "codDevice",
                                              "posBancar", "emiteBonFiscal", "protejat", "active",
                                              "ord"}));
}

TEST_F(MasterListRoutesTest, NamedTextListsTrimNamesAndDeleteLogically) {
    // The three lists follow the same rules, so one body of checks runs over their base paths.
    for (const std::string base : {"/sale/nomenclatoare/preferinte", "/sale/nomenclatoare/mentiuni",
                                   "/sale/nomenclatoare/textedispozitii"}) {
        auto bad = Call(base + "/save", FCashier, R"({"denumire":" \r\n "})");
        EXPECT_EQ(bad.Status, 400) << base;
        EXPECT_EQ(Json(bad)["errorMessage"], "\"denumire\" este obligatorie.");
        auto r = Call(base + "/save", FCashier, R"({"denumire":"  Fara sare ","ord":3})");
        ASSERT_EQ(r.Status, 200) << base << r.Body;
        const int32_t id = Json(r)["id"];
        // The lambda returns the array by value, so the loops below can run directly over its
        // result. The argument is the raw flag text, which lets the test compare "1" with "true".
        auto items = [&](const char* all) {
            return Json(Call(base, FCashier, "", "GET", {{"includeInactive", all}}))["items"];
        };
        // If the id is not listed, this stays as constructed and the comparisons below fail.
        TJson mine;
        for (const auto& item : items("1"))
            if (item["id"] == id) mine = item;
        EXPECT_EQ(mine["denumire"], "Fara sare") << base;
        EXPECT_EQ(mine["ord"], 3);
        EXPECT_EQ(mine["active"], true);
        EXPECT_EQ(Call(base + "/delete", FCashier, R"({"id":)" + std::to_string(id) + "}").Body,
                  R"({"success":true})");
        size_t activeMine = 0, allMine = 0;
        // The comparison is done before the addition and adds 1 for a match, so this counts the
        // rows with this id.
        for (const auto& item : items("true")) activeMine += item["id"] == id;
        for (const auto& item : items("1")) allMine += item["id"] == id;
        EXPECT_EQ(activeMine, 0u) << base;  // only "1" lists inactive rows
        EXPECT_EQ(allMine, 1u) << base;     // the row is kept, inactive
        // Zero is not a valid id and is refused before anything is reported as deleted.
        EXPECT_EQ(Call(base + "/delete", FCashier, R"({"id":0})").Status, 400);
    }
}

TEST_F(MasterListRoutesTest, CashDispositionKindIsTrimmedLowerCasedAndFilters) {
    const std::string base = "/sale/nomenclatoare/textedispozitii";
    auto in = Call(base + "/save", FCashier, R"({"denumire":"Aport","tip":" Incasare "})");
    // No "tip" is sent; the row later turns up under the "plata" filter, so that is the default
    // kind.
    auto out = Call(base + "/save", FCashier, R"({"denumire":"Furnizor"})");
    ASSERT_EQ(in.Status, 200);
    ASSERT_EQ(out.Status, 200);
    auto bad = Call(base + "/save", FCashier, R"({"denumire":"X","tip":"retur"})");
    EXPECT_EQ(Json(bad)["errorMessage"], "\"tip\" trebuie sa fie \"plata\" sau \"incasare\".");
    struct Case {
        const char* tip;
        std::vector<std::string> names;
    };
    // The filter is trimmed and lower-cased like the stored value: "PLATA" finds "Furnizor" and "
    // incasare" finds "Aport". An empty filter lists both kinds.
    const Case cases[] = {
        {"", {"Aport", "Furnizor"}}, {"PLATA", {"Furnizor"}}, {" incasare", {"Aport"}}};
    for (const auto& c : cases) {
        // Just the two names saved here are kept, so other rows in the list can't disturb the
        // comparison; their relative order still counts.
        std::vector<std::string> names;
        const TJson items = Json(Call(base, FCashier, "", "GET", {{"tip", c.tip}}))["items"];
        for (const auto& item : items)
            if (item["denumire"] == "Aport" || item["denumire"] == "Furnizor")
                names.push_back(item["denumire"]);
        EXPECT_EQ(names, c.names) << c.tip;
    }
    const TJson items = Json(Call(base, FCashier, "", "GET", {{"tip", "incasare"}}))["items"];
    ASSERT_FALSE(items.empty());
    // Saved as " Incasare ", the kind comes back trimmed and in lower case.
    EXPECT_EQ(items.back()["tip"], "incasare");
}

}  // namespace
