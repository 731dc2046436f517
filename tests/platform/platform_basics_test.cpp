/*
 * Checks small platform helpers: identifiers, the clock, file writing, derived paths, time-outs,
 * random numbers, Base64 and the rounding of printed amounts. The tests that write files do so in
 * a temporary folder of their own. The clock offset, the home folder and the time-out overrides
 * are shared by the whole process, so a test that sets one puts it back before it ends; without
 * that, tests run later would start from altered values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/Clock.h"
#include "platform/NewFile.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/Regional.h"
#include "platform/Timeouts.h"
#include "support/TempDir.h"

using namespace kv;

TEST(Guid, IsThirtySixUpperCaseCharactersAndUnique) {
    std::set<std::string> seen;
    auto wellFormed = [](const std::string& g) {
        // Index 14 holds the version digit of a random UUID, and index 19 its variant, whose top
        // bits 10 leave only 8, 9, A or B. The size is tested first, so the fixed indexes lie
        // inside the string.
        if (g.size() != 36 || g[14] != '4' || std::string("89AB").find(g[19]) == std::string::npos)
            return false;
        for (size_t i = 0; i < g.size(); ++i) {
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // Fails both ways: a dash missing from its four places, and a dash anywhere else.
            if (dash != (g[i] == '-')) return false;
            if (!dash && std::string("0123456789ABCDEF").find(g[i]) == std::string::npos)
                return false;
        }
        return true;
    };
    for (int i = 0; i < 1000; ++i) {
        std::string g = NewGuid();
        ASSERT_TRUE(wellFormed(g)) << g;
        seen.insert(g);
    }
    // The set drops repeats, so its size counts the distinct identifiers.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Clock, FormatsAndParsesLocalTime) {
    TTimePoint t;
    // On this last Sunday of March European clocks skip one hour, and which local hour goes
    // missing depends on the zone. The two times lie two hours apart, so a single skipped hour
    // cannot take both.
    ASSERT_TRUE(ParseDateTime("2026-03-29 02:30:05", t) || ParseDateTime("2026-03-29 04:30:05", t));
    ASSERT_TRUE(ParseDateTime("2026-12-16 21:05:09", t));
    EXPECT_EQ(FormatDateTime(t), "2026-12-16 21:05:09");
    EXPECT_EQ(FormatDayFile(t), "20261216");
    // The parsed text carries whole seconds, so the milliseconds are zero.
    EXPECT_EQ(FormatDateTimeMs(t), "2026-12-16 21:05:09.000");
    EXPECT_FALSE(ParseDateTime("2026-13-01 00:00:00", t));
    EXPECT_FALSE(ParseDateTime("garbage", t));
}

TEST(Clock, OffsetMovesNow) {
    auto before = TClock::Now();
    TClock::SetOffsetForTests(std::chrono::hours(25));
    auto after = TClock::Now();
    TClock::SetOffsetForTests(std::chrono::seconds(0));
    // At least 25 hours and not exactly that, because real time passes between the two readings.
    EXPECT_GE(after - before, std::chrono::hours(25));
}

TEST(AtomicFile, ReplacesWholeFileWithRequestedMode) {
    kvtest::TTempDir dir;
    std::string path = dir.File("a.txt");
    WriteFileAtomic(path, "first", 0600);
    WriteFileAtomic(path, "second", 0600);
    std::string content;
    ASSERT_TRUE(ReadFile(path, content));
    EXPECT_EQ(content, "second");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The parent folder does not exist; the writer does not make it but throws.
    EXPECT_THROW(WriteFileAtomic(dir.File("missing/x.txt"), "x"), std::runtime_error);
}

// A file is published whole under a free name; a taken name keeps its file,
// and a write that cannot start leaves nothing and says where it failed.
TEST(NewFile, PublishesWholeFilesWithoutReplacingOthers) {
    kvtest::TTempDir dir;
    const std::string first = WriteSyncedTempFile(dir.File(".t"), "unu");
    // Both calls get the same prefix, so the names can differ only in what is added after it.
    const std::string second = WriteSyncedTempFile(dir.File(".t"), "doi");
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(dir.File(".t-"), 0), 0u) << first;
    std::string content;
    int err = 0;
    ASSERT_TRUE(LinkNewName(first, dir.File("a.json"), err));
    ASSERT_TRUE(ReadFile(dir.File("a.json"), content));
    EXPECT_EQ(content, "unu");
    // The name is taken by now: the call must report EEXIST and leave "unu" in place, where a
    // rename would have put "doi" over it.
    EXPECT_FALSE(LinkNewName(second, dir.File("a.json"), err));
    EXPECT_EQ(err, EEXIST);
    ASSERT_TRUE(ReadFile(dir.File("a.json"), content));
    EXPECT_EQ(content, "unu");
    RemoveFileName(first);
    RemoveFileName(first);  // already gone: no fault
    EXPECT_FALSE(ReadFile(first, content));
    // Caught by hand, since the text of the exception is checked too: it must begin with the
    // failed step and the path.
    try {
        WriteSyncedTempFile(dir.File("missing/.t"), "x");
        ADD_FAILURE() << "no folder, yet written";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("creare " + dir.File("missing/.t-"), 0), 0u)
            << e.what();
    }
}

TEST(Paths, DeriveFromHomeAndExeName) {
    kvtest::TTempDir dir;
    TPaths::SetHomeForTests(dir.Path());
    EXPECT_EQ(TPaths::IniFile(), dir.Path() + "/kestrova.ini");
    EXPECT_EQ(TPaths::SalesDbFile(), dir.Path() + "/kestrova_sales.sqlite3");
    EXPECT_EQ(TPaths::OssKdsDbFile(), dir.Path() + "/kestrova-osskds.sqlite3");
    EXPECT_EQ(TPaths::FiscalDbFile(), dir.Path() + "/kestrova_fiscal.sqlite3");
    // Nothing else in this test makes the Log folder, so asking for its path has to create it.
    EXPECT_TRUE(FileExists(TPaths::Folder("Log")));
    TPaths::SetHomeForTests("");
}

TEST(Timeouts, DefaultUnlessOverridden) {
    EXPECT_EQ(TimeoutMs("test.wait", 3000), 3000);
    SetTimeoutForTests("test.wait", 10);
    EXPECT_EQ(TimeoutMs("test.wait", 3000), 10);
    ClearTimeoutsForTests();
    EXPECT_EQ(TimeoutMs("test.wait", 3000), 3000);
}

TEST(Random, BelowStaysInRange) {
    // Were the limit itself possible, an even draw would hit it about once in 37 times, and a
    // thousand draws would hardly miss it.
    for (int i = 0; i < 1000; ++i) EXPECT_LT(RandomBelow(36), 36u);
}

TEST(Base64, RoundTripsAndDecodesStrictly) {
    // The length modulo 3 decides the padding: "f" ends in two equals signs, "fo" in one, "foo" in
    // none. The last text gives its length of 5, because it starts with a null that would
    // otherwise end it at once.
    for (std::string plain : {std::string(), std::string("f"), std::string("fo"),
                              std::string("foo"), std::string("\0\xff\x10 x", 5)}) {
        std::string back;
        ASSERT_TRUE(Base64Decode(Base64Encode(plain), back)) << plain;
        EXPECT_EQ(back, plain);
    }
    EXPECT_EQ(Base64Encode(std::string("foob")), "Zm9vYg==");
    // The refused rows have too little padding, padding in the middle, a space in front, a line
    // feed at the end and a sign outside the alphabet.
    struct Row {
        const char* text;
        bool ok;
    } rows[] = {{"Zm9vYg==", true},  {"Zm9vYmE=", true}, {"Zm9v", true},    {"Zm9vYg=", false},
                {"Zm=vYg==", false}, {" Zm9v", false},   {"Zm9v\n", false}, {"Zm9*", false}};
    for (const auto& r : rows) {
        std::vector<unsigned char> out;
        EXPECT_EQ(Base64Decode(r.text, out), r.ok) << r.text;
    }
}

// The lenient decoder skips everything outside the alphabet, so line-broken,
// padded, unpadded and prefixed texts give the bytes of their letters.
TEST(Base64, LenientDecodingSkipsWhatIsNoLetter) {
    std::string bytes;
    // The product wraps at 256, and as 7 and 256 share no factor the 200 bytes all differ. They
    // encode to 268 letters, which the loop below breaks into three lines of 76 and one of 40.
    for (int i = 0; i < 200; ++i) bytes += static_cast<char>(i * 7);
    const std::string plain64 = Base64Encode(bytes);
    std::string broken;
    for (size_t i = 0; i < plain64.size(); i += 76) broken += plain64.substr(i, 76) + "\r\n";
    struct Row {
        std::string text;
        std::string expected;
    } rows[] = {
        {plain64, bytes},
        {broken, bytes},
        {" " + plain64 + " ", bytes},
        {"Zm9vYg==", "foob"},
        {"Zm9vYg", "foob"},
        {"Zm9vY", "foo"},  // a last lone letter carries no whole byte
        {"Zm 9v\tYg=\n=", "foob"},
        {"", ""},
        {"*=*", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(Base64DecodeLenient(r.text), r.expected) << r.text;
    // A data-URL header is not removed: its letters decode with the rest.
    EXPECT_EQ(Base64DecodeLenient("data:image/png;base64,Zm9v"),
              Base64DecodeLenient("dataimage/pngbase64Zm9v"));
}

TEST(Regional, EveryPrintedAmountRoundsHalfAwayFromZeroOnItsDecimalDigits) {
    // The half is judged on the decimal digits, not on the stored binary value: 2.675 is stored
    // slightly low and must still give 2.68. The product 1.15 * 2.5 is 2.875 on paper, so an error
    // in its last binary digit must not pull it down to 2.87. A negative amount that rounds to
    // zero loses its minus sign, and 2147483648.5 lies beyond a 32-bit integer.
    const struct {
        double Value;
        int Decimals;
        const char* Fixed;
        const char* Short;  // FormatDecimal: trailing zeros dropped
    } cases[] = {
        {2.625, 2, "2.63", "2.63"},  // a binary value exactly half: not to even
        {2.675, 2, "2.68", "2.68"},  // a binary value a hair below the half
        {-2.625, 2, "-2.63", "-2.63"},
        {2.25, 1, "2.3", "2.3"},
        {0.125, 2, "0.13", "0.13"},
        {1.005, 2, "1.01", "1.01"},
        {1.15 * 2.5, 2, "2.88", "2.88"},  // a computed amount an ulp off
        {999.995, 2, "1000.00", "1000"},
        {-0.004, 2, "0.00", "0"},
        {0, 2, "0.00", "0"},
        {1e-7, 2, "0.00", "0"},
        {0.05, 1, "0.1", "0.1"},
        {2.5, 0, "3", "3"},
        {123456789.125, 2, "123456789.13", "123456789.13"},
        {2147483648.5, 0, "2147483649", "2147483649"},
        {1.5, 3, "1.500", "1.5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFixed(c.Value, c.Decimals, '.'), c.Fixed) << c.Value;
        EXPECT_EQ(FormatDecimal(c.Value, c.Decimals, '.'), c.Short) << c.Value;
    }
    // The decimal sign is the caller's choice, and the thousands get no separator.
    EXPECT_EQ(FormatFixed(-1234.5, 2, ','), "-1234,50");
}
