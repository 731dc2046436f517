/*
 * Converts between values and the pinpad's bytes: frames, TLV lists and fixed-layout records, as
 * functions that keep no state. Outgoing values become TLV elements and are wrapped with a length
 * and an XOR check byte. Incoming results are read through FindTLVBytes, on which the number and
 * text readers and DatecsParseTransactionResult rest. The two information records have fixed
 * offsets instead, so their parsers check the total size once and the field helpers then index
 * without checks. Text is UTF-8 inside the program and CP1250 on the wire.
 */
#include "payments/datecs/DatecsPayFrames.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "platform/CodePageConverter.h"
#include "platform/Text.h"

namespace kv {
namespace {

// Bytes of a fixed-width field, up to the first NUL.
TByteArray Field(const TByteArray& AData, size_t AFrom, size_t ALen) {
    // The caller must have made sure that AFrom + ALen lies within the data. Whatever follows the
    // first NUL is dropped as padding; a field filled to its full width has no NUL and is kept
    // whole.
    TByteArray out(AData.begin() + AFrom, AData.begin() + AFrom + ALen);
    auto nul = std::find(out.begin(), out.end(), 0);
    out.erase(nul, out.end());
    return out;
}

std::string TextField(const TByteArray& AData, size_t AFrom, size_t ALen) {
    return TrimControl(DatecsAnsiToUtf8(Field(AData, AFrom, ALen)));
}

std::string Version4(const TByteArray& AData, size_t AAt) {
    return fmt::format("{}.{}.{}.{}", AData[AAt], AData[AAt + 1], AData[AAt + 2], AData[AAt + 3]);
}

// Each half byte is one digit: 01 23 gives "0123", and the leading zero is then stripped to "123".
// The loop stops before the last character, so 00 00 gives "0" and not an empty text.
std::string NiiText(const TByteArray& AData, size_t AAt) {
    std::string s = fmt::format("{}{}{}{}", AData[AAt] >> 4, AData[AAt] & 0x0F, AData[AAt + 1] >> 4,
                                AData[AAt + 1] & 0x0F);
    size_t lead = 0;
    while (lead + 1 < s.size() && s[lead] == '0') ++lead;
    return s.substr(lead);
}

bool IsAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

// --- frames ----------------------------------------------------------------

std::uint8_t DatecsXor(const std::uint8_t* AData, size_t ASize) {
    std::uint8_t x = 0;
    for (size_t i = 0; i < ASize; ++i) x ^= AData[i];
    return x;
}

TByteArray DatecsBuildReply(std::uint8_t ACommand, std::uint8_t AStatus, const TByteArray& AData) {
    TByteArray f;
    // Six bytes surround the data: start, command, status, two length bytes and the check byte.
    f.reserve(AData.size() + 6);
    f.push_back(kDatecsStx);
    f.push_back(ACommand);
    f.push_back(AStatus);
    // The length counts the data alone, high byte first: 300 bytes give 01 2C. Two bytes can state
    // at most 65535.
    f.push_back(static_cast<std::uint8_t>(AData.size() >> 8));
    f.push_back(static_cast<std::uint8_t>(AData.size() & 0xFF));
    f.insert(f.end(), AData.begin(), AData.end());
    // The check byte covers everything from the start byte on, so it is added last. The XOR over a
    // complete frame is therefore 0.
    f.push_back(DatecsXor(f.data(), f.size()));
    return f;
}

TByteArray DatecsBuildFrame(std::uint8_t ACommand, const TByteArray& AData) {
    // A command has the same layout as a reply, with 00 in the place of the status.
    return DatecsBuildReply(ACommand, 0x00, AData);
}

std::uint16_t DatecsBe16(const TByteArray& AData, size_t AAt) {
    // The caller guarantees that AAt + 1 is inside the data. Bytes 1F 90 give 8080.
    return static_cast<std::uint16_t>((AData[AAt] << 8) | AData[AAt + 1]);
}

// --- TLV -------------------------------------------------------------------

TByteArray TlvTagBytes(std::uint32_t ATag) {
    // The numeric value decides the width: 81h becomes one byte, DF05h the two bytes DF 05, and
    // values above DFFFh three bytes.
    if (ATag < 0x100) return {static_cast<std::uint8_t>(ATag)};
    if (ATag <= 0xDFFF)
        return {static_cast<std::uint8_t>(ATag >> 8), static_cast<std::uint8_t>(ATag)};
    return {static_cast<std::uint8_t>(ATag >> 16), static_cast<std::uint8_t>(ATag >> 8),
            static_cast<std::uint8_t>(ATag)};
}

void TlvAddBytes(TByteArray& AOut, std::uint32_t ATag, const TByteArray& AValue) {
    TByteArray tag = TlvTagBytes(ATag);
    // The length field is a single byte, so a longer value is cut to 255 bytes. Length and value
    // must agree, or a reader would lose its place in the elements after it.
    size_t len = std::min<size_t>(AValue.size(), 255);
    AOut.insert(AOut.end(), tag.begin(), tag.end());
    AOut.push_back(static_cast<std::uint8_t>(len));
    AOut.insert(AOut.end(), AValue.begin(), AValue.begin() + len);
}

void TlvAddInt(TByteArray& AOut, std::uint32_t ATag, std::int64_t AValue) {
    // Only the low 32 bits are kept, so the range must be checked before the call. The value is
    // four bytes wide even when small: 300 is 00 00 01 2C.
    auto v = static_cast<std::uint32_t>(AValue);
    TlvAddBytes(AOut, ATag,
                {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

void TlvAddText(TByteArray& AOut, std::uint32_t ATag, const std::string& AText) {
    // Converted first, so that the length counts CP1250 bytes: "ă" takes two bytes in UTF-8 but
    // one on the wire.
    TlvAddBytes(AOut, ATag, DatecsUtf8ToAnsi(AText));
}

bool FindTLVBytes(const TByteArray& AData, std::uint32_t ATag, TByteArray& AValue) {
    AValue.clear();
    const TByteArray want = TlvTagBytes(ATag);
    size_t pos = 0;
    // Looking for DF05h in 81 01 00 DF 05 01 07: 81 is a one-byte tag with one value byte, so pos
    // moves from 0 to 3; DF has its low five bits set, so the tag is DF 05, it matches, and the
    // value is 07.
    while (pos < AData.size()) {
        // Each element by its own tag size: a walk that stepped by the size
        // of the wanted tag would lose its way after the first element of
        // another size (81 among DFxx tags) and miss tags that are there.
        const size_t tagLen = (AData[pos] & 0x1F) == 0x1F ? 2 : 1;
        if (pos + tagLen >= AData.size()) return false;  // no room for the length byte
        const size_t len = AData[pos + tagLen];
        const size_t valueAt = pos + tagLen + 1;
        if (tagLen == want.size() && std::equal(want.begin(), want.end(), AData.begin() + pos)) {
            // A value that runs past the end is returned as far as it goes, so true does not
            // promise the full stated length. The check for the length byte above keeps valueAt
            // within the data.
            const size_t end = std::min(AData.size(), valueAt + len);
            AValue.assign(AData.begin() + valueAt, AData.begin() + end);
            return true;
        }
        pos = valueAt + len;
    }
    return false;
}

bool ParseTLVInt(const TByteArray& AData, std::uint32_t ATag, std::int64_t& AValue) {
    AValue = 0;
    TByteArray v;
    if (!FindTLVBytes(AData, ATag, v)) return false;
    // Big-endian at whatever width was sent: 04 1A gives 1050. An empty value gives 0 and still
    // counts as found; of more than eight bytes only the last eight remain.
    std::uint64_t acc = 0;
    for (std::uint8_t b : v) acc = (acc << 8) | b;
    AValue = static_cast<std::int64_t>(acc);
    return true;
}

bool ParseTLVStr(const TByteArray& AData, std::uint32_t ATag, std::string& AValue) {
    AValue.clear();
    TByteArray v;
    if (!FindTLVBytes(AData, ATag, v)) return false;
    AValue = DatecsAnsiToUtf8(v);
    return true;
}

std::string DatecsAnsiToUtf8(const TByteArray& ABytes) {
    std::string raw(ABytes.begin(), ABytes.end());
    // ASCII bytes are the same in CP1250 and UTF-8, so plain text needs no conversion.
    if (IsAscii(raw)) return raw;
    return ConvertCodePage("UTF-8", "CP1250", raw);
}

TByteArray DatecsUtf8ToAnsi(const std::string& AText) {
    // A character the code page lacks goes out as "?" byte by byte.
    std::string out = IsAscii(AText) ? AText : ConvertCodePage("CP1250", "UTF-8", AText);
    return TByteArray(out.begin(), out.end());
}

// --- records ---------------------------------------------------------------

std::string DatecsStatusText(std::uint8_t ACode) {
    switch (ACode) {
        case 0:
            return "Terminal nu functioneaza";
        case 3:
            return "Aprobat";
        case 7:
            return "Refuzat";
        case 9:
            return "Introduceti PIN";
        case 15:
            return "Eroare la procesare";
        case 16:
            return "Scoateti cardul";
        case 19:
            return "Incercati din nou";
        case 20:
            return "In asteptare";
        case 21:
            return "Prezentati cardul";
        case 22:
            return "Procesare...";
        case 23:
            return "Card citit. Scoateti cardul.";
        case 24:
            return "Incercati alta interfata";
        case 25:
            return "Coliziune carduri contactless";
        case 26:
            return "Semnatura aprobata";
        case 27:
            return "Autorizare online";
        case 28:
            return "Incercati alt card";
        case 29:
            return "Introduceti cardul";
        case 32:
            return "Vedeti telefonul";
        case 33:
            return "Prezentati cardul din nou";
        case 240:
            return "Folositi cititorul de chip";
        case 244:
            return "PIN incorect! Incercati din nou";
        case 245:
            return "Ultima incercare PIN!";
        case 246:
            return "PIN corect";
        default:
            // A code without a text of its own stays readable as hex: 200 gives "Status $C8".
            return fmt::format("Status ${:02X}", ACode);
    }
}

std::string DatecsKeysStateText(std::uint8_t AState) {
    switch (AState) {
        case 0:
            return "NO KEYS";
        case 1:
            return "SYSTEM KEK ONLY";
        case 2:
            return "KEK & MAC OK";
        case 3:
            return "MAN KEK ONLY";
        case 4:
            return "UNKNOWN KEYS";
        case 5:
            return "INTERNAL ERROR";
        default:
            return fmt::format("Necunoscut (${:02X})", AState);
    }
}

TTransactionResult DatecsParseTransactionResult(const TByteArray& AEventData) {
    TTransactionResult r;
    // A blank result means that none came (ErrorCode -3). Here an event did come, so the code
    // starts at 0 and changes only when the data says so.
    r.ErrorCode = 0;
    std::int64_t v = 0;
    // ParseTLVInt does not extend the sign: FF FF FF FF arrives as 4294967295, and the cast to 32
    // bits turns it into -1.
    if (ParseTLVInt(AEventData, tagResult, v)) r.Result = static_cast<std::int32_t>(v);
    if (ParseTLVInt(AEventData, tagErrorCode, v)) r.ErrorCode = static_cast<std::int32_t>(v);
    // The return values can be ignored here: the readers reset their output first, so a missing
    // text is empty and a missing amount or STAN is 0.
    ParseTLVStr(AEventData, tagHostRRN, r.RRN);
    ParseTLVStr(AEventData, tagHostAuthID, r.AuthID);
    ParseTLVInt(AEventData, tagAmount, r.Amount);
    ParseTLVInt(AEventData, tagSTAN, r.STAN);
    if (ParseTLVInt(AEventData, tagHostCode, v)) r.HostCode = static_cast<std::int32_t>(v);
    ParseTLVStr(AEventData, tagMaskedPAN, r.MaskedPAN);
    ParseTLVStr(AEventData, tagCardScheme, r.CardScheme);
    if (ParseTLVInt(AEventData, tagInterface, v)) r.Interface_ = static_cast<std::int32_t>(v);
    // Has to follow the reading of tagErrorCode, because Result 1 replaces whatever code the
    // pinpad sent with -6.
    if (r.Result == 1) r.ErrorCode = -6;
    r.RawTLV = AEventData;
    return r;
}

bool DatecsParsePinpadInfo(const TByteArray& AData, TPinpadInfo& AInfo) {
    AInfo = TPinpadInfo{};
    // The last field read is the byte at offset 42, hence 43. A shorter reply leaves AInfo blank.
    if (AData.size() < 43) return false;
    AInfo.ModelName = TextField(AData, 0, 20);
    AInfo.SerialNumber = DatecsAnsiToUtf8(Field(AData, 20, 10));
    AInfo.FirmwareVer = Version4(AData, 30);
    AInfo.TerminalID = DatecsAnsiToUtf8(Field(AData, 34, 8));
    AInfo.MenuType = AData[42];
    return true;
}

bool DatecsParseMenuInfo(const TByteArray& AData, TDatecsMenuInfo& AInfo) {
    AInfo = TDatecsMenuInfo{};
    // The fields lie back to back, each offset being the previous one plus its width, up to the
    // single byte at 122. Changing one width moves all the offsets after it and this minimum.
    if (AData.size() < 123) return false;
    AInfo.SerialNumber = TextField(AData, 0, 10);
    AInfo.TerminalID = TextField(AData, 10, 8);
    AInfo.MerchantID = TextField(AData, 18, 16);
    AInfo.SoftVer = Version4(AData, 34);
    AInfo.CompDate = TextField(AData, 38, 16);
    AInfo.CompTime = TextField(AData, 54, 10);
    AInfo.AuthIP = TextField(AData, 64, 16);
    AInfo.AuthPort = DatecsBe16(AData, 80);
    AInfo.KeyLoadIP = TextField(AData, 82, 16);
    AInfo.KeyLoadPort = DatecsBe16(AData, 98);
    AInfo.TmsIP = TextField(AData, 100, 16);
    AInfo.TmsPort = DatecsBe16(AData, 116);
    AInfo.AuthNII = NiiText(AData, 118);
    AInfo.KmcNII = NiiText(AData, 120);
    AInfo.KeysState = AData[122];
    AInfo.KeysStateText = DatecsKeysStateText(AInfo.KeysState);
    return true;
}

}  // namespace kv
