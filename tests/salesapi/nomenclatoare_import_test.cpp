// The import of a catalogue from an external MySQL database, against a
// MariaDB server of the test's own (tests/support/MariaDbServer.h) and a
// migrated sales database holding an older catalogue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/Timeouts.h"
#include "salesapi/MaintenanceRoutes.h"
#include "stores/sales/SalesStore.h"
#include "stores/sales/maintenance/MySqlNomenclatureSource.h"
#include "stores/sales/maintenance/NomenclatoareImportStore.h"
#include "stores/sqlite/SqliteDb.h"
#include "support/AwaitState.h"
#include "support/MariaDbServer.h"
#include "support/SaleRouteFixture.h"
#include "support/TempDir.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

// A quote, a semicolon and letters beyond ASCII.
const std::string kPassword = "pa's;Șță-7Ü";
// The same password as it must stand inside a quoted SQL text, with its quote doubled. SetUp
// creates the account with this form and Conn() logs in with the plain one, so the two must be
// changed together.
const std::string kPasswordSql = "pa''s;Șță-7Ü";

// References between these tables go by the id column, not by idp: subcategory "Răcoritoare" has
// idcategorie 10, which is the id of "Băuturi", whose idp is 1.
const char* const kSourceSchema =
    "CREATE TABLE categorii (idp INT, denumire VARCHAR(100), ord INT, id INT);"
    "CREATE TABLE subcategorii (idp INT, idcategorie INT, denumire VARCHAR(100), ord INT, id INT);"
    "CREATE TABLE sectii (idp INT, denumire VARCHAR(100), id INT, codcasa VARCHAR(10));"
    "CREATE TABLE tva (tva DECIMAL(5,2), dfiscal VARCHAR(5));"
    "CREATE TABLE produse (idp INT AUTO_INCREMENT PRIMARY KEY, denumire VARCHAR(200), "
    "denumire2 VARCHAR(200), um VARCHAR(10), pret DECIMAL(10,2), pretm DECIMAL(10,2), "
    "pretd DECIMAL(10,2), categorie INT, subcategorie INT, sectie INT, sectie2 INT, tva INT, "
    "tip VARCHAR(50), cod1 VARCHAR(50), cod2 VARCHAR(50), codintern VARCHAR(50), market INT, "
    "restaurant INT, delivery INT, sters INT);";

// Each row is there for a rule that the first test checks. Subcategories 101 and 102 name
// categories that do not exist, the code "ABC" comes three times, once with blanks around it, and
// 24 % is used by products but missing from tva. One product is marked deleted, one has a blank
// name, and the last one points at ids that no table holds.
const char* const kSourceRows =
    "INSERT INTO categorii VALUES (1, 'Băuturi', 1, 10), (2, 'Mâncăruri', 2, 20);"
    "INSERT INTO subcategorii VALUES (1, 10, 'Răcoritoare', 1, 100), (2, 99, 'Orfană 1', 2, 101),"
    " (3, 98, 'Orfană 2', 3, 102), (4, 20, 'Ciorbe', 4, 0);"
    "INSERT INTO sectii VALUES (1, 'Bucătărie', 5, ' 2 '), (2, 'Bar', 6, '1');"
    "INSERT INTO tva VALUES (19, 'A'), (9, 'C'), (0, 'D'), (5, ''), (11, 'a');"
    "INSERT INTO produse (denumire, denumire2, um, pret, pretm, pretd, categorie, subcategorie, "
    "sectie, sectie2, tva, tip, cod1, cod2, codintern, market, restaurant, delivery, sters) VALUES"
    " ('Cafea ăîșțâ', 'Espresso', 'buc', 12.5, 0, 7.25, 10, 100, 5, 6, 19, 'Marfuri', ' ABC ',"
    "  ' 77 ', ' INT-1 ', 1, 1, 1, 0),"
    " ('Ceai', '', 'buc', 8, 9.5, 0, 20, 0, 6, 0, 9, 'retete', 'ABC', '', '', 1, 0, 0, 0),"
    " ('Apă', '', 'buc', 5, 0, 0, 10, 100, 0, 0, 19, 'Necunoscut', 'ABC', '', '', 0, 1, 0, 0),"
    " ('Fără cod', '', 'kg', 3, 0, 0, 0, 0, 0, 0, 24, 'Marfuri', '', '', '', 0, 0, 0, 0),"
    " ('Fără cod 2', '', 'kg', 4, 0, 0, 0, 0, 0, 0, 24, 'MARFURI', '  ', '', '', 0, 0, 0, 0),"
    " ('Șters', '', 'buc', 1, 0, 0, 10, 100, 5, 0, 19, 'Marfuri', 'X1', '', '', 1, 1, 1, 1),"
    " ('   ', '', 'buc', 1, 0, 0, 10, 100, 5, 0, 19, 'Marfuri', 'X2', '', '', 1, 1, 1, 0),"
    " ('Orfan', '', 'buc', 2, 0, 0, 999, 999, 999, 999, 0, '', 'X3', '', '', 0, 1, 0, 0);";

