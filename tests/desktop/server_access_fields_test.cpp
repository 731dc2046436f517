// The server tab's two settings of who may call the service from elsewhere:
// the allowed origins and the remote API key, shown from the settings file
// and saved into it (the key protected).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>

#include "desktop/DesktopFixture.h"
#include "host/AppSettings.h"
#include "platform/Paths.h"
#include "platform/SecretBox.h"

using namespace kv;
using namespace kvtest;

namespace {

class ServerAccessFields : public TWindowTest {};

TEST_F(ServerAccessFields, ShowAndSaveTheOriginsAndTheProtectedKey) {
    TAppSettings s;
    s.AllowedOrigins = "http://till.example";
    s.RemoteApiKey = "cheie-veche";
    s.SaveToIni(TPaths::IniFile());
    auto* origins = Find<QLineEdit>("edtAllowedOrigins");
    auto* key = Find<QLineEdit>("edtRemoteApiKey");
    EXPECT_EQ(origins->text(), "http://till.example");
    EXPECT_EQ(key->text(), "cheie-veche");
    EXPECT_NE(key->echoMode(), QLineEdit::Normal) << "the key is not shown as typed";
    Find<QTabWidget>("pgConfig")->setCurrentIndex(0);
    Window().resize(720, 720);
    Window().show();
    SaveShot(&Window(), "server-tab-access");

    FBin.SetState("inactive");
    origins->setText(" https://a.example, http://192.168.1.20:8080 ");
    key->setText(" cheie-noua ");
    Find<QPushButton>("btnApply")->click();
    EXPECT_EQ(ReadIniValue(TPaths::IniFile(), "Server", "AllowedOrigins"),
              "https://a.example, http://192.168.1.20:8080");
    const std::string sealed = ReadIniValue(TPaths::IniFile(), "Server", "RemoteApiKey");
    EXPECT_TRUE(TSecretBox::IsSealed(sealed)) << sealed;
    TAppSettings back;
    back.LoadFromIni(TPaths::IniFile());
    EXPECT_EQ(back.RemoteApiKey, "cheie-noua");

    // Without the keys in the file: every origin, no key.
    std::filesystem::remove(TPaths::IniFile());
    FWindow.reset();
    EXPECT_EQ(Find<QLineEdit>("edtAllowedOrigins")->text(), "*");
    EXPECT_EQ(Find<QLineEdit>("edtRemoteApiKey")->text(), "");
}

}  // namespace
