// The code-page converter: the device texts' way in and out, and what
// becomes of what a code page lacks, in both of the ways the drivers need.
#include "platform/CodePageConverter.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kv;

namespace {

const char* const kRomanian = "\xC8\x98\xC8\x99\xC8\x9A\xC8\x9B";  // "ȘșȚț", comma below

std::string CedillaFor(const std::string& bad) {
    // An empty answer means there is no substitute, and the converter then writes its question
    // mark. In the substitute case the s becomes \xBA while the t, which is not listed here,
    // becomes "?".
    if (bad == "\xC8\x99") return "\xC5\x9F";  // s comma below -> s cedilla
    return "";
}

}  // namespace

TEST(CodePageConverter, ConvertsBothWaysAndMarksWhatCannotBeConverted) {
    struct TCase {
        const char* Name;
        const char* To;
        const char* From;
        std::string In;
        bool WholeCharacters;
        bool Substitute;
        std::string Out;
    };
    // Some literals are split before a letter such as "b" because a hex escape takes in every hex
    // digit that follows: "\x99b" would be read as one escape, not as a byte and a letter.
    const TCase cases[] = {
        {"ASCII unchanged", "CP1250", "UTF-8", "Bon 12.50 lei", false, false, "Bon 12.50 lei"},
        {"cedilla and breve", "CP1250", "UTF-8", "\xC5\x9F\xC4\x83\xC3\xAE", false, false,
         "\xBA\xE3\xEE"},
        {"comma below, byte by byte", "CP1250", "UTF-8",
         "a\xC8\x99"
         "b",
         false, false, "a??b"},
        {"comma below, whole character", "CP1250", "UTF-8",
         "a\xC8\x99"
         "b",
         true, false, "a?b"},
        {"comma below, substitute", "CP1250", "UTF-8",
         "a\xC8\x99\xC8\x9B"
         "b",
         true, true, "a\xBA?b"},
        {"euro sign exists", "CP1250", "UTF-8", "\xE2\x82\xAC", true, false, "\x80"},
        {"broken UTF-8", "CP1250", "UTF-8", "x\xFFy\xC3", true, false, "x?y?"},
        {"from the device", "UTF-8", "CP1250", "\xBA\xE3\xEE\x80", false, false,
         "\xC5\x9F\xC4\x83\xC3\xAE\xE2\x82\xAC"},
        {"byte the code page has no character for", "UTF-8", "CP1250", "a\x98z", false, false,
         "a?z"},
        {"long text crosses the buffer", "CP1250", "UTF-8",
         std::string(3000, 'x') + "\xC8\x99" + std::string(3000, 'y'), true, false,
         std::string(3000, 'x') + "?" + std::string(3000, 'y')},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCodePageOptions options;
        options.WholeUtf8Characters = c.WholeCharacters;
        // Without a substitute function the option keeps its default, so the other cases show the
        // plain question marks.
        if (c.Substitute) options.Substitute = &CedillaFor;
        TCodePageConverter conv(c.To, c.From, options);
        ASSERT_TRUE(conv.Valid());
        // In the broken UTF-8 case \xFF can start no character and the final \xC3 lacks its second
        // byte. Each costs one mark and the "y" between them survives, giving "x?y?".
        EXPECT_EQ(conv.Convert(c.In), c.Out);
        EXPECT_EQ(conv.Convert(c.In), c.Out);  // no state carried over
        EXPECT_EQ(ConvertCodePage(c.To, c.From, c.In, options), c.Out);
    }
    // What the comma-below letters become in the two modes the drivers use.
    EXPECT_EQ(ConvertCodePage("CP1250", "UTF-8", kRomanian), "????????");
    // The four letters take eight bytes, hence eight marks byte by byte above and four here, where
    // whole characters are counted.
    EXPECT_EQ(ConvertCodePage("CP1250", "UTF-8", kRomanian, {true, nullptr}), "????");
}

TEST(CodePageConverter, AnUnknownCodePageHandsTheTextBack) {
    TCodePageConverter conv("NO-SUCH-PAGE", "UTF-8");
    // An invalid converter can still be called: Convert then returns its input byte for byte, so a
    // caller that ignores Valid() gets unconverted text, not an empty one.
    EXPECT_FALSE(conv.Valid());
    EXPECT_EQ(conv.Convert("\xC8\x99 text"), "\xC8\x99 text");
}

TEST(CodePageConverter, OneShotConversionsRunOnManyThreads) {
    std::vector<std::thread> threads;
    // The threads only count mismatches here, and the one expectation runs on the main thread
    // after the joins. The counter is atomic because four threads may raise it together.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (ConvertCodePage("CP1250", "UTF-8",
                                    "\xC4\x83"
                                    "a") !=
                    "\xE3"
                    "a")
                    ++wrong;
        });
    // The lambdas hold wrong by reference, so the threads must end before it is read and before it
    // goes out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
