// Clients, addresses, invoicing links and suppliers on a migrated temporary
// database; the encrypted personal fields; the CNP check; the key rotation,
// also interrupted between its commit and the key file's replacement.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Opening of the error text that a rotation gives when it fails on the rows.
// FailedRotationChangesNothing compares only the start of the message, so whatever follows the
// expected part may vary.
const std::string kRotationPrefix =
    "Recriptare esuata, NICIO modificare aplicata (cheia veche ramane activa): ";

// The tests share two kinds of state: the database rows and the key files behind TEncryptionStore.
// A fresh fixture has no key, so a test that fills in a phone, an email or a CNP must call
// SetKeyText first. RotationFixture does this and supplies the rows for the rotation tests,
// AllPersonalFields takes their plain texts before and after, and Start plays the next program
// start, at which a staged key is either taken or dropped.
class SalesClientsTest : public kvtest::TSalesDbFixture {
protected:
    // The base SetUp has to come first, because it prepares the database that the address tables
    // are added to.
    void SetUp() override {
        TSalesDbFixture::SetUp();
        // Addresses refer to the reference tables, which the reference script
        // creates in a real installation.
        CreateAddressTables();
    }
    // A start of the sales store on the same file.
    void Start() {
        // The reset makes Init run as it would in a new process. The rotation tests need this
        // because a leftover staged key is dealt with at the start.
        TSalesStore::ResetForTests();
        TSalesStore::Init(FDir.File("sales.sqlite3"));
    }

    // A client of type 'F' with only the name and the three encrypted fields filled in; everything
    // else is blank or zero. A blank phone, email or CNP can be passed without a key.
    static int32_t Person(const std::string& name, const std::string& phone,
                          const std::string& email, const std::string& cnp) {
        return TSalesStore::CreateClient("F", name, phone, email, cnp, "", "", 0, 0, "", "", "", 0,
                                         "");
    }

    // Every encrypted field of the database read back through the store.
    static std::vector<std::string> AllPersonalFields() {
        // Blank values are kept, so positions stay fixed: phone, email and CNP of a client, then
        // the phones of its addresses, and after the clients three values per cash movement. For
        // RotationFixture that is 3 * 3 + 2 + 4 * 3 = 23 entries, with Ana's CNP at index 2.
        // Inactive clients and addresses are included, since their rows hold encrypted text too.
        std::vector<std::string> out;
        for (const auto& c : TSalesStore::GetAllClients("", true)) {
            out.push_back(c.Phone);
            out.push_back(c.Email);
            out.push_back(c.Cnp);
            for (const auto& a : TSalesStore::GetClientAddresses(c.ID, true))
                out.push_back(a.Phone);
        }
        for (const auto& m : TSalesStore::ListCashMovements("", "", "", -1)) {
            out.push_back(m.DestinatarActIdentitate);
            out.push_back(m.DestinatarTelefon);
            out.push_back(m.DestinatarEmail);
        }
        return out;
    }

    // 3 clients, 2 addresses, 4 cash movements.
    void RotationFixture() {
        // Must precede the first Person call, which would throw for a phone or CNP without a key.
        // The rotation tests pass this same text as the old key.
        TEncryptionStore::SetKeyText("cheia veche");
        const int32_t a = Person("Ana", "0722 111 222", "ana@x.ro", "1800101221144");
        Person("Bogdan", "", "bogdan@x.ro", "");
        Person("Codruta", "  ", "", "5020203123452");
        TSalesStore::CreateClientAddress(a, "Str. A 1", 0, 0, "", "", "", "0733 000 000", true, 0);
        TSalesStore::CreateClientAddress(a, "Str. B 2", 0, 0, "", "", "", "", false, 1);
        // The rows mix filled and blank fields: movements 0 and 2 carry the documents 'RX 000' and
        // 'RX 002', 1 and 3 have none, and the phones run from '070' to '073'. A rotation must
        // cope with both kinds in one row.
        for (int i = 0; i < 4; ++i)
            TSalesStore::CreateCashMovement(
                "plata", "A", 10 + i, 0, 0, "", "Ion", i % 2 ? "" : "RX 00" + std::to_string(i),
                "07" + std::to_string(i), "", "casier", true, "", 0, false);
    }
};

