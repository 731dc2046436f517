// The encryption-key routes in-process: who may call them, the first key, the
// change of key over stored client data, and the first key under a race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/JsonReply.h"
#include "host/RouteTable.h"
#include "salesapi/KeyRoutes.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"
#include "support/SaleRouteFixture.h"

using namespace kv;

namespace {

// Keys are set and changed through the routes, then checked from the other side: the current key
// through TEncryptionStore, the ciphertext by reading the columns directly, and the plain values
// through TSalesStore. SetInitial and Rotate act as FRoot, the login allowed to change keys;
// FManager stands for a signed-in user who may read the status but not set a key.
class KeyRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        RegisterKeyRoutes(FRoutes, FSessions);
        TSalesStore::CreateSaleUser("sef", "p", "General Manager");
        FManager = Login("sef", "p");
    }

    // Hides the fixture's Call and takes the body before the token, the reverse of the base order.
    // Both are strings, so swapped arguments would still compile.
    THttpResponse Call(const std::string& path, const std::string& body, const std::string& token,
                       const std::string& method = "POST") {
        return TSaleRouteFixture::Call(path, token, body, method);
    }
    // Returns the raw body, so tests can compare the exact JSON text. The caller builds the body,
    // which lets a test send text that is no JSON.
    std::string SetInitial(const std::string& body) {
        return Call("/sale/encryption/set-initial", body, FRoot).Body;
    }
    std::string Rotate(const std::string& oldKey, const std::string& newKey) {
        TJson body{{"oldKeyText", oldKey}, {"newKeyText", newKey}};
        return Call("/sale/encryption/rotate", body.dump(), FRoot).Body;
    }

    // Session token of the General Manager created in SetUp.
    std::string FManager;
};

TEST_F(KeyRoutesTest, ChecksComeInOrderAndOnlyTheSuperUserSetsKeys) {
    TSalesStore::CreateSaleUser("zeta", "z", "Super-user");
    EXPECT_EQ(Call("/sale/encryption/status", "", "", "GET").Status, 401);
    // The status route needs a session but does not look at the method, so DELETE gets the normal
    // answer.
    EXPECT_EQ(Call("/sale/encryption/status", "", FManager, "DELETE").Body,
              R"({"success":true,"hasKey":false})");
    const std::tuple<const char*, const char*> routes[] = {
        {"/sale/encryption/set-initial", "Doar super_user poate seta cheia de criptare."},
        {"/sale/encryption/rotate", "Doar super_user poate schimba cheia de criptare."},
    };
    for (const auto& [path, forbidden] : routes) {
        // The right comes before the method.
        EXPECT_EQ(Call(path, "", "", "GET").Status, 401) << path;
        // The body is valid and the method wrong, so a 403 shows that the right was checked first.
        THttpResponse r = Call(path, R"({"keyText":"k","newKeyText":"k"})", FManager, "GET");
        EXPECT_EQ(r.Status, 403) << path;
        EXPECT_EQ(TJson::parse(r.Body)["errorMessage"], forbidden);
        EXPECT_EQ(Call(path, R"({"keyText":"k","newKeyText":"k"})", Login("zeta", "z")).Status, 403)
            << path << ": a \"Super-user\" role is not the super-user's login";
        // Only FRoot gets past the right, so only here do the wrong method (405) and then the
        // unreadable body (400) show.
        EXPECT_EQ(Call(path, "{}", FRoot, "GET").Status, 405) << path;
        EXPECT_EQ(Call(path, "not json", FRoot).Status, 400) << path;
    }
    // None of the refused requests may have stored a key.
    EXPECT_FALSE(TEncryptionStore::HasKey());
}

