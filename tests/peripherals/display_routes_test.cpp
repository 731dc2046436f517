// The display routes on the running service, driving the fake display on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "fakes/FakeCustomerDisplay.h"
#include "fakes/FakeScale.h"
#include "peripherals/display/DisplayFrames.h"
#include "support/AwaitState.h"
#include "support/ServiceProcess.h"

namespace {

using kvtest::TFakeCustomerDisplay;
using kvtest::THttpReply;
using kvtest::TServiceOptions;
using kvtest::TServiceProcess;

constexpr const char* kNoDisplay =
    "Display negasit, neconfigurat, sau neactivat (vezi Configurari -> Device-uri atasate).";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    return kv::BytesToHex(bytes);
}

// Whether the process has the file open now (its descriptors in /proc).
bool HasOpen(pid_t pid, const std::string& path) {
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkEc;
        if (std::filesystem::read_symlink(fd.path(), linkEc) == path) return true;
    }
    return false;
}

// A service with the fake display and its waits shortened; `timeouts` adds
// more waits.
struct TDisplayRig {
    explicit TDisplayRig(const std::string& timeouts = "", bool configured = true) {
        TServiceOptions opt;
        if (configured) {
            opt.Ini["Display"]["Protocol"] = "EPSON ESC/POS";
            opt.Ini["Display"]["Port"] = Display.PortName();
            opt.Ini["Display"]["Baud"] = "9600";
        }
        opt.Env.push_back(
            {"KESTROVA_TIMEOUTS", "display.open.pause=1,display.drain=200,display.write=1000" +
                                      (timeouts.empty() ? "" : "," + timeouts)});
        // Amounts with the decimal point, whatever the machine's locale.
        opt.Env.push_back({"LC_ALL", "C.UTF-8"});
        Svc = std::make_unique<TServiceProcess>(opt);
    }
    // Everything the display received since the last call, once at least the
    // bytes of `expected` (hexadecimal) arrived: the fake reads the line on
    // its own thread.
    std::string Take(const std::string& expected) {
        Display.WaitReceived((expected.size() + 1) / 3, 5000);
        const std::string hex = Hex(Display.Received());
        Display.ClearReceived();
        return hex;
    }

    TFakeCustomerDisplay Display;
    std::unique_ptr<TServiceProcess> Svc;
};

const std::string kEpsonClear = "1F 01 0C";

}  // namespace

