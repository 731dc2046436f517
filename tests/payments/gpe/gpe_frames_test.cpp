// GPE messages, response codes and receipt texts against golden values.
#include <gtest/gtest.h>

#include <cstdio>

#include "payments/gpe/GpeFrames.h"

using namespace kv;

namespace {

// Builds a sale from the inside out: data first, then the header, which carries the data's length
// and CRC, then the framed message. The header is finally parsed back to check that both
// directions agree on the layout.
TEST(GpeFrames, SaleDataAndHeaderWithNothingConfigured) {
    // The well-known check value of CRC-16/XMODEM: polynomial 0x1021, starting from zero.
    EXPECT_EQ(GpeCrc16("123456789"), 0x31C3);
    const std::string data = GpeRequestData("00", {"B2550"}, GpeEcrId("", "", ""));
    EXPECT_EQ(data,
              "\x1cT00\x1c"
              "B2550\x1cX\x1d"
              "ECR00001\x1dMirovantel\x1d"
              "1.0\x1d"
              "13.16");
    const std::string header = GpeHeader("", "251216101530", data);
    // 4 + 8 + 12 + 4 + 4 + 4 characters: prefix, terminal id, time, a block of zeros, data length
    // and CRC.
    ASSERT_EQ(header.size(), 36u);
    EXPECT_EQ(header.substr(0, 4), "B001");
    EXPECT_EQ(header.substr(4, 8), "        ");
    EXPECT_EQ(header.substr(12, 12), "251216101530");
    EXPECT_EQ(header.substr(24, 4), "0000");
    char len[5];
    // Length and CRC are four upper-case hex digits. The data here is 42 bytes, so the field reads
    // "002A"; the fifth char of the buffer is for the terminating null.
    std::snprintf(len, sizeof len, "%04X", static_cast<unsigned>(data.size()));
    EXPECT_EQ(header.substr(28, 4), len);
    char crc[5];
    std::snprintf(crc, sizeof crc, "%04X", GpeCrc16(data));
    EXPECT_EQ(header.substr(32, 4), crc);
    const std::string msg = GpeMessage(header, data);
    EXPECT_EQ(msg.front(), '\x02');
    EXPECT_EQ(msg.back(), '\x03');
    EXPECT_EQ(msg.size(), 1 + 36 + data.size() + 1);

    // A configured id is padded or cut to 8 characters.
    EXPECT_EQ(GpeHeader("T1", "251216101530", data).substr(4, 8), "T1      ");
    EXPECT_EQ(GpeHeader("TERMINAL42", "251216101530", data).substr(4, 8), "TERMINAL");
    // With no data the length is 0000, and the CRC field holds the text passed in instead of a
    // computed value.
    EXPECT_EQ(GpeEmptyHeader("T1", "251216101530", "A5A5"),
              "B001T1      2512161015300000"
              "0000A5A5");

    const TGpeHeader h = GpeParseHeader(header);
    EXPECT_EQ(h.TerminalId, "");
    EXPECT_EQ(h.DataLength, static_cast<int>(data.size()));
    EXPECT_EQ(h.CrcField, crc);
    // A length that isn't hex, "ZZZZ", parses as 0 and doesn't spoil the other fields: the
    // terminal id is still read.
    EXPECT_EQ(GpeParseHeader("B001TID00042251216101530"
                             "0000ZZZZA5A5")
                  .DataLength,
              0);
    EXPECT_EQ(GpeParseHeader("B001TID00042251216101530"
                             "0000ZZZZA5A5")
                  .TerminalId,
              "TID00042");
}

TEST(GpeFrames, FieldsAndResponseCodes) {
    const auto f = GpeSplitFields(
        "\x1cR000\x1c\x1c"
        "F123456\x1cPxxxx");
    // The empty piece between the two adjacent separators is dropped, leaving R, F and P.
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(GpeGetFID(f, 'R'), "000");
    EXPECT_EQ(GpeGetFID(f, 'F'), "123456");
    EXPECT_EQ(GpeGetFID(f, 'n'), "");

    struct Case {
        std::string Code;
        bool Approved;
        std::string Text;
    };
    // Of the codes tried, 000, 009 and 010 are approved and 011 is already not. Codes that aren't
    // numbers are declined like unknown ones, with the code repeated in the text.
    for (const Case& c : std::vector<Case>{
             {"000", true, "Aprobat"},
             {"009", true, "Aprobat"},
             {"010", true, "Aprobat partial"},
             {"011", false, "Cod necunoscut RC=011"},
             {"056", false,
              "Refuzat de host autorizare (tranzactie online) - motivul exact e dat de banca, vezi "
              "detaliul din chitanta (Host RC + text)"},
             {"108", false, "Terminal ocupat (alta tranzactie in curs)"},
             {"999", false, "Cod necunoscut RC=999"},
             {"ABC", false, "Cod necunoscut RC=ABC"},
             {"", false, "Cod necunoscut RC="},
             {"-1", false, "Cod necunoscut RC=-1"},
         }) {
        EXPECT_EQ(GpeApproved(c.Code), c.Approved) << c.Code;
        EXPECT_EQ(GpeResponseText(c.Code), c.Text) << c.Code;
    }
}

TEST(GpeFrames, HostLineAndReceiptLines) {
    // The host line is found whatever its case, trimmed, and joined to the line after it. A
    // following line of dashes, or none at all, adds nothing.
    EXPECT_EQ(GpeHostRcLine("TRANZACTIE\n  host rc: 51  \nFONDURI INSUFICIENTE\nX"),
              "host rc: 51 - FONDURI INSUFICIENTE");
    EXPECT_EQ(GpeHostRcLine("HOST RC: 05\n----------\n"), "HOST RC: 05");
    EXPECT_EQ(GpeHostRcLine("HOST RC: 05"), "HOST RC: 05");
    EXPECT_EQ(GpeHostRcLine("nothing here"), "");

    const std::vector<std::string> fields = {"R000", "B2550", "P5413****0011"};
    // The doubled backslashes put a literal \c, \b or \s in the template. The first two become the
    // markers in brackets; \s and ${PAGE} leave no text, and neither does #{Z}, whose field is
    // absent.
    const auto lines = GpeFormatReceiptLines(
        "\\c\\bSUMA #{B} RON\n${SEPAR}\n\\sCARD #{P}${PAGE}\nx #{ab} #{B}\n#{Z}.", fields);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "[centrat] [bold] SUMA 2550 RON");
    EXPECT_EQ(lines[1], std::string(24, '-'));
    EXPECT_EQ(lines[2], "CARD 5413****0011");
    EXPECT_EQ(lines[3], "x #{ab} #{B}");  // the scan stops at a malformed placeholder
    EXPECT_EQ(lines[4], ".");
}

}  // namespace
