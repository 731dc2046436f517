// The PCRE2 wrapper: compiled once, searched from many threads, with
// captures, whole matches, replacements and UTF-8 subjects that may be broken.
#include "platform/Regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kv;

TEST(Regex, SearchesWithCapturesAndCase) {
    const TRegex re(R"((\w+)=(\d+)(;)?)", rxCaseless);
    ASSERT_TRUE(re.Ok()) << re.Error();
    TRegexMatch m;
    ASSERT_TRUE(re.Search("x: Key=42 rest", m));
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].Text, "Key=42");
    EXPECT_EQ(m[0].Offset, 3u);
    EXPECT_EQ(m[1].Text, "Key");
    EXPECT_EQ(m[2].Text, "42");
    EXPECT_FALSE(m[3].Matched);  // the optional group took no part
    // From a later start, the next match.
    ASSERT_TRUE(re.Search("a=1;b=2", m, 2));
    EXPECT_EQ(m[1].Text, "b");
    EXPECT_FALSE(re.Search("nothing here", m));
    EXPECT_TRUE(m.empty());

    const TRegex word("eur");
    EXPECT_FALSE(word.Search("EUR", m));
    EXPECT_TRUE(TRegex("eur", rxCaseless).Search("EUR", m));
}

TEST(Regex, FullMatchTakesTheWholeSubject) {
    const TRegex re(R"(\d{4}-\d{2}-\d{2})");
    TRegexMatch m;
    EXPECT_TRUE(re.FullMatch("2026-12-16", m));
    EXPECT_FALSE(re.FullMatch("2026-12-16 10:00", m));
    EXPECT_FALSE(re.FullMatch("x2026-12-16", m));
}

TEST(Regex, Utf8SubjectsEvenBrokenOnes) {
    const TRegex re(R"(^(\S+) (.)$)", rxUtf | rxCaseless);
    TRegexMatch m;
    ASSERT_TRUE(
        re.Search("\xC8\x98"
                  "coal\xC4\x83 \xC8\x9B",
                  m));
    EXPECT_EQ(m[2].Text, "\xC8\x9B");  // one character, two bytes
    // Invalid UTF-8 in the subject is no error: it just does not match there.
    const TRegex eur(R"(<Rate currency="EUR">([\d.,]+)</Rate>)", rxUtf);
    ASSERT_TRUE(eur.Search("\xFF\xFE junk <Rate currency=\"EUR\">4,97</Rate>", m));
    EXPECT_EQ(m[1].Text, "4,97");
}

TEST(Regex, ReplacesEveryMatchOrTheFirst) {
    const TRegex re(R"re(("password"\s*:\s*)("[^"]*"|\d+))re", rxCaseless);
    EXPECT_EQ(re.Replace(R"({"Password": "a", "password":12})", "$1\"****\""),
              R"({"Password": "****", "password":"****"})");
    EXPECT_EQ(re.Replace(R"({"password":"a","password":"b"})", "$1\"*\"", false),
              R"({"password":"*","password":"b"})");
    EXPECT_EQ(re.Replace("no match", "$1"), "no match");
    // A long result grows past the first guess of its size.
    const std::string many(500, 'a');
    EXPECT_EQ(TRegex("a").Replace(many, "bbb"), std::string(1500, 'b'));
    EXPECT_EQ(re.Replace("\"password\":1", "$9"), std::nullopt);  // no group 9
}

TEST(Regex, ABadPatternSaysWhyAndFindsNothing) {
    const TRegex bad("(unclosed");
    EXPECT_FALSE(bad.Ok());
    EXPECT_NE(bad.Error().find("pozitia"), std::string::npos) << bad.Error();
    TRegexMatch m;
    EXPECT_FALSE(bad.Search("(unclosed", m));
    EXPECT_EQ(bad.Replace("x", "y"), std::nullopt);
}

TEST(Regex, OnePatternServesManyThreads) {
    const TRegex re(R"(id=(\d+))");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                TRegexMatch m;
                const std::string id = std::to_string(t * 1000 + i);
                if (!re.Search("x id=" + id + " y", m) || m[1].Text != id) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
