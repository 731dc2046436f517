// Who may change money and taxes, how large an amount may be, and what the
// operator reads when a write names a row that does not exist or removes one
// still in use: through the running service, each table walked with the
// accounts a shop has (a cashier without rights, an account whose role is
// "Super-user", a catalogue administrator and the super-user's own login).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Base64.h"
#include "stores/sales/SalesStoreUsers.h"
#include "support/ServiceProcess.h"

using namespace kvtest;
using ojson = nlohmann::ordered_json;

namespace {

// Compared whole with "errorMessage", so a changed letter in the service's text fails each of the
// cashier's cases below.
inline constexpr const char* kNoProductRight = "Nu aveti dreptul de administrare produse.";

// GoogleTest builds a new fixture for each TEST_F, so every test has its own service process and
// its own accounts, and rows saved by one test are not seen through another's fixture. Tests
// differ mainly in which of the four tokens they send.
class BackOfficeRefusalsService : public ::testing::Test {
protected:
    void SetUp() override {
        TServiceOptions opt;
        opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = kv::SaleUserPasswordHash("root-pass");
        // The object comes before the files because its Home() gives their folder, and Start()
        // comes after them, so the service finds the files already there. With FPrefill empty the
        // loop does nothing; an entry {"facturi", 99} writes old0.png to old98.png, one byte each.
        FSvc = std::make_unique<TServiceProcess>(opt);
        for (const auto& [category, files] : FPrefill) {
            const std::string folder = FSvc->Home() + "/Web/uploads/" + category;
            std::filesystem::create_directories(folder);
            for (int i = 0; i < files; ++i)
                std::ofstream(folder + "/old" + std::to_string(i) + ".png") << "x";
        }
        // A fatal failure here leaves SetUp, and GoogleTest then skips the test body but still
        // runs TearDown.
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        // The super-user signs in first because Account() sends its requests with FRoot. The
        // password has to be the one hashed into the ini above.
        FRoot = SignIn("super_user", "root-pass");
        // Three accounts that differ in one thing each: "casier" has neither role nor right, "sef"
        // has only the role, "ana" has only the right "admin_produse". Account() makes the
        // password from the name plus "-pass", which the sign-ins below repeat.
        Account("casier", "User", {});
        Account("sef", "Super-user", {});
        Account("ana", "User", {"admin_produse"});
        FCashier = SignIn("casier", "casier-pass");
        FRoleOnly = SignIn("sef", "sef-pass");
        FAdmin = SignIn("ana", "ana-pass");
    }
    void TearDown() override {
        // FSvc is null if SetUp ended before creating it. Otherwise a result of Stop() other than
        // 0 fails a test even when its body passed.
        if (FSvc) {
            EXPECT_EQ(FSvc->Stop(), 0);
        }
    }

    std::string SignIn(const std::string& user, const std::string& pass) {
        const auto r =
            FSvc->Post("/sale/login", ojson{{"username", user}, {"password", pass}}.dump());
        // A refused login is recorded but does not stop the caller; a reply without "token" gives
        // an empty string, which later requests would then send as their token.
        EXPECT_EQ(r.Status, 200) << user << " " << r.Body;
        return r.Json().value("token", std::string());
    }
    // Creates the account and, in a second request, grants its rights. The second needs the id
    // that the first one answers, so a failed creation returns before it.
    void Account(const std::string& user, const std::string& role,
                 const std::vector<std::string>& rights) {
        const auto made = Post(FRoot, "/sale/nomenclatoare/utilizatori/create",
                               {{"username", user}, {"password", user + "-pass"}, {"role", role}});
        ASSERT_EQ(made.Status, 200) << made.Body;
        // Without rights no permissions are saved at all, so "casier" and "sef" keep just what
        // creation gave them.
        if (rights.empty()) return;
        const auto saved = Post(FRoot, "/sale/nomenclatoare/utilizatori/permisiuni/save",
                                {{"id", made.Json()["id"]},
                                 {"generalRights", rights},
                                 {"moduleRights", ojson::object()}});
        ASSERT_EQ(saved.Status, 200) << saved.Body;
    }
    // The token is a parameter rather than a fixture default, so a test can send the same body
    // under different accounts and compare the answers.
    THttpReply Post(const std::string& token, const std::string& path, const ojson& body) const {
        return FSvc->Post(path, body.dump(), {{"X-Sale-Token", token}});
    }
    THttpReply Get(const std::string& token, const std::string& path) const {
        return FSvc->Get(path, {{"X-Sale-Token", token}});
    }
    // The id a save answers; 0 (and a failed expectation) when it refused.
    int SaveOk(const std::string& token, const std::string& path, const ojson& body) const {
        const auto r = Post(token, path, body);
        EXPECT_EQ(r.Status, 200) << path << " " << body.dump() << " -> " << r.Body;
        // A 200 reply that has no "id" also yields 0, since only the status is checked here.
        return r.Json().value("id", 0);
    }

