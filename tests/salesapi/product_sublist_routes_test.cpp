// The routes of the lists under each product (barcodes, alternative names,
// module prices, price tiers) and the image upload, in process.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "host/JsonReply.h"
#include "host/ServerRoutes.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "salesapi/ImageUploadRoutes.h"
#include "salesapi/ProductSubListRoutes.h"
#include "stores/sales/SalesStore.h"
#include "support/SaleRouteFixture.h"

using namespace kv;

namespace {

// Shared by the tables for lists, module prices and tiers, so a change of the module names in the
// routes is followed in one place.
inline constexpr const char* kModuleText =
    "\"module\" trebuie sa fie unul din: market, restaurant, delivery, facturare, hotel.";

// The tests post small JSON bodies to the list, price and upload routes and check the reply, then
// read the result back through the matching GET route or from disk. Two products are ready in each
// test, one ordinary and one marked special, because the special one may have neither discounts
// nor price tiers. Post acts as the cashier, which is enough for barcodes, names and images, while
// PostPrice acts as ana with the product right. Items reads a list for either kind.
class ProductSubListTest : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        // The base must be set up before the routes are registered and before products and users
        // are stored, since all of that uses what it prepares.
        TSaleRouteFixture::SetUp();
        CreateCodeTables();
        RegisterProductSubListRoutes(FRoutes, FSessions);
        RegisterImageUploadRoutes(FRoutes, FSessions);
        FProduct = Product("P1", false);
        FSpecial = Product("P2", true);
        const int32_t ana = TSalesStore::CreateSaleUser("ana", "p1", "User");
        TSalesStore::SetSaleUserRights(ana, {{"general", "admin_produse"}});
        FAdmin = Login("ana", "p1");
    }
    static int32_t Product(const std::string& code, bool special) {
        TSalesProductInput in;
        in.Code = code;
        in.Name = "Produs " + code;
        in.IsSpecial = special;
        return TSalesStore::CreateProduct(in);
    }
    THttpResponse Post(const std::string& path, const std::string& body) {
        return Call(path, FCashier, body);
    }
    // The module prices and price tiers change with the catalogue right.
    THttpResponse PostPrice(const std::string& path, const std::string& body) {
        return Call(path, FAdmin, body);
    }
    // Returns only the array under "items". A wrong status is reported but does not stop the test,
    // so the caller may then go on with a null value.
    TJson Items(const std::string& path, const std::map<std::string, std::string>& params) {
        auto r = Call(path, FCashier, "", "GET", params);
        EXPECT_EQ(r.Status, 200) << path << r.Body;
        return Json(r)["items"];
    }
    // Turns any id into text for a body or a parameter; the price tests use it for processors as
    // well as products.
    static std::string Pid(int32_t id) { return std::to_string(id); }

    int32_t FProduct = 0, FSpecial = 0;
    std::string FAdmin;
};

// The routes fall into three groups: lists that need a session, posts that need a session, and
// price changes that also need the product right. Each group is checked with the fault its routes
// should notice first.
TEST_F(ProductSubListTest, SessionMethodAndBodyChecks) {
    const char* lists[] = {"/sale/products/barcodes", "/sale/products/altnames",
                           "/sale/products/moduleprices", "/sale/products/pricetiers"};
    for (const char* path : lists) EXPECT_EQ(Call(path, "", "", "GET").Status, 401) << path;
    const char* posts[] = {"/sale/products/barcodes/add", "/sale/products/barcodes/delete",
                           "/sale/products/altnames/add", "/sale/products/altnames/delete",
                           "/sale/upload-image"};
    const char* prices[] = {"/sale/products/moduleprices/save", "/sale/products/pricetiers/add",
                            "/sale/products/pricetiers/delete"};
    // Prices need the catalogue right, asked before the method and the body.
    for (const char* path : prices) {
        ExpectProductRightAskedFirst(path);
        EXPECT_EQ(Call(path, FAdmin, "{}", "GET").Status, 405) << path;
        // A JSON text is well formed but no object, so it is refused in the same way as a body
        // that cannot be read.
        EXPECT_EQ(Call(path, FRoot, "\"x\"").Status, 400) << path;
    }
    for (const char* path : posts) {
        auto none = Call(path, "", "{}");
        EXPECT_EQ(none.Status, 401) << path;
        EXPECT_EQ(Json(none)["errorMessage"], "Neautentificat.");
        auto get = Call(path, FCashier, "{}", "GET");
        EXPECT_EQ(get.Status, 405) << path;
        EXPECT_EQ(Json(get)["errorMessage"], "Trebuie POST");
        auto bad = Call(path, FCashier, "\"x\"");
        EXPECT_EQ(bad.Status, 400) << path;
        EXPECT_EQ(Json(bad)["errorMessage"], "JSON invalid in corpul cererii.");
    }
}