TEST(SalesCnp, ControlDigitAndShape) {
    struct TCase {
        std::string Cnp;
        bool Valid;
    };
    // For 1800101221144 the weighted sum of the first twelve digits is 136, and 136 mod 11 = 4
    // matches the last digit. For 1000000000071 it is 1 * 2 + 7 * 9 = 65, and 65 mod 11 = 10 is
    // the special case written as 1. A blank value is valid because the CNP is optional, but
    // spaces around a number are not trimmed and make it invalid, as do 12 or 14 digits or a
    // letter.
    const std::vector<TCase> cases = {
        {"", true},
        {"   ", true},
        {"1800101221144", true},
        {"1800101221145", false},
        {"5020203123452", true},
        // Weighted sum mod 11 is 10: the control digit must be 1.
        {"1000000000071", true},
        {"1000000000070", false},
        {"180010122114", false},
        {"18001012211440", false},
        {"18001012211A4", false},
        {" 1800101221144", false},
        {"1800101221144 ", false},
    };
    // The quotes make blank and space-padded values visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(IsValidCnp(c.Cnp), c.Valid) << "'" << c.Cnp << "'";
}

// Runs through three key states in turn: never configured, set, and removed again. Reading
// tolerates a missing key and gives empty fields, while writing a non-blank personal field without
// one is refused outright.
TEST_F(SalesClientsTest, PersonalFieldsAreStoredEncryptedAndReadBackEmptyWithoutTheKey) {
    // The message names the key file's full path, which differs between runs, so the expected text
    // is built from KeyFilePath.
    const std::string noKey =
        "Nicio cheie de criptare configurata (" + TEncryptionStore::KeyFilePath() + " lipseste).";
    // Blank personal fields need no key and are stored as no value.
    const int32_t blank = Person("Fara date", "   ", "", "");
    // NULL rather than encrypted empty text is what lets a client without personal data be stored
    // and read with no key at all.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM clients WHERE phone_encrypted IS NULL AND "
                  "email_encrypted IS NULL AND cnp_encrypted IS NULL"),
              1);
    EXPECT_EQ(TSalesStore::TryGetClientByID(blank).Phone, "");
    try {
        Person("Ion", "", "", "1800101221144");
        FAIL() << "a CNP without a key";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), noKey);
    }
    // Only the blank client is there: the refused creation left no partial row behind.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM clients"), 1);

    TEncryptionStore::SetKeyText("cheia magazinului");
    const int32_t id = Person("Ion", "0722 111 222", "ion@x.ro", "1800101221144");
    // Read straight from the column, past the store's decryption, to see what is really on disk.
    const std::string stored =
        Text("SELECT cnp_encrypted FROM clients WHERE id = " + std::to_string(id));
    EXPECT_EQ(stored.find("1800101221144"), std::string::npos);
    EXPECT_EQ(TEncryptionStore::Decrypt(stored), "1800101221144");
    TSalesClient c = TSalesStore::TryGetClientByID(id);
    ASSERT_TRUE(c.Found);
    EXPECT_EQ(c.ClientType, "F");
    EXPECT_EQ(c.Cnp, "1800101221144");
    EXPECT_EQ(c.Phone, "0722 111 222");
    EXPECT_EQ(c.Email, "ion@x.ro");
    EXPECT_EQ(c.Uuid.size(), 15u);
    EXPECT_TRUE(c.Active);

    // The update rewrites the fields; an address phone likewise.
    TSalesStore::UpdateClient(id, "Ion Pop", "0799", "", "1800101221144", "", "", 0, 0, "Str. 1",
                              "RO49", "Banca", 5, true, "nu");
    // The empty email passed to the update clears the stored one; it does not mean "leave
    // unchanged".
    c = TSalesStore::TryGetClientByID(id);
    EXPECT_EQ(c.Name, "Ion Pop");
    EXPECT_EQ(c.Phone, "0799");
    EXPECT_EQ(c.Email, "");
    EXPECT_DOUBLE_EQ(c.DiscountPercent, 5);
    const int32_t addr =
        TSalesStore::CreateClientAddress(id, "Str. 1", 0, 0, "Z", "R", "12", "0744", true, 0);
    EXPECT_EQ(TSalesStore::TryGetClientAddressByID(addr).Phone, "0744");

    // Without the key file every client is still listed, personal fields empty.
    std::remove(TEncryptionStore::KeyFilePath().c_str());
    auto all = TSalesStore::GetAllClients("", false);
    ASSERT_EQ(all.size(), 2u);
    // 'Fara date' comes first both by name and by creation, so index 1 is 'Ion Pop' under either
    // order.
    EXPECT_EQ(all[1].Name, "Ion Pop");
    EXPECT_EQ(all[1].Cnp, "");
    EXPECT_EQ(all[1].Phone, "");
    EXPECT_EQ(TSalesStore::TryGetClientAddressByID(addr).Phone, "");
    // A write with a personal field fails and leaves the row as it was.
    EXPECT_THROW(
        TSalesStore::UpdateClient(id, "X", "0700", "", "", "", "", 0, 0, "", "", "", 0, true, ""),
        std::exception);
    // The new name 'X' was not stored either: the update is refused as a whole, not just for its
    // phone.
    EXPECT_EQ(TSalesStore::TryGetClientByID(id).Name, "Ion Pop");
}

