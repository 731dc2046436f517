// Single INI values read outside the settings object: the super-user hash of
// the sale login and the EUR rate feed address.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fiscal/BNRExchangeRate.h"
#include "host/AppSettings.h"
#include "platform/Paths.h"
#include "platform/SecretBox.h"
#include "stores/sales/SalesStore.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

TEST(IniValue, NamesIgnoreCaseValuesAreTrimmedAndTheFirstOneWins) {
    kvtest::TTempDir dir;
    const std::string path = dir.File("kestrova.ini");
    kvtest::WriteText(path,
                      "\xEF\xBB\xBF; comment\r\n[server]\r\nport=1\r\n"
                      "[ Fiscal ]\r\n;EurRateFeedUrl=commented\r\n"
                      "  eurratefeedurl =  http://127.0.0.1:9/a.xml \t\r\n"
                      "EurRateFeedUrl=http://127.0.0.1:9/b.xml\r\n[Other]\r\nKey=x\r\n");
    EXPECT_EQ(ReadIniValue(path, "Fiscal", "EurRateFeedUrl"), "http://127.0.0.1:9/a.xml");
    EXPECT_EQ(ReadIniValue(path, "SERVER", "Port"), "1");
    // Key stands only under [Other], so a lookup must end where its section ends. A missing file
    // gives the same empty text as a missing key.
    EXPECT_EQ(ReadIniValue(path, "Server", "Key"), "");
    EXPECT_EQ(ReadIniValue(dir.File("missing.ini"), "Server", "Port"), "");
    EXPECT_EQ(TBNRExchangeRate::FeedUrlFromIni(path), "http://127.0.0.1:9/a.xml");
}

TEST(IniValue, SuperUserHashIsOpenedWhenProtectedAndFeedFallsBackWhenEmpty) {
    kvtest::TTempDir dir;
    TPaths::SetHomeForTests(dir.Path());
    const std::string path = dir.File("kestrova.ini");
    kvtest::WriteText(path, "[SaleAuth]\nSuperUserPasswordHash=" + TSecretBox::Seal("ABC123") +
                                "\n[Fiscal]\nEurRateFeedUrl=\n");
    EXPECT_EQ(TSalesStore::ReadSuperUserPasswordHashFromIni(path), "ABC123");

    // getenv points into the environment, which setenv may overwrite, so the text is copied before
    // the variable is changed.
    const char* saved = std::getenv("KESTROVA_EURRATE_FEED_URL");
    const std::string savedText = saved ? saved : "";
    setenv("KESTROVA_EURRATE_FEED_URL", "http://127.0.0.1:9/env.xml", 1);
    EXPECT_EQ(TBNRExchangeRate::FeedUrlFromIni(path), "http://127.0.0.1:9/env.xml");
    unsetenv("KESTROVA_EURRATE_FEED_URL");
    // With the key empty in the file, the environment comes first and the built-in address last.
    EXPECT_EQ(TBNRExchangeRate::FeedUrlFromIni(path), kBnrDefaultFeedUrl);
    if (saved) setenv("KESTROVA_EURRATE_FEED_URL", savedText.c_str(), 1);
    TSecretBox::ResetCacheForTests();
    TPaths::SetHomeForTests("");
}

}  // namespace
