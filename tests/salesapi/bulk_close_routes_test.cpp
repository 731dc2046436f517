// Closing all tills: the open tills, and the questions that reach real sale
// stations over the hub's WebSocket (online, answering an error, absent,
// silent, answering garbage), one till after the other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SalesApiHarness.h"
#include "fakes/FakeSaleStation.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStore.h"
#include "support/AwaitState.h"
#include "support/WsHubServer.h"

using namespace kv;
using kvtest::TApiReply;
using kvtest::TFakeSaleStation;
using TMode = TFakeSaleStation::TMode;
using TAnswer = TFakeSaleStation::TAnswer;
using ojson = nlohmann::ordered_json;

namespace {

// Asks the bulk closing routes in process while fake sale stations hang on a real WebSocket hub,
// and compares what each till's item says. The fixture adds a manager and a plain user, both
// allowed to close the day, and shortens both station waits. Station() starts the hub at its first
// use and connects one station for a till; ShopOfFiveTills() builds on it to script one till for
// each way of behaving. FStations keeps the stations in the order they connected, so the tests
// reach them by index, and they must be gone before the hub is.
constexpr const char* kInvalidAnswer =
    "Raspuns invalid (JSON nedecodabil) de la statia de vanzare.";
// Both station waits run at this value unless a test sets another; it is also the least time a
// check with a silent till in it may take.
constexpr int kShortWaitMs = 400;

class BulkCloseRoutesTest : public kvtest::TSalesApiHarness {
protected:
    // Both users may close the day and differ in role, so a 403 for vasile comes from his role and
    // not from a missing day closing right.
    void SetUp() override {
        TSalesApiHarness::SetUp();
        const int32_t maria = TSalesStore::CreateSaleUser("maria", "p3", "Manager");
        TSalesStore::UpdateSaleUserCanCloseDay(maria, true);
        const int32_t vasile = TSalesStore::CreateSaleUser("vasile", "p4", "User");
        TSalesStore::UpdateSaleUserCanCloseDay(vasile, true);
        FManager = Login("maria", "p3");
        FCloseDayOnly = Login("vasile", "p4");
        // The waits are set by name, and a later call with the same name replaces the value: two
        // tests below lengthen one of them that way.
        SetTimeoutForTests("sales.bulkclose.check", kShortWaitMs);
        SetTimeoutForTests("sales.bulkclose.close", kShortWaitMs);
    }
    // The order matters: the stations are clients of the hub server, and the hub server was built
    // on the base's FWsHub, so each goes before the thing it leans on.
    void TearDown() override {
        FStations.clear();
        FHub.reset();
        TSalesApiHarness::TearDown();
    }

    // Connects a station for the till and returns it for scripting. FStations owns it through a
    // pointer, so the reference stays good while further stations are added and ends when the
    // vector is cleared.
    TFakeSaleStation& Station(const std::string& till) {
        if (!FHub) FHub = std::make_unique<kvtest::TWsHubServer>(FWsHub);
        FStations.push_back(std::make_unique<TFakeSaleStation>());
        EXPECT_TRUE(FStations.back()->Connect(FHub->Port(), "r-sale", till))
            << FStations.back()->Error();
        // A finished connect does not yet mean that the hub has listed the station. Without this
        // wait a request sent right away could find the till not connected. The expected count is
        // the number of stations made so far, so it relies on none of them having left.
        EXPECT_TRUE(kvtest::WaitHubListsRole(FWsHub.Connections, "r-sale",
                                             static_cast<int>(FStations.size())));
        return *FStations.back();
    }
    // A: online, closes with Z 100 (101 when asked to print). B: answers with
    // an error. C: never connects. D: silent. E: answers garbage.
    void ShopOfFiveTills() {
        TFakeSaleStation& a = Station("A");
        a.Script("check_status", TAnswer::Now({{"online", true}, {"errorMessage", ""}}));
        // Make builds the answer from the request itself, so the Z number shows which print value
        // reached the station; a request without the member counts as false.
        TAnswer close;
        close.Make = [](const ojson& request) {
            return ojson{{"success", true},
                         {"zReportNumber", request.value("print", false) ? 101 : 100},
                         {"errorMessage", ""}};
        };
        a.Script("close_now", close);
        TFakeSaleStation& b = Station("B");
        b.Script("check_status",
                 TAnswer::Now({{"online", false}, {"errorMessage", "Casa ocupata"}}));
        b.Script("close_now", TAnswer::Now({{"success", false}, {"errorMessage", "Fara hartie"}}));
        // C has no station, so D is at index 2 of FStations and E at index 3, although they come
        // fourth and fifth in the requests.
        TFakeSaleStation& d = Station("D");
        d.Script("check_status", TAnswer::Of(TMode::Never));
        d.Script("close_now", TAnswer::Of(TMode::Never));
        TFakeSaleStation& e = Station("E");
        e.Script("check_status", TAnswer::Of(TMode::Garbage));
        e.Script("close_now", TAnswer::Of(TMode::Garbage));
    }
    TApiReply As(const std::string& token, const std::string& method, const std::string& path,
                 const std::string& body = "") const {
        return CallAs(token, method, path, body);
    }

