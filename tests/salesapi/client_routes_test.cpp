// The client routes in-process: types, the CNP check, personal fields in
// clear on the wire and unreadable after a key swap, default addresses,
// invoicing links and the delete that takes addresses and links with it.
#include <gtest/gtest.h>

#include "host/JsonReply.h"
#include "salesapi/ClientRoutes.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesStore.h"
#include "support/SaleRouteFixture.h"
#include "support/SalesDbFixture.h"

using namespace kv;

namespace {

// Control digit 6 for 1960101123456 (weights 279146358279, sum % 11).
constexpr const char* kGoodCnp = "1960101123456";

// The helpers all send the plain cashier's token, so the tests also show that client data can be
// read and changed without a special right. Expected rows are partly checked in the tables
// themselves, where the encrypted columns can be seen.
class ClientRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    // The address tables are created here, on top of what the base fixture prepares, because the
    // address and delete routes work on them.
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        CreateAddressTables();
        RegisterClientRoutes(FRoutes, FSessions);
    }
    THttpResponse Post(const std::string& path, const TJson& body) {
        return Call("/sale/clients" + path, FCashier, body.dump());
    }
    // The id is read only from a 200 reply. A refusal carries no id, and converting the missing
    // value to a number would throw and hide the status already recorded.
    int SaveId(const std::string& path, const TJson& body) {
        THttpResponse r = Post(path, body);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Status == 200 ? TJson::parse(r.Body)["id"].get<int>() : 0;
    }
    TJson Get(const std::string& path, const std::map<std::string, std::string>& params = {}) {
        THttpResponse r = Call("/sale/clients" + path, FCashier, "", "GET", params);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return TJson::parse(r.Body);
    }
};

TEST_F(ClientRoutesTest, SaveChecksTypeNameAndTheNaturalPersonsCnp) {
    // The accepted rows include a CNP, which is stored encrypted, so a key has to exist before the
    // first save.
    TEncryptionStore::SetKeyText("k");
    struct TCase {
        TJson Body;
        int Status;
        // Null marks a row that must succeed.
        const char* Message;
    };
    // For the good CNP the weighted sum of the first twelve digits is 226, and 226 % 11 leaves 6,
    // its last digit. Ending in 7 it is refused for a person but accepted for a company, where the
    // number is not checked. A leading space is not trimmed away and fails, while a CNP made only
    // of spaces counts as not given.
    const TCase cases[] = {
        {{{"type", "F"}}, 400, "\"name\" este obligatoriu."},
        {{{"type", "f"}, {"name", "Ion"}}, 400, "\"type\" trebuie sa fie \"J\" sau \"F\"."},
        {{{"type", "F"}, {"name", "Ion"}, {"cnp", "1960101123457"}},
         400,
         "CNP invalid (cifra de control nu corespunde)."},
        {{{"type", "F"}, {"name", "Ion"}, {"cnp", std::string(" ") + kGoodCnp}},
         400,
         "CNP invalid (cifra de control nu corespunde)."},
        {{{"type", "J"}, {"name", "Firma"}, {"cnp", "1960101123457"}}, 200, nullptr},
        {{{"type", "F"}, {"name", "Ana"}, {"cnp", kGoodCnp}}, 200, nullptr},
        {{{"type", "F"}, {"name", "Dan"}, {"cnp", "  "}, {"phone", " "}}, 200, nullptr},
    };
    for (const TCase& c : cases) {
        THttpResponse r = Post("/save", c.Body);
        EXPECT_EQ(r.Status, c.Status) << c.Body.dump() << r.Body;
        if (c.Message)
            EXPECT_EQ(TJson::parse(r.Body)["errorMessage"], c.Message);
        else
            EXPECT_EQ(TJson::parse(r.Body).begin().key(), "id");
    }
    // The company is filtered out and the refused rows were not stored, which leaves Ana and Dan.
    TJson f = Get("", {{"type", "F"}})["items"];
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0]["name"], "Ana");
    EXPECT_EQ(f[0]["cnp"], kGoodCnp);
    EXPECT_EQ(f[1]["cnp"], "");
    EXPECT_EQ(f[1]["phone"], "");
    // Blank values are stored as NULL and not as encrypted spaces, and they come back as empty
    // strings.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM clients WHERE name='Dan' AND cnp_encrypted IS NULL "
                  "AND phone_encrypted IS NULL"),
              1);
    // The type filter is an exact match. A lowercase letter is not an error here, as it is when
    // saving, but matches no client.
    EXPECT_EQ(Get("", {{"type", "f"}})["items"].size(), 0u);
    EXPECT_EQ(Get("")["items"].size(), 3u);
}

