// The systemd side of the service manager against a fake systemctl: an
// install the manager refuses leaves the unit folder as it found it, and
// whether systemd runs on the machine at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/ServiceManager.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(FRuntime); }
    // The fake systemctl records its arguments and fails the one verb given
    // (as a machine without systemd fails every call).
    void FailVerb(const std::string& verb) {
        const std::string script = FDir.File("systemctl");
        kvtest::WriteText(script, "#!/bin/sh\necho \"$@\" >> '" + FDir.File("calls") +
                                      "'\n[ \"$1\" = '" + verb + "' ] && exit 1\nexit 0\n");
        ::chmod(script.c_str(), 0755);
    }
    TServiceUnit Unit() const {
        TServiceUnit unit;
        unit.UnitName = "kestrova.service";
        unit.Description = "Kestrova";
        unit.ExePath = "/opt/kestrova/kestrova";
        unit.Syslog = "Kestrova";
        return unit;
    }

    kvtest::TTempDir FDir;
    const std::string FUnits = FDir.File("units");
    const std::string FRuntime = FDir.File("run-systemd-system");
    const TServiceManager FManager{{FUnits, FDir.File("systemctl"), FRuntime}};
};

TEST_F(ServiceManagerTest, AnInstallTheManagerRefusesLeavesTheUnitFolderAsItWas) {
    const std::string file = FUnits + "/kestrova.service";
    for (const char* verb : {"daemon-reload", "enable"}) {
        SCOPED_TRACE(verb);
        FailVerb(verb);
        // No unit before: none after.
        std::filesystem::remove(file);
        EXPECT_FALSE(FManager.InstallSystemdUnit(Unit()));
        EXPECT_FALSE(std::filesystem::exists(file));
        // A unit installed before keeps its text.
        kvtest::WriteText(file, "[Unit]\nDescription=inainte\n");
        EXPECT_FALSE(FManager.InstallSystemdUnit(Unit()));
        EXPECT_EQ(kvtest::ReadText(file), "[Unit]\nDescription=inainte\n");
    }
    // Accepted: the new unit stays.
    FailVerb("none");
    EXPECT_TRUE(FManager.InstallSystemdUnit(Unit()));
    EXPECT_EQ(kvtest::ReadText(file), SystemdUnitText(Unit()));
}

TEST_F(ServiceManagerTest, SystemdRunsWhenItsRuntimeFolderExists) {
    EXPECT_TRUE(FManager.SystemdRunning());
    std::filesystem::remove(FRuntime);
    EXPECT_FALSE(FManager.SystemdRunning());
    // A file of that name is not systemd's folder.
    kvtest::WriteText(FRuntime, "");
    EXPECT_FALSE(FManager.SystemdRunning());
}

}  // namespace
