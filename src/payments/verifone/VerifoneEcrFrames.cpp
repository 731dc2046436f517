/*
 * Builds request frames for the serial line, cuts reply frames out of the received bytes and turns
 * their contents into results. Received bytes go into a TVerifoneFrameGatherer through Add, Take
 * hands out one complete frame, and VerifoneParseReply splits that into command, status and data.
 * VerifoneTransOutcome then maps the status to a payment result, reading the bar-separated data
 * fields when the status is 0. The gatherer's buffer is the only state, and nothing here locks it.
 */
#include "payments/verifone/VerifoneEcrFrames.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "platform/Text.h"

namespace kv {

// These are the commands the adapter runs on its transaction thread; its status, information and
// clock commands give false.
bool VerifoneIsLongCommand(std::uint8_t ACmd) {
    return ACmd == vfPurchase || ACmd == vfVoid || ACmd == vfSettlement || ACmd == vfVoidLast;
}

std::uint8_t VerifoneLrc(const std::uint8_t* AData, size_t ASize) {
    std::uint8_t lrc = 0;
    for (size_t i = 0; i < ASize; ++i) lrc ^= AData[i];
    return lrc;
}

// The length counts the command byte plus the data, high byte first, and the LRC covers everything
// after the STX. Twelve data bytes give a length of 13, sent as 00 0D, in a frame of 17 bytes.
TVerifoneBytes VerifoneRequestFrame(std::uint8_t ACmd, const TVerifoneBytes& AData) {
    const size_t len = AData.size() + 1;
    TVerifoneBytes frame;
    frame.reserve(AData.size() + 5);
    frame.push_back(kVfSTX);
    frame.push_back(static_cast<std::uint8_t>((len >> 8) & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(len & 0xFF));
    frame.push_back(ACmd);
    frame.insert(frame.end(), AData.begin(), AData.end());
    frame.push_back(VerifoneLrc(frame.data() + 1, frame.size() - 1));
    return frame;
}

// Works byte by byte, so the size stays the same and a two-byte UTF-8 letter becomes two question
// marks.
TVerifoneBytes VerifoneAscii(std::string_view AText) {
    TVerifoneBytes out;
    out.reserve(AText.size());
    for (char c : AText) {
        const auto b = static_cast<std::uint8_t>(c);
        out.push_back(b > 127 ? static_cast<std::uint8_t>('?') : b);
    }
    return out;
}

// 1250 becomes 000000001250. Twelve is a minimum width: a longer number is not cut, so the caller
// has to limit the amount.
std::string VerifoneAmount12(std::int64_t AAmount) {
    return fmt::format("{:012d}", AAmount);
}

std::string VerifonePurchaseData(std::int64_t AAmount, std::optional<std::int64_t> ATip) {
    std::string data = VerifoneAmount12(AAmount);
    // A tip of 0 still sends its field; only an absent one leaves it out.
    if (ATip) data += "|" + VerifoneAmount12(*ATip);
    return data;
}

std::string VerifoneVoidData(std::int64_t AAmount, std::string_view ARRN,
                             std::string_view AAuthID) {
    return VerifoneAmount12(AAmount) + "|" + std::string(ARRN) + "|" + std::string(AAuthID);
}

size_t VerifoneCompleteFrameSize(const TVerifoneBytes& ABytes) {
    if (ABytes.size() < 5 || ABytes[0] != kVfSTX) return 0;
    // The length leaves out the STX, its own two bytes and the LRC, hence the 4: a length of 14
    // needs 18 bytes.
    const size_t len = (static_cast<size_t>(ABytes[1]) << 8) | ABytes[2];
    return ABytes.size() >= len + 4 ? len + 4 : 0;
}

TVerifoneReply VerifoneParseReply(const TVerifoneBytes& AFrame) {
    TVerifoneReply reply;
    const size_t total = VerifoneCompleteFrameSize(AFrame);
    if (total == 0) return reply;
    const size_t len = total - 4;
    reply.Valid = true;
    reply.Cmd = AFrame[3];
    reply.Status = AFrame[4];
    // The length includes the command and the status, so 14 leaves 12 data bytes, starting at
    // index 5.
    if (len > 2) reply.Data.assign(AFrame.begin() + 5, AFrame.begin() + 5 + (len - 2));
    return reply;
}

void TVerifoneFrameGatherer::Add(const std::uint8_t* AData, size_t ASize) {
    FBuffer.insert(FBuffer.end(), AData, AData + ASize);
}

// Gives one frame per call and keeps the bytes behind it, so the buffer is drained by calling
// until nothing comes back. An unfinished frame also stays, to be completed by a later Add.
std::optional<TVerifoneBytes> TVerifoneFrameGatherer::Take() {
    // Noise before a frame (line garbage, the tail of a lost frame) is dropped
    // up to the next STX. An STX whose length no reply can have (the
    // terminal's frames fit a 4096-byte read buffer) is noise too: kept, it
    // would hold back every reply after it.
    constexpr size_t kMaxFrame = 4096;
    for (;;) {
        const auto stx = std::find(FBuffer.begin(), FBuffer.end(), kVfSTX);
        FBuffer.erase(FBuffer.begin(), stx);
        // Until both length bytes have arrived, the STX cannot be judged.
        if (FBuffer.size() < 3) break;
        const size_t len = (static_cast<size_t>(FBuffer[1]) << 8) | FBuffer[2];
        if (len + 4 <= kMaxFrame) break;
        // Drops the STX alone, as a real frame may begin inside the bytes it claimed. Length bytes
        // 41 42 mean 16706, far over the 4092 that fit.
        FBuffer.erase(FBuffer.begin());
    }
    const size_t total = VerifoneCompleteFrameSize(FBuffer);
    if (total == 0) return std::nullopt;
    TVerifoneBytes frame(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(total));
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(total));
    return frame;
}

namespace {

// AValue may be written even when the answer is false, as with 12a, so it counts only after true.
bool WholeNumber(std::string_view AText, std::int64_t& AValue) {
    if (AText.empty()) return false;
    const char* end = AText.data() + AText.size();
    auto [ptr, ec] = std::from_chars(AText.data(), end, AValue);
    return ec == std::errc() && ptr == end;
}

}  // namespace

// a||b gives three fields, the middle one empty, and empty data gives one empty field. Fields
// beyond AMinFields are kept.
std::vector<std::string> VerifoneFields(std::string_view AData, size_t AMinFields) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t bar = AData.find('|', start);
        const size_t len = bar == std::string_view::npos ? bar : bar - start;
        fields.push_back(TrimControl(AData.substr(start, len)));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    fields.resize(std::max(fields.size(), AMinFields));
    return fields;
}

