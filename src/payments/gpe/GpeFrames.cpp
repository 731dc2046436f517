/*
 * Builds and takes apart GPE messages as plain strings, and turns reply codes and receipt text
 * into readable Romanian text. On the way out, the ECR identification goes into the request data,
 * the data's size and CRC go into the header, and GpeMessage wraps both, so the data must be final
 * before the header is built. On the way in, the header gives the data length, the data is split
 * into fields, and values are looked up by letter. The one shared state is the CRC table, filled
 * on first use and constant afterwards.
 */
#include "payments/gpe/GpeFrames.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>

#include "platform/Clock.h"

namespace kv {
namespace {

const std::array<std::uint16_t, 256>& CrcTable() {
    // The language runs this initialiser once even when several threads arrive together, so no
    // lock is needed.
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
            // Each step shifts out one bit and folds in the polynomial when that bit was set. For
            // i = 1, 0x0100 becomes 0x8000 after seven shifts, and the eighth leaves 0x1021 as
            // entry 1.
            for (int b = 0; b < 8; ++b)
                crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                     : static_cast<std::uint16_t>(crc << 1);
            t[static_cast<size_t>(i)] = crc;
        }
        return t;
    }();
    return table;
}

std::string Trim(const std::string& AText) {
    size_t b = 0, e = AText.size();
    while (b < e && std::isspace(static_cast<unsigned char>(AText[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(AText[e - 1]))) --e;
    return AText.substr(b, e - b);
}

// A whole decimal number (optional sign); false when the text is not one.
bool WholeNumber(const std::string& AText, long long& AOut) {
    // Leading zeros are accepted, so "00" and "0" give the same number.
    const std::string t = Trim(AText);
    if (t.empty()) return false;
    const char* b = t.data();
    const char* e = t.data() + t.size();
    // from_chars takes a minus sign but not a plus, so the plus is skipped here.
    if (*b == '+') ++b;
    auto [ptr, ec] = std::from_chars(b, e, AOut);
    // The whole text must be used up: "12A" stops at the A and is refused, though AOut already
    // holds 12. A value too large for long long fails through ec.
    return ec == std::errc() && ptr == e;
}

bool StartsWithNoCase(const std::string& AText, const std::string& APrefix) {
    if (AText.size() < APrefix.size()) return false;
    for (size_t i = 0; i < APrefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(AText[i])) !=
            std::toupper(static_cast<unsigned char>(APrefix[i])))
            return false;
    return true;
}

void ReplaceAll(std::string& AText, const std::string& AKey, const std::string& AValue) {
    // The search resumes behind the inserted value, so a value that contains the key cannot loop
    // forever. AKey must not be empty.
    for (size_t p = AText.find(AKey); p != std::string::npos;
         p = AText.find(AKey, p + AValue.size()))
        AText.replace(p, AKey.size(), AValue);
}

}  // namespace

std::uint16_t GpeCrc16(const std::string& AData) {
    std::uint16_t crc = 0;
    // The unsigned type keeps bytes above 0x7F from being sign-extended. With the register at 0, a
    // first byte 0x01 picks table entry 1 and gives 0x1021; empty data leaves 0.
    for (unsigned char c : AData)
        crc = static_cast<std::uint16_t>((crc << 8) ^ CrcTable()[((crc >> 8) ^ c) & 0xFF]);
    return crc;
}

std::string GpeEcrId(const std::string& AEcrID, const std::string& AEcrName,
                     const std::string& AEcrVersion) {
    const std::string gs(1, kGpeGS);
    return gs + (AEcrID.empty() ? "ECR00001" : AEcrID) + gs +
           (AEcrName.empty() ? "Mirovantel" : AEcrName) + gs +
           (AEcrVersion.empty() ? "1.0" : AEcrVersion) + gs + "13.16";
}

std::string GpeRequestData(const std::string& AType, const std::vector<std::string>& AFields,
                           const std::string& AEcrId) {
    // With type "23", no fields and the default identification, the data is FS, "T23", FS, "X" and
    // 30 more characters: 36 in all, which the header shows as "0024".
    std::string data(1, kGpeFS);
    data += "T" + AType;
    for (const auto& f : AFields) data += kGpeFS + f;
    data += kGpeFS;
    data += "X" + AEcrId;
    return data;
}

