/*
 * Turns command fields into the bytes sent to the terminal and a reply body back into searchable
 * text. On the way out, the field helpers fix the width of amounts, UIDs and STANs, SmartPayTlv
 * wraps each value, and SmartPayRequestPacket serialises the list, computes the CRC and frames the
 * result. On the way in, SmartPayReplyLines splits a body into lines and SmartPayTagValue looks
 * one up. The parser takes the bare body and checks no CRC, so the caller has to compare
 * SmartPayCrc16 first. No state is kept between calls.
 */
#include "payments/smartpay/SmartPayFrames.h"

#include <fmt/format.h>

#include <cctype>

#include "payments/AdapterBase.h"
#include "payments/ProviderCatalog.h"
#include "platform/CodePageConverter.h"

namespace kv {

// Copies the bytes as they are, with no terminator and no code page conversion; replies, by
// contrast, are converted when they are parsed.
TSmartPayTlv SmartPayTlv(std::uint16_t ATag, const std::string& AText) {
    return {ATag, TSmartPayBytes(AText.begin(), AText.end())};
}

TSmartPayTlv SmartPayTlvByte(std::uint16_t ATag, std::uint8_t AByte) {
    return {ATag, TSmartPayBytes{AByte}};
}

std::uint16_t SmartPayCrc16(const std::uint8_t* AData, size_t ASize) {
    std::uint16_t crc = 0;
    for (size_t i = 0; i < ASize; ++i) {
        // Each byte enters at the top of the register, so bits are consumed high bit first. For
        // the single byte 0x01 the register starts at 0x0100, reaches 0x8000 after seven shifts,
        // and the eighth shifts that bit out and leaves 0x8005.
        crc ^= static_cast<std::uint16_t>(AData[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x8005)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

TSmartPayBytes SmartPayBody(const TSmartPayTlvs& ATlvs) {
    TSmartPayBytes body;
    for (const auto& t : ATlvs) {
        body.push_back(static_cast<std::uint8_t>(t.Tag >> 8));
        body.push_back(static_cast<std::uint8_t>(t.Tag & 0xFF));
        // The length has one byte, which is why a value must stay within 255 bytes. A000 with the
        // value 02 becomes A0 00 01 02.
        body.push_back(static_cast<std::uint8_t>(t.Value.size()));
        body.insert(body.end(), t.Value.begin(), t.Value.end());
    }
    return body;
}

namespace {
TSmartPayBytes Frame(const TSmartPayBytes& ABody, std::uint16_t ACrc, bool AHighFirst) {
    TSmartPayBytes out;
    // The six extra bytes are STX, two of length, ETX and two of CRC. A four-byte body gives 02 00
    // 04, the body, 03 and the CRC; the length counts the body alone.
    out.reserve(ABody.size() + 6);
    out.push_back(kSpSTX);
    out.push_back(static_cast<std::uint8_t>(ABody.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(ABody.size() & 0xFF));
    out.insert(out.end(), ABody.begin(), ABody.end());
    out.push_back(kSpETX);
    const auto hi = static_cast<std::uint8_t>(ACrc >> 8);
    const auto lo = static_cast<std::uint8_t>(ACrc & 0xFF);
    out.push_back(AHighFirst ? hi : lo);
    out.push_back(AHighFirst ? lo : hi);
    return out;
}
}  // namespace

TSmartPayBytes SmartPayRequestPacket(const TSmartPayTlvs& ATlvs) {
    TSmartPayBytes body = SmartPayBody(ATlvs);
    return Frame(body, SmartPayCrc16(body), true);
}

TSmartPayBytes SmartPayReplyPacket(const TSmartPayBytes& ABody, bool AWrongCrc) {
    std::uint16_t crc = SmartPayCrc16(ABody);
    // Inverting every bit guarantees a value different from the right one, whatever the body.
    if (AWrongCrc) crc = static_cast<std::uint16_t>(~crc);
    return Frame(ABody, crc, false);
}

bool SmartPayIsFinancial(const TSmartPayTlvs& ATlvs) {
    // The command has to be the first field; an empty list or a value that is not one byte long is
    // simply not financial. The checks run in this order so that neither index reads past an end.
    if (ATlvs.empty() || ATlvs[0].Tag != 0xA000 || ATlvs[0].Value.size() != 1) return false;
    const std::uint8_t c = ATlvs[0].Value[0];
    return c == spSale || c == spSettlement || c == spVoid;
}

std::string SmartPayTagName(std::uint16_t ATag) {
    switch (ATag) {
        case 0xA000:
            return "A000 COMANDA";
        case 0xA001:
            return "A001 SUMA";
        case 0xA002:
            return "A002 VALUTA(alfa)";
        case 0xA003:
            return "A003 VALUTA(numeric)";
        case 0xA004:
            return "A004 INDEX TRANZ";
        case 0xA006:
            return "A006 STAN";
        case 0xA007:
            return "A007 CASH BACK";
        case 0xA008:
            return "A008 UID";
        default:
            return fmt::format("{:04X}", ATag);
    }
}

std::string SmartPayTlvLogText(const TSmartPayTlvs& ATlvs) {
    std::string out;
    for (const auto& t : ATlvs) out += SmartPayTagName(t.Tag) + "=" + TlvValueText(t.Value) + "; ";
    return out;
}

std::vector<std::string> SmartPayReplyLines(const TSmartPayBytes& ABody) {
    std::vector<std::string> lines;
    size_t i = 0;
    // The index never passes the body's end, so the unsigned subtraction cannot wrap. One or two
    // leftover bytes cannot hold a tag and a length and are ignored. A zero-length field still
    // yields a line, such as "A006=".
    while (ABody.size() - i >= 3) {
        const std::uint16_t tag = static_cast<std::uint16_t>((ABody[i] << 8) | ABody[i + 1]);
        const size_t len = ABody[i + 2];
        i += 3;
        // A length past the body's end: the field is not whole, and nothing
        // after it can be trusted to start where a field starts.
        if (len > ABody.size() - i) break;
        const TSmartPayBytes value(ABody.begin() + static_cast<std::ptrdiff_t>(i),
                                   ABody.begin() + static_cast<std::ptrdiff_t>(i + len));
        i += len;
        std::string text;
        if (tag == 0xA100 || tag == 0xA112 || tag == 0xA116) {
            for (std::uint8_t b : value) text += fmt::format("{:02X}", b);
        } else {
            text = ConvertCodePage(
                "UTF-8", "CP1250",
                std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
        }
        lines.push_back(fmt::format("{:04X}={}", tag, text));
    }
    return lines;
}

std::string SmartPayTagValue(const std::vector<std::string>& ALines, const std::string& ATag) {
    // The "=" belongs to the prefix, so a shorter tag cannot match the start of a longer one. An
    // absent tag and a present but empty one both return "".
    const std::string prefix = ATag + "=";
    for (const auto& line : ALines) {
        if (line.size() < prefix.size()) continue;
        bool same = true;
        for (size_t i = 0; i < prefix.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(line[i])) ==
                   std::toupper(static_cast<unsigned char>(prefix[i]));
        if (same) return line.substr(prefix.size());
    }
    return "";
}

std::string SmartPayStatusText(int AStatus) {
    switch (AStatus) {
        case 0:
            return "reusit";
        case 1:
            return "eroare generica a terminalului";
        case 2:
            return "terminalul nu a putut comunica cu serverul bancii";
        case 3:
            return "tranzactie inexistenta in lotul curent";
        case 4:
            return "parametri de intrare invalizi (trimisi de casa de marcat)";
        case 5:
            return "parametri invalizi ai terminalului POS";
        case 6:
            return "lipseste cheia de criptare a PIN-ului";
        case 7:
            return "cash back permis";
        case 8:
            return "cash back nepermis";
        case 9:
            return "anulat pe terminal (tasta Cancel)";
        default:
            return "stare necunoscuta, neprevazuta in specificatie";
    }
}

bool SmartPayCommandRejected(int AStatus) {
    // Other failures, such as 1 or 9, return false here, so false does not mean success.
    return AStatus == 4 || AStatus == 5;
}

namespace {
// Only lengthens: text already at or over the width comes back unchanged, so callers that need an
// exact width cut it themselves.
std::string PadLeft(std::string AText, size_t AWidth) {
    if (AText.size() < AWidth) AText.insert(0, AWidth - AText.size(), '0');
    return AText;
}
}  // namespace

std::string SmartPayAmountField(std::int64_t AAmount) {
    std::string text = PadLeft(std::to_string(AAmount), 12);
    return text.size() > 12 ? text.substr(text.size() - 12) : text;
}

std::string SmartPayUID(std::int64_t AUnixSeconds, std::int32_t ASeq) {
    // The remainder keeps the sign of the sequence, so a negative counter is folded back: -7 gives
    // 07. Negating after the modulo also avoids overflow at the smallest 32-bit value. With
    // 1700000000 seconds and sequence 105 the UID is "170000000005", already 12 characters.
    int seq = ASeq % 100;
    if (seq < 0) seq = -seq;
    std::string text = PadLeft(fmt::format("{}{:02d}", AUnixSeconds, seq), 12);
    return text.size() > 12 ? text.substr(text.size() - 12) : text;
}

std::string SmartPayCurrencyAlpha(const std::string& ANumeric) {
    return CurrencyRowAt(CurrencyIndexOf(ANumeric)).Alpha;
}

std::string SmartPayVoidStan(const std::string& AText) {
    // Cuts before padding, so the result has six characters: "123" gives "000123", "12345678"
    // gives "123456" and empty text gives "000000".
    return PadLeft(AText.substr(0, 6), 6);
}

}  // namespace kv