// The two pairs of routes use different words for a bad product id, so the texts are kept apart
// here. For the tiers the product is checked before the module: a request with a good module but
// no product gets the product message.
TEST_F(ProductSubListTest, ListProductAndModuleChecks) {
    struct Case {
        const char* path;
        std::map<std::string, std::string> params;
        const char* error;
    };
    const Case cases[] = {
        {"/sale/products/barcodes", {{"productId", "abc"}}, "\"productId\" invalid."},
        {"/sale/products/altnames", {}, "\"productId\" invalid."},
        {"/sale/products/moduleprices", {{"productId", "0"}}, "\"productId\" este obligatoriu."},
        {"/sale/products/pricetiers", {{"module", "market"}}, "\"productId\" este obligatoriu."},
        {"/sale/products/pricetiers", {{"productId", "1"}}, kModuleText},
        {"/sale/products/pricetiers", {{"productId", "1"}, {"module", "Market"}}, kModuleText},
    };
    for (const auto& c : cases) {
        auto r = Call(c.path, FCashier, "", "GET", c.params);
        EXPECT_EQ(r.Status, 400) << c.path;
        EXPECT_EQ(Json(r)["errorMessage"], c.error) << c.path;
    }
    // An unknown product gives an empty list and status 200, not 404. The add routes do look the
    // product up and answer 404.
    EXPECT_TRUE(Items("/sale/products/barcodes", {{"productId", "424242"}}).empty());
}

TEST_F(ProductSubListTest, BarcodesAndAltNames) {
    // The blank and the tab bring the text to 77 characters, over the limit of 75. It is accepted
    // below, so the blanks are cut off before the length is measured.
    const std::string a75 = " " + std::string(75, 'a') + "\\t";  // JSON text of a tab
    const std::string a76 = std::string(76, 'a');
    struct Case {
        const char* path;
        std::string body;
        int status;
        const char* error;
    };
    // The product 999999 does not exist, yet a blank barcode or a name of 76 characters gets 400.
    // Only a good text gets as far as the 404, so the text is checked before the product is looked
    // up.
    const Case cases[] = {
        {"/sale/products/barcodes/add", R"({"barcode":"1"})", 400, "\"productId\" invalid."},
        {"/sale/products/barcodes/add", R"({"productId":999999,"barcode":" "})", 400,
         "\"barcode\" este obligatoriu."},
        {"/sale/products/barcodes/add", R"({"productId":999999,"barcode":"1"})", 404,
         "Produsul nu a fost gasit."},
        {"/sale/products/altnames/add", R"({"altName":"x"})", 400, "\"productId\" invalid."},
        {"/sale/products/altnames/add", R"({"productId":999999})", 400,
         "\"altName\" este obligatoriu."},
        {"/sale/products/altnames/add", R"({"productId":999999,"altName":")" + a76 + R"("})", 400,
         "\"altName\" poate avea maxim 75 de caractere."},
        {"/sale/products/altnames/add", R"({"productId":999999,"altName":"x"})", 404,
         "Produsul nu a fost gasit."},
        {"/sale/products/barcodes/delete", R"({"id":0})", 400, "\"id\" invalid."},
        {"/sale/products/altnames/delete", R"({})", 400, "\"id\" invalid."},
    };
    for (const auto& c : cases) {
        auto r = Post(c.path, c.body);
        EXPECT_EQ(r.Status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(Json(r)["errorMessage"], c.error) << c.path << " " << c.body;
    }

    // Trimmed, and the same code on two products.
    for (int32_t id : {FProduct, FSpecial}) {
        auto r = Post("/sale/products/barcodes/add",
                      R"({"productId":)" + Pid(id) + R"(,"barcode":" 5941234\r\n"})");
        ASSERT_EQ(r.Status, 200) << r.Body;
        EXPECT_GT(Json(r)["id"].get<int>(), 0);
    }
    // The code is now on both products, but the list holds one row: it is filtered by product and
    // not by code.
    const TJson codes = Items("/sale/products/barcodes", {{"productId", Pid(FProduct)}});
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0]["barcode"], "5941234");
    EXPECT_EQ(Post("/sale/products/altnames/add",
                   R"({"productId":)" + Pid(FProduct) + R"(,"altName":")" + a75 + R"("})")
                  .Status,
              200);
    // What is stored is the trimmed text of 75 letters, without the blank in front and the tab
    // behind.
    EXPECT_EQ(Items("/sale/products/altnames", {{"productId", Pid(FProduct)}})[0]["altName"],
              std::string(75, 'a'));

    // Deletes take any id, known or not.
    EXPECT_EQ(Post("/sale/products/barcodes/delete", R"({"id":987654})").Body,
              R"({"success":true})");
    // The id is taken from the list just read. A delete works on one row by its id, so the same
    // code on the other product must still be there afterwards.
    EXPECT_EQ(
        Post("/sale/products/barcodes/delete", R"({"id":)" + codes[0]["id"].dump() + "}").Status,
        200);
    EXPECT_TRUE(Items("/sale/products/barcodes", {{"productId", Pid(FProduct)}}).empty());
    EXPECT_EQ(Items("/sale/products/barcodes", {{"productId", Pid(FSpecial)}}).size(), 1u);
}