TEST_F(SalesClientsTest, AddressesLinksLookUpsAndDeletion) {
    const int32_t f = Person("Persoana", "", "", "");
    const int32_t j = TSalesStore::CreateClient("J", "Firma SRL", "", "", "", "123", "J40/1", 0, 0,
                                                "", "", "", 0, "da");
    const int32_t j2 = TSalesStore::CreateClient("J", "Firma Noua", "", "", "", "123", "", 0, 0, "",
                                                 "", "", 0, "da");
    // Type 'F' with a CUI, to show below that the look-up by CUI skips such clients even when the
    // text matches.
    TSalesStore::CreateClient("F", "Tot 456", "", "", "", "456", "", 0, 0, "", "", "", 0, "");
    EXPECT_THROW(TSalesStore::CreateClient("X", "Nu", "", "", "", "", "", 0, 0, "", "", "", 0, ""),
                 std::exception);

    // Two firms may carry the same CUI; the look-up trims its argument and returns the one created
    // first.
    EXPECT_EQ(TSalesStore::TryGetClientByCui(" 123 ").ID, j);  // the oldest
    // A blank CUI finds nothing, rather than matching a client stored without one.
    EXPECT_FALSE(TSalesStore::TryGetClientByCui("   ").Found);
    EXPECT_FALSE(TSalesStore::TryGetClientByCui("456").Found);  // natural persons only
    EXPECT_EQ(TSalesStore::GetAllClients("J", false).size(), 2u);
    TSalesStore::UpdateClient(j2, "Firma Noua", "", "", "", "123", "", 0, 0, "", "", "", 0, false,
                              "da");
    EXPECT_EQ(TSalesStore::GetAllClients("J", false).size(), 1u);
    EXPECT_EQ(TSalesStore::GetAllClients("J", true).size(), 2u);

    // One default address at a time.
    const int32_t a1 = TSalesStore::CreateClientAddress(f, "A1", 0, 0, "", "", "", "", true, 2);
    const int32_t a2 = TSalesStore::CreateClientAddress(f, "A2", 0, 0, "", "", "", "", false, 1);
    // Creating a3 as default takes the flag from a1. The order is then a3 (default, despite ord
    // 3), a2 (ord 1), a1 (ord 2).
    const int32_t a3 = TSalesStore::CreateClientAddress(f, "A3", 0, 0, "", "", "", "", true, 3);
    auto addrs = TSalesStore::GetClientAddresses(f, false);
    ASSERT_EQ(addrs.size(), 3u);
    EXPECT_EQ(addrs[0].ID, a3);
    EXPECT_EQ(addrs[1].ID, a2);  // then by ord
    EXPECT_EQ(Int("SELECT COUNT(*) FROM client_addresses WHERE is_default = 1"), 1);
    // The two flags are default, then active. Saving a2 as non-default must leave a3's flag alone.
    TSalesStore::UpdateClientAddress(a2, "A2", 0, 0, "", "", "", "", false, true, 1);
    EXPECT_TRUE(TSalesStore::TryGetClientAddressByID(a3).IsDefault);
    // a1 becomes the default and inactive in one call. The flag still moves away from a3, and a1
    // then leads the list only when inactive addresses are asked for.
    TSalesStore::UpdateClientAddress(a1, "A1 nou", 0, 0, "", "", "", "", true, false, 2);
    EXPECT_FALSE(TSalesStore::TryGetClientAddressByID(a3).IsDefault);
    EXPECT_EQ(TSalesStore::GetClientAddresses(f, false).size(), 2u);  // a1 inactive now
    EXPECT_EQ(TSalesStore::GetClientAddresses(f, true)[0].Address, "A1 nou");
    EXPECT_THROW(TSalesStore::CreateClientAddress(9999, "x", 0, 0, "", "", "", "", false, 0),
                 std::exception);
    // An id of 0 means none and is stored as NULL; COALESCE turns that into text the test can
    // compare.
    EXPECT_EQ(Text("SELECT COALESCE(judet_id, 'null') FROM client_addresses LIMIT 1"), "null");

    // Links: one row per pair.
    TSalesStore::LinkClientInvoicing(f, j);
    // Linking the same pair again neither fails nor adds a row, so the three calls leave two
    // links.
    TSalesStore::LinkClientInvoicing(f, j);
    TSalesStore::LinkClientInvoicing(f, j2);
    EXPECT_EQ(TSalesStore::GetInvoicingLinksForClient(f).size(), 2u);
    TSalesStore::UnlinkClientInvoicing(f, j2);
    EXPECT_EQ(TSalesStore::GetInvoicingLinksForClient(f), std::vector<int32_t>{j});

    // A pending order that names the client loses the reference.
    {
        // The inner block ends the test's hold on this connection before the store is called
        // again.
        auto conn = TSalesDb::NewPooledConnection();
        conn->Exec("INSERT INTO pending_orders (client_id) VALUES (" + std::to_string(j) + ")");
    }
    TSalesStore::DeleteClient(j);
    EXPECT_FALSE(TSalesStore::TryGetClientByID(j).Found);
    // The client deleted here was the invoicing end of the link, so links are cleaned up from that
    // side too, not just for the client that owns them.
    EXPECT_TRUE(TSalesStore::GetInvoicingLinksForClient(f).empty());
    EXPECT_EQ(Text("SELECT COALESCE(client_id, 'null') FROM pending_orders"), "null");
    TSalesStore::DeleteClient(f);
    // The inactive a1 goes as well, not only the addresses shown in the normal list.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM client_addresses"), 0);

    // Suppliers.
    const int32_t s1 =
        TSalesStore::CreateFurnizor("Zeta", "9", "J1", "Adr", "0700", "z@x.ro", "da");
    const int32_t s2 = TSalesStore::CreateFurnizor("Alfa", "8", "", "", "", "", "nu");
    auto furn = TSalesStore::GetAllFurnizori(false);
    ASSERT_EQ(furn.size(), 2u);
    // Sorted by name: 'Alfa' comes before 'Zeta' although it was created later.
    EXPECT_EQ(furn[0].ID, s2);
    // No key is set in this test, so a supplier's phone and email are accepted without encryption,
    // unlike a client's.
    EXPECT_EQ(furn[1].Telefon, "0700");
    TSalesStore::UpdateFurnizor(s1, "Zeta 2", "9", "J1", "Adr", "0701", "z@x.ro", false, "da");
    EXPECT_EQ(TSalesStore::GetAllFurnizori(false).size(), 1u);
    EXPECT_EQ(TSalesStore::TryGetFurnizorByID(s1).Telefon, "0701");
    EXPECT_FALSE(TSalesStore::TryGetFurnizorByID(s1).Activ);
    TSalesStore::DeleteFurnizor(s1);
    EXPECT_FALSE(TSalesStore::TryGetFurnizorByID(s1).Found);
}

