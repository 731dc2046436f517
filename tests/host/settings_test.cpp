/*
 * Checks how settings travel between memory and the ini file, and how threads share them. Tests
 * load ini text or save an object, reload it into a fresh TAppSettings and compare fields, often
 * through tables of getter lambdas, so a further setting needs only a new row. Secrets pass
 * through TSecretBox on the way, which is why several tests also inspect the raw file text. The
 * home folder and the secret cache are process-wide, so the fixture resets both around each test.
 * The last two tests cover TSharedSettings, which keeps a change in memory when saving fails and
 * gives readers whole copies.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "host/AppSettings.h"
#include "host/ServiceLog.h"
#include "platform/Paths.h"
#include "platform/SecretBox.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TPaths::SetHomeForTests(FHome.Path());
        // Anything cached under an earlier test's home must not carry over, as this test has a new
        // folder.
        TSecretBox::ResetCacheForTests();
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the override is gone while
        // FHome still exists.
        TPaths::SetHomeForTests("");
        TSecretBox::ResetCacheForTests();
    }
    std::string Ini() const { return FHome.File("kestrova.ini"); }
    // Replaces the whole ini file and loads it into a new object, so the result depends on this
    // text and the built-in defaults alone. The file stays in place, and a test can save over it
    // afterwards.
    TAppSettings LoadText(const std::string& text) {
        kvtest::WriteText(Ini(), text);
        TAppSettings s;
        s.LoadFromIni(Ini());
        return s;
    }
    kvtest::TTempDir FHome;
};

// The fields whose first-start value and missing-key default differ, plus a
// sample of those that agree.
struct TDefaultCase {
    const char* Name;
    // Turns the field into text, so that strings, numbers and flags fit one table.
    std::function<std::string(const TAppSettings&)> Get;
    // Value in an object that was only constructed, as on a first start.
    std::string Created;
    // Value after loading a file that lacks the key.
    std::string Missing;
};

// The 64-bit parameter takes flags, ports and unsigned 32-bit numbers without loss: true gives
// "1", and 4294967295 stays positive.
std::string Str(std::int64_t v) {
    return std::to_string(v);
}

const std::vector<TDefaultCase>& DefaultCases() {
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid for every loop over it.
    static const std::vector<TDefaultCase> cases = {
        {"Datecs port", [](auto& s) { return s.ProvConfig.SerialPort; }, "", "COM3"},
        {"MyPOS host", [](auto& s) { return s.ProvConfig.MyPOSHost; }, "", "192.168.1.50"},
        {"K300 host", [](auto& s) { return s.ProvConfig.K300Host; }, "", "192.168.1.51"},
        {"K300 port", [](auto& s) { return Str(s.ProvConfig.K300Port); }, "0", "4321"},
        {"K300 com", [](auto& s) { return s.ProvConfig.K300ComPort; }, "", "COM5"},
        {"Viva host", [](auto& s) { return s.ProvConfig.VivaHost; }, "", "192.168.1.60"},
        {"Nexo host", [](auto& s) { return s.ProvConfig.NexoHost; }, "", "192.168.1.70"},
        {"TIM host", [](auto& s) { return s.ProvConfig.TIMHost; }, "", "192.168.1.80"},
        {"TIM workstation", [](auto& s) { return s.ProvConfig.TIMWorkstationID; }, "", "ECR1"},
        {"Verifone port", [](auto& s) { return s.ProvConfig.VerifonePort; }, "", "COM4"},
        {"Newland port", [](auto& s) { return s.ProvConfig.NewlandPort; }, "", "COM5"},
        {"AIM port", [](auto& s) { return s.ProvConfig.AimComPort; }, "", "COM7"},
        {"AIM keep-alive", [](auto& s) { return Str(s.ProvConfig.AimKeepAliveEnabled); }, "0", "0"},
        {"AIM keep-alive interval", [](auto& s) { return Str(s.ProvConfig.AimKeepAliveInterval); },
         "10", "10"},
        {"EFTPOS port", [](auto& s) { return s.ProvConfig.PeeComPort; }, "", "COM6"},
        {"Odero host", [](auto& s) { return s.ProvConfig.OderoHost; }, "", "192.168.1.90"},
        {"server port", [](auto& s) { return Str(s.ServerPort); }, "8080", "8080"},
        {"http port", [](auto& s) { return Str(s.HTTPPort); }, "1157", "1157"},
        {"provider", [](auto& s) { return Str(s.Provider); }, "0", "0"},
        {"nexo user", [](auto& s) { return s.ProvConfig.NexoUser; }, "user", "user"},
        {"nexo pass", [](auto& s) { return s.ProvConfig.NexoPass; }, "qovx", "qovx"},
        {"mellon 7E1", [](auto& s) { return Str(s.ProvConfig.MellonUse7E1); }, "1", "1"},
        {"print receipts", [](auto& s) { return Str(s.ProvConfig.PrintReceipts); }, "1", "1"},
        {"currency", [](auto& s) { return s.ProvConfig.CurrencyCode; }, "946", "946"},
        {"epay timeout", [](auto& s) { return Str(s.ProvConfig.EpayTimeoutMs); }, "65000", "65000"},
        {"timeout", [](auto& s) { return Str(s.TimeoutSec); }, "120", "120"},
        {"fiscal vendor", [](auto& s) { return s.FiscalVendor; }, "Tremol", "Tremol"},
        {"fiscal wait", [](auto& s) { return Str(s.FiscalWaitTimeoutSec); }, "15", "15"},
        {"operator", [](auto& s) { return Str(s.FiscalDefaultOperatorNum); }, "1", "1"},
        {"display port", [](auto& s) { return s.DisplayPort; }, "COM4", "COM4"},
        {"AIM log file (no key)", [](auto& s) { return s.ProvConfig.AimLogFile; }, "", ""},
        {"GPE name", [](auto& s) { return s.ProvConfig.GPEEcrName; }, "Mirovantel", "Mirovantel"},
        {"GPE version", [](auto& s) { return s.ProvConfig.GPEEcrVersion; }, "1.0", "1.0"},
        {"GPE baud", [](auto& s) { return Str(s.ProvConfig.GPEBaud); }, "9600", "9600"},
        {"GPE tcp port", [](auto& s) { return Str(s.ProvConfig.GPETcpPort); }, "2050", "2050"},
        {"GPE use tcp", [](auto& s) { return Str(s.ProvConfig.GPEUseTCP); }, "0", "0"},
        {"allowed origins", [](auto& s) { return s.AllowedOrigins; }, "*", "*"},
        {"remote key", [](auto& s) { return s.RemoteApiKey; }, "", ""},
    };
    return cases;
}

TEST_F(SettingsTest, FirstStartValuesDifferFromMissingKeyDefaults) {
    TAppSettings created;
    TAppSettings missing;
    missing.ProvConfig.AimLogFile = "kept";         // no key in the file: loading leaves it alone
    missing.LoadFromIni(FHome.File("absent.ini"));  // no file: every key missing
    EXPECT_EQ(missing.ProvConfig.AimLogFile, "kept");
    // Without this, the table row for AimLogFile would meet the marker "kept" instead of the
    // expected value.
    missing.ProvConfig.AimLogFile.clear();
    for (const auto& c : DefaultCases()) {
        EXPECT_EQ(c.Get(created), c.Created) << c.Name;
        EXPECT_EQ(c.Get(missing), c.Missing) << c.Name;
    }

    // A file written with the first-start values keeps them on reload: the
    // empty hosts stay empty rather than turning into the missing defaults.
    created.SaveToIni(Ini());
    TAppSettings reloaded;
    reloaded.LoadFromIni(Ini());
    // K300Port shows the difference: 0 is written and comes back as 0, whereas leaving the key out
    // of the file would bring back 4321.
    for (const auto& c : DefaultCases()) EXPECT_EQ(c.Get(reloaded), c.Created) << c.Name;
}

TEST_F(SettingsTest, RoundTripKeepsUnknownContentAndProtectsClearPasswords) {
    const std::string hand =
        "; written by hand\r\n"
        "[Server]\r\n"
        "Port=9000\r\n"
        "Custom=keep me\r\n"
        "\r\n"
        "[Nexo]\r\n"
        "Pass=parola-clara\r\n"
        "\r\n"
        "[Extra]\r\n"
        "Alpha=1\r\n"
        "Beta = two words\r\n";
    TAppSettings s = LoadText(hand);
    EXPECT_EQ(s.ServerPort, 9000);
    // A password without the seal marker is accepted as clear text, so a file edited by hand works
    // until the next save seals it.
    EXPECT_EQ(s.ProvConfig.NexoPass, "parola-clara");
    EXPECT_EQ(s.ProvConfig.NexoUser, "user");
    // The text has no [MyPOS] and no [Fiscal] section, so this host and the port below come from
    // the missing-key defaults.
    EXPECT_EQ(s.ProvConfig.MyPOSHost, "192.168.1.50");
    EXPECT_EQ(s.FiscalComPort, "COM3");

    // The bytes C8 99 are one UTF-8 letter outside ASCII; they must survive sealing and opening
    // unchanged.
    s.FiscalPassword = "fiscal\xC8\x99";
    s.RemoteApiKey = "cheie-de-retea";
    s.SaveToIni(Ini());
    std::string text = kvtest::ReadText(Ini());
    EXPECT_NE(text.find("; written by hand"), std::string::npos);
    EXPECT_NE(text.find("Custom=keep me"), std::string::npos);
    // The spaces around the equals sign in Beta are part of the match: unknown lines are kept as
    // typed, not parsed and written anew.
    EXPECT_NE(text.find("[Extra]\r\nAlpha=1\r\nBeta = two words\r\n"), std::string::npos);
    EXPECT_EQ(text.find("parola-clara"), std::string::npos) << "password left in clear";
    EXPECT_EQ(text.find("fiscal\xC8\x99"), std::string::npos) << "password left in clear";
    EXPECT_EQ(text.find("cheie-de-retea"), std::string::npos) << "key left in clear";
    EXPECT_NE(text.find(std::string("Pass=") + TSecretBox::kMarker), std::string::npos);
    // Known keys join their section; the missing ones get written too.
    EXPECT_NE(text.find("[Server]\r\nPort=9000\r\nCustom=keep me\r\nHTTPS=0\r\n"),
              std::string::npos)
        << text;
    // A default taken at load becomes an explicit key on save. Later loads then read it from the
    // file and no longer depend on the default.
    EXPECT_NE(text.find("[MyPOS]\r\nHost=192.168.1.50\r\n"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(::stat(Ini().c_str(), &st), 0);
    // 0640 lets the owner read and write, the group read, and others do nothing. The mask drops
    // the file-type bits that stat returns in the same field.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    TAppSettings back;
    back.LoadFromIni(Ini());
    EXPECT_EQ(back.ProvConfig.NexoPass, "parola-clara");
    EXPECT_EQ(back.FiscalPassword, "fiscal\xC8\x99");
    EXPECT_EQ(back.RemoteApiKey, "cheie-de-retea");
    EXPECT_EQ(back.ServerPort, 9000);

    // A second save changes nothing but the fresh seals.
    back.SaveToIni(Ini());
    TAppSettings again;
    again.LoadFromIni(Ini());
    EXPECT_EQ(again.ProvConfig.NexoPass, "parola-clara");
    // An equal offset means that the text before [Extra] kept its length, so the second save added
    // no duplicate keys to [Server] or [Nexo], and the new seal is as long as the old one.
    EXPECT_EQ(kvtest::ReadText(Ini()).find("[Extra]"), text.find("[Extra]"));
}

// Two keys are sealed but only one is altered, so the test can tell a single rejected value from a
// load that gives up on all secrets.
TEST_F(SettingsTest, TamperedProtectedValueReadsEmptyAndIsLoggedWithoutTheValue) {
    TAppSettings s;
    s.ProvConfig.MyPOSApiKey = "api-key-123";
    s.ProvConfig.VivaApiKey = "viva-key";
    s.SaveToIni(Ini());
    std::string text = kvtest::ReadText(Ini());
    // The search stops at the first sealed ApiKey, which belongs to [MyPOS] because that section
    // is written before [Viva].
    size_t at = text.find("ApiKey=" + std::string(TSecretBox::kMarker));
    ASSERT_NE(at, std::string::npos);
    // Skips the 7 characters of "ApiKey=" and the marker, then goes 20 characters into the sealed
    // part, so the value is still recognised as sealed.
    size_t pos = at + 7 + std::string(TSecretBox::kMarker).size() + 20;
    // The character is sure to change: an 'A' becomes 'B', and anything else becomes 'A'.
    text[pos] = text[pos] == 'A' ? 'B' : 'A';
    kvtest::WriteText(Ini(), text);

    TAppSettings back;
    back.LoadFromIni(Ini());
    EXPECT_EQ(back.ProvConfig.MyPOSApiKey, "");
    EXPECT_EQ(back.ProvConfig.VivaApiKey, "viva-key");  // the untouched one still opens
    std::string log = kvtest::ReadText(GetLogFilePath());
    EXPECT_NE(log.find("[Setari] Valoarea protejata [MyPOS] ApiKey"), std::string::npos) << log;
    EXPECT_EQ(log.find("api-key-123"), std::string::npos);
}

TEST_F(SettingsTest, ValuesAreParsedLikeTheFileFormatSays) {
    struct TCase {
        const char* Ini;
        std::function<std::string(const TAppSettings&)> Get;
        std::string Expected;
    };
    // Flags are numeric: 2 and -1 count as true, "yes" is no number and gives the default. A Port
    // of 99999999999 does not fit and falls back to 8080, but smaller excess wraps in the 16-bit
    // port fields: 65545 - 65536 = 9, and -1 becomes 65535. Names ignore case, outer spaces are
    // trimmed, a value starts after the first equals sign, and the first of two equal keys wins.
    const TCase cases[] = {
        {"[Server]\nHTTPS=yes\n", [](auto& s) { return Str(s.UseHTTPS); }, "0"},
        {"[Server]\nHTTPS=2\n", [](auto& s) { return Str(s.UseHTTPS); }, "1"},
        {"[Server]\nHTTPS=-1\n", [](auto& s) { return Str(s.UseHTTPS); }, "1"},
        {"[Server]\nPort=abc\n", [](auto& s) { return Str(s.ServerPort); }, "8080"},
        {"[Server]\nPort=99999999999\n", [](auto& s) { return Str(s.ServerPort); }, "8080"},
        {"[Server]\nPort= 9001 \n", [](auto& s) { return Str(s.ServerPort); }, "9001"},
        {"[server]\nport=9002\n", [](auto& s) { return Str(s.ServerPort); }, "9002"},
        {"[Server]\nPort=\n", [](auto& s) { return Str(s.ServerPort); }, "8080"},
        {"[MyPOS]\nPort=65545\n", [](auto& s) { return Str(s.ProvConfig.MyPOSPort); }, "9"},
        {"[Mellon]\nPort=-1\n", [](auto& s) { return Str(s.ProvConfig.MellonPort); }, "65535"},
        {"[Mellon]\nUse7E1=0\n", [](auto& s) { return Str(s.ProvConfig.MellonUse7E1); }, "0"},
        {"[AimEcr]\nComPort=COM2\n", [](auto& s) { return Str(s.ProvConfig.AimKeepAliveEnabled); },
         "0"},
        {"[AimEcr]\nKeepAlive=1\nKeepAliveInterval=30\n",
         [](auto& s) {
             // Joins both fields so that one row covers them: "1/30" appears only if both keys
             // were read, as the defaults would give "0/10".
             return Str(s.ProvConfig.AimKeepAliveEnabled) + "/" +
                    Str(s.ProvConfig.AimKeepAliveInterval);
         },
         "1/30"},
        {"[Datecs]\nBaudRate=4294967295\n", [](auto& s) { return Str(s.ProvConfig.BaudRate); },
         "4294967295"},
        {"[Provider]\nType=13\n", [](auto& s) { return Str(s.Provider); }, "13"},
        {"[Fiscal]\nIP= 10.0.0.5 \n", [](auto& s) { return s.FiscalIP; }, "10.0.0.5"},
        {"[Fiscal]\nVendor=\n", [](auto& s) { return s.FiscalVendor; }, ""},
        {"[Fiscal]\nComPort=a=b\n", [](auto& s) { return s.FiscalComPort; }, "a=b"},
        {"[Other]\nPort=1\n[Server]\nPort=2\nPort=3\n", [](auto& s) { return Str(s.ServerPort); },
         "2"},
    };
    // Each row overwrites the file and loads a fresh object, so no value leaks from one row into
    // the next.
    for (const auto& c : cases) {
        TAppSettings s = LoadText(c.Ini);
        EXPECT_EQ(c.Get(s), c.Expected) << c.Ini;
    }

    // A true written as 2 comes back as 1 on the next save.
    TAppSettings s = LoadText("[Server]\r\nHTTPS=2\r\n");
    s.SaveToIni(Ini());
    EXPECT_NE(kvtest::ReadText(Ini()).find("HTTPS=1\r\n"), std::string::npos);
}

// No ini file exists yet, so the order of sections comes from SaveToIni alone and not from text it
// preserved.
TEST_F(SettingsTest, FirstWriteOrdersSectionsAndKeepsValuesOnOneLine) {
    TAppSettings s;
    // Written as they are, these line breaks would end the IP line and open another [Server]
    // section with its own Port.
    s.FiscalIP = "10.0.0.1\r\n[Server]\r\nPort=1";  // arrives from a configuration request
    s.SaveToIni(Ini());
    std::string text = kvtest::ReadText(Ini());
    const char* order[] = {
        "[Server]",       "[Provider]\r\nType=0\r\nPrintReceipts=1\r\nCurrency=946\r\n",
        "[Datecs]",       "[MyPOS]",
        "[K300]",         "[Viva]",
        "[Nexo]",         "[TIM]",
        "[Verifone]",     "[Newland]",
        "[GPE]",          "[AimEcr]",
        "[PaytenEftpos]", "[PaytenEpay]",
        "[Mellon]",       "[OderoPos]",
        "[Options]",      "[Fiscal]",
        "[Scale]",        "[Display]"};
    size_t last = 0;
    for (const char* sec : order) {
        // Finds the first occurrence from the start of the text. The "[Server]" inside the IP
        // value does no harm, since the real heading comes earlier.
        size_t at = text.find(sec);
        ASSERT_NE(at, std::string::npos) << sec << "\n" << text;
        // Equality has to pass because last starts at 0, and [Server] may stand at offset 0.
        EXPECT_GE(at, last) << sec;
        last = at;
    }
    TAppSettings back;
    back.LoadFromIni(Ini());
    EXPECT_EQ(back.ServerPort, 8080);
    // CR and LF each turn into one space, hence the double spaces; the port above therefore keeps
    // its default.
    EXPECT_EQ(back.FiscalIP, "10.0.0.1  [Server]  Port=1");
}

TEST_F(SettingsTest, FailedSaveThrowsAndKeepsFieldsAndOldFile) {
    TAppSettings s;
    s.ServerPort = 9100;
    // A regular file where the folder should be: no user, root included, can write there.
    kvtest::WriteText(FHome.File("blocked"), "x");
    EXPECT_THROW(s.SaveToIni(FHome.File("blocked/kestrova.ini")), std::runtime_error);
    EXPECT_EQ(s.ServerPort, 9100);

    kvtest::WriteText(Ini(), "[Server]\r\nPort=7000\r\n");
    TSharedSettings shared(s);
    // The change is applied before the save is tried, so the exception reports only the missing
    // file, not a rejected change.
    EXPECT_THROW(shared.UpdateAndSave([](TAppSettings& x) { x.ServerPort = 9200; },
                                      FHome.File("blocked/k.ini")),
                 std::runtime_error);
    EXPECT_EQ(shared.Get().ServerPort, 9200);  // the change stays in memory
    // This save writes the whole object, so the 9200 left over from the failed attempt reaches the
    // disk together with 1200 and replaces the 7000 in the old file.
    shared.UpdateAndSave([](TAppSettings& x) { x.HTTPPort = 1200; }, Ini());
    TAppSettings back;
    back.LoadFromIni(Ini());
    EXPECT_EQ(back.ServerPort, 9200);
    EXPECT_EQ(back.HTTPPort, 1200);
}

TEST_F(SettingsTest, SharedSettingsReadersNeverSeeAHalfChange) {
    // Two complete configurations; a reader must always get one or the other.
    TAppSettings a;
    a.FiscalIP = "10.0.0.1";
    a.FiscalTcpPort = 1;
    TAppSettings b;
    // A string this long lies outside the small in-object buffer of common string implementations,
    // so an unguarded copy would race on heap memory as well as on the object.
    b.FiscalIP = std::string(200, 'b');
    b.FiscalTcpPort = 2;
    TSharedSettings shared(a);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                // Get returns a copy, so both fields can be compared at leisure while the writer
                // goes on.
                TAppSettings copy = shared.Get();
                bool isA = copy.FiscalIP == a.FiscalIP && copy.FiscalTcpPort == 1;
                bool isB = copy.FiscalIP == b.FiscalIP && copy.FiscalTcpPort == 2;
                // A mix such as a's address with port 2 matches neither configuration and is
                // counted. The counter is atomic because four readers may add to it at once.
                if (!isA && !isB) ++torn;
            }
        });
    for (int i = 0; i < 20000; ++i)
        shared.Update([&](TAppSettings& x) {
            // Even rounds write b and odd rounds a, so each round after the first switches both
            // fields. The gap between the two assignments is the half change that Update must
            // hide.
            const TAppSettings& src = (i % 2) ? a : b;
            x.FiscalIP = src.FiscalIP;
            x.FiscalTcpPort = src.FiscalTcpPort;
        });
    // The readers loop until this is set. They must be joined before torn is read and before the
    // locals they hold by reference go away.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