    // Tokens of the two users: the first passes the rights check of the bulk routes, the second is
    // refused there with 403.
    std::string FManager, FCloseDayOnly;
    // Stays null until the first Station() call, so the tests about rights and candidates run
    // without a hub server.
    std::unique_ptr<kvtest::TWsHubServer> FHub;
    // Declared after FHub, so that plain destruction of the members also takes the stations first.
    std::vector<std::unique_ptr<TFakeSaleStation>> FStations;
};

// Folds both marks of an item into one text, so a single comparison also catches a mark that
// should not be there. A missing member counts as false. Not connected gives "notConnected " with
// its trailing blank, which the expected values have to spell too; no mark gives an empty text.
std::string Flags(const TJson& item) {
    return std::string(item.value("notConnected", false) ? "notConnected " : "") +
           (item.value("timedOut", false) ? "timedOut" : "");
}

}  // namespace

// The cases go through the checks from the outside in: no token or an unknown one gives 401, a
// known user without the right 403, the manager with the wrong method 405, and the manager with
// the right method but a bad body 400.
TEST_F(BulkCloseRoutesTest, RightsMethodAndBodyAreCheckedInThisOrder) {
    struct TCase {
        std::string Token, Method, Path, Body;
        int Status;
        std::string Text;
    };
    const std::string rightText = "Nu aveti dreptul de inchidere globala a caselor de marcat.";
    std::vector<TCase> cases;
    // The path is a std::string and not the list's const char*, so the comparison with == below
    // looks at the text and not at pointers.
    for (const std::string path :
         {"/sale/bulk-close/candidates", "/sale/bulk-close/check", "/sale/bulk-close/close"}) {
        const std::string method = path == "/sale/bulk-close/candidates" ? "GET" : "POST";
        cases.push_back({"", method, path, "{}", 401, "Neautentificat."});
        cases.push_back({"expired-or-unknown", method, path, "{}", 401, "Neautentificat."});
        cases.push_back({FToken, method, path, "{}", 403, rightText});  // no day closing at all
        cases.push_back({FCloseDayOnly, method, path, "{}", 403, rightText});
        // Wrong in two ways at once, right and method: the answer is 403 and not 405, which shows
        // that the right is checked first.
        cases.push_back(
            {FCloseDayOnly, method == "GET" ? "POST" : "GET", path, "", 403, rightText});
        cases.push_back({FManager, method == "GET" ? "POST" : "GET", path, "{}", 405,
                         method == "GET" ? "Trebuie GET" : "Trebuie POST"});
    }
    // An array is valid JSON but not an object, and it gets the same answer as the text below that
    // does not parse at all.
    cases.push_back({FManager, "POST", "/sale/bulk-close/check", "[\"A\"]", 400,
                     "JSON invalid in corpul cererii."});
    cases.push_back(
        {FManager, "POST", "/sale/bulk-close/close", "nu", 400, "JSON invalid in corpul cererii."});
    for (const auto& c : cases) {
        const TApiReply r = As(c.Token, c.Method, c.Path, c.Body);
        EXPECT_EQ(r.Status, c.Status) << c.Method << " " << c.Path << ": " << r.Body;
        // The status is repeated in the body. A missing member reads as 0 or as an empty text and
        // so fails the comparison.
        EXPECT_EQ(r.Json().value("errorCode", 0), c.Status) << c.Path;
        EXPECT_EQ(r.Json().value("errorMessage", ""), c.Text) << c.Path;
    }
}

