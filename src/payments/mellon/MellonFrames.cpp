/*
 * Builds the text and the framing bytes of a request and takes a reply apart again in two steps:
 * MellonParseReply cuts off the seven-character header, then MellonParseResult sorts the payload
 * into a kind and its fields. Nothing is kept between calls, so the caller supplies the previous
 * session number and the receipt counter.
 */
#include "payments/mellon/MellonFrames.h"

#include <fmt/format.h>

#include "payments/TerminalLink.h"
#include "platform/Random.h"

namespace kv {

std::string MellonText(const std::string& ABody, bool ASerial) {
    std::string text = std::string(kMellonSender) + "01" + "01" + ABody;
    // Added before the length is computed, so it is counted: the 33-character echo body makes a
    // text of 40 bytes over TCP and 42 over serial.
    if (ASerial) text += "\r\n";
    return text;
}

std::string MellonStartSymbol(const std::string& ASender) {
    const std::string first = ASender.substr(0, 3);
    return std::string(first.rbegin(), first.rend());
}

std::vector<std::uint8_t> MellonLength(std::size_t ALength) {
    // A length of 300 (0x012C) gives 01 2C. Bits above the low sixteen are dropped, so a text must
    // not exceed 65535 bytes.
    return {static_cast<std::uint8_t>((ALength >> 8) & 0xFF),
            static_cast<std::uint8_t>(ALength & 0xFF)};
}

std::vector<std::uint8_t> MellonTcpFrame(const std::string& AText) {
    // The length covers the text only, not its own two bytes.
    std::vector<std::uint8_t> frame = MellonLength(AText.size());
    frame.insert(frame.end(), AText.begin(), AText.end());
    return frame;
}

std::string MellonTransactionBody(char AType, int ASession, std::int64_t AAmount,
                                  const std::string& ACurrency, const std::string& ADateTime,
                                  int AReceiptCounter) {
    // The amount goes out in cents without a decimal point: 12.50 becomes "F1250".
    return fmt::format("{}/S{:06}/F{}:{}:2/D{}/R1/H1/T{}/G000/M00000", AType, ASession, AAmount,
                       ACurrency, ADateTime, AReceiptCounter);
}

int MellonNextSession(int APrevious) {
    // From the kernel's random source: a session number must not be
    // guessable from the clock, nor repeat the one before.
    int session = 0;
    do {
        // RandomBelow yields 0 to 899999, which keeps the number at six digits. The loop draws
        // again only when the previous number comes up.
        session = 100000 + static_cast<int>(RandomBelow(900000));
    } while (session == APrevious);
    return session;
}

bool MellonLengthPlausible(int ALength) {
    // Both ends are allowed; a length of 7 is a bare header and leads to an empty payload.
    return ALength >= kMellonMinText && ALength <= kMellonMaxText;
}

TMellonReply MellonParseReply(const std::string& AText) {
    TMellonReply r;
    r.Direction = AText.substr(0, 3);
    std::string payload = AText.size() > 7 ? AText.substr(7) : std::string();
    // The cast keeps bytes above 127 from turning negative and being stripped as if they were
    // controls.
    while (!payload.empty() && static_cast<unsigned char>(payload.back()) <= ' ')
        payload.pop_back();
    r.Payload = payload;
    return r;
}

TMellonResult MellonParseResult(const std::string& APayload) {
    TMellonResult r;
    if (APayload.empty()) return r;
    const auto f = TTerminalLink::SplitFields(APayload, '/');
    const std::string kind = TTerminalLink::FieldAt(f, 0);
    if (kind == "E") {
        const std::string code = TTerminalLink::FieldAt(f, 1);
        r.Kind = code == "999"   ? TMellonReplyKind::Busy
                 : code == "888" ? TMellonReplyKind::EmptyBatch
                                 : TMellonReplyKind::Error;
        return r;
    }
    if (kind != "R") return r;
    const std::string c = TTerminalLink::FieldAt(f, 2);
    // In "R/x/C00/D..." field 2 is "C00", which gives the code "00".
    if (f.size() <= 2 || c.empty() || c[0] != 'C') {
        r.Kind = TMellonReplyKind::Malformed;
        return r;
    }
    r.Kind = TMellonReplyKind::Result;
    r.Code = c.substr(1);
    const std::string d = TTerminalLink::FieldAt(f, 3);
    if (r.Code == "00" && !d.empty() && d[0] == 'D') {
        const auto items = TTerminalLink::SplitFields(d.substr(1), ':');
        // The details are optional: with fewer items the result stays approved and the card fields
        // stay empty. The count also covers the indexes read below, up to 9.
        if (items.size() >= 11) {
            r.CardScheme = items[0];
            r.MaskedPAN = items[1];
            r.RRN = items[7];
            r.ReceiptNumber = items[8];
            r.AuthID = items[9];
        }
    }
    return r;
}

std::string MellonDeclineReason(const std::string& ACode) {
    if (ACode == "33") return "Tranzactie refuzata/intrerupta (terminal/banca/comunicatie)";
    if (ACode == "66") return "Eroare interna POS";
    return "Cod procesare necunoscut: " + ACode;
}

}  // namespace kv