TEST_F(SalesClientsTest, RotationRewritesEveryEncryptedRowAndKeepsThePlainTexts) {
    RotationFixture();
    const auto before = AllPersonalFields();
    // Guards the comparison further down: two lists of empty strings would also be equal.
    ASSERT_EQ(before[2], "1800101221144");

    // The result counts rows, not fields: 3 clients + 2 addresses + 4 cash movements = 9, with the
    // address that has no phone included. The trailing space in the new key is part of it and must
    // survive, as the next check shows.
    EXPECT_EQ(TSalesStore::RotateEncryptionKey("cheia veche", "cheia noua "), 9);
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "cheia noua ");
    EXPECT_FALSE(FileExists(TEncryptionStore::PendingKeyFilePath()));
    EXPECT_EQ(AllPersonalFields(), before);
    const std::string cnp = Text("SELECT cnp_encrypted FROM clients WHERE name = 'Ana'");
    // Equal plain texts alone would also pass if nothing had been rewritten. Decrypting the raw
    // column with each key shows that it moved from the old key to the new one.
    EXPECT_EQ(TEncryptionStore::DecryptWithKey(cnp, "cheia noua "), "1800101221144");
    EXPECT_THROW(TEncryptionStore::DecryptWithKey(cnp, "cheia veche"), EEncryptionError);
}