// A relay in front of the test's server that passes everything at once until
// the client sends its first query; from then on it hands the server's bytes
// to the client one at a time, APauseMs apart: a server on a line that never
// falls silent long enough for one read to time out. One connection at a time.
class TTrickleRelay {
public:
    // Binds to port 0 of the loopback address, so the system picks a free port, which getsockname
    // then reads back for Port(). The thread starts last because Run() uses the listening socket
    // at once.
    TTrickleRelay(int ATargetPort, int APauseMs)
        : FTarget(ATargetPort), FPause(APauseMs), FWake(::eventfd(0, EFD_CLOEXEC)) {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(FListen, 4) != 0 ||
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("the relay cannot listen");
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    // The flag is set before the wake, so a thread that leaves its poll finds it set. The
    // descriptors are closed after the join, since the thread may still be polling them until
    // then.
    ~TTrickleRelay() {
        FStop = true;
        const uint64_t one = 1;
        (void)!::write(FWake, &one, sizeof one);
        // Nobody reads the eventfd, so it stays readable after this one write. That ends the poll
        // in Relay() and then also the one in Run(), whichever the thread is in.
        FThread.join();
        ::close(FListen);
        ::close(FWake);
    }
    int Port() const { return FPort; }

private:
    bool Stopped() const { return FStop.load(); }
    void Run() {
        while (!Stopped()) {
            pollfd p[2] = {{FListen, POLLIN, 0}, {FWake, POLLIN, 0}};
            // There is no timeout here: the thread sleeps until a client arrives or the destructor
            // writes to FWake.
            if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return;
            const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(FTarget));
            // Each client gets its own connection to the server. Relay() returns when either side
            // ends, and until then further clients wait in the listen queue. If the server cannot
            // be reached, the client is simply closed.
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                Relay(client, server);
            ::close(server);
            ::close(client);
        }
    }
    // Client bytes go to the server at once. Server bytes are collected in toClient and leave it
    // whole before the first query, or one by one after it. The trickle flag is local, so each new
    // connection starts at full speed and can log in normally.
    void Relay(int AClient, int AServer) {
        std::string fromClient, toClient;
        bool trickle = false;
        auto lastByte = std::chrono::steady_clock::now();
        char buf[4096];
        while (!Stopped()) {
            pollfd p[3] = {{AClient, POLLIN, 0}, {AServer, POLLIN, 0}, {FWake, POLLIN, 0}};
            // While bytes are held back, the poll has to end by itself after the pause, as no
            // traffic may come to wake it. With nothing to hand out it can wait without limit.
            const int wait = trickle && !toClient.empty() ? FPause : -1;
            // A result of 0 means the pause ran out. That is no error, and the loop goes on to the
            // sending step below.
            if (::poll(p, 3, wait) < 0 || (p[2].revents & POLLIN)) return;
            // A hang-up or an error is taken like data, so that recv reports the end and the loop
            // returns. Otherwise poll would come back at once again and again.
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(AClient, buf, sizeof buf, 0);
                if (n <= 0 || ::send(AServer, buf, n, MSG_NOSIGNAL) != n) return;
                // A packet with sequence 0 whose command byte is 3 is a query.
                fromClient.append(buf, n);
                // Five bytes are three of length, one of sequence number and one of command. The
                // length leaves out the four header bytes: "SELECT 1" has a payload of 9 (the
                // command byte and 8 characters), so 13 bytes are removed. The bytes have already
                // been forwarded, so this buffer is just for watching.
                while (fromClient.size() >= 5) {
                    // The casts matter where char is signed: a length byte above 127 would
                    // otherwise turn negative and spoil the sum.
                    const size_t len = static_cast<unsigned char>(fromClient[0]) |
                                       static_cast<unsigned char>(fromClient[1]) << 8 |
                                       static_cast<unsigned char>(fromClient[2]) << 16;
                    // The rest of a packet may come with a later recv, so an incomplete one stays
                    // in the buffer until then.
                    if (fromClient.size() < 4 + len) break;
                    // Login packets from the client carry a higher sequence number and do not
                    // switch the trickle on. The switch happens before the query's reply is read,
                    // so the reply is slowed from its first byte.
                    if (fromClient[3] == 0 && fromClient[4] == 3) trickle = true;
                    fromClient.erase(0, 4 + len);
                }
            }
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(AServer, buf, sizeof buf, 0);
                if (n <= 0) return;
                toClient.append(buf, n);
            }
            const auto now = std::chrono::steady_clock::now();
            // Before the first query everything held is handed over. After it, nothing goes out
            // unless the check below finds that the pause has passed.
            size_t give = trickle ? 0 : toClient.size();
            // The poll may also end early because the server sent more, so the time since the last
            // byte is measured here and not taken from the poll's timeout. With a pause of 200 ms
            // the client gets about five bytes a second.
            if (trickle && !toClient.empty() && now - lastByte >= std::chrono::milliseconds(FPause))
                give = 1;
            if (give > 0) {
                if (::send(AClient, toClient.data(), give, MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(give))
                    return;
                // Just what was sent is removed. The rest waits for the next round, in which
                // lastByte decides when another byte is due.
                toClient.erase(0, give);
                lastByte = now;
            }
        }
    }

    int FTarget, FPause;
    // An eventfd that takes part in both polls and lets the destructor end waits that have no
    // timeout.
    int FWake;
    int FListen = -1;
    int FPort = 0;
    // Atomic because the destructor sets it while the relay's thread reads it.
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Runs the import routes of the sale fixture against a real MariaDB server. SetUp fills that
// server with the source rows and the local database with a small, different catalogue, so a test
// can tell an import that replaced the data from one that left it alone.
class NomImportTest : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        // The routes get the fixture's own FImport, so a test can ask that same object whether an
        // import is still running.
        RegisterMaintenanceRoutes(FRoutes, FImport, nullptr, FSessions);
        // Skipping here leaves out the test body, but TearDown still runs, so it must cope with a
        // setup that stopped at this point.
        if (!FDb.Available()) GTEST_SKIP() << "the MariaDB server programs are not installed";
        ASSERT_TRUE(FDb.Start()) << FDb.Why();
        // The account may do no more than read the source database, so the tests also show that
        // the import needs no further rights there.
        FDb.Exec(
            "CREATE DATABASE magazin CHARACTER SET utf8mb4;"
            "CREATE USER 'importator'@'127.0.0.1' IDENTIFIED BY '" +
            kPasswordSql + "'; GRANT SELECT ON magazin.* TO 'importator'@'127.0.0.1';");
        FDb.Exec(kSourceSchema, "magazin");
        FDb.Exec(kSourceRows, "magazin");
        // Short waits keep a failing test from hanging. The trickle test lowers the reading wait
        // further, to 3000 ms.
        SetTimeoutForTests(TMySqlNomenclatureSource::ConnectTimeoutName, 3000);
        SetTimeoutForTests(TMySqlNomenclatureSource::ReadTimeoutName, 10000);
        // The catalogue that the import replaces (products refer to the code tables).
        CreateCodeTables();
        // This rate outlives the import, and its letter wins over the source's: the source names
        // "C" for 9 %, yet products at 9 % get "B".
        TSalesStore::CreateTvaRate("TVA 9%", 9, "B", "S", "", "", 0);
        // Category, subcategory and product are made in this order because each one needs the ids
        // of those before it.
        const int32_t cat = TSalesStore::CreateCategory("VECHE", "Categorie veche", 1, "", "");
        const int32_t sub = TSalesStore::CreateSubcategory(cat, "SUBV", "Sub veche", 1, "", "");
        TSalesProductInput p;
        p.Code = "OLD1";
        p.Name = "Produs vechi";
        p.CategoryID = cat;
        p.SubcategoryID = sub;
        p.VatClass = "B";
        p.Price = 9.99;
        const int32_t id = TSalesStore::CreateProduct(p);
        TSalesStore::SaveProductModulePrice(id, "market", true, 9.99, "", 0, 0, true);
    }
    void TearDown() override {
        // Drops the waits that SetUp or a test has set, so that later tests do not run with them.
        ClearTimeoutsForTests();
        TSaleRouteFixture::TearDown();
    }

    // The port is a JSON number here. The test of the connection parameters also sends it as text.
    TJson Conn() const {
        return TJson{{"host", "127.0.0.1"},
                     {"port", FDb.Port()},
                     {"database", "magazin"},
                     {"username", "importator"},
                     {"password", kPassword}};
    }
    // Collects the reply for ExpectPasswordNowhere(). Replies fetched directly through Call() are
    // not collected, and since FReplies has no lock, two threads must not be in here together.
    THttpResponse Post(const std::string& path, const TJson& body) {
        auto r = Call(path, FRoot, body.dump());
        FReplies += r.Body;
        return r;
    }
    // Takes the body by value, so the added confirmation does not show up in the caller's object.
    THttpResponse ApplyImport(TJson body) {
        body["confirm"] = true;
        return Post("/sale/nomenclatoare/import/mysql/apply", body);
    }
    // A snapshot by table name. Two equal snapshots are how the tests show that a failed import
    // changed nothing, the VAT rates included.
    static std::map<std::string, std::vector<std::string>> Catalogue() {
        std::map<std::string, std::vector<std::string>> c;
        for (const char* t : {"categories", "subcategories", "sections", "products",
                              "product_module_prices", "tva_rates"})
            c[t] = TableRows(t);
        return c;
    }
    // The error code keeps a missing directory from throwing: the list is then empty, which is
    // what the tests expect when no backup was made.
    static std::vector<std::string> ImportBackups() {
        std::vector<std::string> files;
        std::error_code ec;
        for (fs::directory_iterator it(TPaths::Home() + "/Temp", ec), end; !ec && it != end;
             it.increment(ec))
            if (it->path().filename().string().starts_with("nomimport_backup_"))
                files.push_back(it->path().string());
        return files;
    }
    // The password in no reply and in no line of the service log.
    void ExpectPasswordNowhere() {
        EXPECT_EQ(FReplies.find(kPassword), std::string::npos);
        // Replies escape letters beyond ASCII, so the whole password could stand in one without
        // matching the search above. Its plain beginning would still be found.
        EXPECT_EQ(FReplies.find("pa's"), std::string::npos);
        std::error_code ec;
        for (fs::directory_iterator it(TPaths::Home() + "/Log", ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string log = kvtest::ReadText(it->path().string());
            EXPECT_EQ(log.find("pa's"), std::string::npos) << it->path();
        }
    }
    // Makes reading the products take about ADelayMs per row, and waits
    // until a running import is inside that read.
    void SlowDownProducts(int ADelayMs) {
        // The view takes the table's name, so the importer's query runs unchanged. SLEEP gives 0
        // when its time is up, so each row still passes the condition. With 400 ms the eight rows
        // take about 3.2 s.
        FDb.Exec(
            "RENAME TABLE produse TO produse_data; CREATE SQL SECURITY INVOKER VIEW produse AS "
            "SELECT * FROM produse_data WHERE SLEEP(" +
                std::to_string(ADelayMs / 1000.0) +
                ") = 0;"
                "GRANT SELECT ON magazin.produse_data TO 'importator'@'127.0.0.1';",
            "magazin");
    }
    void WaitUntilProductsAreRead() {
        kvtest::AwaitState(
            [&] {
                // Looks for the importer's own statement in the server's process list. The text
                // must match the start of that statement, or the wait never succeeds. This query
                // starts differently and so does not count itself.
                return FDb.Column(
                           "SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE "
                           "'SELECT idp, denumire, denumire2%'")[0] == "1";
            },
            20);
    }

    kvtest::TMariaDbServer FDb;
    // The bodies of the replies that came through Post(), one after the other.
    std::string FReplies;
    TNomenclatoareImportStore FImport;
};