// First a table of refusals and limits for one price entry, then three saves that show how entries
// are replaced.
TEST_F(ProductSubListTest, ModulePriceRulesTable) {
    const int32_t proc = TSalesStore::CreateDeliveryProcessor("Livrari", "#000000", 0, "");
    const int32_t offProc = TSalesStore::CreateDeliveryProcessor("Oprit", "#000000", 0, "");
    // A processor that was switched off must be refused with the same text as one that never
    // existed, which is why both cases are in the table.
    TSalesStore::DeleteDeliveryProcessor(offProc);
    const std::string p = Pid(FProduct), sp = Pid(FSpecial);
    struct Case {
        std::string body;
        int status;
        const char* error;
    };
    // Product 999999 with the bad module "x" gives 404, so the product is looked up before the
    // module is checked. The upper limit of 100 holds only for a percent: 100 passes and 100.01
    // does not, while a discount by value of 250 is accepted even with price 0. The special
    // product may have a price of its own, but no discount.
    const Case cases[] = {
        {R"({"module":"market"})", 400, "\"productId\" este obligatoriu."},
        {R"({"productId":999999,"module":"x"})", 404, "Produsul nu a fost gasit."},
        {R"({"productId":)" + p + R"(,"module":"Market"})", 400, kModuleText},
        // Checked before the processor is looked up: 999 exists nowhere.
        {R"({"productId":)" + p + R"(,"module":"restaurant","processorId":999})", 400,
         "\"processorId\" este permis doar pentru modulul delivery."},
        {R"({"productId":)" + p + R"(,"module":"delivery","processorId":999})", 400,
         "Procesatorul de comenzi selectat nu exista sau nu este activ."},
        {R"({"productId":)" + p + R"(,"module":"delivery","processorId":)" + Pid(offProc) + "}",
         400, "Procesatorul de comenzi selectat nu exista sau nu este activ."},
        {R"({"productId":)" + p + R"(,"module":"market","discountType":"Percent"})", 400,
         "\"discountType\" trebuie sa fie gol, \"percent\" sau \"value\"."},
        {R"({"productId":)" + sp + R"(,"module":"market","discountType":"value"})", 400,
         "Produsul este marcat ca Special - nu poate avea discount (nu primeste reducere sau "
         "majorare de pret)."},
        {R"({"productId":)" + p + R"(,"module":"market","price":-0.01})", 400,
         "\"price\" nu poate fi negativ."},
        {R"({"productId":)" + p + R"(,"module":"market","discountValue":-1})", 400,
         "Valoarea discountului nu poate fi negativa."},
        {R"({"productId":)" + p +
             R"(,"module":"market","discountType":"percent","discountValue":100.01})",
         400, "Discountul procentual trebuie sa fie intre 0 si 100."},
        {R"({"productId":)" + sp + R"(,"module":"market","price":5})", 200, ""},
        {R"({"productId":)" + p +
             R"(,"module":"market","discountType":"percent","discountValue":100})",
         200, ""},
        {R"({"productId":)" + p +
             R"(,"module":"hotel","discountType":"value","discountValue":250,"price":0})",
         200, ""},
    };
    for (const auto& c : cases) {
        // Read again for each case because the accepted ones add rows. A refused save must leave
        // the number as it was.
        const int64_t before = Int("SELECT COUNT(*) FROM product_module_prices");
        auto r = PostPrice("/sale/products/moduleprices/save", c.body);
        EXPECT_EQ(r.Status, c.status) << c.body << " -> " << r.Body;
        if (c.status == 200) {
            EXPECT_EQ(r.Body, R"({"success":true})");
        } else {
            EXPECT_EQ(Json(r)["errorMessage"], c.error) << c.body;
            EXPECT_EQ(Int("SELECT COUNT(*) FROM product_module_prices"), before) << c.body;
        }
    }

    // One row per (module, processor): two processors, two rows; a second
    // save of the same pair overwrites it.
    auto save = [&](int32_t processor, double price) {
        // The price goes through std::to_string, which writes 5 as 5.000000; that is still a valid
        // JSON number.
        auto r =
            PostPrice("/sale/products/moduleprices/save",
                      R"({"productId":)" + p + R"(,"module":"delivery","enabled":true,"price":)" +
                          std::to_string(price) + R"(,"processorId":)" + Pid(processor) + "}");
        EXPECT_EQ(r.Status, 200) << r.Body;
    };
    // The first and third save are for the same processor, with the general entry saved between
    // them. The 7 must replace the 5, and the general 6 must stay untouched.
    save(proc, 5);
    save(0, 6);
    save(proc, 7);
    // Only delivery rows are collected, because the table above has already stored market and
    // hotel prices for this product.
    std::map<int, double> delivery;
    for (const auto& i : Items("/sale/products/moduleprices", {{"productId", p}}))
        if (i["module"] == "delivery") delivery[i["processorId"]] = i["price"];
    EXPECT_EQ(delivery, (std::map<int, double>{{0, 6.0}, {proc, 7.0}}));
    const TJson first = Items("/sale/products/moduleprices", {{"productId", p}})[0];
    EXPECT_EQ(Keys(first),
              (std::vector<std::string>{"id", "module", "processorId", "enabled", "price",
                                        "discountType", "discountValue", "available"}));
}