std::string GpeHeaderTerminalId(const std::string& ATerminalId) {
    std::string id = ATerminalId.substr(0, 8);
    id.resize(8, ' ');
    return id;
}

std::string GpeHeader(const std::string& ATerminalId, const std::string& ATimestamp,
                      const std::string& AData) {
    // The parts add up to 4 + 8 + 12 + 4 + 4 + 4 = 36 characters, the fixed size GpeParseHeader
    // relies on, so ATimestamp must have exactly 12. The mask keeps the length at four digits. The
    // CRC covers the data alone, not the header, STX or ETX.
    return "B001" + GpeHeaderTerminalId(ATerminalId) + ATimestamp + "0000" +
           fmt::format("{:04X}{:04X}", AData.size() & 0xFFFF, GpeCrc16(AData));
}

std::string GpeEmptyHeader(const std::string& ATerminalId, const std::string& ATimestamp,
                           const std::string& ACrcField) {
    // The length is zero and the CRC field is a marker chosen by the caller, not a computed
    // checksum; the marker is what tells header-only messages apart.
    return "B001" + GpeHeaderTerminalId(ATerminalId) + ATimestamp + "0000" + "0000" + ACrcField;
}

std::string GpeMessage(const std::string& AHeader, const std::string& AData) {
    return std::string(1, kGpeSTX) + AHeader + AData + std::string(1, kGpeETX);
}

std::string GpeTimestampNow() {
    const std::tm tm = LocalTm(TClock::Now());
    // tm_year counts from 1900 and tm_mon from 0, so January 2025 (125 and 0) becomes "2501".
    return fmt::format("{:02d}{:02d}{:02d}{:02d}{:02d}{:02d}", tm.tm_year % 100, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

TGpeHeader GpeParseHeader(const std::string& AHeader) {
    TGpeHeader h;
    std::string header = AHeader;
    // Padding a short header with blanks keeps the substr calls below within range, as substr
    // throws when it starts past the end. A blank length field then parses as 0.
    header.resize(kGpeHeaderSize, ' ');
    h.TerminalId = Trim(header.substr(4, 8));
    const std::string len = header.substr(28, 4);
    int value = 0;
    auto [ptr, ec] = std::from_chars(len.data(), len.data() + len.size(), value, 16);
    // A partly valid field such as "00G1" also counts as 0, because parsing must reach the fourth
    // digit.
    h.DataLength = (ec == std::errc() && ptr == len.data() + len.size()) ? value : 0;
    h.CrcField = header.substr(32, 4);
    return h;
}

std::vector<std::string> GpeSplitFields(const std::string& AData) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t fs = AData.find(kGpeFS, start);
        std::string f =
            AData.substr(start, fs == std::string::npos ? std::string::npos : fs - start);
        // Request data begins with FS, so the first piece is empty and is dropped here, as are
        // pieces between doubled separators.
        if (!f.empty()) fields.push_back(f);
        if (fs == std::string::npos) break;
        start = fs + 1;
    }
    return fields;
}

std::string GpeGetFID(const std::vector<std::string>& AFields, char ALetter) {
    for (const auto& f : AFields)
        if (!f.empty() && f[0] == ALetter) return f.substr(1);
    return "";
}