// One import of all the source rows, followed by the reply, the resulting tables and the backup.
// The expected texts depend on the order of the source rows, so a row added to kSourceRows shifts
// codes, letters and warnings here.
TEST_F(NomImportTest, ImportsEveryMappingRuleAndKeepsTheSafetyBackup) {
    auto test = Post("/sale/nomenclatoare/import/mysql/test", Conn());
    // The connection test counts raw rows: eight products, including the deleted one and the
    // nameless one that the import later skips.
    EXPECT_EQ(test.Body,
              R"({"success":true,"categoriiCount":2,"subcategoriiCount":4,"sectiiCount":2,)"
              R"("produseCount":8,"tvaCount":5})");

    const auto before = Catalogue();
    auto r = ApplyImport(Conn());
    ASSERT_EQ(r.Status, 200);
    const TJson j = Json(r);
    ASSERT_EQ(j["success"], true) << r.Body;
    const std::string token = j["backupFileToken"];
    std::vector<std::string> names;
    for (const auto& [k, v] : j.items()) names.push_back(k);
    // The names are compared as a list, so the order of the reply's fields is checked as well.
    EXPECT_EQ(names, (std::vector<std::string>{"success", "backupFileToken", "categoriiImportate",
                                               "subcategoriiImportate", "sectiiImportate",
                                               "produseImportate", "produseSarite", "tvaImportate",
                                               "tvaConfigNotice", "warnings"}));
    EXPECT_EQ(j["categoriiImportate"], 2);
    EXPECT_EQ(j["subcategoriiImportate"], 4);
    EXPECT_EQ(j["sectiiImportate"], 2);
    // Eight rows less "Șters", which is marked deleted, and the one whose name is just blanks.
    EXPECT_EQ(j["produseImportate"], 6);
    EXPECT_EQ(j["produseSarite"], 2);
    // Four of the source's five rates are new (19, 0, 5 and 11), as 9 % exists locally. The fifth
    // is 24 %, which is known just from the products that use it.
    EXPECT_EQ(j["tvaImportate"], 5);
    const std::string automatic =
        " (categorie fiscala atribuita automat - NU e cunoscuta cea corecta AMEF, "
        "VERIFICATI/CORECTATI)\r\n";
    // "B" is taken locally, and the source gives "A" to 19 % and "D" to 0 %. Its "C" belongs to 9
    // %, which has a local rate already, so "C" is free and goes to 5 %. The "a" of 11 % counts as
    // the taken "A", so that rate gets "E", and 24 % gets "F".
    EXPECT_EQ(j["tvaConfigNotice"],
              "S-au creat 5 cota/cote TVA noi in timpul importului - verificati configurarea lor "
              "(categorie eFactura, motiv scutire) in ecranul \"Cote TVA\" din Nomenclatoare."
              "\r\nCreate dupa tabelul extern \"tva\" (litera AMEF cunoscuta din sursa): "
              "19% -> \"A\"\r\n0% -> \"D\"\r\n"
              "\r\nATENTIE - create AUTOMAT, fara sa se cunoasca litera AMEF corecta (verificati "
              "neaparat): 5% -> \"C\"" +
                  automatic + "11% -> \"E\"" + automatic + "24% -> \"F\"" + automatic);
    // The warnings come in the order of the work: for the third product the unknown type is
    // reported before the repeated code. Two orphaned subcategories give one warning. The types
    // "retete" and "MARFURI" give none, as they match whatever their case.
    EXPECT_EQ(j["warnings"],
              (TJson{"S-a creat categoria de rezerva \"Import - Necategorizat\" pentru "
                     "subcategorii a caror categorie sursa nu a putut fi identificata.",
                     "Codul \"ABC\" apare de mai multe ori in sursa - produsul urmator a primit "
                     "codul \"ABC-2\".",
                     "Tipul de produs \"Necunoscut\" nu s-a putut potrivi cu niciun tip existent "
                     "- produsele respective au fost importate ca \"Marfuri\".",
                     "Codul \"ABC\" apare de mai multe ori in sursa - produsul urmator a primit "
                     "codul \"ABC-3\".",
                     "Tipul de produs \"\" nu s-a putut potrivi cu niciun tip existent - "
                     "produsele respective au fost importate ca \"Marfuri\"."}));
    // The reply escapes everything above 127.
    for (unsigned char ch : r.Body) EXPECT_LT(ch, 128);

    // Categories, the fallback once, subcategories under their parents.
    EXPECT_EQ(Text("SELECT group_concat(name, '|') FROM (SELECT name FROM categories ORDER BY id)"),
              "Băuturi|Mâncăruri|Import - Necategorizat");
    // "Ciorbe" has the source id 0 and is imported all the same, under its own category.
    EXPECT_EQ(Text("SELECT group_concat(s.name || '>' || c.name, '|') FROM (SELECT * FROM "
                   "subcategories ORDER BY id) s JOIN categories c ON c.id = s.category_id"),
              "Răcoritoare>Băuturi|Orfană 1>Import - Necategorizat|Orfană 2>Import - "
              "Necategorizat|Ciorbe>Mâncăruri");
    // The fiscal number comes from codcasa with its blanks cut off: ' 2 ' becomes 2.
    EXPECT_EQ(Text("SELECT group_concat(name || ':' || dfiscal || ':' || length(uuid), '|') FROM "
                   "(SELECT * FROM sections ORDER BY id)"),
              "Bucătărie:2:15|Bar:1:15");
    // Products: codes, names as read, links, letters, types.
    EXPECT_EQ(Text("SELECT group_concat(p.code || ':' || p.name || ':' || p.vat_class || ':' || "
                   "t.name || ':' || COALESCE(c.name, '-') || ':' || COALESCE(s.name, '-') || ':' "
                   "|| COALESCE(x.name, '-') || ':' || COALESCE(y.name, '-'), '|') FROM (SELECT * "
                   "FROM products WHERE length(code) < 12 ORDER BY id) p JOIN "
                   "product_types t ON t.id = p.product_type_id LEFT JOIN categories c ON c.id = "
                   "p.category_id LEFT JOIN subcategories s ON s.id = p.subcategory_id LEFT JOIN "
                   "sections x ON x.id = p.section_id LEFT JOIN sections y ON y.id = "
                   "p.section2_id"),
              "ABC:Cafea ăîșțâ:A:Marfuri:Băuturi:Răcoritoare:Bucătărie:Bar|"
              "ABC-2:Ceai:B:Retete:Mâncăruri:-:Bar:-|"
              "ABC-3:Apă:A:Marfuri:Băuturi:Răcoritoare:-:-|"
              "X3:Orfan:D:Marfuri:-:-:-:-");
    // An empty code and one of blanks both count as missing, and each product gets a generated
    // code of its own.
    EXPECT_EQ(Text("SELECT group_concat(name || ':' || vat_class, '|') FROM (SELECT * FROM "
                   "products WHERE length(code) = 12 ORDER BY id)"),
              "Fără cod:F|Fără cod 2:F");
    // All three code fields lose the blanks around them, and cod2 ends up as the PLU code.
    EXPECT_EQ(Text("SELECT name2 || ':' || internal_code || ':' || plu_code FROM products WHERE "
                   "code='ABC'"),
              "Espresso:INT-1:77");
    // A module gets a price row just where the source enables it. Its own price is used unless it
    // is 0: "Cafea" has 0 for the market and falls back to 12.5, while "Ceai" keeps its 9.5.
    EXPECT_EQ(Text("SELECT group_concat(p.code || '/' || m.module || '=' || m.price, '|') FROM "
                   "(SELECT * FROM product_module_prices ORDER BY id) m JOIN products p ON p.id "
                   "= m.product_id"),
              "ABC/restaurant=12.5|ABC/market=12.5|ABC/delivery=7.25|ABC-2/market=9.5|"
              "ABC-3/restaurant=5.0|X3/restaurant=2.0");
    // Rates whose letter had to be chosen carry the note in their name. That includes 11 %, whose
    // letter in the source was already taken.
    EXPECT_EQ(Text("SELECT group_concat(denumire || ':' || CAST(procent AS INTEGER) || ':' || "
                   "dfiscal || ':' || categorie_efactura, '|') FROM (SELECT * FROM tva_rates "
                   "ORDER BY id)"),
              "TVA 9%:9:B:S|TVA 19%:19:A:S|TVA 0%:0:D:|TVA 5% (import - de configurat):5:C:S|"
              "TVA 11% (import - de configurat):11:E:S|TVA 24% (import - de configurat):24:F:S");

    // The safety backup holds the old catalogue and stays for download.
    const std::string backup = TNomenclatoareImportStore::ImportBackupPath(token);
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(backup, TPaths::Home() + "/Temp/nomimport_backup_" + token + ".sqlite3");
    auto download =
        Call("/sale/nomenclatoare/import/mysql/backup", FRoot, "", "GET", {{"token", token}});
    ASSERT_EQ(download.Status, 200);
    EXPECT_EQ(download.ContentType, "application/x-sqlite3");
    EXPECT_TRUE(download.Headers.back().second.starts_with(
        "attachment; filename=\"nomenclatoare_backup_inainte_de_import_"));
    EXPECT_EQ(download.Body, kvtest::ReadText(backup));
    EXPECT_TRUE(FileExists(backup));
    {
        // The inner block closes this connection before the file is removed further down.
        TSqliteConnection f(backup);
        EXPECT_EQ(f.QueryText("SELECT name FROM products"), "Produs vechi");
    }
    // A token that climbs out of the directory, one that is a character short and one with a slash
    // in the middle get the same answer as a token without a file.
    for (const std::string& bad :
         {std::string("../x"), token.substr(1), std::string(token).replace(8, 1, "/")}) {
        auto r404 =
            Call("/sale/nomenclatoare/import/mysql/backup", FRoot, "", "GET", {{"token", bad}});
        EXPECT_EQ(r404.Status, 404) << bad;
        EXPECT_EQ(Json(r404)["errorMessage"],
                  "Fisierul de backup nu a fost gasit (token invalid sau fisier expirat/sters).");
    }
    fs::remove(backup);
    EXPECT_EQ(Call("/sale/nomenclatoare/import/mysql/backup", FRoot, "", "GET", {{"token", token}})
                  .Status,
              404);
    EXPECT_NE(before, Catalogue());
    ExpectPasswordNowhere();
}

