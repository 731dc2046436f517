/*
 * Builds and takes apart the bytes exchanged with a pcECR terminal, as functions that share no
 * state. Outgoing data is wrapped in three layers: tagged fields form a payload, PcEcrDataInner
 * adds the header and end mark, and PcEcrOuterFrame adds the length and CRC. Incoming data goes
 * the other way: the length header is checked first, then the body, and after that the payload is
 * cut out and searched by tag. Multi-byte numbers go high byte first throughout.
 */
#include "payments/aim/AimPcEcrFrames.h"

#include <fmt/format.h>

#include <charconv>

#include "platform/CodePageConverter.h"
#include "platform/Text.h"

namespace kv {

TSerialSettings PcEcrLineSettings() {
    TSerialSettings s;
    s.BaudRate = 115200;
    s.Framing = TSerialFraming::F8N1;
    s.Dtr = false;
    s.Rts = false;
    s.Timeouts = {50, 0, 100, 0, 3000};
    s.PurgeOnOpen = true;
    return s;
}

// Bitwise CRC-16 with the reflected polynomial 0xA001 and a start value of 0. The text "123456789"
// gives 0xBB3D, a handy check after any change.
std::uint16_t Crc16Arc(const std::uint8_t* AData, size_t ASize) {
    std::uint16_t crc = 0;
    for (size_t i = 0; i < ASize; ++i) {
        crc ^= AData[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

TEcrBytes PcEcrOuterFrame(const TEcrBytes& AInner) {
    // The length counts the inner bytes plus the two CRC bytes, but not the four bytes in front.
    // An 8-byte inner frame gives 00 0A with check byte 0A, and 14 bytes in all.
    const size_t len = AInner.size() + 2;
    const auto hi = static_cast<std::uint8_t>((len >> 8) & 0xFF);
    const auto lo = static_cast<std::uint8_t>(len & 0xFF);
    const std::uint16_t crc = Crc16Arc(AInner.data(), AInner.size());
    TEcrBytes out{kEcrStart, hi, lo, static_cast<std::uint8_t>(hi ^ lo)};
    out.insert(out.end(), AInner.begin(), AInner.end());
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return out;
}

TEcrBytes PcEcrDataInner(std::uint8_t ASeq, std::uint8_t ARequestKind, const TEcrBytes& APayload) {
    // Receivers rely on these positions: sequence at index 2, frame kind at 5, payload from 7.
    TEcrBytes in{kEcrClass, 0, ASeq, 0, 0, kEcrKindData, ARequestKind};
    in.insert(in.end(), APayload.begin(), APayload.end());
    in.push_back(kEcrEnd);
    return in;
}

// Echoes the first three bytes, so the sender can match the ACK to its frame. AReceived must hold
// at least three bytes.
TEcrBytes PcEcrAckInner(const TEcrBytes& AReceived) {
    return {AReceived[0], AReceived[1], AReceived[2], 0, 0, kEcrKindAck, kEcrEnd};
}

TEcrBytes PcEcrKeepAliveInner() {
    return {kEcrClass, 0, 0, 0, 0, kEcrKindKeepAlive, 0, kEcrEnd};
}

std::string PcEcrHeaderError(std::uint8_t AHigh, std::uint8_t ALow, std::uint8_t ACheck) {
    // Checked before the length is used, since a damaged length would make the reader wait for the
    // wrong number of bytes. For example 01 2C needs the check byte 2D and means 300.
    if (static_cast<std::uint8_t>(AHigh ^ ALow) != ACheck)
        return "Frame invalid: byte de control lungime nu corespunde";
    const int len = (AHigh << 8) | ALow;
    if (len < kEcrMinLength || len > kEcrMaxLength)
        return fmt::format("Frame invalid: lungime absurda ({})", len);
    return {};
}

std::string PcEcrBodyError(const TEcrBytes& ABody, TEcrBytes& AInner) {
    // ABody must hold at least the two CRC bytes. AInner is filled even when an error is returned,
    // so use it only after an empty result.
    AInner.assign(ABody.begin(), ABody.end() - 2);
    const std::uint16_t got =
        static_cast<std::uint16_t>((ABody[ABody.size() - 2] << 8) | ABody[ABody.size() - 1]);
    const std::uint16_t want = Crc16Arc(AInner.data(), AInner.size());
    if (got != want)
        return fmt::format("CRC invalid la receptie (asteptat ${:04X}, primit ${:04X})", want, got);
    if (AInner.empty() || AInner.back() != kEcrEnd)
        return "Frame invalid: lipseste marcajul de sfarsit (0x13)";
    return {};
}

namespace {
// Each field has an 8-byte header: two zeros, the tag, two zeros, the length. FindTlv refuses a
// header whose zero bytes differ.
void AddHeader(TEcrBytes& AOut, std::uint16_t ATag, size_t ALen) {
    AOut.insert(
        AOut.end(),
        {0, 0, static_cast<std::uint8_t>(ATag >> 8), static_cast<std::uint8_t>(ATag & 0xFF), 0, 0,
         static_cast<std::uint8_t>((ALen >> 8) & 0xFF), static_cast<std::uint8_t>(ALen & 0xFF)});
}

bool IsAscii(const std::string& AText) {
    for (unsigned char c : AText)
        if (c > 0x7F) return false;
    return true;
}
}  // namespace

void PcEcrAddText(TEcrBytes& AOut, std::uint16_t ATag, const std::string& AText) {
    // Plain ASCII skips the conversion. The length is taken afterwards, because converted text can
    // have a different number of bytes.
    const std::string bytes = IsAscii(AText) ? AText : ConvertCodePage("CP1250", "UTF-8", AText);
    AddHeader(AOut, ATag, bytes.size());
    AOut.insert(AOut.end(), bytes.begin(), bytes.end());
}

void PcEcrAddNumber(TEcrBytes& AOut, std::uint16_t ATag, std::uint64_t AValue, size_t AWidth) {
    AddHeader(AOut, ATag, AWidth);
    // Writes from the highest byte down: 946 in 4 bytes becomes 00 00 03 B2. Positions from 8 up
    // are written as 0, since a shift by 64 bits or more is undefined.
    for (size_t i = AWidth; i-- > 0;)
        AOut.push_back(static_cast<std::uint8_t>(i >= 8 ? 0 : (AValue >> (8 * i)) & 0xFF));
}

// Walks one level of fields and returns the first match; nested fields need their enclosing value
// extracted first. A malformed header or a length past the end stops the search with false and an
// empty AValue.
bool FindTlv(const TEcrBytes& AList, std::uint16_t ATag, TEcrBytes& AValue) {
    AValue.clear();
    size_t pos = 0;
    // The length check below keeps pos within the list, so this subtraction cannot wrap around.
    while (AList.size() - pos >= 8) {
        const std::uint8_t* p = AList.data() + pos;
        if (p[0] != 0 || p[1] != 0 || p[4] != 0 || p[5] != 0) return false;
        const std::uint16_t tag = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
        const size_t len = static_cast<size_t>((p[6] << 8) | p[7]);
        if (len > AList.size() - pos - 8) return false;
        if (tag == ATag) {
            AValue.assign(p + 8, p + 8 + len);
            return true;
        }
        // A field with a 4-byte value takes 12 bytes, so the next header starts 12 further on.
        pos += 8 + len;
    }
    return false;
}

std::string FindTlvText(const TEcrBytes& AList, std::uint16_t ATag) {
    TEcrBytes v;
    if (!FindTlv(AList, ATag, v)) return {};
    std::string text(v.begin(), v.end());
    return IsAscii(text) ? text : ConvertCodePage("UTF-8", "CP1250", text);
}

bool FindTlvNumber(const TEcrBytes& AList, std::uint16_t ATag, std::int64_t& AValue) {
    TEcrBytes v;
    // AValue stays untouched on failure. A field that is present but empty counts as the number 0.
    if (!FindTlv(AList, ATag, v) || v.size() > 8) return false;
    std::uint64_t n = 0;
    for (std::uint8_t b : v) n = (n << 8) | b;
    AValue = static_cast<std::int64_t>(n);
    return true;
}

std::uint32_t PcEcrCurrency(const std::string& ACurrencyCode) {
    // Anything that is not wholly a number falls back to 946: "978" gives 978, but "978x" and an
    // empty code give 946.
    const std::string t = Trim(ACurrencyCode.empty() ? std::string("946") : ACurrencyCode);
    std::uint32_t v = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return 946;
    return v;
}

TEcrBytes PcEcrGetStatePayload() {
    TEcrBytes p;
    PcEcrAddText(p, tagEcrOperation, "GET_STATE");
    return p;
}

TEcrBytes PcEcrSalePayload(std::int64_t ACrn, std::int64_t AAmount, std::uint32_t ACurrency) {
    TEcrBytes p;
    PcEcrAddText(p, tagEcrOperation, "SALE");
    PcEcrAddNumber(p, tagEcrCrn, static_cast<std::uint64_t>(ACrn), 8);
    PcEcrAddNumber(p, tagEcrAmount, static_cast<std::uint64_t>(AAmount), 8);
    PcEcrAddNumber(p, tagEcrCurrency, ACurrency, 4);
    return p;
}

// ACrn is the reference of the sale being voided, not a new one.
TEcrBytes PcEcrVoidPayload(std::int64_t ACrn, std::int64_t AAmount) {
    TEcrBytes p;
    PcEcrAddText(p, tagEcrOperation, "VOID");
    PcEcrAddNumber(p, tagEcrCrn, static_cast<std::uint64_t>(ACrn), 8);
    PcEcrAddNumber(p, tagEcrVoidFlag, 1, 4);
    PcEcrAddNumber(p, tagEcrAmount, static_cast<std::uint64_t>(AAmount), 8);
    return p;
}

TEcrBytes PcEcrSettlePayload(std::int64_t ACrn) {
    TEcrBytes p;
    PcEcrAddText(p, tagEcrOperation, "SETTLE");
    PcEcrAddNumber(p, tagEcrCrn, static_cast<std::uint64_t>(ACrn), 8);
    return p;
}

TEcrBytes PcEcrPayloadOf(const TEcrBytes& AInner) {
    // Eight bytes are the header and end mark alone and give an empty payload; with fewer, the
    // range below would run backwards.
    if (AInner.size() < 8) return {};
    return TEcrBytes(AInner.begin() + 7, AInner.end() - 1);
}

std::int64_t PcEcrCrnFrom(const std::uint8_t ABytes[8]) {
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | ABytes[i];
    // Clearing the top bit keeps the CRN positive as a signed number: eight FF bytes give
    // 0x7FFFFFFFFFFFFFFF. Zero becomes 1, because 0 means "no CRN" to the adapter.
    n &= 0x7FFFFFFFFFFFFFFFULL;
    return n == 0 ? 1 : static_cast<std::int64_t>(n);
}

bool PcEcrToPayResult(const TEcrBytes& APayload, std::int64_t AAmount, TPayResult& AResult) {
    AResult = TPayResult{};
    std::int64_t code = 0;
    // False means the outcome is unknown, not declined; AResult has already been reset by then.
    if (!FindTlvNumber(APayload, tagEcrResult, code)) return false;
    // Only 1 approves; every other value, 0 included, is a decline.
    if (code == 1) {
        AResult.Result = kPayApproved;
        AResult.ErrorCode = 0;
    } else {
        AResult.Result = kPayDeclined;
        AResult.ErrorCode = -6;
        AResult.DeclineCode = FindTlvText(APayload, tagEcrResponseCode);
        AResult.DeclineReason = FindTlvText(APayload, tagEcrMessage);
        if (AResult.DeclineReason.empty())
            AResult.DeclineReason = "Refuzat, cod=" + AResult.DeclineCode;
    }
    TEcrBytes details;
    // The details are a field list of their own inside one field. Without them the texts stay
    // empty and the verdict above still stands.
    if (FindTlv(APayload, tagEcrDetails, details)) {
        AResult.RRN = FindTlvText(details, tagEcrRRN);
        AResult.MaskedPAN = FindTlvText(details, tagEcrPan);
        AResult.ReceiptNumber = FindTlvText(details, tagEcrReceipt);
        AResult.AuthID = FindTlvText(details, tagEcrAuthID);
        AResult.MerchantID = FindTlvText(details, tagEcrMID);
        AResult.TerminalID = FindTlvText(details, tagEcrTID);
        AResult.AID = FindTlvText(details, tagEcrAID);
        AResult.CardScheme = FindTlvText(details, tagEcrScheme);
        AResult.STAN = FindTlvText(details, tagEcrStan);
        AResult.BatchNumber = FindTlvText(details, tagEcrBatch);
    }
    AResult.RawResponse = FindTlvText(APayload, tagEcrRaw);
    AResult.ProviderRef = "AIM-pcECR RRN=" + AResult.RRN;
    // This is the requested amount; none is read from the response.
    AResult.Amount = AAmount;
    return true;
}

}  // namespace kv