std::string GpeResponseText(const std::string& ACode) {
    long long code = -1;
    // The reset is needed because a failed parse can leave a partial number behind: "10x" would
    // otherwise read as 10. Text that is no number ends in the default case, which shows it
    // unchanged.
    if (!WholeNumber(ACode, code)) code = -1;
    if (code >= 0 && code <= 9) return "Aprobat";
    switch (code) {
        case 10:
            return "Aprobat partial";
        case 50:
            return "Eroare generala de procesare";
        case 51:
            return "Nu s-a putut conecta la Central Systems";
        case 53:
            return "Raspunsul de la Central System nu a fost livrat";
        case 55:
            return "Refuzat de cardul chip fara autorizare";
        case 56:
            return "Refuzat de host autorizare (tranzactie online) - motivul exact e dat de banca, "
                   "vezi detaliul din chitanta (Host RC + text)";
        case 60:
            return "Tranzactie anulata de operator";
        case 61:
            return "Tranzactie anulata de client";
        case 62:
            return "Client a refuzat din cauza sumei";
        case 63:
            return "Procesare a depasit limita de timp";
        case 70:
            return "Tranzactia nu a fost anulata";
        case 71:
            return "Moneda nesuportata (Multicurrency)";
        case 80:
            return "Fara hartie in imprimanta interna";
        case 81:
            return "Reversal cu succes";
        case 82:
            return "Reversal cu succes - cardul a fost retras prea rapid";
        case 100:
            return "Tranzactie nesuportata sau nepermisa";
        case 101:
            return "Card invalid";
        case 103:
            return "Eroare format mesaj (eroare protocol)";
        case 106:
            return "Eroare CRC mesaj (eroare protocol)";
        case 107:
            return "Eroare MAC (eroare protocol)";
        case 108:
            return "Terminal ocupat (alta tranzactie in curs)";
        case 110:
            return "Suma nepermisa";
        case 111:
            return "Refuzat de terminal - Tip neactivat pe terminal";
        case 160:
            return "Totaluri ECR/POST diferite, AC completat";
        case 161:
            return "Totaluri ECR/POST diferite, AC neterminat";
        case 170:
            return "Tranzactie anulata cu succes via Abort (T12)";
        case 200:
            return "Camp obligatoriu lipsa in mesaj";
        case 360:
            return "Repeat Last Message - mesajul original nu a fost gasit";
        case 500:
            return "Eroare interna aplicatie";
        default:
            return "Cod necunoscut RC=" + ACode;
    }
}

bool GpeApproved(const std::string& ACode) {
    if (ACode.empty()) return false;
    long long code = 0;
    // As above, the value is overwritten after a failed parse, here with one outside the approving
    // range. Code 10, the partial approval, still counts as approved, while 11 does not.
    if (!WholeNumber(ACode, code)) code = 999;
    // A negative code is no approval code the terminal sends; it must not
    // pass as one.
    return code >= 0 && code <= 10;
}

namespace {
// Accepts LF and CRLF endings. Empty text gives one empty line, and a final LF gives an empty last
// line.
std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t lf = AText.find('\n', start);
        std::string line =
            AText.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return lines;
}
}  // namespace

std::string GpeHostRcLine(const std::string& AReceipt) {
    const auto lines = SplitLines(AReceipt);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string t = Trim(lines[i]);
        if (t.size() <= 6 || !StartsWithNoCase(t, "HOST RC")) continue;
        std::string out = t;
        if (i + 1 < lines.size()) {
            const std::string next = Trim(lines[i + 1]);
            // rfind from position 0 is a prefix test. "HOST RC 05" followed by "DECLINED" gives
            // "HOST RC 05 - DECLINED".
            if (!next.empty() && next.rfind("---", 0) != 0) out += " - " + next;
        }
        return out;
    }
    return "";
}

std::vector<std::string> GpeFormatReceiptLines(const std::string& AReceipt,
                                               const std::vector<std::string>& AFields) {
    std::vector<std::string> out;
    for (std::string line : SplitLines(AReceipt)) {
        std::string prefix;
        // Codes are taken from the start of the line until something else appears; "\s" is removed
        // without leaving a prefix.
        while (line.size() >= 2 && line[0] == '\\' &&
               (line[1] == 'b' || line[1] == 'c' || line[1] == 's')) {
            if (line[1] == 'b') prefix += "[bold] ";
            if (line[1] == 'c') prefix += "[centrat] ";
            line.erase(0, 2);
        }
        // Fixed placeholders go first, so field values inserted below are not searched for them.
        ReplaceAll(line, "${SEPAR}", std::string(24, '-'));
        for (const char* gone : {"${PAGE}", "${ADDR}", "${CABA}", "${INFO}"})
            ReplaceAll(line, gone, "");
        std::string text;
        size_t i = 0;
        for (;;) {
            const size_t at = line.find("#{", i);
            if (at == std::string::npos) break;
            // A placeholder is exactly four characters, "#{", a letter and "}". At the first
            // malformed one the loop stops, and the rest of the line is copied as it stands.
            if (at + 3 >= line.size() || !std::isalpha(static_cast<unsigned char>(line[at + 2])) ||
                line[at + 3] != '}')
                break;
            // With a field "T00", "A#{T}B" becomes "A00B". The scan continues in the line, not in
            // the result, so inserted values are not expanded again.
            text += line.substr(i, at - i) + GpeGetFID(AFields, line[at + 2]);
            i = at + 4;
        }
        text += line.substr(i);
        out.push_back(prefix + text);
    }
    return out;
}

}  // namespace kv
