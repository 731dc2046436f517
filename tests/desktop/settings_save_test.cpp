// The window's settings save as the operator (a user other than root): the
// protected values it cannot open survive its save, and a save that cannot
// be written says so. The window runs in a child of this program that drops
// to the user "nobody" before it starts.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "desktop/ConfigForm.h"
#include "desktop/DesktopFixture.h"
#include "host/AppSettings.h"
#include "platform/Paths.h"
#include "platform/SecretBox.h"
#include "stores/sales/SalesStore.h"

using namespace kv;
using namespace kvtest;

namespace {

constexpr uid_t kNobody = 65534;

// The lines of the file that hold sealed values.
std::vector<std::string> SealedLines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        if (line.find(TSecretBox::kMarker) != std::string::npos) out.push_back(line);
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

class SettingsSaveAsOperator : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
        TPaths::SetHomeForTests(FHome.Path());
        TSecretBox::ResetCacheForTests();
        TAppSettings s;
        s.FiscalPassword = "parola-amef";
        s.FiscalAdminPassword = "admin-amef";
        s.ProvConfig.MyPOSApiKey = "cheie-mypos";
        s.ProvConfig.NexoPass = "parola-nexo";
        s.SaveToIni(TPaths::IniFile());
        FBefore = ReadText(TPaths::IniFile());
        // The operator owns the folder and the file; the machine key stays root's (0600).
        ::chown(FHome.Path().c_str(), kNobody, kNobody);
        ::chown(TPaths::IniFile().c_str(), kNobody, kNobody);
        TPaths::SetHomeForTests("");
        TSecretBox::ResetCacheForTests();
    }
    int RunAsOperator(const std::string& mode, std::string& output) {
        return RunChildTest(
            "SettingsSaveChild.RunsTheWindowAsNobody",
            {"KV_DESKTOP_CHILD=" + mode, "KV_HOME=" + FHome.Path(), "QT_QPA_PLATFORM=offscreen"},
            &output);
    }
    TTempDir FHome;
    std::string FBefore;
};

TEST_F(SettingsSaveAsOperator, ProtectedValuesItCannotOpenAreWrittenBackUnchanged) {
    std::string output;
    ASSERT_EQ(RunAsOperator("sealed", output), 0) << output;
    const std::string after = ReadText(FHome.File("kestrova.ini"));
    EXPECT_EQ(ReadIniValue(FHome.File("kestrova.ini"), "Options", "TimeoutSec"), "77");
    const auto sealedBefore = SealedLines(FBefore);
    ASSERT_EQ(sealedBefore.size(), 4u) << FBefore;
    EXPECT_EQ(SealedLines(after), sealedBefore) << after;
    // And root still opens them.
    TPaths::SetHomeForTests(FHome.Path());
    TSecretBox::ResetCacheForTests();
    TAppSettings back;
    back.LoadFromIni(TPaths::IniFile());
    EXPECT_EQ(back.FiscalPassword, "parola-amef");
    EXPECT_EQ(back.ProvConfig.NexoPass, "parola-nexo");
    TPaths::SetHomeForTests("");
    TSecretBox::ResetCacheForTests();
}

TEST_F(SettingsSaveAsOperator, ASaveIntoAReadOnlyFolderShowsTheFileAndTheCause) {
    std::string output;
    ASSERT_EQ(RunAsOperator("readonly", output), 0) << output;
    ::chmod(FHome.Path().c_str(), 0755);
    EXPECT_EQ(ReadText(FHome.File("kestrova.ini")), FBefore);
}

// The child: the window as the user nobody, then Apply.
TEST(SettingsSaveChild, RunsTheWindowAsNobody) {
    const std::string mode = Env("KV_DESKTOP_CHILD");
    if (mode != "sealed" && mode != "readonly") GTEST_SKIP() << "run by SettingsSaveAsOperator";
    ASSERT_EQ(::setgroups(0, nullptr), 0);
    ASSERT_EQ(::setresgid(kNobody, kNobody, kNobody), 0);
    ASSERT_EQ(::setresuid(kNobody, kNobody, kNobody), 0);
    const std::string home = Env("KV_HOME");
    TPaths::SetHomeForTests(home);
    DesktopApp();
    TScriptedShell shell;
    shell.ForcedState = 1;
    {
        TfrmConfig window(shell);
        // The machine key cannot be read: the protected fields load empty.
        EXPECT_TRUE(window.Settings().FiscalPassword.empty());
        window.findChild<QLineEdit*>("edtTimeout")->setText("77");
        if (mode == "readonly") {
            ASSERT_EQ(::chmod(home.c_str(), 0555), 0);
        }
        shell.Shown.clear();
        window.findChild<QPushButton*>("btnApply")->click();
        ASSERT_EQ(shell.Shown.size(), 1u) << shell.AllTexts();
        if (mode == "sealed") {
            EXPECT_EQ(shell.Shown[0].Text,
                      "Configuratia a fost salvata.\r\nPorniti serviciul pentru a aplica "
                      "modificarile.");
        } else {
            EXPECT_EQ(shell.Shown[0].Kind, TMsgKind::Error);
            EXPECT_EQ(shell.Shown[0].Text.rfind("Configuratia NU a fost salvata.\r\n\r\nFisier: " +
                                                    home + "/kestrova.ini\r\nCauza: ",
                                                0),
                      0u)
                << shell.Shown[0].Text;
            EXPECT_NE(shell.Shown[0].Text.find("Permission denied"), std::string::npos)
                << shell.Shown[0].Text;
        }
    }
    TSalesStore::ResetForTests();
}

}  // namespace