// A replacement is the first letter that is neither used by a local rate nor named by a source row
// that will still need it, whatever its case. In the second case "A" is in use and "b" is kept for
// 9 %, so 19 % gets "C", and 9 % keeps its small "b" as written.
TEST_F(NomImportTest, ALetterChosenForARateLeavesTheLettersLaterSourceRowsName) {
    // Local rates, the source's tva rows, and the rates afterwards (percent=letter, in
    // the order they were made).
    const struct {
        std::vector<std::pair<int, std::string>> Local;
        std::string Source;
        std::string Rates;
    } cases[] = {
        // "A" is taken by 21 %: 19 % takes a replacement, which must not be "B".
        {{{21, "A"}}, "(19, 'A'), (9, 'B')", "21=A|19=C|9=B"},
        {{{21, "A"}}, "(19, ''), (9, 'b')", "21=A|19=C|9=b"},
        // A source row whose percentage has a local rate names no letter to keep.
        {{{21, "A"}}, "(19, 'A'), (21, 'B')", "21=A|19=B"},
        {{{21, "A"}, {9, "B"}}, "(19, 'A'), (9, 'C'), (5, 'D')", "21=A|9=B|19=C|5=D"},
    };
    // Without products no rate can come from them. Otherwise their 24 % would show up in each
    // expected list.
    FDb.Exec("DELETE FROM produse", "magazin");
    for (const auto& c : cases) {
        // The rates survive an import, so those of the case before have to go first.
        Exec("DELETE FROM tva_rates");
        for (const auto& [percent, letter] : c.Local)
            TSalesStore::CreateTvaRate("TVA local", percent, letter, "S", "", "", 0);
        FDb.Exec("DELETE FROM tva; INSERT INTO tva VALUES " + c.Source, "magazin");
        auto r = ApplyImport(Conn());
        ASSERT_EQ(Json(r)["success"], true) << r.Body;
        EXPECT_EQ(Text("SELECT group_concat(CAST(procent AS INTEGER) || '=' || dfiscal, '|') FROM "
                       "(SELECT * FROM tva_rates ORDER BY id)"),
                  c.Rates)
            << c.Source;
    }
}