// The configuration: read before there is one, saved in the settings file
// under the canonical name, names with stray blanks refused, and an output
// request sent to a port that cannot be opened.
TEST(DisplayRoutesService, ConfigurationIsReadCheckedAndSaved) {
    TDisplayRig rig("", false);
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
    auto& svc = *rig.Svc;

    THttpReply r = svc.Get("/display/device?deviceId=x");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, R"({"success":false,"errorMessage":"Niciun display configurat inca."})");
    // The action is checked before the configuration is looked up.
    r = svc.Post("/display/pos", R"({"action":"dance"})");
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(r.Json()["errorMessage"],
              "\"action\" trebuie sa fie item, removed, total, subtotal, change, payment, buyer, "
              "alloc, remaining, waiting sau thankyou.");
    r = svc.Post("/display/test", "");
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(r.Body, std::string(R"({"success":false,"errorCode":400,"errorMessage":")") +
                          kNoDisplay + "\"}");

    r = svc.Post("/display/device", R"({"protocol":"epson esc/pos","portName":")" +
                                        rig.Display.PortName() + R"(","baudRate":19200})");
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Body, R"({"success":true,"message":"Configurare display salvata cu succes."})");
    r = svc.Get("/display/device");
    EXPECT_EQ(r.Body, R"({"success":true,"protocol":"EPSON ESC/POS","portName":")" +
                          rig.Display.PortName() + R"(","baudRate":19200})");
    const std::string ini = ReadFile(svc.IniPath());
    const size_t section = ini.find("[Display]");
    ASSERT_NE(section, std::string::npos) << ini;
    const std::string display = ini.substr(section, ini.find("\n[", section + 1) - section);
    EXPECT_NE(display.find("Protocol=EPSON ESC/POS"), std::string::npos) << display;
    EXPECT_NE(display.find("Port=" + rig.Display.PortName()), std::string::npos) << display;
    EXPECT_NE(display.find("Baud=19200"), std::string::npos) << display;

    struct TCase {
        const char* Method;
        std::string Body;
        int Status;
        std::string Reply;
    };
    const TCase refusals[] = {
        {"POST", R"({"protocol":" EPSON ESC/POS","portName":"x"})", 400,
         R"({"success":false,"errorMessage":"\"protocol\" invalid - vezi lista de protocoale )"
         R"(suportate (EPSON ESC/POS, UTC Standard, UTC Enhanced, CD5220, Logic Control, AEDEX, )"
         R"(DSP-800, EMAX, ADM788, LD220, RAW Text)."})"},
        {"POST", "[1]", 400,
         R"({"success":false,"errorCode":400,"errorMessage":"JSON invalid in corpul cererii."})"},
        {"PUT", "{}", 405,
         R"({"success":false,"errorCode":405,"errorMessage":"Trebuie GET sau POST"})"},
    };
    for (const TCase& c : refusals) {
        SCOPED_TRACE(c.Body);
        kvtest::THttpCall call;
        call.Method = c.Method;
        call.Path = "/display/device";
        call.Body = c.Body;
        r = svc.Request(call);
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.Body, c.Reply);
    }
    // Nothing refused reached the settings.
    EXPECT_EQ(svc.Get("/display/device").Json()["baudRate"], 19200);

    // An empty port is accepted; the output request then cannot connect.
    r = svc.Post("/display/device", R"({"protocol":"CD5220"})");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(svc.Get("/display/device").Body,
              R"({"success":true,"protocol":"CD5220","portName":"","baudRate":9600})");
    r = svc.Post("/display/show", R"({"line1":"a"})");
    EXPECT_EQ(r.Status, 502);
    EXPECT_EQ(r.Body,
              R"({"success":false,"errorMessage":"Nu s-a putut conecta la display pe portul ."})");
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

// Speeds outside the classic table are saved and driven; a speed that is none
// is refused when the settings are saved, and nothing is stored.
TEST(DisplayRoutesService, EverySpeedTheAdapterMakesIsSavedAndDriven) {
    TDisplayRig rig;
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
    auto& svc = *rig.Svc;
    const std::string port = rig.Display.PortName();
    const struct {
        std::string Baud;
        int Status;
        std::string Reply;
    } cases[] = {
        {"14400", 200, R"({"success":true,"message":"Configurare display salvata cu succes."})"},
        {"28800", 200, R"({"success":true,"message":"Configurare display salvata cu succes."})"},
        {"56000", 200, R"({"success":true,"message":"Configurare display salvata cu succes."})"},
        {"0", 400,
         R"({"success":false,"errorMessage":"Viteza de 0 baud nu este o viteza de port serial."})"},
        {"-4800", 400,
         R"({"success":false,"errorMessage":"Viteza de -4800 baud nu este o viteza de port )"
         R"(serial."})"},
    };
    std::string saved = "9600";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Baud);
        THttpReply r = svc.Post("/display/device", R"({"protocol":"EPSON ESC/POS","portName":")" +
                                                       port + R"(","baudRate":)" + c.Baud + "}");
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.Body, c.Reply);
        if (c.Status == 200) saved = c.Baud;
        EXPECT_EQ(svc.Get("/display/device").Json()["baudRate"], std::stoi(saved));
        r = svc.Post("/display/show", R"({"line1":"Viteza","line2":")" + saved + R"("})");
        EXPECT_EQ(r.Status, 200) << r.Body;
        EXPECT_EQ(rig.Take(kEpsonClear).substr(0, kEpsonClear.size()), kEpsonClear);
    }
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

