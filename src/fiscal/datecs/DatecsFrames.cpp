/*
 * Turns commands and replies into wire bytes and back, keeping nothing between calls. The builders
 * write a frame front to back and then checksum what is already there; the parsers decode LEN
 * first, derive the positions of the closing fields from it, and fill the output frame only after
 * their checks have passed. The two length functions tell a reader how many bytes to collect
 * before parsing is worthwhile. From a parsed reply, Status goes through DecodeStatus into flags
 * and Data through SplitFields into fields.
 */
#include "fiscal/datecs/DatecsFrames.h"

#include <stdexcept>

namespace kv::datecs {
namespace {

std::uint16_t Checksum(std::string_view bytes, std::size_t from, std::size_t toInclusive) {
    std::uint32_t sum = 0;
    // Added as unsigned: where char is signed, a byte of 80h or above, such as a status byte,
    // would lower the sum.
    for (std::size_t i = from; i <= toInclusive; ++i) sum += static_cast<std::uint8_t>(bytes[i]);
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

std::uint8_t At(std::string_view b, std::size_t i) {
    return static_cast<std::uint8_t>(b[i]);
}

// Both frame kinds end the same way: LEN - 26 bytes in all, the postamble at
// LEN - 32 and the BCC right behind it.
bool CheckTail(std::string_view buffer, std::size_t len) {
    // The size test must precede the indexing below. Callers have already refused a LEN under 42,
    // so these unsigned subtractions cannot wrap.
    if (buffer.size() < len - 26) return false;
    if (At(buffer, len - 32) != kPostamble) return false;
    return DecodeNibbles(buffer, len - 31) == Checksum(buffer, 1, len - 32);
}

}  // namespace

std::string EncodeNibbles(std::uint16_t value) {
    std::string out(4, '\0');
    // Nibbles 10 to 15 become 3Ah..3Fh, not letters: 76 (004Ch) goes out as 30 30 34 3C.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(((value >> (12 - 4 * i)) & 0x0F) + 0x30);
    return out;
}

std::uint16_t DecodeNibbles(std::string_view bytes, std::size_t offset) {
    std::uint16_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = static_cast<std::uint16_t>((v << 4) | (At(bytes, offset + i) & 0x0F));
    return v;
}

std::string BuildFrame(std::uint8_t seq, int cmd, std::string_view data) {
    if (data.size() > kMaxDataLength)
        throw std::length_error("Datecs: campul de date depaseste " +
                                std::to_string(kMaxDataLength) + " octeti");
    std::string f;
    f.reserve(data.size() + 16);
    f.push_back(static_cast<char>(kPreamble));
    f += EncodeNibbles(static_cast<std::uint16_t>(data.size() + 42));
    f.push_back(static_cast<char>(seq));
    f += EncodeNibbles(static_cast<std::uint16_t>(cmd));
    f.append(data);
    f.push_back(static_cast<char>(kPostamble));
    // Here f ends with the postamble, so size - 1 is its index; starting at 1 leaves out the
    // preamble.
    f += EncodeNibbles(Checksum(f, 1, f.size() - 1));
    f.push_back(static_cast<char>(kTerminator));
    return f;
}

std::string BuildReplyFrame(std::uint8_t seq, int cmd, std::string_view data,
                            const TStatusBytes& status) {
    // The limit is 65484 data bytes, 9 fewer than for a request, because LEN also covers the
    // separator and the eight status bytes.
    if (data.size() + 51 > 0xFFFF) throw std::length_error("Datecs: raspuns prea lung");
    std::string f;
    f.reserve(data.size() + 25);
    f.push_back(static_cast<char>(kPreamble));
    f += EncodeNibbles(static_cast<std::uint16_t>(data.size() + 51));
    f.push_back(static_cast<char>(seq));
    f += EncodeNibbles(static_cast<std::uint16_t>(cmd));
    f.append(data);
    f.push_back(static_cast<char>(kSeparator));
    for (auto b : status) f.push_back(static_cast<char>(b));
    f.push_back(static_cast<char>(kPostamble));
    f += EncodeNibbles(Checksum(f, 1, f.size() - 1));
    f.push_back(static_cast<char>(kTerminator));
    return f;
}

bool ParseFrame(std::string_view buffer, TDatecsFrame& out) {
    if (buffer.size() < 6 || At(buffer, 0) != kPreamble) return false;
    const std::size_t len = DecodeNibbles(buffer, 1);
    // 51 is the LEN of a reply without data; anything less would make len - 51 wrap to a huge
    // length.
    if (len < 51) return false;
    if (buffer.size() < len - 26) return false;
    // With two data bytes LEN is 53: data at 10..11, separator at 12, status at 13..20, postamble
    // at 21.
    if (At(buffer, len - 41) != kSeparator) return false;
    if (!CheckTail(buffer, len)) return false;
    out.Seq = At(buffer, 5);
    out.Cmd = DecodeNibbles(buffer, 6);
    out.Data.assign(buffer.substr(10, len - 51));
    out.Status.assign(buffer.substr(len - 40, 8));
    return true;
}

bool ParseRequestFrame(std::string_view buffer, TDatecsFrame& out) {
    if (buffer.size() < 6 || At(buffer, 0) != kPreamble) return false;
    const std::size_t len = DecodeNibbles(buffer, 1);
    if (len < 42) return false;
    if (!CheckTail(buffer, len)) return false;
    out.Seq = At(buffer, 5);
    out.Cmd = DecodeNibbles(buffer, 6);
    out.Data.assign(buffer.substr(10, len - 42));
    out.Status.clear();
    return true;
}

std::size_t ReplyFrameLength(std::string_view buffer) {
    if (buffer.size() < 5) return 0;
    std::size_t len = DecodeNibbles(buffer, 1);
    // A LEN too small for a reply still yields 25, the shortest reply, so the reader gets as far
    // as ParseFrame, which refuses it.
    return len < 51 ? 25 : len - 26;
}

std::size_t RequestFrameLength(std::string_view buffer) {
    if (buffer.size() < 5) return 0;
    std::size_t len = DecodeNibbles(buffer, 1);
    return len < 42 ? 16 : len - 26;
}

TDatecsStatus DecodeStatus(std::string_view bytes) {
    TDatecsStatus s;
    s.RawBytes.assign(bytes);
    // A short status leaves every flag false; only RawBytes shows what came.
    if (bytes.size() < 8) return s;
    auto bit = [&](int byte, std::uint8_t mask) { return (At(bytes, byte) & mask) != 0; };
    s.CoverOpen = bit(0, 0x40);
    s.GeneralError = bit(0, 0x20);
    s.PrinterFailure = bit(0, 0x10);
    s.NoClientDisplay = bit(0, 0x08);
    s.ClockNotSynced = bit(0, 0x04);
    s.Over24Hours = bit(1, 0x04);
    s.NonFiscalReceiptOpen = bit(2, 0x20);
    s.EJNearlyFull = bit(2, 0x10);
    s.FiscalReceiptOpen = bit(2, 0x08);
    s.EJFull = bit(2, 0x04);
    s.EndOfPaper = bit(2, 0x01);
    s.FMNotFoundOrDamaged = bit(4, 0x40);
    s.FMFull = bit(4, 0x10);
    s.FMLessThan60Reports = bit(4, 0x08);
    s.SerialAndFMNumSet = bit(4, 0x04);
    s.TaxNumberSet = bit(4, 0x02);
    s.DeviceFiscalized = bit(5, 0x08);
    s.FMFormatted = bit(5, 0x02);
    return s;
}

std::string BytesToHex(std::string_view bytes) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(' ');
        out.push_back(kHex[At(bytes, i) >> 4]);
        out.push_back(kHex[At(bytes, i) & 0x0F]);
    }
    return out;
}

std::vector<std::string> SplitFields(std::string_view data, std::string_view separators) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (separators.find(data[i]) != std::string_view::npos) {
            // Empty pieces between separators stay as fields, so later indexes hold: "0\t\t5"
            // gives "0", "" and "5".
            fields.emplace_back(data.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < data.size()) fields.emplace_back(data.substr(start));
    return fields;
}

// Ending the last field with a TAB too lets SplitFields return the same list, trailing empty
// fields included, provided no field contains a TAB.
std::string JoinFields(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) {
        out += f;
        out.push_back('\t');
    }
    return out;
}

}  // namespace kv::datecs