TEST_F(NomImportTest, RequestChecksAndConnectionParameters) {
    // Host and database are checked before the confirmation: the first two bodies lack both and
    // are told about the host. A confirmation given as the text "true" does not count.
    const struct {
        TJson Body;
        std::string Text;
    } refused[] = {
        {TJson{{"host", " "}, {"database", "magazin"}},
         "\"host\" si \"database\" sunt obligatorii."},
        {TJson{{"host", "127.0.0.1"}}, "\"host\" si \"database\" sunt obligatorii."},
        {TJson{{"host", "127.0.0.1"}, {"database", "magazin"}},
         "Confirmare lipsa (\"confirm\":true) - operatia goleste si reimporta nomenclatoarele "
         "locale."},
        {TJson{{"host", "127.0.0.1"}, {"database", "magazin"}, {"confirm", "true"}},
         "Confirmare lipsa (\"confirm\":true) - operatia goleste si reimporta nomenclatoarele "
         "locale."},
    };
    const auto before = Catalogue();
    for (const auto& c : refused) {
        auto r = Post("/sale/nomenclatoare/import/mysql/apply", c.Body);
        EXPECT_EQ(r.Status, 400) << c.Body;
        EXPECT_EQ(Json(r)["errorMessage"], c.Text) << c.Body;
    }
    // An array is valid JSON, but it is refused like broken input because the route needs an
    // object.
    EXPECT_EQ(Json(Post("/sale/nomenclatoare/import/mysql/test", TJson::array()))["errorMessage"],
              "JSON invalid in corpul cererii.");

    // A blank or absent port is 3306 (where no server of the test listens).
    for (const TJson& port : {TJson(nullptr), TJson(""), TJson("   ")}) {
        // The null in this list stands for an absent port: the key is taken out, not sent as null.
        TJson body = Conn();
        if (port.is_null())
            body.erase("port");
        else
            body["port"] = port;
        auto r = Post("/sale/nomenclatoare/import/mysql/test", body);
        const std::string error = Json(r)["errorMessage"];
        EXPECT_TRUE(error.starts_with("Conectare esuata la 127.0.0.1:3306/magazin: ")) << error;
        EXPECT_TRUE(error.ends_with(
            " (verificati host/port/user/parola/nume baza; daca eroarea mentioneaza un driver "
            "sau o biblioteca lipsa, e nevoie de pachetul Debian libmariadb3 instalat pe server - "
            "vezi nota din CHANGELOG)."))
            << error;
    }
    // The port as a text with blanks, and a wrong password (named by no message).
    TJson text = Conn();
    text["port"] = " " + std::to_string(FDb.Port()) + " ";
    text["host"] = " 127.0.0.1 ";
    EXPECT_EQ(Json(Post("/sale/nomenclatoare/import/mysql/test", text))["success"], true);
    TJson wrong = Conn();
    // The wrong password contains the right one, so the search at the end would find either of
    // them in a message.
    wrong["password"] = kPassword + "x";
    auto denied = ApplyImport(wrong);
    const TJson d = Json(denied);
    EXPECT_EQ(d["success"], false);
    EXPECT_TRUE(d["errorMessage"].get<std::string>().starts_with(
        "Conectare esuata la 127.0.0.1:" + std::to_string(FDb.Port()) + "/magazin: "))
        << denied.Body;
    // The connection fails before the backup step, so there is neither a token nor a file.
    EXPECT_FALSE(d.contains("backupFileToken"));
    EXPECT_EQ(before, Catalogue());
    EXPECT_TRUE(ImportBackups().empty());
    ExpectPasswordNowhere();
}