// Each output route: its reply and the bytes the display received (the
// clear command of opening, then the operation's own bytes).
TEST(DisplayRoutesService, OutputRoutesDriveTheDisplay) {
    TDisplayRig rig;
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
    auto& svc = *rig.Svc;
    const std::string testFrame = Hex(kv::BuildTextFrame(
        kv::TDisplayProtocol::cdEPSON, "12345678901234567890", "ABCDEFGHIJKLMNOPQRST"));
    const std::string where = R"("protocol":"EPSON ESC/POS","portName":")" +
                              rig.Display.PortName() + R"(","baudRate":9600)";
    const auto frame = [](const std::string& a, const std::string& b) {
        return Hex(kv::BuildTextFrame(kv::TDisplayProtocol::cdEPSON, a, b));
    };

    struct TCase {
        std::string Path, Body;
        int Status;
        std::string Reply;
        std::string Sent;  // after the clear command; "-" nothing at all
    };
    const TCase cases[] = {
        // An empty body works as {"deviceId": ""}; only the test frame is in bytesHex.
        {"/display/test", "", 200,
         R"({"success":true,"bytesHex":")" + testFrame + "\"," + where + R"(,"bytesSent":47})",
         testFrame},
        {"/display/show", R"({"line1":"Stanga","line2":"Dreapta","align2":"RIGHT"})", 200,
         R"({"success":true,"bytesHex":")" + frame("Stanga", "             Dreapta") +
             R"(","bytesSent":47})",
         frame("Stanga", "             Dreapta")},
        {"/display/show", R"({"line1":"Ștefan"})", 200,
         R"({"success":true,"bytesHex":")" + frame("Stefan", "") + R"(","bytesSent":47})",
         frame("Stefan", "")},
        {"/display/clear", "nu e json", 200, R"({"success":true})", kEpsonClear},
        {"/display/pos", R"({"action":"Total","total":12.5})", 200,
         R"({"success":true,"bytesSent":47})", frame("TOTAL:", "           12.50 RON")},
        {"/display/pos", R"({"action":"item","itemName":"Paine","price":2.5,"value":2.5})", 200,
         R"({"success":true,"bytesSent":47})", frame("Paine", "1x2.50          2.50")},
        // An amount no fixed-point money can hold is refused, not shown wrong.
        {"/display/pos", R"({"action":"total","total":1e300})", 500,
         R"({"success":false,"errorMessage":"Eroare interna: Suma in afara domeniului: 1e+300"})",
         ""},
        {"/display/raw", R"({"hex":"1B 40","text":"Ab"})", 200,
         R"({"success":true,"bytesHex":"1B 40 41 62",)" + where + R"(,"bytesSent":4})",
         "1B 40 41 62"},
        {"/display/raw", R"({"text":"ăb"})", 200,
         R"({"success":true,"bytesHex":"20 62",)" + where + R"(,"bytesSent":2})", "20 62"},
        {"/display/raw", R"({"hex":"1B 100"})", 500,
         R"({"success":false,"errorMessage":"Eroare interna: Valoare hexazecimala in afara )"
         R"(intervalului: 100"})",
         ""},
        {"/display/raw", R"({"hex":" , - "})", 400,
         R"({"success":false,"errorMessage":"Nimic de trimis - \"hex\" nu a produs niciun byte."})",
         ""},
        {"/display/raw", R"({"hex":"  ","text":""})", 400,
         R"({"success":false,"errorCode":400,"errorMessage":"Trebuie \"hex\" si/sau \"text\" in )"
         R"(corpul cererii."})",
         "-"},
        {"/display/show", "[]", 400,
         R"({"success":false,"errorCode":400,"errorMessage":"JSON invalid in corpul cererii."})",
         "-"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path + " " + c.Body);
        const THttpReply r = svc.Post(c.Path, c.Body);
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.Body, c.Reply);
        // Nothing sent shows as nothing before the next case's bytes.
        if (c.Sent == "-") continue;
        const std::string expected = c.Sent.empty() ? kEpsonClear : kEpsonClear + " " + c.Sent;
        EXPECT_EQ(rig.Take(expected), expected);
    }
    // The refused requests at the end sent nothing either.
    ASSERT_EQ(svc.Post("/display/clear", "{}").Status, 200);
    const std::string twoClears = kEpsonClear + " " + kEpsonClear;
    EXPECT_EQ(rig.Take(twoClears), twoClears);
    const THttpReply r = svc.Get("/display/test");
    EXPECT_EQ(r.Status, 405);
    EXPECT_EQ(r.Json()["errorMessage"], "Trebuie POST");
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

