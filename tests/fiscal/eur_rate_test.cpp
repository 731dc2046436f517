// The EUR rate: reading the feed (fake on 127.0.0.1), the cache file, the
// refresh thread, and the rate as the service serves and uses it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeDatecsPrinter.h"
#include "fakes/FakeRateFeed.h"
#include "fiscal/BNRExchangeRate.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStoreUsers.h"
#include "support/AwaitState.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using namespace kv;
using kvtest::TFakeRateFeed;

namespace {

// Each test gets its own cache folder, fake feed, log and rate object. The log callback handed to
// FRate captures this fixture, so FRate must be gone before FLog, FM and FFeed are.
class EurRateTest : public ::testing::Test {
protected:
    // Drops the rate object while the log and the feed it uses still exist, then clears the
    // time-out overrides so that the next test doesn't inherit them.
    void TearDown() override {
        FRate.reset();
        ClearTimeoutsForTests();
    }
    // Every line FRate logs lands in FLog under FM, because the refresh thread may write while the
    // test thread searches in WaitLog.
    void Start(bool holdFirstReading = false) {
        FRate->Start(
            FCache,
            [this](const std::string& l) {
                std::lock_guard lock(FM);
                FLog.push_back(l);
            },
            FFeed.Url(), holdFirstReading);
    }
    // Waits for the refresh thread's log line holding text; no upper limit,
    // a line that never comes is caught by the runner's own time-out.
    bool WaitLog(const std::string& text) {
        // The whole log is scanned from its first line at each check, so a line written before the
        // call also counts.
        kvtest::AwaitState([&] {
            std::lock_guard lock(FM);
            for (const auto& l : FLog)
                if (l.find(text) != std::string::npos) return true;
            return false;
        });
        return true;
    }
    // Binary mode keeps the byte order mark and the CRLF pairs as they are on disk. A file that
    // can't be opened reads as an empty string.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    kvtest::TTempDir FDir;
    // Built from FDir, which must therefore stay declared above it.
    std::string FCache = FDir.File("kestrova_bnr_eur_cache.txt");
    TFakeRateFeed FFeed;
    std::mutex FM;
    std::vector<std::string> FLog;
    // Declared last, so it is destroyed first. It is a pointer because the cache test replaces it
    // to begin again without a remembered rate.
    std::unique_ptr<TBNRExchangeRate> FRate = std::make_unique<TBNRExchangeRate>();
};

}  // namespace