// The source is read completely before the backup is made and the local tables are emptied. One
// missing table therefore stops the import while the old catalogue is still untouched.
TEST_F(NomImportTest, ASourceWithoutTheTvaTableChangesNothing) {
    FDb.Exec("DROP TABLE tva", "magazin");
    const auto before = Catalogue();
    auto test = Post("/sale/nomenclatoare/import/mysql/test", Conn());
    EXPECT_TRUE(Json(test)["errorMessage"].get<std::string>().starts_with(
        "Conectare reusita, dar structura bazei nu corespunde celei asteptate (tabelele "
        "categorii/subcategorii/sectii/produse/tva): "))
        << test.Body;
    auto apply = ApplyImport(Conn());
    EXPECT_TRUE(Json(apply)["errorMessage"].get<std::string>().starts_with(
        "Citirea datelor din baza externa a esuat - nicio modificare aplicata local: "))
        << apply.Body;
    EXPECT_FALSE(Json(apply).contains("backupFileToken"));
    EXPECT_EQ(before, Catalogue());
    EXPECT_TRUE(ImportBackups().empty());
}

TEST_F(NomImportTest, AWriteFailureAfterTheEmptyingNamesTheBackupThatGivesTheOldCatalogueBack) {
    const auto before = Catalogue();
    // The store refuses the second source product.
    Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON products WHEN NEW.name = 'Ceai' BEGIN "
        "SELECT RAISE(ABORT, 'scriere refuzata'); END");
    auto r = ApplyImport(Conn());
    // A failed import still answers with status 200. The failure is told by the success field and
    // the message.
    ASSERT_EQ(r.Status, 200);
    const TJson j = Json(r);
    EXPECT_EQ(j["success"], false);
    const std::string token = j["backupFileToken"];
    EXPECT_EQ(j["errorMessage"],
              "Scrierea nomenclatoarelor importate a esuat dupa golirea celor locale: scriere "
              "refuzata Backup-ul de siguranta a fost creat cu succes inainte de aceasta eroare "
              "(token: " +
                  token + ") - datele vechi sunt recuperabile din el.");
    // "Cafea" was written before "Ceai" was refused. Nothing is rolled back, so the way to the old
    // catalogue is the backup.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products"), 1) << "the rows written so far stay";
    Exec("DROP TRIGGER refuse");

    // Back through the restore routes, with the backup as downloaded.
    auto download =
        Call("/sale/nomenclatoare/import/mysql/backup", FRoot, "", "GET", {{"token", token}});
    ASSERT_EQ(download.Status, 200);
    auto inspect = Call("/sale/nomenclatoare/restore/inspect", FRoot, download.Body);
    // The restore hands out its own token for the uploaded file. It is not the token of the
    // import's backup.
    const std::string upload = Json(inspect)["token"];
    // Products come last because they refer to the other three groups.
    for (const char* group : {"categorii", "sectii", "tvarates", "produse"}) {
        auto a = Call("/sale/nomenclatoare/restore/apply", FRoot,
                      TJson{{"token", upload}, {"group", group}}.dump());
        EXPECT_EQ(Json(a)["success"], true) << a.Body;
    }
    EXPECT_EQ(before, Catalogue());
    // Equal rows alone would not show a broken reference, so the foreign keys are checked too.
    EXPECT_EQ(Text("SELECT COUNT(*) FROM pragma_foreign_key_check"), "0");
}