TPayResult VerifoneFillResult(std::string_view AData) {
    TPayResult r;
    if (AData.empty()) {
        r.Result = 2;
        r.ErrorCode = -99;
        return r;
    }
    r.RawResponse = std::string(AData);
    const std::vector<std::string> fields = VerifoneFields(AData, 5);
    r.RRN = fields[0];
    r.AuthID = fields[1];
    std::int64_t amount = 0;
    // 000000001250 gives 1250; text that is not a whole number leaves the amount at its default.
    if (WholeNumber(fields[2], amount)) r.Amount = amount;
    r.MaskedPAN = fields[3];
    r.CardScheme = fields[4];
    r.Result = 0;
    r.ErrorCode = 0;
    return r;
}

TVerifoneTransOutcome VerifoneTransOutcome(const TVerifoneReply& AReply) {
    TVerifoneTransOutcome out;
    if (!AReply.Valid) {
        out.Result.Result = 2;
        out.Result.ErrorCode = -99;
        out.StatusText = "Verifone: Eroare comunicatie";
    } else if (AReply.Status == 0) {
        out.Result = VerifoneFillResult(AReply.Data);
        out.StatusText = "Verifone: Aprobat!";
    } else if (AReply.Status == 1) {
        out.Result.Result = 1;
        out.Result.ErrorCode = -6;
        out.Result.RawResponse = AReply.Data;
        out.StatusText = "Verifone: Refuzat.";
    } else {
        out.Result.Result = 2;
        out.Result.ErrorCode = -99;
        out.StatusText = "Verifone: Eroare ST=" + VerifoneStatusHex(AReply.Status);
    }
    return out;
}

std::string VerifoneDateTimeText(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec) {
    return fmt::format("{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}", AYear, AMonth, ADay, AHour, AMin,
                       ASec);
}

std::optional<TVerifoneDateTime> VerifoneParseDateTime(std::string_view AText) {
    if (AText.size() < 14) return std::nullopt;
    const std::string_view t = AText.substr(0, 14);
    if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto num = [&](size_t pos, size_t len) {
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (t[i] - '0');
        return v;
    };
    TVerifoneDateTime dt{num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2)};
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024 and 2000 are leap years and 1900 is not, so 29 February 1900 is refused.
    const bool leap = (dt.Year % 4 == 0 && dt.Year % 100 != 0) || dt.Year % 400 == 0;
    // The month is checked before it indexes kDays. With digits only, no value is negative, so the
    // time parts need just an upper bound.
    if (dt.Year < 1 || dt.Month < 1 || dt.Month > 12 || dt.Day < 1) return std::nullopt;
    const int days = kDays[dt.Month - 1] + (dt.Month == 2 && leap ? 1 : 0);
    if (dt.Day > days || dt.Hour > 23 || dt.Minute > 59 || dt.Second > 59) return std::nullopt;
    return dt;
}

std::string VerifoneStatusHex(std::uint8_t AStatus) {
    return fmt::format("{:02X}", AStatus);
}

}  // namespace kv
