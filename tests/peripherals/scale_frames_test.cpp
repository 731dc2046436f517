/*
 * Checks the text side of reading a scale, with no port involved. Received bytes are appended to a
 * bounded buffer, complete lines are taken from it, and a weight is parsed from a line. The model
 * table supplies the request command and the line terminator for each kind of scale.
 */
#include "peripherals/scale/ScaleFrames.h"

#include <gtest/gtest.h>

#include <optional>

namespace kv {
namespace {

// Lines as scales send them, under both decimal separators of the computer.
TEST(ScaleFrames, WeightOfALine) {
    struct TCase {
        std::string Line;
        std::optional<double> Weight;
    };
    // A number in the line is not enough: "US,+0002.500 kg?" and "12:30" give no weight. A
    // malformed number is passed over for a later good one, so "W 1.2.3 then 4.5" gives 4.5.
    const TCase cases[] = {
        {"ST,+0002.500 kg", 2.5},  {"0.500", 0.5},       {"1,250", 1.25},
        {"1,234.5", std::nullopt}, {"-0.010", -0.01},    {"US,+0002.500 kg?", std::nullopt},
        {"Er 3", std::nullopt},    {"OL", std::nullopt}, {"----", std::nullopt},
        {"12:30", std::nullopt},   {"kg", std::nullopt}, {"N  +  0.350kg", 0.35},
        {"W 1.2.3 then 4.5", 4.5}, {"+ 5", 5},           {"0", 0},
    };
    // The result must not depend on the separator passed in: "1,250" is 1.25 under both, and
    // "1,234.5", which mixes them, is refused under both.
    for (char sep : {'.', ','}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Line + " sep " + sep);
            double w = -99;
            const bool found = ParseScaleWeight(c.Line, sep, w);
            // Has to be an ASSERT: it guarantees that c.Weight holds a value before it is
            // dereferenced below.
            ASSERT_EQ(found, c.Weight.has_value());
            if (found) {
                EXPECT_DOUBLE_EQ(w, *c.Weight);
            }
        }
    }
}

// Finding lines: the configured terminator first; CR LF, CR or LF when the
// terminator is one of those (or none); any other terminator must occur.
TEST(ScaleFrames, LineStep) {
    struct TCase {
        std::string Buffer;
        std::string Terminator;
        std::vector<std::string> Lines;
        std::string Left;
    };
    const TCase cases[] = {
        {"1.000\r\n0.980\r\n", "\r\n", {"1.000", "0.980"}, ""},
        {"1.000\n0.980\n", "\r\n", {"1.000", "0.980"}, ""},
        {"1.000\r\n0.98", "\r\n", {"1.000"}, "0.98"},
        {"1.000\r\n", "\x03", {}, "1.000\r\n"},
        {"1.000\x03rest", "\x03", {"1.000"}, "rest"},
        {"a\rb\n", "", {"a", "b"}, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Buffer);
        // TakeScaleLine removes each line and its terminator from the buffer, so it works on a
        // copy. An unfinished "0.98" must stay there for the next bytes to complete.
        std::string buffer = c.Buffer;
        std::vector<std::string> lines;
        std::string line;
        while (TakeScaleLine(buffer, c.Terminator, line)) lines.push_back(line);
        EXPECT_EQ(lines, c.Lines);
        EXPECT_EQ(buffer, c.Left);
    }
}

TEST(ScaleFrames, BufferCleaningTraceAndNames) {
    std::string buffer(500, 'x');
    AppendScaleBuffer(buffer, std::string(20, 'y'));
    EXPECT_EQ(buffer.size(), kScaleRxBufferMax);
    // The oldest bytes are dropped: of 520, the last 512 stay, so the 20 new ones start at 492.
    EXPECT_EQ(buffer.substr(492), std::string(20, 'y'));

    EXPECT_EQ(CleanScaleLine("\x02 ST,+1.0 \x03"), "ST,+1.0");
    EXPECT_EQ(ScaleTxTrace("\x05W\r"), "[5]W[13]");

    // Each model's name must parse back to the same model, since configurations store the name.
    for (int i = 0; i < kScaleModelCount; ++i) {
        TScaleModel back = TScaleModel::smAnd;
        const auto m = static_cast<TScaleModel>(i);
        ASSERT_TRUE(TryParseScaleModel(ScaleModelToStr(m), back));
        EXPECT_EQ(back, m);
    }
    TScaleModel m{};
    EXPECT_TRUE(TryParseScaleModel("DIGI PROTOCOL 2", m));
    EXPECT_EQ(m, TScaleModel::smDigi2);
    // Case is ignored when parsing a name, but a trailing space is not.
    EXPECT_FALSE(TryParseScaleModel("A&D ", m));
    EXPECT_EQ(ScaleModelInfo(TScaleModel::smDigi2).RequestCmd, "W\r");
    EXPECT_EQ(ScaleModelInfo(TScaleModel::smGenericReqENQ_DC1).Terminator, "\x03");
}

}  // namespace
}  // namespace kv
