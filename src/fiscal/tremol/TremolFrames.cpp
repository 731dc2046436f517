/*
 * Builds and checks the byte frames exchanged with the printer and turns its status codes into
 * Romanian text. Outgoing data is wrapped by BuildFrame, with the length, number, command and data
 * covered by one checksum. Incoming bytes go through two stages: Scan measures the message at the
 * front of a buffer by its first bytes, then ParseFrame or ParseAck verifies the checksum and end
 * mark before filling a result. SplitFields cuts the data into fields. The functions keep no state
 * between calls, so buffering and resending are left to the caller.
 */
#include "fiscal/tremol/TremolFrames.h"

#include <cstdio>
#include <stdexcept>

namespace kv::tremol {
namespace {

std::uint8_t Xor(std::string_view bytes) {
    std::uint8_t x = 0;
    for (char c : bytes) x ^= static_cast<std::uint8_t>(c);
    return x;
}

// Two digits and the terminating null fit in the buffer because a byte never exceeds FF.
std::string Hex(std::uint8_t b) {
    char t[4];
    std::snprintf(t, sizeof t, "%02X", b);
    return t;
}

// STE1, the device's state (P19 §1.2.1; PFU; PZK; EN, UC, KE agree).
const char* DeviceStateText(std::uint8_t ste1) {
    // A code without a case gets the default text. TremolErrorText tests for kSteOk before calling
    // and appends the raw hex, so such a code can still be identified.
    switch (ste1) {
        case 0x31:  // P19: out of paper, printer failure; PZK: also cover open, cutter
            return "Lipsa hartie, capac deschis sau defect imprimanta";
        case 0x32:
            return "Depasire registre";
        case 0x33:
            return "Eroare ceas sau data si ora incorecte";
        case 0x34:
            return "Bon fiscal deschis";
        case 0x35:  // P19: payment residue account; UC: receipt not fully paid
            return "Bonul nu este achitat integral";
        case 0x36:
            return "Bon nefiscal deschis";
        case 0x37:
            return "Plata inregistrata, bonul nu este inchis";
        case 0x38:
            return "Eroare memorie fiscala";
        case 0x39:
            return "Parola incorecta";
        case 0x3A:
            return "Lipsa display extern";
        case 0x3B:
            return "Blocare 24 de ore - lipseste raportul Z";
        case 0x3C:
            return "Cap de imprimare supraincalzit";
        case 0x3D:  // reported once, until the status is read
            return "Alimentare intrerupta in timpul bonului fiscal";
        case 0x3E:
            return "Jurnal electronic plin";
        case 0x3F:
            return "Conditii insuficiente";
        default:
            return "Stare necunoscuta a casei de marcat";
    }
}

// STE2, the command's error (the same sources).
const char* CommandErrorText(std::uint8_t ste2) {
    switch (ste2) {
        case 0x31:
            return "Comanda invalida";
        case 0x32:
            return "Comanda nepermisa";
        case 0x33:  // PZK: refused because a report is not zeroed
            return "Raportul Z zilnic nu este zero";
        case 0x34:
            return "Eroare de sintaxa";
        case 0x35:
            return "Depasire registre de intrare";
        case 0x36:
            return "Registre de intrare zero";
        case 0x37:
            return "Tranzactie indisponibila pentru corectie";
        case 0x38:
            return "Suma insuficienta in casa";
        case 0x39:  // PZK, UC; PFU: not used
            return "Conflict de grupe de TVA";
        default:
            return "Eroare de comanda necunoscuta";
    }
}

}  // namespace

// Only the high half of the byte marks a state answer, since the low four bits are flags that may
// be set in combination. The other kinds must match the whole byte.
TPingKind PingKind(std::uint8_t AAnswer) {
    if ((AAnswer & 0xF0) == kPingReady) return TPingKind::State;
    switch (AAnswer) {
        case kPingWaitingForPassword:
            return TPingKind::WaitingForPassword;
        case kPingOtherClient:
            return TPingKind::OtherClient;
        case kPingWrongPassword:
            return TPingKind::WrongPassword;
        default:
            return TPingKind::Unknown;
    }
}

std::string TremolPingText(std::uint8_t AAnswer) {
    std::string text;
    switch (PingKind(AAnswer)) {
        case TPingKind::State: {
            const std::pair<std::uint8_t, const char*> states[] = {
                {kPingNoPaper, "Lipsa hartie"},
                {kPingOverheated, "Cap de imprimare supraincalzit"},
                {kPingNoDisplay, "Lipsa display extern"},
            };
            // Several flags can be set at once, so each one found is appended, with "; " between
            // the texts.
            for (const auto& [bit, what] : states)
                if (AAnswer & bit) text += (text.empty() ? "" : "; ") + std::string(what);
            // Busy or ready is reported only when no flag from the table is set, so a fault hides
            // the busy flag in the words; the hex at the end still shows it.
            if (text.empty())
                text = AAnswer & kPingBusy ? "Casa de marcat ocupata" : "Casa de marcat pregatita";
            break;
        }
        case TPingKind::WaitingForPassword:
            text = "Casa de marcat asteapta parola conexiunii de retea";
            break;
        case TPingKind::OtherClient:
            text = "Casa de marcat este ocupata de alta conexiune de retea";
            break;
        case TPingKind::WrongPassword:
            text = "Parola conexiunii de retea este gresita";
            break;
        case TPingKind::Unknown:
            text = "Raspuns neasteptat la ping";
            break;
    }
    return text + " (stare " + Hex(AAnswer) + ")";
}

// Two char values in braces make a two-character string, not a repeat count and a fill character.
std::string CountryQuery() {
    return {static_cast<char>(kGs), static_cast<char>(kGsCountry)};
}

// Both outputs are left untouched on failure. After the leading kGsCountry byte, "RO;X" gives
// country "RO" and encoding "X"; "ROU;X" and "RO;" are refused. Fields after the second are
// ignored.
bool ParseCountryAnswer(std::string_view AAnswer, std::string& ACountry, std::string& AEncoding) {
    if (AAnswer.empty() || AAnswer[0] != static_cast<char>(kGsCountry)) return false;
    const auto f = SplitFields(AAnswer.substr(1));
    if (f.size() < 2 || f[0].size() != 2 || f[1].empty()) return false;
    ACountry = f[0];
    AEncoding = f[1];
    return true;
}

// Sends the XOR of the bytes as two characters, one per half, each in the range 0x30 to 0x3F. An
// XOR of 0x5A becomes 0x35 0x3A, that is "5:", so this is not ordinary hex for halves above 9.
std::string Checksum(std::string_view bytes) {
    const std::uint8_t x = Xor(bytes);
    return {static_cast<char>((x >> 4) + 0x30), static_cast<char>((x & 0x0F) + 0x30)};
}

std::string BuildFrame(std::uint8_t nbl, std::uint8_t cmd, std::string_view data) {
    // Checked before anything is built, because the length has to go into a single byte below and
    // the cast there would silently cut a larger value.
    if (data.size() > kMaxData)
        throw std::length_error("Date prea lungi pentru un cadru (" + std::to_string(data.size()) +
                                " octeti, maxim " + std::to_string(kMaxData) + ")");
    std::string body;
    // The 3 counts the length byte itself, the number and the command. Five bytes of data give
    // kLenBase + 8 and a frame of 12 bytes in all.
    body += static_cast<char>(kLenBase + 3 + data.size());
    body += static_cast<char>(nbl);
    body += static_cast<char>(cmd);
    body += data;
    return static_cast<char>(kStx) + body + Checksum(body) + static_cast<char>(kEtx);
}

// The checksum covers the three middle bytes but not the leading kAck, and the result is the 7
// bytes that Scan and ParseAck expect.
std::string BuildAck(const TTremolAck& ack) {
    std::string body{static_cast<char>(ack.Nbl), static_cast<char>(ack.Ste1),
                     static_cast<char>(ack.Ste2)};
    return static_cast<char>(kAck) + body + Checksum(body) + static_cast<char>(kEtx);
}

// Looks only at the front of the buffer and checks neither checksum nor end mark. An incomplete
// message gives a default result, so the caller can try again with more bytes; otherwise the
// number is how many bytes the item takes.
TScanResult Scan(std::string_view buf) {
    if (buf.empty()) return {};
    switch (static_cast<std::uint8_t>(buf[0])) {
        case kNak:
            return {TScan::Nak, 1};
        case kRetry:
            return {TScan::Retry, 1};
        case kAck:
            return buf.size() < 7 ? TScanResult{} : TScanResult{TScan::Ack, 7};
        case kStx: {
            if (buf.size() < 2) return {};
            const auto len = static_cast<std::uint8_t>(buf[1]);
            // A length below the minimum cannot start a frame. Giving up one byte lets the search
            // resume right after the false kStx, and it also keeps the subtraction below from
            // going negative.
            if (len < kLenBase + 3) return {TScan::Noise, 1};
            // The 4 adds what the length does not count: kStx, two checksum characters and kEtx.
            // The shortest frame, without data, is 3 + 4 = 7 bytes.
            const std::size_t size = static_cast<std::size_t>(len - kLenBase) + 4;
            return buf.size() < size ? TScanResult{} : TScanResult{TScan::Frame, size};
        }
        default:
            return {TScan::Noise, 1};
    }
}

// Expects exactly one whole frame, with no bytes before or after it. The output is written only
// after all checks pass, so a refused frame leaves it as it was.
bool ParseFrame(std::string_view bytes, TTremolFrame& out) {
    if (bytes.size() < 7 || static_cast<std::uint8_t>(bytes[0]) != kStx ||
        static_cast<std::uint8_t>(bytes.back()) != kEtx)
        return false;
    const auto len = static_cast<std::uint8_t>(bytes[1]);
    // A length byte below kLenBase turns into a huge or very small size here, which cannot equal a
    // size of 7 or more, so it is refused as well.
    if (static_cast<std::size_t>(len - kLenBase) + 4 != bytes.size()) return false;
    // Drops kStx in front and the last three bytes, leaving the same span that BuildFrame ran its
    // checksum over.
    const std::string_view body = bytes.substr(1, bytes.size() - 4);
    if (Checksum(body) != bytes.substr(bytes.size() - 3, 2)) return false;
    out.Nbl = static_cast<std::uint8_t>(body[1]);
    out.Cmd = static_cast<std::uint8_t>(body[2]);
    out.Data = std::string(body.substr(3));
    return true;
}

// Success means only that the acknowledgement arrived intact; the two status bytes may still
// report an error.
bool ParseAck(std::string_view bytes, TTremolAck& out) {
    if (bytes.size() != 7 || static_cast<std::uint8_t>(bytes[0]) != kAck ||
        static_cast<std::uint8_t>(bytes[6]) != kEtx)
        return false;
    if (Checksum(bytes.substr(1, 3)) != bytes.substr(4, 2)) return false;
    out.Nbl = static_cast<std::uint8_t>(bytes[1]);
    out.Ste1 = static_cast<std::uint8_t>(bytes[2]);
    out.Ste2 = static_cast<std::uint8_t>(bytes[3]);
    return true;
}

// Empty fields are kept so that positions stay fixed: "a;;b" gives "a", "" and "b", and "a;" gives
// "a" and "". Empty data gives no fields at all, not one empty field.
std::vector<std::string> SplitFields(std::string_view data) {
    std::vector<std::string> out;
    if (data.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t p = data.find(';', start);
        if (p == std::string_view::npos) {
            out.emplace_back(data.substr(start));
            return out;
        }
        out.emplace_back(data.substr(start, p - start));
        start = p + 1;
    }
}

// Joins the state and error texts, leaving out a part that equals kSteOk. Codes 0x34 and 0x32 give
// "Bon fiscal deschis; Comanda nepermisa (STE1=34, STE2=32)". If both are kSteOk, the general
// unknown-error text is used.
std::string TremolErrorText(std::uint8_t ste1, std::uint8_t ste2) {
    std::string text;
    if (ste1 != kSteOk) text = DeviceStateText(ste1);
    if (ste2 != kSteOk) text += (text.empty() ? "" : "; ") + std::string(CommandErrorText(ste2));
    if (text.empty()) text = "Eroare necunoscuta";
    return text + " (STE1=" + Hex(ste1) + ", STE2=" + Hex(ste2) + ")";
}

// Bytes 0x02 and 0xAF give "02 AF"; empty input gives an empty string.
std::string HexBytes(std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += (out.empty() ? "" : " ") + Hex(static_cast<std::uint8_t>(c));
    return out;
}

}  // namespace kv::tremol