TEST_F(NomImportTest, AServerKilledWhileTheRowsAreReadChangesNothing) {
    // About 3.2 s of reading leave time to stop the server in the middle of it.
    SlowDownProducts(400);
    const auto before = Catalogue();
    TNomImportResult result;
    // The import is called directly here, not through its route. The thread writes the result and
    // the test reads it after the join, so no lock is needed.
    std::thread import([&] {
        TMySqlNomenclatureSource source(
            {"127.0.0.1", std::to_string(FDb.Port()), "magazin", "importator", kPassword});
        result = FImport.ImportExternalNomenclature(source, nullptr);
    });
    WaitUntilProductsAreRead();
    FDb.Kill();
    import.join();
    EXPECT_FALSE(result.Success);
    EXPECT_TRUE(result.ErrorMsg.starts_with(
        "Citirea datelor din baza externa a esuat - nicio modificare aplicata local: "))
        << result.ErrorMsg;
    EXPECT_TRUE(result.BackupFileToken.empty());
    EXPECT_EQ(before, Catalogue());
    EXPECT_TRUE(ImportBackups().empty());
    // The mark of a running import has to be cleared after a failure too, or later imports would
    // be refused.
    EXPECT_FALSE(FImport.ImportRunning());
}

TEST_F(NomImportTest, AServerThatTricklesItsRowsIsGivenUpWhenTheReadingWaitIsOver) {
    // Each byte comes well within a single read's wait, the whole never does.
    TTrickleRelay relay(FDb.Port(), 200);
    // At one byte every 200 ms about 15 bytes arrive in 3 s. No single gap comes near the limit,
    // so just a limit on the whole reading can end this.
    SetTimeoutForTests(TMySqlNomenclatureSource::ReadTimeoutName, 3000);
    TJson slow = Conn();
    slow["port"] = relay.Port();
    const auto before = Catalogue();

    // Both requests run one after the other, as the relay serves one connection at a time.
    auto test = Post("/sale/nomenclatoare/import/mysql/test", slow);
    EXPECT_EQ(Json(test)["errorMessage"],
              "Conectare reusita, dar structura bazei nu corespunde celei asteptate (tabelele "
              "categorii/subcategorii/sectii/produse/tva): serverul nu a trimis datele in 3 s "
              "(nomimport.mysql.read)")
        << test.Body;
    auto apply = ApplyImport(slow);
    EXPECT_EQ(Json(apply)["errorMessage"],
              "Citirea datelor din baza externa a esuat - nicio modificare aplicata local: "
              "serverul nu a trimis datele in 3 s (nomimport.mysql.read)")
        << apply.Body;
    EXPECT_FALSE(Json(apply).contains("backupFileToken"));
    EXPECT_EQ(before, Catalogue());
    EXPECT_TRUE(ImportBackups().empty());
    EXPECT_FALSE(FImport.ImportRunning());
}

