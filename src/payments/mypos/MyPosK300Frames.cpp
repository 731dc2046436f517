/*
 * Turns IPP requests into bytes and reply text into a payment result, with no I/O and no state
 * beyond one fixed table. A request is built inside out: the field lists go into MyPosK300Body,
 * whose text MyPosK300Packet prefixes with its length. A reply goes the other way: MyPosK300Lines
 * splits it, MyPosK300Field looks values up, and MyPosK300Result combines them into a TPayResult.
 * Lookups give an empty string for a missing key, so the callers here treat missing and empty
 * alike.
 */
#include "payments/mypos/MyPosK300Frames.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "payments/ProviderCatalog.h"
#include "platform/Text.h"

namespace kv {

// With counter 1 and both ticks 1234h the id is 00001234-0001-a5a4-1001-000000001234. The widths
// are minimums, so a counter above FFFFh widens its groups instead of being cut.
std::string MyPosK300Sid(std::int32_t ACounter, std::uint32_t ATick, std::uint64_t ATick2) {
    const auto c = static_cast<std::uint32_t>(ACounter);
    // Widened to 64 bits before multiplying, because a 32-bit product would overflow after a few
    // messages with a large tick count.
    const std::uint64_t product =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(ACounter)) * ATick2;
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", ATick, c, c ^ 0xA5A5u, c + 0x1000u,
                       product);
}

std::string MyPosK300Body(const std::string& AMethod, const std::string& ASid,
                          const TIppLines& AExtra) {
    std::string body =
        "PROTOCOL=IPP\r\nVERSION=200\r\nMETHOD=" + AMethod + "\r\nSID=" + ASid + "\r\nLANG=EN\r\n";
    for (const auto& line : AExtra) body += line + "\r\n";
    return body;
}