// Tiers are added out of order and read back sorted by quantity. Unlike module prices, a second
// tier with the same quantity does not replace the first.
TEST_F(ProductSubListTest, PriceTierRulesAndOrder) {
    const std::string p = Pid(FProduct);
    struct Case {
        std::string body;
        int status;
        const char* error;
    };
    // A quantity must be above 0, but a price of 0 is allowed. The quantity 10 is stored before
    // the two of 2.5, so the sorted result cannot come from the order of adding. The hotel tier is
    // there to show that the list keeps modules apart.
    const Case cases[] = {
        {R"({"module":"market","minQuantity":1})", 400, "\"productId\" este obligatoriu."},
        {R"({"productId":999999,"module":"x"})", 404, "Produsul nu a fost gasit."},
        {R"({"productId":)" + p + R"(,"minQuantity":1})", 400, kModuleText},
        {R"({"productId":)" + Pid(FSpecial) + R"(,"module":"market","minQuantity":1})", 400,
         "Produsul este marcat ca Special - nu poate avea praguri de pret pe cantitate (nu "
         "primeste reducere sau majorare de pret)."},
        {R"({"productId":)" + p + R"(,"module":"market","minQuantity":0})", 400,
         "\"minQuantity\" trebuie sa fie mai mare decat 0."},
        {R"({"productId":)" + p + R"(,"module":"market","minQuantity":1,"price":-1})", 400,
         "\"price\" nu poate fi negativ."},
        {R"({"productId":)" + p + R"(,"module":"market","minQuantity":10,"price":0,"ord":2})", 200,
         ""},
        {R"({"productId":)" + p + R"(,"module":"market","minQuantity":2.5,"price":3})", 200, ""},
        {R"({"productId":)" + p + R"(,"module":"market","minQuantity":2.5,"price":4})", 200, ""},
        {R"({"productId":)" + p + R"(,"module":"hotel","minQuantity":1,"price":1})", 200, ""},
    };
    for (const auto& c : cases) {
        auto r = PostPrice("/sale/products/pricetiers/add", c.body);
        EXPECT_EQ(r.Status, c.status) << c.body << " -> " << r.Body;
        if (c.status != 200) {
            EXPECT_EQ(Json(r)["errorMessage"], c.error) << c.body;
        }
    }
    const TJson tiers =
        Items("/sale/products/pricetiers", {{"productId", p}, {"module", "market"}});
    // Four tiers were accepted and three are for the market. The size is asserted because the
    // checks below read up to index 2.
    ASSERT_EQ(tiers.size(), 3u);
    EXPECT_EQ(tiers[0]["minQuantity"], 2.5);
    EXPECT_EQ(tiers[1]["minQuantity"], 2.5);
    EXPECT_EQ(tiers[2]["minQuantity"], 10.0);
    EXPECT_EQ(tiers[2]["price"], 0.0);
    EXPECT_EQ(tiers[2]["ord"], 2);
    // Deleting the tier for 10 leaves the two equal ones, so both were separate rows.
    EXPECT_EQ(
        PostPrice("/sale/products/pricetiers/delete", R"({"id":)" + tiers[2]["id"].dump() + "}")
            .Status,
        200);
    EXPECT_EQ(Items("/sale/products/pricetiers", {{"productId", p}, {"module", "market"}}).size(),
              2u);
    EXPECT_EQ(PostPrice("/sale/products/pricetiers/delete", R"({"id":-3})").Status, 400);
}