TEST_F(NomImportTest, ASecondImportWhileOneRunsIsRefusedBeforeItReadsAnything) {
    // Eight rows at 80 ms keep the first import reading for about 0.64 s, and the second request
    // has to arrive within that time.
    SlowDownProducts(80);
    THttpResponse first;
    std::thread import([&] { first = ApplyImport(Conn()); });
    WaitUntilProductsAreRead();
    // This goes through Call() because the first request's thread may be adding to FReplies in
    // Post() at the same moment. The confirmation is therefore added by hand.
    auto second = Call("/sale/nomenclatoare/import/mysql/apply", FRoot, [&] {
        TJson b = Conn();
        b["confirm"] = true;
        return b.dump();
    }());
    import.join();
    EXPECT_EQ(second.Status, 200);
    EXPECT_EQ(second.Body,
              R"({"success":false,"errorMessage":"Un import de nomenclatoare este deja in curs - )"
              R"(asteptati sa se termine."})");
    EXPECT_EQ(Json(first)["success"], true) << first.Body;
    // One file shows that the refused request was turned away before it made a backup.
    EXPECT_EQ(ImportBackups().size(), 1u);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products"), 6) << "the catalogue is there once";
    EXPECT_FALSE(FImport.ImportRunning());
}

}  // namespace