// CM2 sells first, yet CM1 leads the answer, so the items do not follow the order of the sales.
// CM1 has two receipts, 10 + 2.25 = 12.25, and the receipt without a till appears in no item.
// Comparing the whole body also pins the order of the members and the form of the numbers.
TEST_F(BulkCloseRoutesTest, CandidatesAreTheTillsWithReceiptsInNoClosing) {
    ASSERT_EQ(Create(SaleBody(R"("idCasaMarcat":"CM2")", 7.5)).Status, 200);
    ASSERT_EQ(Create(SaleBody(R"("orderNr":2,"idCasaMarcat":"CM1")", 10)).Status, 200);
    ASSERT_EQ(Create(SaleBody(R"("orderNr":3,"idCasaMarcat":"CM1")", 2.25)).Status, 200);
    ASSERT_EQ(Create(SaleBody(R"("orderNr":4,"idCasaMarcat":"")", 1)).Status, 200);
    const TApiReply r = As(FManager, "GET", "/sale/bulk-close/candidates");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(
        r.Body,
        R"({"success":true,"items":[{"idCasaMarcat":"CM1","receiptCount":2,"totalAmount":12.25},)"
        R"({"idCasaMarcat":"CM2","receiptCount":1,"totalAmount":7.5}]})");
}

TEST_F(BulkCloseRoutesTest, CheckAsksEachTillAndMarksOnlyItsOwnItem) {
    ShopOfFiveTills();
    const auto started = std::chrono::steady_clock::now();
    // Eight entries give five items: " A " is trimmed to A, while the empty text, the blanks and
    // the null are passed over without an item of their own.
    const TApiReply r = As(FManager, "POST", "/sale/bulk-close/check",
                           R"({"tills":[" A ","B","C","","D","E","  ",null]})");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(r.Status, 200) << r.Body;
    const TJson j = r.Json();
    // In alphabetical order "items" would come first, so this shows that the reply keeps its
    // members in the order they were written.
    EXPECT_EQ(j.begin().key(), "success");
    EXPECT_EQ(j["success"], true);
    struct TExpected {
        std::string Till;
        bool Online;
        std::string Flags, Error;
    };
    // B and E were reached, so they carry a text and no mark; C and D gave no answer, so they
    // carry a mark and an empty text. One till's failure changes nothing in its neighbours' items,
    // and "success" stays true for the whole request.
    const TExpected expected[] = {
        {"A", true, "", ""},
        {"B", false, "", "Casa ocupata"},
        {"C", false, "notConnected ", ""},
        {"D", false, "timedOut", ""},
        {"E", false, "", kInvalidAnswer},
    };
    ASSERT_EQ(j["items"].size(), std::size(expected)) << r.Body;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const TJson& item = j["items"][i];
        const auto& want = expected[i];
        EXPECT_EQ(item["idCasaMarcat"], want.Till);
        EXPECT_EQ(item["online"], want.Online) << want.Till;
        EXPECT_EQ(Flags(item), want.Flags) << want.Till;
        EXPECT_EQ(item["errorMessage"], want.Error) << want.Till;
    }
    // Only D uses up its wait: A, B and E answer at once and C is not there to be asked.
    EXPECT_GE(took, std::chrono::milliseconds(kShortWaitMs)) << "D's wait ran out";
    // A is asked once, under its trimmed name. The question carries "print" as false even though a
    // check prints nothing.
    const auto asked = FStations[0]->ReceivedOfType("check_status");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["print"], false);
    EXPECT_EQ(asked[0]["correlationId"].get<std::string>().size(), 36u);
    EXPECT_TRUE(FStations[3]->WaitFor("check_status", 1)) << "E was asked";

    // Nothing connected answers at once, whatever the wait: ten minutes here,
    // so returning at all within a few shows it was not waited out.
    SetTimeoutForTests("sales.bulkclose.check", 600000);
    const auto before = std::chrono::steady_clock::now();
    const TJson absent =
        As(FManager, "POST", "/sale/bulk-close/check", R"({"tills":["C","Z"]})").Json();
    EXPECT_LT(std::chrono::steady_clock::now() - before, kvtest::kLongestWait);
    for (const auto& item : absent["items"]) EXPECT_EQ(Flags(item), "notConnected ");
    // No tills, no items.
    EXPECT_EQ(As(FManager, "POST", "/sale/bulk-close/check", R"({"tills":"A"})").Body,
              R"({"success":true,"items":[]})");
}

