// The scale routes on the running service, reading the fake scale on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/FakeScale.h"
#include "support/AwaitState.h"
#include "support/ServiceProcess.h"

namespace {

using kvtest::TFakeScale;
using kvtest::THttpReply;
using kvtest::TServiceOptions;
using kvtest::TServiceProcess;

// The one reply for a reading that yields no weight, whether the scale stayed silent, showed an
// overload or had no request command.
constexpr const char* kNoWeight =
    R"({"success":false,"errorMessage":"Nu s-a putut citi greutatea de pe cantar (verificati )"
    R"(conexiunea, modelul configurat, sau stabilitatea greutatii)."})";

// Returns the whole file, or an empty string when it cannot be opened, which the caller then sees
// as a missing section.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds the service without starting it; each test calls Start itself. The timeouts are a
// comma-separated list of name=milliseconds, shortened so that failing reads end quickly.
std::unique_ptr<TServiceProcess> ScaleService(const std::string& timeouts) {
    TServiceOptions opt;
    opt.Env.push_back({"KESTROVA_TIMEOUTS", timeouts});
    opt.Env.push_back({"LC_ALL", "C.UTF-8"});
    return std::make_unique<TServiceProcess>(opt);
}

// The values are put into the JSON without escaping, so they must not contain quotes or
// backslashes.
std::string DeviceBody(const std::string& model, const std::string& port) {
    return R"({"model":")" + model + R"(","portName":")" + port + R"(","baudRate":9600})";
}

}  // namespace

// The configuration: read before there is one, saved under the canonical
// model name, unknown names refused.
TEST(ScaleRoutesService, ConfigurationIsReadCheckedAndSaved) {
    auto svc = ScaleService("scale.timeout=1000");
    ASSERT_TRUE(svc->Start()) << svc->Diagnostics();
    THttpReply r = svc->Get("/scale/device");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, R"({"success":false,"errorMessage":"Niciun cantar configurat inca."})");
    // With no scale configured, even a body that is not JSON gets the answer about the missing
    // scale.
    r = svc->Post("/scale/read", "nu e json");
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(r.Body,
              R"({"success":false,"errorCode":400,"errorMessage":"Cantar negasit, neconfigurat, )"
              R"(sau neactivat (vezi Configurari -> Device-uri atasate)."})");

    // COM12 does not have to exist: saving checks the model name but does not open the port.
    r = svc->Post("/scale/device", DeviceBody("DIGI PROTOCOL 2", "COM12"));
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, R"({"success":true,"message":"Configurare cantar salvata cu succes."})");
    EXPECT_EQ(svc->Get("/scale/device").Body,
              R"({"success":true,"model":"Digi protocol 2","portName":"COM12","baudRate":9600})");
    // Looks in the file itself, so the setting is known to be on disk and not just held by the
    // running service.
    const std::string ini = ReadFile(svc->IniPath());
    const size_t section = ini.find("[Scale]");
    ASSERT_NE(section, std::string::npos) << ini;
    // Cuts out the [Scale] section up to the next one, so a match elsewhere does not count. If it
    // is the last section, find gives npos and the length is far too large, which substr limits to
    // the end of the text.
    const std::string scale = ini.substr(section, ini.find("\n[", section + 1) - section);
    EXPECT_NE(scale.find("Model=Digi protocol 2"), std::string::npos) << scale;
    EXPECT_NE(scale.find("Port=COM12"), std::string::npos) << scale;

    // A shortened name is refused, not completed to "Digi protocol 2", and the reply lists the
    // valid names.
    r = svc->Post("/scale/device", DeviceBody("Digi", "COM1"));
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(r.Body,
              R"({"success":false,"errorMessage":"\"model\" invalid - vezi lista de modele )"
              R"(suportate (Generic AutoSend, Generic Request, Generic Request [5], Generic )"
              R"(Request [ENQ,DC1], Digi protocol 2, CAS CI-200A/201A, A&D)."})");
    // The refused request left the earlier configuration in place.
    EXPECT_EQ(svc->Get("/scale/device").Json()["model"], "Digi protocol 2");
    r = svc->Get("/scale/read");
    EXPECT_EQ(r.Status, 405);
    EXPECT_EQ(r.Json()["errorMessage"], "Trebuie POST");
    EXPECT_EQ(svc->Stop(), 0) << svc->Diagnostics();
}