    // The case lists fill this by position, so the order What, Path, Body, Status, Message is part
    // of how they are written. What only labels a failure and is not sent to the service.
    struct TRefusal {
        const char* What;
        std::string Path;
        ojson Body;
        int Status;
        std::string Message;
    };
    // Sends the cases in order to the same running service and checks both status and text. The
    // checks are not fatal, so one run shows every case that differs. A reply without
    // "errorMessage" counts as an empty message and so fails against the texts listed here.
    void ExpectRefusals(const std::string& token, const std::vector<TRefusal>& cases) const {
        for (const auto& c : cases) {
            const auto r = Post(token, c.Path, c.Body);
            EXPECT_EQ(r.Status, c.Status) << c.What << ": " << r.Body;
            EXPECT_EQ(r.Json().value("errorMessage", std::string()), c.Message) << c.What;
        }
    }

    // Files put into an upload category's folder before the service starts.
    std::vector<std::pair<std::string, int>> FPrefill;
    std::unique_ptr<TServiceProcess> FSvc;
    // Tokens of, in order, the super-user's own login, "casier", "sef" and "ana"; SetUp fills
    // them.
    std::string FRoot, FCashier, FRoleOnly, FAdmin;
};

// Company data, VAT rates, payment modes and prices need the catalogue right;
// the bulk VAT change, the encryption key and an own SQL script need the
// super-user's own login, not an account whose role is "Super-user".
TEST_F(BackOfficeRefusalsService, MoneyAndTaxesNeedTheRightAndTheSuperUserLogin) {
    // The super-user first saves one row of each kind that the refused writes will aim at. The
    // refusals then name rows that exist, and the reads afterwards can show that these rows are
    // unchanged.
    ASSERT_EQ(
        Post(FRoot, "/sale/settings/company", {{"cui", "RO123"}, {"denumire", "Firma"}}).Status,
        200);
    const int rateA = SaveOk(FRoot, "/sale/nomenclatoare/tvarates/save",
                             {{"denumire", "19%"}, {"procent", 19}, {"dfiscal", "A"}});
    // The bulk change at the end goes from 19 to 21 percent, the values of these two rates, so
    // both have to be stored before it.
    SaveOk(FRoot, "/sale/nomenclatoare/tvarates/save",
           {{"denumire", "21%"}, {"procent", 21}, {"dfiscal", "B"}});
    const int mode = SaveOk(FRoot, "/sale/nomenclatoare/paymentmodes/save",
                            {{"denumire", "Tichete"}, {"codPlata", 4}});
    // The product starts in class A, the 19% rate. The refused script would set B, so reading A
    // later shows that it did not run.
    const int product = SaveOk(FRoot, "/sale/products/save",
                               {{"name", "Paine"}, {"price", 3.5}, {"vatClass", "A"}});
    const int tier =
        SaveOk(FRoot, "/sale/products/pricetiers/add",
               {{"productId", product}, {"module", "market"}, {"minQuantity", 5}, {"price", 3}});

    // This body and newTier are sent first by the cashier and later by the holders of the right.
    // As only the token changes between the 403 and the 200, the refusal cannot come from the
    // body.
    const ojson price = {
        {"productId", product}, {"module", "market"}, {"enabled", true}, {"price", 0.01}};
    const ojson newTier = {
        {"productId", product}, {"module", "market"}, {"minQuantity", 2}, {"price", 0.01}};
    // Ten writes and reads under the account without rights, all expected to give the same 403 and
    // the same text. Reading the VAT rates back is among them, while the plain list of rates is
    // read with the same token further down.
    ExpectRefusals(
        FCashier,
        {{"company emptied", "/sale/settings/company", ojson::object(), 403, kNoProductRight},
         {"VAT rate saved",
          "/sale/nomenclatoare/tvarates/save",
          {{"id", rateA}, {"procent", 0}, {"dfiscal", "A"}},
          403,
          kNoProductRight},
         {"VAT rate deleted",
          "/sale/nomenclatoare/tvarates/delete",
          {{"id", rateA}},
          403,
          kNoProductRight},
         {"VAT rates read back", "/sale/nomenclatoare/tvarates/readdevice", ojson::object(), 403,
          kNoProductRight},
         {"payment mode saved",
          "/sale/nomenclatoare/paymentmodes/save",
          {{"id", mode}, {"denumire", "Numerar 2"}, {"codPlata", 1}},
          403,
          kNoProductRight},
         {"payment mode deleted",
          "/sale/nomenclatoare/paymentmodes/delete",
          {{"id", mode}},
          403,
          kNoProductRight},
         {"product price",
          "/sale/products/save",
          {{"id", product}, {"name", "Paine"}},
          403,
          kNoProductRight},
         {"module price", "/sale/products/moduleprices/save", price, 403, kNoProductRight},
         {"price tier added", "/sale/products/pricetiers/add", newTier, 403, kNoProductRight},
         {"price tier deleted",
          "/sale/products/pricetiers/delete",
          {{"id", tier}},
          403,
          kNoProductRight}});
    const std::string ownScript = "UPDATE products SET vat_class='B'";
    // The same account passes the catalogue routes at the end of this test, so these four 403
    // answers show that its role is enough there but not here. Each route has its own text, so
    // each case carries its own message.
    ExpectRefusals(FRoleOnly,
                   {{"bulk VAT change",
                     "/sale/products/bulkvat",
                     {{"oldVatPercent", 19}, {"newVatPercent", 21}},
                     403,
                     "Doar utilizatorii super_user pot modifica in masa cota de TVA la produse."},
                    {"first key",
                     "/sale/encryption/set-initial",
                     {{"keyText", "k"}},
                     403,
                     "Doar super_user poate seta cheia de criptare."},
                    {"key rotation",
                     "/sale/encryption/rotate",
                     {{"oldKeyText", ""}, {"newKeyText", "k"}},
                     403,
                     "Doar super_user poate schimba cheia de criptare."},
                    {"own SQL script",
                     "/sale/refdata/update",
                     {{"sqlText", ownScript}},
                     403,
                     "Doar utilizatorii super_user pot rula un script SQL propriu."}});

    // Nothing of the above reached the data.
    const auto company = Get(FCashier, "/sale/settings/company");
    // The reads use the cashier's token, so they also show that viewing this data does not need
    // the catalogue right. An accepted empty company body would show up as a lost "Firma".
    ASSERT_EQ(company.Status, 200) << company.Body;
    EXPECT_EQ(company.Json()["denumire"], "Firma");
    const auto rates = Get(FCashier, "/sale/nomenclatoare/tvarates").Json()["items"];
    // Two rates were saved, so two must remain: fewer would mean that the cashier's delete went
    // through.
    ASSERT_EQ(rates.size(), 2u) << rates.dump();
    const auto modes = Get(FCashier, "/sale/nomenclatoare/paymentmodes").Json()["items"];
    EXPECT_NE(modes.dump().find("Tichete"), std::string::npos) << modes.dump();
    const auto tiers =
        Get(FCashier,
            "/sale/products/pricetiers?productId=" + std::to_string(product) + "&module=market")
            .Json()["items"];
    // Only the tier from quantity 5 may be here. Had newTier been stored there would be two, and
    // had the delete worked there would be none.
    ASSERT_EQ(tiers.size(), 1u) << tiers.dump();
    EXPECT_EQ(Get(FCashier, "/sale/products/moduleprices?productId=" + std::to_string(product))
                  .Json()["items"]
                  .size(),
              0u);
    EXPECT_EQ(FSvc->Get("/sale/products?search=Paine", {{"X-Sale-Token", FCashier}})
                  .Json()["items"][0]["vatClass"],
              "A");

    // The holders of the right, the role among them, do the same work.
    for (const std::string& token : {FAdmin, FRoleOnly}) {
        EXPECT_EQ(
            Post(token, "/sale/settings/company", {{"cui", "RO123"}, {"denumire", "Firma"}}).Status,
            200);
        // The values are those already stored, so the rate stays at 19 percent for the second
        // account's turn and for the bulk change after the loop.
        SaveOk(token, "/sale/nomenclatoare/tvarates/save",
               {{"id", rateA}, {"denumire", "19%"}, {"procent", 19}, {"dfiscal", "A"}});
        SaveOk(token, "/sale/nomenclatoare/paymentmodes/save",
               {{"id", mode}, {"denumire", "Tichete"}, {"codPlata", 4}});
        EXPECT_EQ(Post(token, "/sale/products/moduleprices/save", price).Status, 200);
        // Each of the two accounts adds the same tier, from quantity 2, and the second add is
        // expected to answer 200 like the first.
        SaveOk(token, "/sale/products/pricetiers/add", newTier);
    }
    // The super-user's own login changes the VAT class of every product.
    const auto bulk =
        Post(FRoot, "/sale/products/bulkvat", {{"oldVatPercent", 19}, {"newVatPercent", 21}});
    ASSERT_EQ(bulk.Status, 200) << bulk.Body;
    // Paine is the only product and still has class A, the 19 percent rate, so exactly one row
    // changes. A product added earlier in this test with that class would alter the count.
    EXPECT_EQ(bulk.Json()["updatedCount"], 1);
    EXPECT_EQ(Post(FRoot, "/sale/encryption/set-initial", {{"keyText", "k"}}).Body,
              R"({"success":true})");
    // A statement that changes nothing is enough here: the point is that this login may run its
    // own script, which "sef" was refused.
    EXPECT_EQ(Post(FRoot, "/sale/refdata/update", {{"sqlText", "SELECT 1"}}).Body,
              R"({"success":true})");
}

// Every amount and quantity that a route stores stays within what a fiscal
// printer takes; the refused ones leave nothing behind.
TEST_F(BackOfficeRefusalsService, AmountsAndQuantitiesAreRangeCheckedBeforeTheyAreStored) {
    const int product = SaveOk(FRoot, "/sale/products/save", {{"name", "Paine"}, {"price", 3.5}});
    const std::string tooMuch = "\"suma\" depaseste suma maxima acceptata (9999999.99).";
    // The movement's amount and the printer's balance vary separately, so a case can break one
    // while the other stays valid, and the message shows which of the two was refused.
    auto cash = [](double suma, double balance) {
        return ojson{{"tip", "incasare"},
                     {"idCasaMarcat", "CM1"},
                     {"suma", suma},
                     {"fiscalCashBalance", balance}};
    };
    // This builder and the two below nest: a line goes into a parked order or a sale. Each refused
    // case puts a single value out of range and leaves 1 in the other amounts, so the field named
    // in the message can only be that one.
    auto line = [product](double qty, double price, double total) {
        return ojson{{"productId", product}, {"productName", "Paine"}, {"quantity", qty},
                     {"unitPrice", price},   {"lineTotal", total},     {"vatClass", "A"}};
    };
    auto parked = [&](const ojson& l, double total) {
        return ojson{{"saleModule", "restaurant"},
                     {"orderLabel", "Masa 1"},
                     {"total", total},
                     {"lines", ojson::array({l})}};
    };
    auto sale = [&](const ojson& l, double total, double paid) {
        return ojson{
            {"saleModule", "market"},
            {"idCasaMarcat", "CM1"},
            {"total", total},
            {"lines", ojson::array({l})},
            {"payments",
             ojson::array(
                 {{{"paymentModeId", 1}, {"paymentModeName", "Numerar"}, {"amount", paid}}})}};
    };
    // Shared by the parked order and the sale, which must word the refusal alike. Lines are
    // counted from 1 in the message, and the builders send a single line.
    const std::string qtyLine1 =
        "Linia 1: \"quantity\" depaseste cantitatea maxima acceptata (999999.999).";
    // The limit works on the size of the number whatever its sign: -1e308 gets the same text as
    // 1e308. The value 10000000 is just 0.01 above the largest accepted amount, 9999999.99, while
    // quantities stop at 999999.999, so a tier from 1e7 is refused.
    ExpectRefusals(
        FRoot,
        {{"cash movement", "/sale/cash-movements/create", cash(1e308, 0), 400, tooMuch},
         {"cash movement just above", "/sale/cash-movements/create", cash(10000000, 0), 400,
          tooMuch},
         {"printer's cash balance", "/sale/cash-movements/create", cash(10, -1e308), 400,
          "\"fiscalCashBalance\" depaseste suma maxima acceptata (9999999.99)."},
         {"product price",
          "/sale/products/save",
          {{"name", "Scump"}, {"price", 1e308}},
          400,
          "\"price\" depaseste suma maxima acceptata (9999999.99)."},
         {"negative product price",
          "/sale/products/save",
          {{"name", "Scump"}, {"price", -1e308}},
          400,
          "\"price\" depaseste suma maxima acceptata (9999999.99)."},
         {"module price",
          "/sale/products/moduleprices/save",
          {{"productId", product}, {"module", "market"}, {"price", 1e308}},
          400,
          "\"price\" depaseste suma maxima acceptata (9999999.99)."},
         {"module discount",
          "/sale/products/moduleprices/save",
          {{"productId", product},
           {"module", "market"},
           {"price", 1},
           {"discountType", "value"},
           {"discountValue", 1e12}},
          400,
          "\"discountValue\" depaseste suma maxima acceptata (9999999.99)."},
         {"tier quantity",
          "/sale/products/pricetiers/add",
          {{"productId", product}, {"module", "market"}, {"minQuantity", 1e7}, {"price", 1}},
          400,
          "\"minQuantity\" depaseste cantitatea maxima acceptata (999999.999)."},
         {"tier price",
          "/sale/products/pricetiers/add",
          {{"productId", product}, {"module", "market"}, {"minQuantity", 2}, {"price", 1e308}},
          400,
          "\"price\" depaseste suma maxima acceptata (9999999.99)."},
         {"parked line quantity", "/sale/pending-orders/create", parked(line(1e308, 1, 1), 1), 400,
          qtyLine1},
         {"parked total", "/sale/pending-orders/create", parked(line(1, 1, 1), 1e308), 400,
          "\"total\" depaseste suma maxima acceptata (9999999.99)."},
         {"sold line price", "/sale/receipts/create", sale(line(1, -1e308, 1), 1, 1), 400,
          "Linia 1: \"unitPrice\" depaseste suma maxima acceptata (9999999.99)."},
         {"sold line quantity", "/sale/receipts/create", sale(line(1e9, 1, 1), 1, 1), 400,
          qtyLine1},
         {"payment", "/sale/receipts/create", sale(line(1, 1, 1), 1, 1e308), 400,
          "Incasarea 1: \"amount\" depaseste suma maxima acceptata (9999999.99)."}});

    // The limits themselves are accepted.
    EXPECT_EQ(Post(FRoot, "/sale/cash-movements/create", cash(9999999.99, 9999999.99)).Status, 200);
    SaveOk(FRoot, "/sale/products/pricetiers/add",
           {{"productId", product},
            {"module", "market"},
            {"minQuantity", 999999.999},
            {"price", 9999999.99}});
    // Quantity 999999.999 at price 1 does not give the line total of 1 sent here; the order is
    // still expected to be saved, as the case is about the quantity's limit alone.
    SaveOk(FRoot, "/sale/pending-orders/create", parked(line(999999.999, 1, 1), 1));

    const auto book = Get(FRoot, "/sale/cash-register?idCasaMarcat=CM1").Json();
    // One entry, the accepted movement at the limit, and a final balance equal to it: the three
    // refused movements added neither a row nor an amount.
    ASSERT_EQ(book["items"].size(), 1u) << book.dump();
    EXPECT_EQ(book["soldFinal"], 9999999.99);
    // Inactive products are asked for too, so a refused "Scump" kept as an inactive row would make
    // the total 2.
    const auto products = Get(FRoot, "/sale/products?includeInactive=1").Json();
    EXPECT_EQ(products["total"], 1) << products.dump();
    EXPECT_EQ(Get(FRoot, "/sale/pending-orders/list?saleModule=restaurant").Json()["items"].size(),
              1u);
    // Every refused sale had a line named "Paine", so the name must not occur anywhere in the raw
    // list of receipts.
    EXPECT_EQ(Get(FRoot, "/sale/receipts/list").Body.find("Paine"), std::string::npos);
}

// A delete of a row that products still name answers 409 and a save that
// names a row that does not exist answers 400, each saying which row names
// which, instead of the database's bare foreign-key failure.
TEST_F(BackOfficeRefusalsService, LinksToMissingOrUsedRowsAreRefusedByName) {
    const int nc = SaveOk(FRoot, "/sale/nomenclatoare/codurinc/save",
                          {{"cod", "22011011"}, {"denumire", "Apa minerala"}});
    const int cpv = SaveOk(FRoot, "/sale/nomenclatoare/coduricpv/save",
                           {{"cod", "15981000-8"}, {"denumire", "Apa minerala"}});
    const int unit = SaveOk(FRoot, "/sale/nomenclatoare/unitatimasura/save",
                            {{"name", "sticla"}, {"efacturaCode", "H87"}});
    const int type = SaveOk(FRoot, "/sale/nomenclatoare/tipuriprodus/save", {{"name", "Bauturi"}});
    // One product names all four rows above, which is why each refused delete below reports use by
    // exactly 1 product.
    const int water = SaveOk(
        FRoot, "/sale/products/save",
        {{"name", "Apa"}, {"ncId", nc}, {"cpvId", cpv}, {"unitId", unit}, {"productTypeId", type}});

    const std::string unknown = "999999";
    // Builds a product whose only link is the given member, pointing at an id that no row has.
    // With one bad link per request, the message must name that link.
    auto naming = [&](const char* member) { return ojson{{"name", "Suc"}, {member, 999999}}; };
    // Only the noun changes between links: refusedSave("categoria") gives "Produsul nu poate fi
    // salvat: categoria cu id 999999 nu exista."
    auto refusedSave = [&](const std::string& what) {
        return "Produsul nu poate fi salvat: " + what + " cu id " + unknown + " nu exista.";
    };
    // Deleting a row in use gives 409, naming a missing row gives 400. The invoicing link has two
    // missing clients, 999999 and 999998, and the expected message names the first,
    // "clientFizicId". The refused replacement must also leave the product in place, as the steps
    // below still need it.
    ExpectRefusals(
        FRoot,
        {{"NC code in use",
          "/sale/nomenclatoare/codurinc/delete",
          {{"id", nc}},
          409,
          "Codul NC \"22011011\" este folosit de 1 produs - alegeti alt cod la aceste produse "
          "inainte de a-l sterge."},
         {"CPV code in use",
          "/sale/nomenclatoare/coduricpv/delete",
          {{"id", cpv}},
          409,
          "Codul CPV \"15981000-8\" este folosit de 1 produs - alegeti alt cod la aceste produse "
          "inainte de a-l sterge."},
         {"unit in use",
          "/sale/nomenclatoare/unitatimasura/delete",
          {{"id", unit}},
          409,
          "Unitatea de masura \"sticla\" este folosita de 1 produs - alegeti alta unitate la "
          "aceste produse inainte de a o sterge."},
         {"type in use",
          "/sale/nomenclatoare/tipuriprodus/delete",
          {{"id", type}},
          409,
          "Tipul de produs \"Bauturi\" este folosit de 1 produs - alegeti alt tip la aceste "
          "produse inainte de a-l sterge."},
         {"category", "/sale/products/save", naming("categoryId"), 400, refusedSave("categoria")},
         {"subcategory", "/sale/products/save", naming("subcategoryId"), 400,
          refusedSave("subcategoria")},
         {"section", "/sale/products/save", naming("sectionId"), 400, refusedSave("sectia")},
         {"second section", "/sale/products/save", naming("section2Id"), 400,
          refusedSave("sectia a doua")},
         {"type", "/sale/products/save", naming("productTypeId"), 400,
          refusedSave("tipul de produs")},
         {"CPV code", "/sale/products/save", naming("cpvId"), 400, refusedSave("codul CPV")},
         {"NC code", "/sale/products/save", naming("ncId"), 400, refusedSave("codul NC")},
         {"deposit product", "/sale/products/save", naming("sgrProductId"), 400,
          refusedSave("produsul SGR")},
         {"stock product", "/sale/products/save", naming("gestiuneProductId"), 400,
          refusedSave("produsul de gestiune")},
         {"subcategory's category",
          "/sale/nomenclatoare/subcategorii/save",
          {{"name", "Reci"}, {"categoryId", 999999}},
          400,
          "Subcategoria nu poate fi salvata: categoria cu id 999999 nu exista."},
         {"replacement product",
          "/sale/products/delete",
          {{"id", water}, {"reassignToProductId", 999999}},
          400,
          "Produsul inlocuitor (id 999999) nu a fost gasit."},
         {"parked order's client",
          "/sale/pending-orders/create",
          {{"saleModule", "restaurant"},
           {"clientId", 999999},
           {"lines", ojson::array({{{"productName", "Apa"}, {"quantity", 1}}})}},
          400,
          "Comanda nu poate fi pusa in asteptare: clientul cu id 999999 nu exista."},
         {"address's client",
          "/sale/clients/addresses/save",
          {{"clientId", 999999}, {"address", "Str. Lunga 1"}},
          400,
          "Adresa nu poate fi salvata: clientul cu id 999999 nu exista."},
         {"invoicing link",
          "/sale/clients/invoicing/link",
          {{"clientFizicId", 999999}, {"clientJuridicId", 999998}},
          400,
          "Legatura de facturare nu poate fi salvata: clientul cu id 999999 nu exista."}});

    // The product still names its rows; once it is gone they may go too.
    const auto stored = Get(FRoot, "/sale/products").Json()["items"];
    // One product means that no "Suc" was stored by the refused saves and that the refused delete
    // did not remove "Apa".
    ASSERT_EQ(stored.size(), 1u) << stored.dump();
    // The refused delete of the NC code must not have cleared the product's link to it either.
    EXPECT_EQ(stored[0]["ncId"], nc);
    // The product has to go first: while it exists, the four deletes below would answer 409 as
    // before. The answer "physical" is expected here, where this test has stored nothing else that
    // names the product.
    EXPECT_EQ(Post(FRoot, "/sale/products/delete", {{"id", water}}).Json()["deletedType"],
              "physical");
    // The same four routes and ids that were refused above, so the only difference is that the
    // product is gone.
    for (const auto& [path, id] : std::vector<std::pair<std::string, int>>{
             {"/sale/nomenclatoare/codurinc/delete", nc},
             {"/sale/nomenclatoare/coduricpv/delete", cpv},
             {"/sale/nomenclatoare/unitatimasura/delete", unit},
             {"/sale/nomenclatoare/tipuriprodus/delete", type}})
        EXPECT_EQ(Post(FRoot, path, {{"id", id}}).Body, R"({"success":true})") << path;
}

// Each upload category takes pictures up to its own size and, since pictures
// are never removed, up to its own number of files.
class UploadLimitsService : public BackOfficeRefusalsService {
protected:
    void SetUp() override {
        // Set before the base SetUp, which writes the files and starts the service. With a limit
        // of 100, "notaplata" begins 20 over it and "facturi" one below, so the latter has room
        // for a single upload.
        FPrefill = {{"notaplata", 120}, {"facturi", 99}};
        BackOfficeRefusalsService::SetUp();
    }
};

TEST_F(UploadLimitsService, SizeAndCountPerCategory) {
    // The size is that of the picture before Base64, which makes the text about a third longer:
    // 524288 bytes travel as 699052 characters and must still pass a limit of 512 KB. Uploads use
    // the cashier's token, so they need no catalogue right.
    auto upload = [&](const std::string& category, std::size_t bytes) {
        return Post(FCashier, "/sale/upload-image",
                    {{"data", kv::Base64Encode(std::string(bytes, 'p'))},
                     {"ext", "png"},
                     {"category", category}});
    };
    struct Case {
        const char* Category;
        std::size_t Bytes;
        int Status;
        std::string Message;
    };
    // The order matters for "facturi": the first upload is its 100th file and passes, the same
    // upload again is refused. Sizes in the messages are rounded up, so 524289 bytes read as 513
    // KB. The large "notaplata" picture breaks both limits and expects 413, so size is judged
    // before count.
    const Case cases[] = {
        {"produse", 512 * 1024, 200, ""},
        {"produse", 512 * 1024 + 1, 413,
         "Imaginea are 513 KB - la categoria \"produse\" se accepta imagini de cel mult 512 KB."},
        {"notaplata", 10, 409,
         "Categoria \"notaplata\" are deja 120 de imagini, iar limita este de 100 - stergeti "
         "imaginile nefolosite din Web/uploads/notaplata inainte de a incarca altele."},
        {"notaplata", 256 * 1024 + 1, 413,
         "Imaginea are 257 KB - la categoria \"notaplata\" se accepta imagini de cel mult 256 KB."},
        {"facturi", 10, 200, ""},
        {"facturi", 10, 409,
         "Categoria \"facturi\" are deja 100 de imagini, iar limita este de 100 - stergeti "
         "imaginile nefolosite din Web/uploads/facturi inainte de a incarca altele."},
    };
    for (const auto& c : cases) {
        const auto r = upload(c.Category, c.Bytes);
        EXPECT_EQ(r.Status, c.Status) << c.Category << " " << c.Bytes << ": " << r.Body;
        // Accepted cases carry an empty Message that is not compared; their body must hold
        // "success" instead.
        if (c.Status == 200)
            EXPECT_EQ(r.Json()["success"], true) << r.Body;
        else
            EXPECT_EQ(r.Json().value("errorMessage", std::string()), c.Message);
    }
    // Counts the entries on disk rather than asking the service, so a file left behind by a
    // refused upload would be seen.
    auto count = [&](const std::string& category) {
        const std::filesystem::path folder = FSvc->Home() + "/Web/uploads/" + category;
        return std::distance(std::filesystem::directory_iterator(folder),
                             std::filesystem::directory_iterator());
    };
    // This folder was not filled beforehand, so its one file is the accepted picture of exactly
    // 512 KB.
    EXPECT_EQ(count("produse"), 1);
    // Still the number written before the start: refused uploads add nothing, and being over the
    // limit does not make the service remove old files.
    EXPECT_EQ(count("notaplata"), 120);
    // The 99 files from before the start plus the one accepted upload.
    EXPECT_EQ(count("facturi"), 100);
}

}  // namespace
