// Opening the customers' order-status screen: the service writes the trigger
// file, a test thread plays the tray application that takes it and answers
// with a result file, and the status follows the hub's registrations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "kitchen/OssKioskRoutes.h"
#include "platform/Paths.h"
#include "stores/sales/SalesStoreUsers.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"
#include "support/WsTestClient.h"

using namespace kv;
using namespace kvtest;
using json = nlohmann::ordered_json;

namespace {

// The reply when no result file arrives in time. It counts as a success, because the service knows
// only that it wrote the trigger.
const char* const kSent =
    "Comanda a fost trimisa. Daca aplicatia Kestrova (iconita din bara de sistem) ruleaza pe "
    "acest calculator, ecranul clientului OSS se va deschide pe monitorul 2 in cateva secunde.";

// The tray's side: takes each trigger (read, then deleted), keeps its bytes
// and answers with the result set for the next one (none: no answer).
class TTrayPlayer {
public:
    // The thread starts in the constructor's body, when the members that Run reads are already
    // initialised.
    explicit TTrayPlayer(std::string temp) : FTemp(std::move(temp)) {
        FThread = std::thread([this] { Run(); });
    }
    // The flag ends the loop at its next check, and the join must follow: destroying a thread that
    // is still joinable terminates the program.
    ~TTrayPlayer() {
        FStop = true;
        FThread.join();
    }
    // Takes effect for the next trigger handled, so a test sets it before its launch. An empty
    // optional still has the trigger taken, but no file is written.
    void Answer(std::optional<std::string> result) {
        std::lock_guard lock(FLock);
        FResult = std::move(result);
    }
    std::string LastTrigger() {
        std::lock_guard lock(FLock);
        return FTrigger;
    }

private:
    void Run() {
        const std::string trigger = FTemp + "/osskiosk.trigger";
        while (!FStop) {
            // A tray looks for its trigger file from time to time; no test step waits on this.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!FileExists(trigger)) continue;
            // The content must be read before the removal, and the removal leaves the path free
            // for the next launch's trigger.
            const std::string text = ReadText(trigger);
            std::remove(trigger.c_str());
            std::lock_guard lock(FLock);
            // Stored before the result file appears, and under the lock. A test that calls
            // LastTrigger after an answered launch therefore gets the trigger of that launch.
            FTrigger = text;
            // The id between the byte-order mark and the first CR LF.
            const std::string id = text.substr(3, text.find("\r\n") - 3);
            // Whole or not at all, as the tray writes it: the service takes
            // the file the moment it appears.
            if (FResult) {
                // The id in the name ties the answer to one request, so a result cannot be picked
                // up by a different launch.
                const std::string result = FTemp + "/osskiosk.result." + id;
                WriteText(result + ".part", *FResult);
                std::rename((result + ".part").c_str(), result.c_str());
            }
        }
    }

    std::string FTemp;
    std::mutex FLock;
    std::optional<std::string> FResult;
    std::string FTrigger;
    // Atomic because the destructor sets it while Run reads it without taking FLock.
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

class OssKioskTest : public ::testing::Test {
protected:
    void SetUp() override {
        TServiceOptions opt;
        opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = SaleUserPasswordHash("root-pass");
        // The wait for a tray that never answers, shortened.
        opt.Env.push_back({"KESTROVA_TIMEOUTS", "osskiosk.wait=600"});
        FSvc = std::make_unique<TServiceProcess>(opt);
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        // The kiosk routes need a sale session, so the token from this login goes along as a
        // header in the tests' authorised calls.
        auto r = FSvc->Post("/sale/login", R"({"username":"super_user","password":"root-pass"})");
        ASSERT_EQ(r.Status, 200) << r.Body;
        FSession = {{"X-Sale-Token", r.Json()["token"].get<std::string>()}};
    }
    void TearDown() override {
        // The service object may be missing if the setup failed early; otherwise a clean exit code
        // is part of each test.
        if (FSvc) {
            EXPECT_EQ(FSvc->Stop(), 0) << FSvc->Diagnostics();
        }
    }
    // The status is 200 even when the tray reports an error; the outcome is in the body's
    // "success" field.
    json Launch(const std::string& body) {
        auto r = FSvc->Post("/sale/oss-kiosk/launch", body, FSession);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json();
    }