TEST_F(KeyRoutesTest, FirstKeyIsStoredAsSentAndOnlyOnce) {
    // Absent, null and whitespace-only texts all count as empty; \t is a JSON escape here and
    // reaches the route as a tab.
    for (const char* blank : {R"({})", R"({"keyText":null})", R"({"keyText":"  \t "})"})
        EXPECT_EQ(SetInitial(blank),
                  R"({"success":false,"errorMessage":"Cheia nu poate fi goala."})")
            << blank;
    EXPECT_FALSE(TEncryptionStore::HasKey());

    EXPECT_EQ(SetInitial(R"({"keyText":" k "})"), R"({"success":true})");
    // The blank check must not trim what is stored: the spaces belong to the key.
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), " k ");
    EXPECT_EQ(Call("/sale/encryption/status", "", FManager, "GET").Body,
              R"({"success":true,"hasKey":true})");
    // Refused before the body is read, so a body that is no JSON gets the same answer.
    const std::string exists =
        R"({"success":false,"errorMessage":"Exista deja o cheie de criptare - foloseste )"
        R"(rotatia de cheie, nu setarea initiala."})";
    EXPECT_EQ(SetInitial("not json"), exists);
    EXPECT_EQ(SetInitial(R"({"keyText":"other"})"), exists);
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), " k ");
}

TEST_F(KeyRoutesTest, TwoFirstKeysAtOnceOneWins) {
    constexpr int kCallers = 8;
    // Start gate: each thread counts itself in and spins until all 8 are there, so that the
    // requests overlap as much as possible.
    std::atomic<int> go{0};
    std::vector<std::string> replies(kCallers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i)
        threads.emplace_back([&, i] {
            ++go;
            while (go.load() < kCallers) std::this_thread::yield();
            // Each thread writes only its own element of a vector that is already full size, so no
            // lock is needed; the replies are read after the joins.
            replies[i] = SetInitial(R"({"keyText":"key-)" + std::to_string(i) + R"("})");
        });
    for (auto& t : threads) t.join();
    int won = -1, wins = 0;
    for (int i = 0; i < kCallers; ++i)
        if (replies[i] == R"({"success":true})") ++wins, won = i;
    ASSERT_EQ(wins, 1);
    // The stored key must be that of the caller who was told it succeeded, not one written over it
    // by a loser.
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "key-" + std::to_string(won));
}

TEST_F(KeyRoutesTest, RotationRefusalsChangeNothing) {
    ASSERT_EQ(SetInitial(R"({"keyText":"Old"})"), R"({"success":true})");
    // The old key must match exactly: a different case, a trailing space and an empty text are all
    // refused. The first case has the right old key, so only the blank new one can be the reason.
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"Old", " "}, "Cheia noua nu poate fi goala."},
        {{"old", "New"}, "Cheia veche introdusa nu corespunde cu cea curenta."},
        {{"Old ", "New"}, "Cheia veche introdusa nu corespunde cu cea curenta."},
        {{"", "New"}, "Cheia veche introdusa nu corespunde cu cea curenta."},
    };
    for (const auto& [keys, message] : cases) {
        TJson reply = TJson::parse(Rotate(keys.first, keys.second));
        EXPECT_EQ(reply["success"], false) << keys.first;
        EXPECT_EQ(reply["errorMessage"], message) << keys.first;
    }
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "Old");
}

TEST_F(KeyRoutesTest, RotationKeepsClientDataReadableWithTheNewKeyOnly) {
    ASSERT_EQ(SetInitial(R"({"keyText":"Old"})"), R"({"success":true})");
    const int32_t id = TSalesStore::CreateClient("F", "Ion", "0722000111", "ion@x.ro", "", "", "",
                                                 0, 0, "Str. A", "", "", 0, "");
    // The column as stored, kept to show that the rotation rewrites the ciphertext and not just
    // the key.
    const std::string storedPhone =
        Text("SELECT phone_encrypted FROM clients WHERE id=" + std::to_string(id));
    TJson reply = TJson::parse(Rotate("Old", "New"));
    ASSERT_EQ(reply["success"], true) << reply.dump();
    // The client has both a phone and an e-mail, yet the count is 1.
    EXPECT_EQ(reply["recryptedCount"], 1);
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "New");
    const std::string rotated =
        Text("SELECT phone_encrypted FROM clients WHERE id=" + std::to_string(id));
    EXPECT_NE(rotated, storedPhone);
    EXPECT_EQ(TEncryptionStore::DecryptWithKey(rotated, "New"), "0722000111");
    // Decrypting with the wrong key gives an empty text, not an exception.
    EXPECT_EQ(TFieldCipher("Old").DecryptField(rotated), "");
    EXPECT_EQ(TSalesStore::TryGetClientByID(id).Phone, "0722000111");
    // No reply carries a key text.
    EXPECT_EQ(reply.dump().find("New"), std::string::npos);
}

