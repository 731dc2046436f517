// The service-manager switches and the systemd unit, against a fake
// systemctl that records its arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/ServiceHost.h"
#include "platform/Paths.h"
#include "platform/ServiceManager.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

class ServiceHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        TPaths::SetHomeForTests(FDir.Path());
        FUnits = FDir.Path() + "/units";
        FCalls = FDir.Path() + "/calls.txt";
        SetExitCode(0);
    }
    void TearDown() override { TPaths::SetHomeForTests(""); }
    // The fake systemctl appends its arguments as one line and ends with `code`.
    void SetExitCode(int code) {
        const std::string script = FDir.Path() + "/systemctl";
        kvtest::WriteText(script, "#!/bin/sh\necho \"$@\" >> '" + FCalls + "'\nexit " +
                                      std::to_string(code) + "\n");
        ::chmod(script.c_str(), 0755);
    }
    std::string Calls() {
        return std::filesystem::exists(FCalls) ? kvtest::ReadText(FCalls) : std::string();
    }
    std::optional<int> Switches(std::vector<std::string> args) {
        args.insert(args.begin(), "kestrova");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The operator group and its polkit rule stay out of the machine.
        TServicePlaces places;
        places.Manager.UnitDir = FUnits;
        places.Manager.Systemctl = FDir.Path() + "/systemctl";
        places.PolkitDir = FDir.Path() + "/polkit";
        places.Groupadd = "true";
        return HandleServiceSwitches(static_cast<int>(args.size()), argv.data(),
                                     TServiceControl(places));
    }

    kvtest::TTempDir FDir;
    std::string FUnits;
    std::string FCalls;
};

}  // namespace

TEST_F(ServiceHostTest, SwitchesAreFoundWithDashOrSlashInAnyCaseInFixedOrder) {
    struct TCase {
        std::vector<std::string> Args;
        const char* Call;  // systemctl arguments; nullptr: no switch
    };
    const TCase cases[] = {
        {{"-start"}, "start kestrova.service"},
        {{"/START"}, "start kestrova.service"},
        {{"--Stop"}, "stop --no-block kestrova.service"},
        {{"/restart"}, "restart kestrova.service"},
        {{"-stop", "-start"}, "start kestrova.service"},  // start is looked for first
        {{"start"}, nullptr},
        {{"--service"}, nullptr},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.empty() ? "(none)" : c.Args[0]);
        std::filesystem::remove(FCalls);
        auto code = Switches(c.Args);
        if (c.Call) {
            ASSERT_TRUE(code.has_value());
            EXPECT_EQ(*code, 0);
            EXPECT_EQ(Calls(), std::string(c.Call) + "\n");
        } else {
            EXPECT_FALSE(code.has_value());
            EXPECT_EQ(Calls(), "");
        }
    }
    // A failing systemctl is reported by the message; the exit code stays 0
    // (only a missing right to install or uninstall ends with 1).
    SetExitCode(5);
    std::filesystem::remove(FCalls);
    EXPECT_EQ(Switches({"-start"}), 0);
    EXPECT_EQ(Switches({"-restart"}), 0);
    EXPECT_EQ(Calls(), "start kestrova.service\nrestart kestrova.service\n");
}

TEST_F(ServiceHostTest, InstallWritesTheUnitEnablesItAndWritesDefaultSettings) {
    if (!IsProcessElevated()) GTEST_SKIP() << "install needs root";
    EXPECT_EQ(Switches({"/INSTALL"}), 0);
    const std::string unit = kvtest::ReadText(FUnits + "/kestrova.service");
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStart=\"" + TPaths::ExePath() + "\" --service\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos);
    EXPECT_NE(unit.find(std::string("Description=") + kServiceDescription + "\n"),
              std::string::npos);
    EXPECT_EQ(Calls(), "daemon-reload\nenable kestrova.service\n");
    EXPECT_TRUE(std::filesystem::exists(TPaths::IniFile()));
    // The operator group's right to start, stop and restart this unit only.
    const std::string rule = kvtest::ReadText(FDir.Path() + "/polkit/50-kestrova.rules");
    EXPECT_NE(rule.find("action.lookup(\"unit\") == \"kestrova.service\""), std::string::npos)
        << rule;
    EXPECT_NE(rule.find("subject.isInGroup(\"kestrova\")"), std::string::npos) << rule;

    // Installing again rewrites the unit and still succeeds.
    EXPECT_EQ(Switches({"-install"}), 0);
    // Uninstall stops, disables and removes it; a second uninstall fails.
    std::filesystem::remove(FCalls);
    EXPECT_EQ(Switches({"-uninstall"}), 0);
    EXPECT_FALSE(std::filesystem::exists(FUnits + "/kestrova.service"));
    EXPECT_EQ(Calls(), "disable --now kestrova.service\ndaemon-reload\n");
    EXPECT_EQ(Switches({"-uninstall"}), 0);  // "Dezinstalarea serviciului a esuat."
}

TEST(ServiceUnitText, QuotesTheProgramPathForSystemd) {
    TServiceUnit unit;
    unit.UnitName = "kestrova.service";
    unit.Description = "Descriere\npe doua randuri";
    unit.ExePath = "/opt/Kestrova 100%/bin \"x\"/kestrova";
    unit.Syslog = "Kestrova";
    const std::string text = SystemdUnitText(unit);
    EXPECT_NE(text.find("ExecStart=\"/opt/Kestrova 100%%/bin \\\"x\\\"/kestrova\" --service\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Description=Descriere pe doua randuri\n"), std::string::npos);
}

TEST(ServiceExecutable, WithoutSwitchesItRunsTheDesktopWindow) {
    kvtest::TTempDir dir;
    const std::string out = dir.File("out.txt");
    // The window keeps running until it is closed: still up after six seconds
    // (timeout's 124), with the sales database it opened in its home folder.
    // Six, not less: a sanitizer build on a busy machine takes seconds to
    // reach the database.
    std::string cmd = std::string("KESTROVA_HOME=") + dir.Path() +
                      " QT_QPA_PLATFORM=offscreen timeout 6 " + KV_EXE + " > " + out + " 2>&1";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 124) << kvtest::ReadText(out);
    EXPECT_TRUE(std::filesystem::exists(dir.File("kestrova_sales.sqlite3")));
}

TEST(ServiceExecutable, WithoutItsDesktopModuleItSaysSoAndPointsToTheService) {
    // A copy of the executable in a folder without kestrova-desktop.so.
    kvtest::TTempDir dir;
    const std::string exe = dir.File("kestrova");
    std::filesystem::copy_file(KV_EXE, exe);
    const std::string out = dir.File("out.txt");
    std::string cmd = std::string("KESTROVA_HOME=") + dir.Path() +
                      " QT_QPA_PLATFORM=offscreen timeout 6 " + exe + " > " + out + " 2>&1";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = kvtest::ReadText(out);
    EXPECT_NE(text.find("Fereastra de configurare nu poate fi deschisa: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("kestrova-desktop.so"), std::string::npos) << text;
    EXPECT_NE(text.find("Serviciul porneste cu --service."), std::string::npos) << text;
}