    std::unique_ptr<TServiceProcess> FSvc;
    THeaderList FSession;
};

TEST_F(OssKioskTest, TheTraysResultIsTheReply) {
    TTrayPlayer tray(FSvc->Home() + "/Temp");  // the service creates the folder
    // The first word decides after the byte-order mark and outer blanks are dropped, so " OK \r\n"
    // is a success. After ERR and its line end the remaining text is passed on unchanged,
    // including inner line breaks and the trailing space. ERR alone and an empty file give the
    // general message, and no answer gives kSent.
    struct TCase {
        std::optional<std::string> Result;
        std::string Reply;
    } cases[] = {
        {"OK",
         R"({"success":true,"message":"Ecranul clientului OSS a fost deschis pe monitorul 2."})"},
        {"\xEF\xBB\xBF OK \r\n",
         R"({"success":true,"message":"Ecranul clientului OSS a fost deschis pe monitorul 2."})"},
        {"ERR\r\nMonitorul 2 lipseste\r\n  a doua linie ",
         R"({"success":false,"errorMessage":"Monitorul 2 lipseste\r\n  a doua linie "})"},
        {"ERR",
         R"({"success":false,"errorMessage":"Eroare necunoscuta la deschiderea ecranului OSS."})"},
        {"",
         R"({"success":false,"errorMessage":"Eroare necunoscuta la deschiderea ecranului OSS."})"},
        {std::nullopt, std::string(R"({"success":true,"message":")") + kSent + "\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Result.value_or("(no answer)"));
        tray.Answer(c.Result);
        // Comparing the dumps of ordered JSON checks the order of the keys as well as their
        // values.
        EXPECT_EQ(Launch(R"({"origin":"http://10.0.0.5:8080"})").dump(),
                  json::parse(c.Reply).dump());
    }
    // Each result file was taken by its own request.
    for (const auto& entry : std::filesystem::directory_iterator(FSvc->Home() + "/Temp"))
        EXPECT_EQ(entry.path().filename().string().rfind("osskiosk.result.", 0), std::string::npos)
            << entry.path();
}

TEST_F(OssKioskTest, TriggerCarriesOnlyAnAcceptableOrigin) {
    TTrayPlayer tray(FSvc->Home() + "/Temp");
    tray.Answer("OK");
    const std::string longOrigin = "http://" + std::string(194, 'a');  // 201 characters
    struct TCase {
        std::string Body, Origin;
    } cases[] = {
        {R"({"origin":"  https://casa-1:8443 "})", "https://casa-1:8443"},
        {R"({"origin":"http://10.0.0.5:8080"})", "http://10.0.0.5:8080"},
        {json{{"origin", longOrigin.substr(0, 200)}}.dump(), longOrigin.substr(0, 200)},
        {json{{"origin", longOrigin}}.dump(), ""},
        {R"({"origin":"http://casa 1"})", ""},
        {R"({"origin":"HTTP://casa-1"})", ""},
        {R"({"origin":"ftp://casa-1"})", ""},
        {R"({"origin":"http://casa\"1"})", ""},
        {R"({"origin":5})", ""},
        {"nu e json", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        // A rejected origin does not fail the launch; the screen is still requested, just without
        // one.
        EXPECT_EQ(Launch(c.Body)["success"], true);
        const std::string trigger = tray.LastTrigger();
        // 41 bytes are the shortest trigger: 3 for the mark, 36 for the id and 2 for CR LF, with
        // an empty origin. The check also keeps the substr calls below in range.
        ASSERT_GE(trigger.size(), 41u) << trigger;
        EXPECT_EQ(trigger.substr(0, 3), "\xEF\xBB\xBF");
        EXPECT_TRUE(std::regex_match(trigger.substr(3, 36),
                                     std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                "[0-9A-F]{4}-[0-9A-F]{12}")))
            << trigger;
        // Compared to the very end, so nothing may follow the origin, not even a line break.
        EXPECT_EQ(trigger.substr(39), "\r\n" + c.Origin);
    }
}

TEST_F(OssKioskTest, StatusFollowsTheCustomersScreenAndSessionComesFirst) {
    // Asks the service anew on each call, so the same check can be repeated as screens register.
    auto running = [&] {
        auto r = FSvc->Get("/sale/oss-kiosk/status", FSession);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json()["running"].get<bool>();
    };
    EXPECT_FALSE(running());
    TWsTestClient kds, staff, client;
    ASSERT_TRUE(kds.Connect(FSvc->Port(), false)) << kds.Error();
    ASSERT_TRUE(staff.Connect(FSvc->Port(), false)) << staff.Error();
    std::string text;
    ASSERT_TRUE(kds.SendText(RegisterMessage("kds", "PIZZA")));
    // Waiting for the reply matters: sending alone does not show that the hub has handled the
    // registration, and the status could be asked too early.
    ASSERT_TRUE(kds.ReadText(text));  // state_sync: registered
    ASSERT_TRUE(staff.SendText(RegisterMessage("oss_staff")));
    ASSERT_TRUE(staff.ReadText(text));
    // Two displays are registered by now, but neither has the customers' role, so the status must
    // stay false.
    EXPECT_FALSE(running());
    EXPECT_EQ(FSvc->Get("/kds/connections").Json()["count"], 2);

    ASSERT_TRUE(client.Connect(FSvc->Port(), false)) << client.Error();
    ASSERT_TRUE(client.SendText(RegisterMessage("oss_client")));
    ASSERT_TRUE(client.ReadText(text));
    EXPECT_TRUE(running());
    const json connections = FSvc->Get("/kds/connections").Json();
    EXPECT_EQ(connections["count"], 3);
    ASSERT_EQ(connections["items"].size(), 3u);
    // The kitchen display registered first and is expected at the head of the list.
    const json first = connections["items"][0];
    EXPECT_EQ(first["role"], "kds");
    EXPECT_EQ(first["section"], "PIZZA");
    EXPECT_EQ(first["peerIP"], "127.0.0.1");
    EXPECT_TRUE(std::regex_match(first["connectedAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

    // Each request uses the wrong method. Without a session the answer is 401, and only with one
    // does the 405 appear, which shows that the session is checked before the method.
    struct TCase {
        std::string Method, Path;
        bool Session;
        int Status;
        std::string Message;
    } cases[] = {
        {"GET", "/sale/oss-kiosk/launch", false, 401, "Neautentificat."},
        {"POST", "/sale/oss-kiosk/status", false, 401, "Neautentificat."},
        {"GET", "/sale/oss-kiosk/launch", true, 405, "Trebuie POST"},
        {"POST", "/sale/oss-kiosk/status", true, 405, "Trebuie GET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Method + " " + c.Path);
        THttpCall call;
        call.Method = c.Method;
        call.Path = c.Path;
        if (c.Session) call.Headers = FSession;
        auto r = FSvc->Request(call);
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.Json()["errorMessage"], c.Message);
    }
}

}  // namespace
