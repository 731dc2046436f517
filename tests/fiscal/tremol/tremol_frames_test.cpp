#include <gtest/gtest.h>

#include <cstdio>

#include "fiscal/tremol/TremolFrames.h"

namespace {

using namespace kv::tremol;

// "02 23 20" -> the bytes.
std::string H(const char* hex) {
    std::string out;
    unsigned b = 0;
    int used = 0;
    while (std::sscanf(hex, " %2x%n", &b, &used) == 1) {
        out += static_cast<char>(b);
        hex += used;
    }
    return out;
}

// The worked examples of the published protocol, byte for byte.
TEST(TremolFrames, WorkedExamplesOfTheProtocol) {
    // Command 20h without data, NBL 20h.
    EXPECT_EQ(BuildFrame(0x20, 0x20, ""), H("02 23 20 20 32 33 0A"));
    // An acknowledgement with NBL 71h and STE 30h/34h.
    EXPECT_EQ(BuildAck({0x71, 0x30, 0x34}), H("06 71 30 34 37 35 0A"));
    // The checksum of a XOR of B5h.
    EXPECT_EQ(Checksum(H("B5")), H("3B 35"));
    // LEN runs up to 9Fh: 124 data bytes at most.
    EXPECT_EQ(BuildFrame(0x20, 0x37, std::string(124, 'x')).substr(0, 2), H("02 9F"));
    EXPECT_THROW(BuildFrame(0x20, 0x37, std::string(125, 'x')), std::length_error);
}

TEST(TremolFrames, ScanAndParseTellEachAnswerApart) {
    const std::string frame = BuildFrame(0x25, 0x61, "RO1;500;1");
    const std::string ack = BuildAck({0x26, 0x30, 0x30});
    struct Case {
        std::string bytes;
        TScan kind;
        std::size_t size;
    };
    const Case cases[] = {
        {"", TScan::NeedMore, 0},
        {frame.substr(0, 5), TScan::NeedMore, 0},
        {frame + "tail", TScan::Frame, frame.size()},
        {ack.substr(0, 6), TScan::NeedMore, 0},
        {ack, TScan::Ack, 7},
        {H("15"), TScan::Nak, 1},
        {H("0E 0E"), TScan::Retry, 1},
        {H("40"), TScan::Noise, 1},
        {H("02 10"), TScan::Noise, 1},  // a length below the least frame
    };
    for (const auto& c : cases) {
        const auto r = Scan(c.bytes);
        EXPECT_EQ(r.Kind, c.kind) << HexBytes(c.bytes);
        EXPECT_EQ(r.Size, c.size) << HexBytes(c.bytes);
    }
    TTremolFrame f;
    ASSERT_TRUE(ParseFrame(frame, f));
    EXPECT_EQ(f.Nbl, 0x25);
    EXPECT_EQ(f.Cmd, 0x61);
    EXPECT_EQ(f.Data, "RO1;500;1");
    std::string bad = frame;
    bad[bad.size() - 2] ^= 1;
    EXPECT_FALSE(ParseFrame(bad, f));
    TTremolAck a;
    ASSERT_TRUE(ParseAck(H("06 71 30 34 37 35 0A"), a));
    EXPECT_EQ(a.Nbl, 0x71);
    EXPECT_EQ(a.Ste2, 0x34);
    EXPECT_FALSE(ParseAck(H("06 71 30 35 37 35 0A"), a));
    EXPECT_EQ(SplitFields("a;;b;"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_TRUE(SplitFields("").empty());
}

// The ping's answers: states are the printer's, with its sentence; the
// network session's answers have their own.
TEST(TremolFrames, PingAnswersAreStatesWithTheirSentences) {
    struct Case {
        std::uint8_t answer;
        TPingKind kind;
        const char* text;
    };
    const Case cases[] = {
        {0x40, TPingKind::State, "Casa de marcat pregatita (stare 40)"},
        {0x41, TPingKind::State, "Casa de marcat ocupata (stare 41)"},
        {0x42, TPingKind::State, "Lipsa hartie (stare 42)"},
        {0x43, TPingKind::State, "Lipsa hartie (stare 43)"},
        {0x44, TPingKind::State, "Cap de imprimare supraincalzit (stare 44)"},
        {0x45, TPingKind::State, "Cap de imprimare supraincalzit (stare 45)"},
        {0x48, TPingKind::State, "Lipsa display extern (stare 48)"},
        {0x49, TPingKind::State, "Lipsa display extern (stare 49)"},
        {0x4A, TPingKind::State, "Lipsa hartie; Lipsa display extern (stare 4A)"},
        {0x50, TPingKind::WaitingForPassword,
         "Casa de marcat asteapta parola conexiunii de retea (stare 50)"},
        {0x60, TPingKind::OtherClient,
         "Casa de marcat este ocupata de alta conexiune de retea (stare 60)"},
        {0x70, TPingKind::WrongPassword, "Parola conexiunii de retea este gresita (stare 70)"},
        {0x02, TPingKind::Unknown, "Raspuns neasteptat la ping (stare 02)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PingKind(c.answer), c.kind) << int(c.answer);
        EXPECT_EQ(TremolPingText(c.answer), c.text);
    }
}

TEST(TremolFrames, CountryQueryAndItsAnswer) {
    EXPECT_EQ(CountryQuery(), H("1D 4D"));
    std::string country, encoding;
    ASSERT_TRUE(ParseCountryAnswer("MRO;cp1250", country, encoding));
    EXPECT_EQ(country, "RO");
    EXPECT_EQ(encoding, "cp1250");
    ASSERT_TRUE(ParseCountryAnswer("MBG;cp1251;1;x", country, encoding));
    EXPECT_EQ(country, "BG");
    EXPECT_EQ(encoding, "cp1251");
    for (const char* bad : {"", "wRO;cp1250", "MROM;cp1250", "MRO", "MRO;"})
        EXPECT_FALSE(ParseCountryAnswer(bad, country, encoding)) << bad;
}

// Each byte of a refusal has its own sentence: a syntax error is no wrong
// password, and the 24-hour block keeps its words.
TEST(TremolFrames, ErrorBytesSayWhatTheDeviceSaid) {
    struct Case {
        std::uint8_t ste1, ste2;
        const char* text;
    };
    const Case cases[] = {
        {0x30, 0x34, "Eroare de sintaxa (STE1=30, STE2=34)"},
        {0x30, 0x31, "Comanda invalida (STE1=30, STE2=31)"},
        {0x33, 0x32, "Eroare ceas sau data si ora incorecte; Comanda nepermisa (STE1=33, STE2=32)"},
        {0x30, 0x33, "Raportul Z zilnic nu este zero (STE1=30, STE2=33)"},
        {0x30, 0x35, "Depasire registre de intrare (STE1=30, STE2=35)"},
        {0x30, 0x36, "Registre de intrare zero (STE1=30, STE2=36)"},
        {0x30, 0x37, "Tranzactie indisponibila pentru corectie (STE1=30, STE2=37)"},
        {0x30, 0x38, "Suma insuficienta in casa (STE1=30, STE2=38)"},
        {0x30, 0x39, "Conflict de grupe de TVA (STE1=30, STE2=39)"},
        {0x31, 0x32,
         "Lipsa hartie, capac deschis sau defect imprimanta; Comanda nepermisa (STE1=31, "
         "STE2=32)"},
        {0x35, 0x30, "Bonul nu este achitat integral (STE1=35, STE2=30)"},
        {0x36, 0x32, "Bon nefiscal deschis; Comanda nepermisa (STE1=36, STE2=32)"},
        {0x37, 0x32,
         "Plata inregistrata, bonul nu este inchis; Comanda nepermisa (STE1=37, STE2=32)"},
        {0x38, 0x30, "Eroare memorie fiscala (STE1=38, STE2=30)"},
        {0x39, 0x30, "Parola incorecta (STE1=39, STE2=30)"},
        {0x3A, 0x30, "Lipsa display extern (STE1=3A, STE2=30)"},
        {0x3B, 0x32,
         "Blocare 24 de ore - lipseste raportul Z; Comanda nepermisa (STE1=3B, STE2=32)"},
        {0x3C, 0x30, "Cap de imprimare supraincalzit (STE1=3C, STE2=30)"},
        {0x3D, 0x30, "Alimentare intrerupta in timpul bonului fiscal (STE1=3D, STE2=30)"},
        {0x3E, 0x30, "Jurnal electronic plin (STE1=3E, STE2=30)"},
        {0x3F, 0x30, "Conditii insuficiente (STE1=3F, STE2=30)"},
    };
    for (const auto& c : cases) EXPECT_EQ(TremolErrorText(c.ste1, c.ste2), c.text);
}

}  // namespace