TIppBytes MyPosK300Packet(const std::string& ABody) {
    // The prefix counts its own two bytes: a 300-byte body gives 302, sent as 01 2E.
    const size_t total = ABody.size() + 2;
    TIppBytes out;
    out.reserve(total);
    out.push_back(static_cast<std::uint8_t>((total >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(total & 0xFF));
    out.insert(out.end(), ABody.begin(), ABody.end());
    return out;
}

TIppLines MyPosK300Lines(const std::string& ABody) {
    TIppLines lines;
    size_t start = 0;
    // A last line without a line feed is still taken: end becomes the body size, and start then
    // passes it and ends the loop. An empty body makes one pass and yields no lines.
    while (start <= ABody.size()) {
        size_t end = ABody.find('\n', start);
        if (end == std::string::npos) end = ABody.size();
        // Trimming also removes the CR that splitting on LF leaves behind.
        std::string line = Trim(std::string_view(ABody).substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string MyPosK300Field(const TIppLines& ALines, const std::string& AKey) {
    for (const auto& line : ALines) {
        // The size test guards the index, and the "=" test stops a key from matching a longer one:
        // PAN does not match PAN_MASKED=. The first match wins even when its value is empty.
        if (line.size() > AKey.size() && line[AKey.size()] == '=' &&
            SameIgnoringCase(std::string_view(line).substr(0, AKey.size()), AKey))
            return line.substr(AKey.size() + 1);
    }
    return {};
}

std::string MyPosK300Field(const TIppLines& ALines, const std::string& AKey,
                           const std::string& AOther) {
    std::string v = MyPosK300Field(ALines, AKey);
    return v.empty() ? MyPosK300Field(ALines, AOther) : v;
}

std::string MyPosK300Amount(std::int64_t ACents) {
    return FormatAmount2(ACents);
}

// ACents is written only on success, so a caller can keep or set its own fallback. "12,34" gives
// 1234; "1.234,56" is refused for its second separator, and a lone sign for having no digit.
bool MyPosK300ParseAmount(const std::string& AText, std::int64_t& ACents) {
    const std::string t = Trim(AText);
    if (t.empty()) return false;
    // Digits with at most one separator; "," is taken like "." so a terminal
    // set to another region still reads right.
    bool seenSep = false, seenDigit = false;
    std::string norm;
    for (size_t i = 0; i < t.size(); ++i) {
        char ch = t[i];
        if (i == 0 && (ch == '-' || ch == '+')) {
            norm += ch;
        } else if (ch >= '0' && ch <= '9') {
            norm += ch;
            seenDigit = true;
        } else if ((ch == '.' || ch == ',') && !seenSep) {
            norm += '.';
            seenSep = true;
        } else {
            return false;
        }
    }
    if (!seenDigit) return false;
    const double v = std::strtod(norm.c_str(), nullptr);
    // Rounded, not truncated: 19.99 * 100 comes out just below 1999 in binary and would lose a
    // cent.
    const double cents = std::round(v * 100.0);
    // The limit lies below 2^53, where a double still holds whole cents exactly, and well inside
    // the int64 range of the cast.
    if (!std::isfinite(cents) || std::fabs(cents) > 9.0e15) return false;
    ACents = static_cast<std::int64_t>(cents);
    return true;
}

TIppLines MyPosK300PurchaseFields(std::int64_t ACents, const std::string& ACurrency) {
    return {"AMOUNT=" + MyPosK300Amount(ACents), "CURRENCY=" + CurrencyCodeOrDefault(ACurrency),
            "FIXED_PINPAD=1"};
}

TIppLines MyPosK300RefundFields(std::int64_t ACents, const std::string& ACurrency,
                                const std::string& AOrigTranId, const std::string& AOrigStan) {
    TIppLines f = MyPosK300PurchaseFields(ACents, ACurrency);
    f.push_back("ORIG_TRAN_ID=" + AOrigTranId);
    f.push_back("ORIG_STAN=" + AOrigStan);
    return f;
}

TIppLines MyPosK300EodFields(const std::string& ACurrency) {
    return {"CURRENCY=" + CurrencyCodeOrDefault(ACurrency), "FIXED_PINPAD=1"};
}

const std::vector<std::string>& MyPosK300EodMethods() {
    static const std::vector<std::string> names = {"END_OF_DAY",  "SETTLEMENT", "CLOSE_DAY",
                                                   "BATCH_CLOSE", "GET_TOTALS", "SEND_LOG"};
    return names;
}

std::string MyPosK300DeclineText(const std::string& AStatus) {
    if (AStatus == "3") return "Terminal nu este in ECR Mode sau comanda neacceptata";
    if (AStatus == "13") return "Tranzactie anulata (timeout sau anulare pe terminal)";
    if (AStatus == "20") return "End of Day necesar";
    return "Refuzat STATUS=" + AStatus;
}

TPayResult MyPosK300Result(const TIppLines& AReply, std::int64_t ARequestedCents,
                           std::string& AMerchantID, const std::string& ATerminalID) {
    TPayResult r;
    const std::string status = MyPosK300Field(AReply, "STATUS");
    const std::string approval = MyPosK300Field(AReply, "APPROVAL");
    // Both values are compared as text, so a reply lacking either one counts as declined.
    if (status == "0" && approval == "00") {
        r.Result = kPayApproved;
        r.ErrorCode = 0;
    } else {
        r.Result = kPayDeclined;
        r.ErrorCode = -6;
        r.DeclineCode = status;
        r.DeclineReason = MyPosK300Field(AReply, "DECLINED_REASON1");
        if (r.DeclineReason.empty()) r.DeclineReason = MyPosK300DeclineText(status);
    }
    r.RRN = MyPosK300Field(AReply, "RRN");
    r.AuthID = MyPosK300Field(AReply, "AUTH_CODE", "AUTHORIZATION_CODE");
    r.MaskedPAN = MyPosK300Field(AReply, "PAN_MASKED", "PAN");
    r.CardScheme = MyPosK300Field(AReply, "APPL_PREF_NAME", "AID_NAME");
    // Without a readable AMOUNT the requested amount stands in, so the result still carries one.
    if (!MyPosK300ParseAmount(MyPosK300Field(AReply, "AMOUNT"), r.Amount))
        r.Amount = ARequestedCents;
    r.STAN = MyPosK300Field(AReply, "STAN");
    r.ProviderRef = r.STAN.empty() ? "myPOS-K300" : "STAN=" + r.STAN;
    // Rebuilt from the trimmed lines, so blank lines and outer spaces of the reply are gone.
    for (const auto& line : AReply) r.RawResponse += line + "\r\n";
    const std::string mid = MyPosK300Field(AReply, "MERCHANT_ID");
    if (!mid.empty()) AMerchantID = mid;
    r.MerchantID = AMerchantID;
    r.TerminalID = ATerminalID;
    return r;
}

}  // namespace kv