TEST_F(KeyRoutesTest, RotationCoversAddressPhonesAndCashRecipients) {
    CreateAddressTables();
    ASSERT_EQ(SetInitial(R"({"keyText":"Old"})"), R"({"success":true})");
    // The client itself has no phone, so the values to follow here are those of the address and
    // the cash movement.
    const int32_t client =
        TSalesStore::CreateClient("F", "Ion", "", "", "", "", "", 0, 0, "", "", "", 0, "");
    const int32_t address =
        TSalesStore::CreateClientAddress(client, "Str. B", 0, 0, "", "", "", "0733", true, 0);
    const int32_t movement =
        TSalesStore::CreateCashMovement("plata", "C1", 10, 0, 0, "", "Ana", "RX123", "0744",
                                        "ana@x.ro", "casier", true, "", 0, false);
    ASSERT_EQ(TJson::parse(Rotate("Old", "New"))["success"], true);

    EXPECT_EQ(TSalesStore::TryGetClientAddressByID(address).Phone, "0733");
    const TCashMovement m = TSalesStore::GetCashMovement(movement);
    EXPECT_EQ(m.DestinatarActIdentitate, "RX123");
    EXPECT_EQ(m.DestinatarTelefon, "0744");
    EXPECT_EQ(m.DestinatarEmail, "ana@x.ro");
    // The reads above go through the store with the current key; this one checks the column
    // itself, readable with the new key and no longer with the old.
    const std::string stored = Text("SELECT destinatar_telefon_encrypted FROM cash_movements");
    EXPECT_EQ(TFieldCipher("New").DecryptField(stored), "0744");
    EXPECT_EQ(TFieldCipher("Old").DecryptField(stored), "");
    EXPECT_EQ(
        TFieldCipher("Old").DecryptField(Text("SELECT phone_encrypted FROM client_addresses")), "");
}

TEST_F(KeyRoutesTest, WritesDuringRotationsAllReadBack) {
    ASSERT_EQ(SetInitial(R"({"keyText":"k0"})"), R"({"success":true})");
    // 8 writers with 6 clients each make 48 rows, written while the key goes from k0 to k5.
    constexpr int kWriters = 8, kEach = 6, kRotations = 5;
    std::atomic<bool> failed{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            try {
                for (int i = 0; i < kEach; ++i) {
                    // Unique per client while kEach stays under 100: writer 2, round 3 gives 203,
                    // stored as name c203 and phone 07203.
                    const std::string n = std::to_string(w * 100 + i);
                    TSalesStore::CreateClient("F", "c" + n, "07" + n, "", "", "", "", 0, 0, "", "",
                                              "", 0, "");
                }
            } catch (...) {
                // An exception leaving a thread function would end the whole process, so it is
                // only noted here and checked after the joins.
                failed = true;
            }
        });
    for (int r = 0; r < kRotations; ++r) {
        // Each rotation names the previous new key as its old one, so a rotation that fails makes
        // the next one fail too.
        TJson reply = TJson::parse(Rotate("k" + std::to_string(r), "k" + std::to_string(r + 1)));
        EXPECT_EQ(reply["success"], true) << reply.dump();
    }
    for (auto& t : writers) t.join();
    ASSERT_FALSE(failed);
    const auto clients = TSalesStore::GetAllClients("", true);
    ASSERT_EQ(clients.size(), size_t(kWriters * kEach));
    // The expected phone is rebuilt from the name: c203 without its first letter gives 07203. A
    // value encrypted with a key that had just been replaced would not read back.
    for (const TSalesClient& c : clients) EXPECT_EQ(c.Phone, "07" + c.Name.substr(1)) << c.Name;
}

TEST_F(KeyRoutesTest, WithoutAKeyFileAnEmptyOldKeyRotates) {
    // With no key set the current key text counts as empty, so "" matches; once a key exists the
    // same empty text is refused.
    EXPECT_EQ(TJson::parse(Rotate("", "First"))["success"], true);
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "First");
}

}  // namespace
