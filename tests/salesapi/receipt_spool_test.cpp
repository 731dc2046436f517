// The receipt spool on its own: the file it writes, and the replay of the
// folder into the sales database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "SalesApiHarness.h"
#include "host/RouteHelpers.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Timeouts.h"
#include "salesapi/ReceiptSpool.h"
#include "stores/sales/SalesStore.h"

using namespace kv;

namespace {

class ReceiptSpoolTest : public kvtest::TSalesApiHarness {
protected:
    std::string Folder() const { return TPaths::Home() + "/Spool/bonuri/"; }
    void Put(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(Folder());
        std::ofstream(Folder() + name, std::ios::binary) << text;
    }
    // A replay past the interval of the last one.
    void Replay() {
        FSpoolTick += 3600 * 1000;
        FSpool.Replay([this](const std::string& l) {
            std::lock_guard lock(FMutex);
            FLog.push_back(l);
        });
    }
    size_t LogCount(const std::string& text) const {
        size_t n = 0;
        for (const auto& l : LogLines()) n += l.find(text) != std::string::npos;
        return n;
    }
    static std::string ReadAll(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    int64_t Receipts() { return Int("SELECT COUNT(*) FROM sales_receipts"); }
};

TEST(ReceiptSpoolThrottleTest, ReplaysOncePerIntervalAcrossTheTickWrap) {
    struct Case {
        const char* name;
        uint32_t stamp, now;
        bool due;
        uint32_t after;
    } cases[] = {
        {"never ran", 0, 5, true, 5},
        {"never ran, tick 0", 0, 0, true, 1},
        {"10 s later", 1000, 11000, false, 1000},
        {"30 s later", 1000, 31000, true, 31000},
        {"inside, across the wrap", 0xFFFFFF00u, 0x100, false, 0xFFFFFF00u},
        {"past, across the wrap", 0xFFFF0000u, 0x10000, true, 0x10000},
    };
    for (const auto& c : cases) {
        std::atomic<uint32_t> stamp{c.stamp};
        EXPECT_EQ(ClaimSpoolReplay(stamp, c.now, 30000), c.due) << c.name;
        EXPECT_EQ(stamp.load(), c.after) << c.name;
    }
}

TEST_F(ReceiptSpoolTest, FilesWrittenTogetherAreAllKeptWithKeysOfTheirOwn) {
    std::set<std::string> keys;
    for (int i = 0; i < 40; ++i)
        ASSERT_FALSE(SpoolReceiptCommand(SaleBody(R"("orderNr":7)"), "ana", 7, "test", {}).empty());
    const auto files = SpoolFiles();
    ASSERT_EQ(files.size(), 40u);
    for (const auto& f : files) {
        EXPECT_TRUE(std::regex_match(f, std::regex(R"(\d{8}_\d{6}_\d{3}_cmd7(_\d+)?\.json)"))) << f;
        std::string text = ReadAll(Folder() + f);
        ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
        TJson j;
        ASSERT_TRUE(ParseJsonText(text.substr(3), j)) << text;
        // A key of the sale's content and the file's own name.
        EXPECT_TRUE(std::regex_match(j.value("clientKey", ""),
                                     std::regex("spool-[0-9a-f]{64}-" + f.substr(0, f.size() - 5))))
            << j.value("clientKey", "");
        keys.insert(j.value("clientKey", ""));
    }
    EXPECT_EQ(keys.size(), 40u);
    // A body with a key of its own keeps it; a text that is no object is kept as it came.
    const std::string keyed =
        SpoolReceiptCommand(R"({"clientKey":"k","orderNr":-3})", "ion", -3, "x", {});
    EXPECT_TRUE(keyed.find("_cmd-3.json") != std::string::npos) << keyed;
    EXPECT_EQ(ReadAll(keyed),
              "\xEF\xBB\xBF{\"clientKey\":\"k\",\"orderNr\":-3,\"username\":\"ion\"}\r\n");
    const std::string raw = SpoolReceiptCommand("not json", "ion", 0, "x", {});
    EXPECT_EQ(ReadAll(raw), "\xEF\xBB\xBFnot json\r\n");
}

TEST_F(ReceiptSpoolTest, ReplayFilesWhatItCanAndKeepsTheRest) {
    Put("a_unreadable.json", "{ not json");
    Put("b_bad_line.json",
        "\xEF\xBB\xBF"
        R"({"saleModule":"restaurant","lines":[1]})");
    Put("c_refused.json",
        R"({"clientKey":"kr","saleModule":"restaurant","total":10,"lines":[{"lineTotal":10}],)"
        R"("payments":[{"amount":3,"tenderedAmount":3}],"username":"ana"})");
    Put("d_good.json",
        "\xEF\xBB\xBF"
        R"({"clientKey":"kg","orderNr":4,"saleModule":"restaurant",)"
        R"("total":10,"lines":[{"lineTotal":10}],"username":"ion"})");
    Put("notes.txt", "not a spool file");

    Replay();
    EXPECT_EQ(Receipts(), 1);
    const TSalesReceipt good = TSalesStore::TryGetReceiptByClientKey("kg");
    EXPECT_EQ(good.Username, "ion") << "the file's user";
    EXPECT_TRUE(std::filesystem::exists(Folder() + "procesate/d_good.json"));
    EXPECT_EQ(SpoolFiles(),
              (std::vector<std::string>{"a_unreadable.json", "b_bad_line.json", "c_refused.json"}));
    EXPECT_TRUE(LogHas("[Bon vanzare] Salvare de rezerva: 4 bonuri de reluat."));
    EXPECT_TRUE(
        LogHas("[Bon vanzare] Salvare de rezerva: comanda nr. 4 recuperata in baza ca bon #" +
               std::to_string(good.ID) + "."));
    EXPECT_TRUE(
        LogHas("[Bon vanzare] Salvare de rezerva: c_refused.json nu a putut fi reluat inca ("));
    // Unreadable files stay and are logged again at every replay.
    Replay();
    EXPECT_EQ(LogCount("fisier ilizibil, il lasam pe loc: a_unreadable.json"), 2u);
    EXPECT_EQ(LogCount("fisier ilizibil, il lasam pe loc: b_bad_line.json"), 2u);
    EXPECT_EQ(Receipts(), 1);
    // Within the interval a replay does nothing.
    SetTimeoutForTests("sales.spool.replay", 600000);
    FSpool.Replay({});
    FSpool.Replay([this](const std::string& l) { FLog.push_back(l); });
    EXPECT_EQ(LogCount("fisier ilizibil, il lasam pe loc: a_unreadable.json"), 2u);
}

TEST_F(ReceiptSpoolTest, AReceiptAlreadyStoredIsNeverStoredTwice) {
    // Its key is in the database: the file is filed away.
    const TJson existing = Create(SaleBody(R"("clientKey":"k-1")")).Json();
    Put("x.json", SaleBody(R"("clientKey":"k-1")"));
    Replay();
    EXPECT_EQ(Receipts(), 1);
    EXPECT_TRUE(SpoolFiles().empty());
    EXPECT_TRUE(LogHas("[Bon vanzare] Salvare de rezerva: comanda nr. 0 era deja in baza (bon #" +
                       std::to_string(existing.value("id", 0)) + ") - fisier marcat ca procesat."));

    // A spooled sale without a key whose move fails after the save: the key
    // the spool gave it finds the receipt at the next replay.
    const std::string path = SpoolReceiptCommand(SaleBody(R"("orderNr":5)"), "ana", 5, "x", {});
    const std::string name = std::filesystem::path(path).filename().string();
    std::filesystem::create_directories(Folder() + "procesate");
    std::ofstream(Folder() + "procesate/" + name) << "in the way";
    Replay();
    EXPECT_EQ(Receipts(), 2);
    EXPECT_EQ(SpoolFiles(), std::vector<std::string>{name});
    EXPECT_TRUE(
        LogHas("[Bon vanzare] Salvare de rezerva: " + name + " nu a putut fi reluat inca ("));
    std::filesystem::remove(Folder() + "procesate/" + name);
    Replay();
    EXPECT_EQ(Receipts(), 2);
    EXPECT_TRUE(SpoolFiles().empty());
}

TEST_F(ReceiptSpoolTest, ASaleNeitherStoredNorSpooledIsAnError) {
    Exec(
        "CREATE TRIGGER refuse_all BEFORE INSERT ON sales_receipts "
        "BEGIN SELECT RAISE(ABORT, 'baza refuza'); END;");
    SetTimeoutForTests("sales.receipt.retry", 1);
    // A file where the spool folder should be.
    std::filesystem::create_directories(TPaths::Home() + "/Spool");
    std::ofstream(TPaths::Home() + "/Spool/bonuri") << "x";
    const kvtest::TApiReply r = Create(SaleBody(R"("orderNr":3)"));
    EXPECT_EQ(r.Status, 500) << r.Body;
    EXPECT_EQ(r.Json().value("errorMessage", ""),
              "Salvarea bonului a esuat: Salvarea bonului de vanzare a esuat, NICIO modificare "
              "aplicata: baza refuza");
    EXPECT_TRUE(LogHas(
        "[Bon vanzare] EROARE CRITICA: nu s-a putut scrie nici salvarea de rezerva pe disc: "));
}

TEST_F(ReceiptSpoolTest, AKeylessSaleSpooledTwiceIsStoredOnce) {
    // A till that sends no key re-sends a sale while the database refuses
    // it: each copy lands in the spool. Copies of the same content written
    // within ten minutes of each other (the create route's window for a
    // repeated sale) are one sale, whichever is replayed first.
    const std::string sale = SaleBody(R"("orderNr":8)");
    struct Case {
        const char* name;
        std::string second;
        const char* secondUser;
        int minutesLater;
        bool replayBetween;
        int64_t receipts;
    } cases[] = {
        {"the same sale at once", sale, "ana", 0, false, 1},
        {"the same sale 9 minutes later, the first already stored", sale, "ana", 9, true, 1},
        {"the same sale from another session", sale, "ion", 2, false, 1},
        {"the same sale 11 minutes later", sale, "ana", 11, true, 2},
        {"another sale", SaleBody(R"("orderNr":8)", 12.0), "ana", 0, false, 2},
    };
    for (const auto& c : cases) {
        Exec(
            "DELETE FROM sales_receipt_lines; DELETE FROM sales_receipt_payments; "
            "DELETE FROM sales_receipts");
        std::filesystem::remove_all(Folder());
        TClock::SetOffsetForTests(std::chrono::seconds(0));
        ASSERT_FALSE(SpoolReceiptCommand(sale, "ana", 8, "x", {}).empty()) << c.name;
        if (c.replayBetween) Replay();
        TClock::SetOffsetForTests(std::chrono::minutes(c.minutesLater));
        ASSERT_FALSE(SpoolReceiptCommand(c.second, c.secondUser, 8, "x", {}).empty()) << c.name;
        Replay();
        EXPECT_EQ(Receipts(), c.receipts) << c.name;
        EXPECT_TRUE(SpoolFiles().empty()) << c.name;
    }
}

}  // namespace