// Two output requests at once: the second waits for the display lock, and
// answers 503 when the first holds it past the (shortened) lock wait.
TEST(DisplayRoutesService, SecondRequestWaitsForTheDisplayLock) {
    struct TCase {
        std::string Timeouts;
        int SecondStatus;
    };
    // The opening pause keeps the first request on the display for a while.
    const TCase cases[] = {
        {"display.open.pause=400,display.lock=5000", 200},
        {"display.open.pause=1500,display.lock=200", 503},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Timeouts);
        TDisplayRig rig(c.Timeouts);
        ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
        auto first =
            std::async(std::launch::async, [&] { return rig.Svc->Post("/display/test", "{}"); });
        // The first opens the display under the lock and keeps both through
        // the opening pause; a first request already answered ends the wait
        // too (the second then finds the lock free, and the case says so).
        ASSERT_TRUE(rig.Svc->WaitLog("[DISPLAY] POST /display/test", 10000));
        kvtest::AwaitState([&] {
            return HasOpen(rig.Svc->Pid(), rig.Display.PortName()) ||
                   first.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        const auto start = std::chrono::steady_clock::now();
        const THttpReply second = rig.Svc->Post("/display/clear", "{}");
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(first.get().Status, 200);
        EXPECT_EQ(second.Status, c.SecondStatus) << second.Body;
        if (c.SecondStatus == 503) {
            EXPECT_EQ(second.Body,
                      R"({"success":false,"errorCode":503,"errorMessage":"Display ocupat )"
                      R"((timeout la asteptare)."})");
            EXPECT_GE(waited, std::chrono::milliseconds(200));
        } else {
            // The two requests did not interleave on the line.
            const std::string test = Hex(kv::BuildTextFrame(
                kv::TDisplayProtocol::cdEPSON, "12345678901234567890", "ABCDEFGHIJKLMNOPQRST"));
            const std::string both =
                kEpsonClear + " " + test + " " + kEpsonClear + " " + kEpsonClear;
            EXPECT_EQ(rig.Take(both), both);
        }
        EXPECT_EQ(rig.Svc->Stop(), 0) << rig.Svc->Diagnostics();
    }
}

// Saving either device's configuration is refused to a peer on the network;
// reading it, the display's output routes and the weight reading stay open to
// the sale stations.
TEST(DisplayRoutesService, DeviceConfigurationWritesAreRefusedFromNetworkPeers) {
    TServiceOptions opt;
    TFakeCustomerDisplay display;
    kvtest::TFakeScale scale("Q");
    scale.Script({"ST,+0001.250 kg"});
    opt.Ini["Display"]["Protocol"] = "EPSON ESC/POS";
    opt.Ini["Display"]["Port"] = display.PortName();
    opt.Ini["Scale"]["Model"] = "A&D";
    opt.Ini["Scale"]["Port"] = scale.PortName();
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "display.open.pause=1,display.drain=200"});
    opt.Env.push_back({"KESTROVA_LOOPBACK_IS_REMOTE", "1"});
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    const std::string before = ReadFile(svc.IniPath());
    for (const auto& [path, body] :
         {std::pair<std::string, std::string>{"/display/device",
                                              R"({"protocol":"AEDEX","portName":"COM9"})"},
          {"/scale/device", R"({"model":"CAS CI-200A/201A","portName":"COM9"})"}}) {
        SCOPED_TRACE(path);
        const THttpReply r = svc.Post(path, body);
        EXPECT_EQ(r.Status, 403) << r.Body;
        EXPECT_EQ(r.Json()["errorCode"], 403);
    }
    EXPECT_EQ(ReadFile(svc.IniPath()), before);
    EXPECT_EQ(svc.Get("/display/device").Json()["protocol"], "EPSON ESC/POS");
    EXPECT_EQ(svc.Get("/scale/device").Json()["model"], "A&D");
    THttpReply r = svc.Post("/display/pos", R"({"action":"thankyou"})");
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Body, R"({"success":true,"bytesSent":47})");
    r = svc.Post("/scale/read", "{}");
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Body, R"({"success":true,"weightKg":1.25})");
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}