// One reading per model on the fake scale, through the configuration route.
TEST(ScaleRoutesService, ReadingsOfEachKindOfScale) {
    auto svc = ScaleService("scale.timeout=1500");
    ASSERT_TRUE(svc->Start()) << svc->Diagnostics();
    struct TCase {
        std::string Model;
        std::string Request;  // what the fake answers to
        std::string Line;
        int SendEveryMs;  // > 0: the scale sends by itself
        int Status;
        std::string Reply;
    };
    // A zero and a negative weight are valid readings with status 200; only a reading without a
    // weight gives 502.
    const TCase cases[] = {
        {"A&D", "Q", "ST,+0000.000 kg", 0, 200, R"({"success":true,"weightKg":0.0})"},
        {"Digi protocol 2", "W\r", "-0.010 kg", 0, 200, R"({"success":true,"weightKg":-0.01})"},
        {"Generic AutoSend", "", "0.500", 60, 200, R"({"success":true,"weightKg":0.5})"},
        // No request command: nothing is asked, the reply comes at once.
        {"Generic Request", "", "1.000", 0, 502, kNoWeight},
        // An overload display is no weight: the request runs into its wait.
        {"CAS CI-200A/201A", "W", "OL", 0, 502, kNoWeight},
    };
    // All cases share one running service, so each also shows that a newly saved configuration is
    // used without a restart.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Model);
        // A new fake scale for each case means a new port and no bytes left over from the case
        // before.
        TFakeScale scale(c.Request);
        scale.Script({c.Line});
        ASSERT_EQ(svc->Post("/scale/device", DeviceBody(c.Model, scale.PortName())).Status, 200);
        // An auto-send scale must already be sending when the reading starts, because the service
        // sends it no request. The line repeats unchanged, so the readings agree and the weight
        // counts as stable.
        if (c.SendEveryMs > 0) scale.StartSending(c.SendEveryMs);
        const THttpReply r = svc->Post("/scale/read", R"({"deviceId":"scale"})");
        scale.StopSending();
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.Body, c.Reply);
    }
    // A port that does not exist is still saved with 200; the failure shows only at the reading,
    // as a 502 that names the port.
    ASSERT_EQ(svc->Post("/scale/device", DeviceBody("A&D", "/dev/kestrova-no-such-port")).Status,
              200);
    const THttpReply r = svc->Post("/scale/read", "{}");
    EXPECT_EQ(r.Status, 502);
    EXPECT_EQ(r.Body, R"({"success":false,"errorMessage":"Nu s-a putut conecta la cantar pe )"
                      R"(portul /dev/kestrova-no-such-port."})");
    EXPECT_EQ(svc->Stop(), 0) << svc->Diagnostics();
}

// Two readings at once: the second waits for the scale lock and answers 503
// once the (shortened) lock wait is over; the first ends as its own request
// does.
TEST(ScaleRoutesService, SecondReadingGets503AfterTheLockWait) {
    // The lock wait must be shorter than the scale wait: the second request gives up after 200 ms
    // while the first still has most of its 1500 ms to go.
    auto svc = ScaleService("scale.timeout=1500,scale.lock=200");
    TFakeScale scale("Q");
    // A silent scale keeps the first reading waiting, and so holding the lock, for its full
    // time-out.
    scale.SetSilent(true);
    ASSERT_TRUE(svc->Start()) << svc->Diagnostics();
    ASSERT_EQ(svc->Post("/scale/device", DeviceBody("A&D", scale.PortName())).Status, 200);
    // launch::async is needed: under the default policy the request might not run until get(), and
    // nothing would hold the lock.
    auto first = std::async(std::launch::async, [&] { return svc->Post("/scale/read", "{}"); });
    ASSERT_TRUE(svc->WaitLog("[SCALE] POST /scale/read", 10000));
    // The first reading has asked the scale: it holds the lock.
    kvtest::AwaitState([&] { return !scale.Received().empty(); });
    const auto start = std::chrono::steady_clock::now();
    const THttpReply second = svc->Post("/scale/read", "{}");
    // Only the lower bound is checked, which shows that the second request really waited; an upper
    // bound would depend on the machine's speed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(second.Status, 503);
    EXPECT_EQ(second.Body, R"({"success":false,"errorCode":503,"errorMessage":"Cantar ocupat )"
                           R"((timeout la asteptare)."})");
    // The first reading still ends with its own time-out reply, so the refused second one did not
    // disturb it.
    const THttpReply r = first.get();
    EXPECT_EQ(r.Status, 502);
    EXPECT_EQ(r.Body, kNoWeight);
    EXPECT_EQ(svc->Stop(), 0) << svc->Diagnostics();
}