TEST_F(EurRateTest, ReadsTheEuroElementOfTheFeed) {
    Start();  // for the feed address; its first reading is awaited below
    ASSERT_TRUE(WaitLog("Curs EUR initial: 4.9762"));
    // Padding that makes the USD-only body 550 characters long (31 + 519), so the excerpt in the
    // expected error is really cut at 400.
    const std::string noEur = "<DataSet>" + std::string(500, 'x') + "</DataSet>";
    struct TCase {
        int Status;
        std::string Body;
        double Rate;  // 0: failure expected
        std::string Error;
    };
    // Accepted: a decimal comma, surrounding blanks, and tag and attribute names in either case
    // with either quote. Refused: a body without EUR, a zero rate, a number with two commas, and a
    // 404 even though its body holds a usable rate.
    const std::vector<TCase> cases = {
        {200, TFakeRateFeed::Document("4,9762"), 4.9762, ""},
        {200, TFakeRateFeed::Document(" 5.0123 "), 5.0123, ""},
        {200, "<rate multiplier=\"1\" CURRENCY = 'eur' >4.9\n</ RATE >", 4.9, ""},
        {200, "<Rate currency=\"USD\">4.3</Rate>" + noEur, 0,
         "Nu s-a gasit cota EUR in raspunsul BNR (format neasteptat). Inceput raspuns (primele 400 "
         "caractere): " +
             ("<Rate currency=\"USD\">4.3</Rate>" + noEur).substr(0, 400)},
        {200, TFakeRateFeed::Document("0"), 0,
         "Valoare curs EUR invalida primita de la BNR: \"0\"."},
        {200, TFakeRateFeed::Document("4,97,1"), 0,
         "Valoare curs EUR invalida primita de la BNR: \"4,97,1\"."},
        {404, TFakeRateFeed::Document("4.5"), 0, "HTTP 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body.substr(0, 60));
        FFeed.SetReply(c.Status, c.Body);
        // An impossible start value, so a success that leaves rate unset fails the comparison.
        double rate = -1;
        std::string error;
        // The good cases leave 4.9762, 5.0123 and 4.9 in turn, so each of the four failing ones
        // after them must still find 4.9.
        const double before = FRate->GetEURRate();
        const bool ok = FRate->TryFetchNow(rate, error);
        EXPECT_EQ(ok, c.Rate > 0);
        if (ok) {
            EXPECT_DOUBLE_EQ(rate, c.Rate);
            EXPECT_DOUBLE_EQ(FRate->GetEURRate(), c.Rate);
        } else {
            EXPECT_EQ(error, c.Error);
            EXPECT_DOUBLE_EQ(FRate->GetEURRate(), before);  // last rate kept
        }
    }
    EXPECT_EQ(FFeed.LastPath(), "/nbrfxrates.xml");
}

TEST_F(EurRateTest, CacheFileIsWrittenAfterAReadingAndLoadedAtStart) {
    Start();
    ASSERT_TRUE(WaitLog("Curs EUR initial"));
    // The log line says nothing about the file, so the thread is stopped before the file is read.
    FRate->Stop();
    const std::string text = Read(FCache);
    // rfind with position 0 can only match at the start, which makes this a test for the
    // three-byte UTF-8 mark.
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
    const auto crlf = text.find("\r\n");
    ASSERT_NE(crlf, std::string::npos);
    // With three mark bytes and six digits and dot, crlf is 9 and the slice is substr(3, 6).
    EXPECT_EQ(text.substr(3, crlf - 3), "4.9762");
    // stod stops at the line end, so the closing CRLF does no harm. The tolerance of 1e-6 day is
    // about 0.09 seconds and absorbs the rounding of the written text.
    const double day = std::stod(text.substr(crlf + 2));
    EXPECT_NEAR(day, FRate->LastFetchAt(), 1e-6);
    EXPECT_GT(day, 46000.0);  // a day number of this century
    // The second find gives the length of line two; adding its CRLF must reach the end of the
    // file, so nothing may follow.
    EXPECT_EQ(text.size(), crlf + 2 + text.substr(crlf + 2).find("\r\n") + 2);  // two lines
    EXPECT_DOUBLE_EQ(FRate->GetEURRate(), 4.9762);                              // kept after Stop

    struct TCase {
        std::string Cache;
        double Rate;
    };
    FFeed.SetReply(503, "");  // the feed stays down: only the cache tells
    // The mark and the digits are separate literals because a hex escape would swallow the 5 after
    // \xBF. The rows are a whole file, one without its day line and one with an unreadable rate;
    // the last two must give 0.
    for (const auto& c : std::vector<TCase>{{"\xEF\xBB\xBF"
                                             "5.1\r\n46000.5\r\n",
                                             5.1},
                                            {"5.2\r\n", 0},
                                            {"abc\r\n46000.5\r\n", 0}}) {
        FRate = std::make_unique<TBNRExchangeRate>();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // Start looks for it.
        std::ofstream(FCache, std::ios::binary) << c.Cache;
        Start();
        // Checked before waiting for the log: the cached rate must be there once Start returns,
        // and the failed reading must not change it afterwards.
        EXPECT_DOUBLE_EQ(FRate->GetEURRate(), c.Rate) << c.Cache;
        ASSERT_TRUE(WaitLog("Citire initiala curs EUR esuata: HTTP 503"));
        EXPECT_DOUBLE_EQ(FRate->GetEURRate(), c.Rate) << c.Cache;
        FRate->Stop();
    }
}

TEST_F(EurRateTest, RefreshThreadRepeatsAndStopsOnce) {
    FRate->Stop();  // without Start: nothing
    // Set before Start so that the repeated readings come soon enough for the test to await them.
    SetTimeoutForTests("fiscal.eurrate.refresh", 30);
    Start();
    Start();  // a second start while running starts nothing
    EXPECT_TRUE(FRate->IsRunning());
    ASSERT_TRUE(WaitLog("Curs EUR actualizat: 4.9762"));
    // Counted before the feed starts failing; the failure awaited below needs at least one more
    // request. More may follow before Stop, hence the lower bound.
    const int seen = FFeed.Requests();
    FFeed.SetReply(500, "");
    ASSERT_TRUE(
        WaitLog("Actualizare curs EUR esuata: HTTP 500 - se pastreaza ultimul curs cunoscut."));
    FRate->Stop();
    EXPECT_FALSE(FRate->IsRunning());
    EXPECT_GE(FFeed.Requests(), seen + 1);
    EXPECT_DOUBLE_EQ(FRate->GetEURRate(), 4.9762);
    std::lock_guard lock(FM);
    // Compares whole lines, so just the start message counts. The second Start must not have added
    // another.
    int starts = 0;
    for (const auto& l : FLog)
        starts += l == "[BNR] Fir actualizare curs BNR pornit - prima citire in curs...";
    EXPECT_EQ(starts, 1);
}

// The service holds the first reading until it serves: a held thread reads
// nothing until released, and stops at once while held.
TEST_F(EurRateTest, AHeldFirstReadingWaitsForItsReleaseOrTheStop) {
    Start(true);
    // Proves the thread is running before the pause, so the absence of requests isn't merely a
    // late thread start.
    ASSERT_TRUE(WaitLog("Fir actualizare curs BNR pornit"));
    // Showing that a held reading does not happen takes time passing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(FFeed.Requests(), 0);
    const auto stopAt = std::chrono::steady_clock::now();
    FRate->Stop();
    // A generous bound that still fails if Stop had to sit out a long wait of the held thread.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(2));
    EXPECT_EQ(FFeed.Requests(), 0);

    // The same object starts again after Stop. The held run made no request, so the released one
    // must bring the total to exactly 1.
    Start(true);
    FRate->ReleaseFirstReading();
    ASSERT_TRUE(WaitLog("Curs EUR initial: 4.9762"));
    EXPECT_EQ(FFeed.Requests(), 1);
    EXPECT_DOUBLE_EQ(FRate->GetEURRate(), 4.9762);
}

// The service reads the feed named in its settings, serves the rate to a sale
// session and refuses a receipt with a buyer code over 100 EUR.
TEST(EurRateService, RateServedWithASessionAndUsedByTheReceiptValidation) {
    // Feed and printer are declared before the service so that they outlive it.
    TFakeRateFeed feed;
    kvtest::TFakeDatecsPrinter printer(kvtest::TFakeDatecsPrinter::TTransport::Pty);
    kvtest::TServiceOptions opt;
    opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = SaleUserPasswordHash("root-pass");
    opt.Ini["Fiscal"]["Vendor"] = "Datecs";
    opt.Ini["Fiscal"]["ComPort"] = printer.SlavePath();
    opt.Ini["Fiscal"]["BaudRate"] = "115200";
    opt.Ini["Fiscal"]["EurRateFeedUrl"] = feed.Url();
    kvtest::TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    // The receipt checks below need a known rate; without one the service would answer 111 instead
    // of 112.
    ASSERT_TRUE(svc.WaitLog("[BNR] Curs EUR initial: 4.9762", 20000)) << svc.Diagnostics();

    const auto login =
        svc.Post("/sale/login", R"({"username":"super_user","password":"root-pass"})");
    ASSERT_EQ(login.Status, 200) << login.Body;
    const std::string token = login.Json()["token"];
    EXPECT_EQ(svc.Get("/fiscal/eurrate").Status, 401);
    auto r = svc.Get("/fiscal/eurrate", {{"X-Sale-Token", token}});
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, R"({"success":true,"rate":4.9762})");
    EXPECT_EQ(svc.Post("/fiscal/eurrate", "", {{"X-Sale-Token", token}}).Status, 405);

    const std::string receipt =
        R"({"idCasaMarcat":"1","buyerCUI":"RO123","items":[{"name":"TV","price":PRICE,"quantity":1,"vatClass":"A"}],"payments":[{"type":"card","amount":PRICE}]})";
    auto with = [&](const std::string& price) {
        std::string b = receipt;
        // PRICE occurs twice, as item price and as payment, so the loop replaces both and the
        // receipt stays fully paid.
        for (size_t p; (p = b.find("PRICE")) != std::string::npos;) b.replace(p, 5, price);
        return b;
    };
    // At 4.9762 a price of 600 is about 120.57 EUR and is refused, while 400 is about 80.38 EUR
    // and passes.
    r = svc.Post("/fiscal/receipt", with("600"));
    EXPECT_EQ(r.Status, 422) << r.Body;
    EXPECT_EQ(r.Json()["errors"][0]["errorCode"], 112);
    r = svc.Post("/fiscal/receipt", with("400"));
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(svc.Stop(), 0);

    // Restarted with the feed down and no cache: no rate, so the buyer code is refused.
    std::remove((svc.Home() + "/kestrova_bnr_eur_cache.txt").c_str());
    feed.SetReply(500, "");
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    ASSERT_TRUE(svc.WaitLog("Citire initiala curs EUR esuata: HTTP 500", 20000));
    // 10 is only about 2 EUR at the earlier rate, so this refusal comes from the missing rate, not
    // from the limit; the code differs as well.
    r = svc.Post("/fiscal/receipt", with("10"));
    EXPECT_EQ(r.Status, 422) << r.Body;
    EXPECT_EQ(r.Json()["errors"][0]["errorCode"], 111);
    EXPECT_EQ(svc.Stop(), 0);
}