TEST_F(ClientRoutesTest, PersonalFieldsNeedTheKeyTheyWereWrittenWith) {
    // Without a key a personal field cannot be stored, and nothing is.
    EXPECT_THROW(Post("/save", {{"type", "F"}, {"name", "Ion"}, {"phone", "0722"}}),
                 std::exception);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM clients"), 0);

    TEncryptionStore::SetKeyText("k1");
    const int id = SaveId("/save", {{"type", "F"},
                                    {"name", "Ion"},
                                    {"phone", "0722"},
                                    {"email", "i@x.ro"},
                                    {"cnp", kGoodCnp},
                                    {"address", "Str. A"}});
    // The route gives the phone back in clear, while the column read directly holds something
    // else. Together the two checks show that encryption happens between the route and the table.
    EXPECT_EQ(Get("")["items"][0]["phone"], "0722");
    EXPECT_NE(Text("SELECT phone_encrypted FROM clients"), "0722");
    TEncryptionStore::SetKeyText("k2");  // replaced without re-encryption
    // The list must still be served when stored values cannot be decrypted. Those fields come back
    // empty, while id, name and address are kept in clear and survive the change of key.
    TJson c = Get("")["items"][0];
    EXPECT_EQ(c["id"], id);
    EXPECT_EQ(c["name"], "Ion");
    EXPECT_EQ(c["address"], "Str. A");
    EXPECT_EQ(c["phone"], "");
    EXPECT_EQ(c["email"], "");
    EXPECT_EQ(c["cnp"], "");
}

TEST_F(ClientRoutesTest, AddressesLinksAndDelete) {
    TEncryptionStore::SetKeyText("k");
    const int ion = SaveId("/save", {{"type", "F"}, {"name", "Ion"}});
    const int firma = SaveId("/save", {{"type", "J"}, {"name", "Firma"}});
    const int a1 =
        SaveId("/addresses/save", {{"clientId", ion}, {"address", "A1"}, {"isDefault", true}});
    // Saved without the default flag, so the first address remains the default until the update
    // below.
    const int a2 = SaveId("/addresses/save",
                          {{"clientId", ion}, {"address", "A2"}, {"phone", "0733"}, {"ord", 2}});
    EXPECT_EQ(Post("/addresses/save", {{"clientId", ion}, {"address", ""}}).Status, 400);
    // Making the second the default leaves exactly one default.
    SaveId(
        "/addresses/save",
        {{"id", a2}, {"clientId", ion}, {"address", "A2"}, {"phone", "0733"}, {"isDefault", true}});
    // The second address now leads the list although it was created later, so the default comes
    // first. The first address lost its flag without being saved again.
    TJson list = Get("/addresses", {{"clientId", std::to_string(ion)}})["items"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], a2);
    EXPECT_EQ(list[0]["isDefault"], true);
    EXPECT_EQ(list[0]["phone"], "0733");
    EXPECT_EQ(list[1]["id"], a1);
    EXPECT_EQ(list[1]["isDefault"], false);
    // A client id that is not a number is refused, not read as 0 and answered with an empty list.
    EXPECT_EQ(Call("/sale/clients/addresses", FCashier, "", "GET", {{"clientId", "x"}}).Status,
              400);

    const TJson pair{{"clientFizicId", ion}, {"clientJuridicId", firma}};
    // Linking the same pair twice succeeds both times, and the list after it still names the
    // company once. It holds bare company ids, not client objects.
    EXPECT_EQ(Post("/invoicing/link", pair).Body, R"({"success":true})");
    EXPECT_EQ(Post("/invoicing/link", pair).Body, R"({"success":true})");
    EXPECT_EQ(Get("/invoicing", {{"clientId", std::to_string(ion)}})["items"], TJson({firma}));
    // Unlinking a pair that was not linked is also a success, so the caller need not look first.
    EXPECT_EQ(Post("/invoicing/unlink", {{"clientFizicId", ion}, {"clientJuridicId", 99}}).Body,
              R"({"success":true})");
    EXPECT_EQ(Post("/invoicing/link", {{"clientFizicId", ion}}).Status, 400);
    // A second person linked to the same company: deleting the company takes
    // every link that names it, on either side.
    const int ana = SaveId("/save", {{"type", "F"}, {"name", "Ana"}});
    Post("/invoicing/link", {{"clientFizicId", ana}, {"clientJuridicId", firma}});
    // At this point the company is linked to both Ion and Ana, so the empty table afterwards shows
    // that both links went with it.
    EXPECT_EQ(Post("/delete", {{"id", firma}}).Body, R"({"success":true})");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM client_invoicing_links"), 0);
    // Ion still had two addresses. They are the only rows in the table, so the count falls to zero
    // with his deletion.
    EXPECT_EQ(Post("/delete", {{"id", ion}}).Body, R"({"success":true})");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM client_addresses"), 0);
    EXPECT_EQ(Post("/delete", {{"id", 0}}).Status, 400);
}

}  // namespace