TEST_F(SalesClientsTest, FailedRotationChangesNothing) {
    RotationFixture();
    const std::string rows = Text(
        "SELECT group_concat(phone_encrypted || email_encrypted || cnp_encrypted, ',') FROM "
        "clients");
    struct TCase {
        std::string Old, New, Message;
    };
    // A wrong old key fails while decrypting the rows and so gets the rotation prefix. A blank new
    // key is refused with its own message, without the prefix.
    const std::vector<TCase> cases = {
        {"cheia gresita", "cheia noua", kRotationPrefix + "CryptDecrypt esuat"},
        {"cheia veche", "   ", "Cheia de criptare nu poate fi goala."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Old + " -> " + c.New);
        try {
            TSalesStore::RotateEncryptionKey(c.Old, c.New);
            FAIL() << "rotation went through";
        } catch (const EEncryptionError& e) {
            // rfind with position 0 can match only at the start, so this is a prefix check.
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
        }
        // The second case relies on this as well, since it passes the same old key again.
        EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "cheia veche");
        EXPECT_FALSE(FileExists(TEncryptionStore::PendingKeyFilePath()));
        EXPECT_EQ(Text("SELECT group_concat(phone_encrypted || email_encrypted || cnp_encrypted, "
                       "',') FROM clients"),
                  rows);
    }
}

// The rotation stages the new key in a separate file, commits the rows, runs the callback and only
// then replaces the key file. An exception from the callback stops it between the last two steps,
// and it reaches the caller as an EEncryptionError.
TEST_F(SalesClientsTest, CrashBetweenCommitAndKeyFileReplacementLosesNothing) {
    RotationFixture();
    const auto before = AllPersonalFields();
    // The process dies after the rows are committed, before the new key file
    // is renamed into place.
    EXPECT_THROW(
        TSalesStore::RotateEncryptionKey("cheia veche", "cheia noua",
                                         [] { throw std::runtime_error("oprire brusca"); }),
        EEncryptionError);
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "cheia veche");
    // At this point the staged file is the only place that holds the key of the committed rows, so
    // there is no sense in going on without it.
    ASSERT_TRUE(FileExists(TEncryptionStore::PendingKeyFilePath()));

    // The next start takes the staged key, which the rows are under.
    Start();
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "cheia noua");
    EXPECT_FALSE(FileExists(TEncryptionStore::PendingKeyFilePath()));
    EXPECT_EQ(AllPersonalFields(), before);
}

// On disk this looks the same as the crash after the commit: old key file, new staged file. Only
// the rows tell them apart, and here they are still under the old key, so taking the staged key
// would make them unreadable.
TEST_F(SalesClientsTest, StagedKeyOfARotationThatNeverCommittedIsDropped) {
    RotationFixture();
    const auto before = AllPersonalFields();
    // The process died before the commit: only the staged file exists.
    TEncryptionStore::StagePendingKey("cheia noua");
    Start();
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "cheia veche");
    EXPECT_FALSE(FileExists(TEncryptionStore::PendingKeyFilePath()));
    EXPECT_EQ(AllPersonalFields(), before);
}

TEST_F(SalesClientsTest, StagedKeyFileLostAfterTheCommitIsReplacedByWritingTheKeyFile) {
    RotationFixture();
    const auto before = AllPersonalFields();
    // The callback runs after the commit, so there is no going back to the old key. With no staged
    // file left to move into place, the rotation has to write the new key itself and still report
    // its 9 rows.
    EXPECT_EQ(TSalesStore::RotateEncryptionKey(
                  "cheia veche", "cheia noua",
                  [] { std::remove(TEncryptionStore::PendingKeyFilePath().c_str()); }),
              9);
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "cheia noua");
    EXPECT_EQ(AllPersonalFields(), before);
}

}  // namespace