TEST_F(BulkCloseRoutesTest, ClosePassesThePrintSwitchAndCollectsTheZNumbers) {
    ShopOfFiveTills();
    const TApiReply r = As(FManager, "POST", "/sale/bulk-close/close",
                           R"({"print":true,"tills":["A","B","C","D","E"]})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    const TJson j = r.Json();
    EXPECT_EQ(j["success"], true);
    struct TExpected {
        std::string Till;
        bool Success;
        int Z;
        std::string Flags, Error;
    };
    // A's 101 shows that the print switch arrived. A till that did not close has Z number 0,
    // whatever the reason.
    const TExpected expected[] = {
        {"A", true, 101, "", ""},
        {"B", false, 0, "", "Fara hartie"},
        {"C", false, 0, "notConnected ", ""},
        {"D", false, 0, "timedOut", ""},
        {"E", false, 0, "", kInvalidAnswer},
    };
    ASSERT_EQ(j["results"].size(), std::size(expected)) << r.Body;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const TJson& item = j["results"][i];
        const auto& want = expected[i];
        // Each result carries all six members in this order, with false, 0 or an empty text where
        // there is nothing to tell, so a reader need not test for their presence.
        std::vector<std::string> keys;
        for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"idCasaMarcat", "success", "zReportNumber",
                                                  "notConnected", "timedOut", "errorMessage"}));
        EXPECT_EQ(item["success"], want.Success) << want.Till;
        EXPECT_EQ(item["zReportNumber"], want.Z) << want.Till;
        EXPECT_EQ(Flags(item), want.Flags) << want.Till;
        EXPECT_EQ(item["errorMessage"], want.Error) << want.Till;
    }
    const auto asked = FStations[0]->ReceivedOfType("close_now");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["print"], true);

    // Without "print" the station is told not to print.
    const TJson quiet = As(FManager, "POST", "/sale/bulk-close/close", R"({"tills":["A"]})").Json();
    EXPECT_EQ(quiet["results"][0]["zReportNumber"], 100);
    // A has now been asked twice, so the last question received is the one from the request
    // without "print".
    EXPECT_EQ(FStations[0]->ReceivedOfType("close_now").back()["print"], false);
}

TEST_F(BulkCloseRoutesTest, TwoBulkRequestsAtOnceEachGetTheirOwnAnswers) {
    // Each answer comes 150 ms late and both requests may be waiting on the same station, so the
    // fixture's 400 ms would leave little room.
    SetTimeoutForTests("sales.bulkclose.close", 5000);
    // Both stations answer late, so the two requests wait on them together;
    // each answer tells which request it belongs to through the print switch.
    for (const auto& [till, base] : {std::pair{"A", 100}, std::pair{"F", 200}}) {
        TAnswer late;
        late.Mode = TMode::Late;
        late.DelayMs = 150;
        // The init capture copies base: C++17 does not let a lambda capture a structured binding
        // by name, and the copy outlives the loop step that made it.
        late.Make = [base = base](const ojson& request) {
            return ojson{{"success", true},
                         {"zReportNumber", base + (request.value("print", false) ? 1 : 0)}};
        };
        Station(till).Script("close_now", late);
    }
    // The two requests name the tills in opposite order, and each result must follow its own
    // request. With printing, A and F give 101 and 201; without it, F and A give 200 and 100. An
    // answer handed to the wrong request would show up as a number from the other pair. The rounds
    // repeat the race.
    for (int round = 0; round < 3; ++round) {
        TJson printed, quiet;
        std::thread other([&] {
            printed = As(FManager, "POST", "/sale/bulk-close/close",
                         R"({"print":true,"tills":["A","F"]})")
                          .Json();
        });
        quiet = As(FManager, "POST", "/sale/bulk-close/close", R"({"tills":["F","A"]})").Json();
        // The thread writes only printed and this one only quiet, and both are read after the
        // join. The ASSERT lines also have to come after it: one that returned early would destroy
        // a thread still joinable and end the program.
        other.join();
        ASSERT_EQ(printed["results"].size(), 2u);
        ASSERT_EQ(quiet["results"].size(), 2u);
        EXPECT_EQ(printed["results"][0]["zReportNumber"], 101);
        EXPECT_EQ(printed["results"][1]["zReportNumber"], 201);
        EXPECT_EQ(quiet["results"][0]["zReportNumber"], 200);
        EXPECT_EQ(quiet["results"][1]["zReportNumber"], 100);
    }
}