// ---- image upload

TEST_F(ProductSubListTest, UploadRefusals) {
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {R"({"ext":"png","category":"produse"})", "Lipseste continutul imaginii."},
        {R"({"data":"","ext":"png","category":"produse"})", "Lipseste continutul imaginii."},
        {R"({"data":"AAAA","ext":"png","category":"clienti"})", "Categorie de upload invalida."},
        {R"({"data":"AAAA","ext":"png","category":"../produse"})", "Categorie de upload invalida."},
        {R"({"data":"AAAA","ext":"svg","category":"produse"})",
         "Extensie neacceptata - doar png/jpg/jpeg/gif/webp."},
        {R"({"data":"AAAA","ext":"bmp","category":"sectii"})",
         "Extensie neacceptata - doar png/jpg/jpeg/gif/webp."},
        {R"({"data":"AAAA","ext":"png/../x","category":"sectii"})",
         "Extensie neacceptata - doar png/jpg/jpeg/gif/webp."},
    };
    for (const auto& c : cases) {
        auto r = Post("/sale/upload-image", c.body);
        EXPECT_EQ(r.Status, 400) << c.body;
        EXPECT_EQ(Json(r)["errorMessage"], c.error) << c.body;
    }
}

// The same picture is sent twice, once as one long text and once broken into lines, and must come
// back byte for byte both times.
TEST_F(ProductSubListTest, UploadStoresTheBytesAndServesThemBack) {
    std::string picture = "\x89PNG\r\n\x1a\n";
    // Since 13 is odd, i * 13 runs through all 256 byte values within the first 256 steps. The
    // picture thus holds zero bytes and values above 127, which would show up any handling as
    // text.
    for (int i = 0; i < 300; ++i) picture += static_cast<char>(i * 13);
    const std::string b64 = Base64Encode(picture);
    std::string broken;
    // The 308 bytes become 412 base64 characters, cut into five lines of 76 and one of 32, each
    // ending in CR LF. The decoder has to skip these line ends.
    for (size_t i = 0; i < b64.size(); i += 76) broken += b64.substr(i, 76) + "\r\n";

    // The extension and category are sent as " PNG " and " Produse ", so a match also proves that
    // both are trimmed and put in lower case. The file name is made by the server: 32 hexadecimal
    // digits.
    const std::regex served("/uploads/produse/[0-9a-f]{32}\\.png");
    std::vector<std::string> paths;
    for (const std::string& data : {b64, broken}) {
        auto r = Post("/sale/upload-image",
                      TJson{{"data", data}, {"ext", " PNG "}, {"category", " Produse "}}.dump());
        ASSERT_EQ(r.Status, 200) << r.Body;
        const TJson j = Json(r);
        EXPECT_EQ(j["success"], true);
        const std::string path = j["path"];
        EXPECT_TRUE(std::regex_match(path, served)) << path;
        paths.push_back(path);

        // The request is built by hand and given straight to the handler for uploaded files. The
        // path is already in lower case, so the same text can serve for both fields.
        THttpRequest get;
        get.Method = "GET";
        get.Document = path;
        get.PathLower = path;
        THttpResponse back;
        HandleUploadsFile(get, back, path);
        EXPECT_EQ(back.Status, 200) << path;
        EXPECT_EQ(back.Body, picture) << path;
        EXPECT_EQ(back.ContentType, "image/png");
    }
    // Two uploads of one picture: two files.
    EXPECT_NE(paths[0], paths[1]);

    // A data-URL header is not removed: its letters end up in the file.
    auto r = Post(
        "/sale/upload-image",
        TJson{{"data", "data:image/png;base64," + b64}, {"ext", "jpg"}, {"category", "facturi"}}
            .dump());
    ASSERT_EQ(r.Status, 200) << r.Body;
    std::string stored;
    const std::string path = Json(r)["path"];
    ASSERT_TRUE(ReadFile(WebFolder() + path, stored)) << path;
    EXPECT_NE(stored, picture);
    // The colon, semicolon and comma are no base64 characters and are skipped, while the letters,
    // digits and slash are decoded as data. That leaves 19 characters in front, not a multiple of
    // 4, so the picture's own characters shift within their groups and its bytes come out changed.
    // Clients must send the bare base64 text.
    EXPECT_EQ(stored, Base64DecodeLenient("dataimage/pngbase64" + b64));
}

}  // namespace
