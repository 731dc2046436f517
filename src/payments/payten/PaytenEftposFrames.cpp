/*
 * Builds the request texts and frames sent to the terminal and takes its reply texts apart,
 * keeping no state between calls. On the way out a request text is made first and PeeFrame wraps
 * it; on the way in the parsers expect the bare text, with STX, ETX and LRC already removed.
 * Offsets given to Mid count from 1, while field indexes count from 0.
 */
#include "payments/payten/PaytenEftposFrames.h"

#include <fmt/format.h>

#include <cctype>

#include "payments/ProviderCatalog.h"
#include "payments/TerminalLink.h"
#include "platform/Text.h"

namespace kv {
namespace {

// A trimmed decimal field; 0 when it is no number.
std::int64_t Number(const std::string& AText) {
    std::int64_t v = 0;
    return ParseInt64(Trim(AText), v) ? v : 0;
}

bool IsHex(const std::string& AText) {
    for (char c : AText)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A start beyond the end gives an empty text, where substr alone would throw; a reply that stops
// right after its header relies on this.
std::string Mid(const std::string& AText, size_t AFrom1, size_t ACount) {
    return AFrom1 - 1 < AText.size() ? AText.substr(AFrom1 - 1, ACount) : std::string();
}

}  // namespace

std::uint8_t PeeLrc(const std::string& AText) {
    std::uint8_t lrc = 0;
    for (unsigned char c : AText) lrc ^= c;
    // The STX stays out of the sum. For the text "A" this is 41 xor 03 = 42 (hex), so the whole
    // frame is 02 41 03 42.
    return lrc ^ kPeeEtx;
}

std::vector<std::uint8_t> PeeFrame(const std::string& AText, bool ADoubleStx) {
    std::vector<std::uint8_t> frame;
    frame.reserve(AText.size() + 4);
    frame.push_back(kPeeStx);
    if (ADoubleStx) frame.push_back(kPeeStx);
    frame.insert(frame.end(), AText.begin(), AText.end());
    frame.push_back(kPeeEtx);
    frame.push_back(PeeLrc(AText));
    return frame;
}

std::string PeeTransactionRequest(const std::string& AType, bool APrintReceipt,
                                  std::int64_t AAmount, const std::string& ACurrency,
                                  const std::string& ATxnNumber, const std::string& AAuthID) {
    // Type "01" with a printed receipt gives "000000000001100", 15 characters; a void lengthens
    // this header by its transaction number.
    std::string text = "000000" + std::string("0000") + AType + (APrintReceipt ? "1" : "0") + "00";
    const bool isVoid = AType == "10";
    if (isVoid) text += ATxnNumber;
    // Unused slots stay in the list as empty texts, so each value keeps its position between the
    // separators.
    std::vector<std::string> f(18);
    f[0] = AAmount == 0 ? std::string() : std::to_string(AAmount);
    f[2] = "+0";
    f[3] = CurrencyCodeOrDefault(ACurrency);
    if (isVoid) f[7] = AAuthID;
    f[14] = "00";
    return text + kPeeFs + TTerminalLink::JoinFields(f, kPeeFs);
}

std::string PeeVersionRequest(const std::string& ACode) {
    return ACode + std::string(3, kPeeFs);
}

std::string PeeVoidNumber(const std::string& ARRN) {
    std::string t = Trim(ARRN);
    if (t.empty()) return {};
    if (t.size() > 6) return t.substr(t.size() - 6);
    // "42" becomes "000042", while "12345678" was cut to "345678" above.
    return std::string(6 - t.size(), '0') + t;
}

std::string PeeFindTag(const std::string& ATlvHex, const std::string& ATag) {
    size_t i = 0;
    const size_t n = ATlvHex.size();
    // The bounds checks below keep i from passing n, so this unsigned subtraction cannot wrap.
    while (n - i >= 4) {
        // A second digit of F marks a two-byte tag such as 9F12; a tag such as 84 takes two
        // digits.
        const size_t tagLen = (ATlvHex[i + 1] == 'F' || ATlvHex[i + 1] == 'f') ? 4 : 2;
        const std::string tag = ATlvHex.substr(i, tagLen);
        i += tagLen;
        if (i + 2 > n) return {};
        const std::string lenText = ATlvHex.substr(i, 2);
        // std::stoul below throws on text without a leading number, so the digits are checked
        // first.
        if (!IsHex(lenText)) return {};
        i += 2;
        // The length counts bytes, two digits each: in "8407A0000000031010" the length 07 selects
        // the 14 digits after it.
        const size_t valueLen = std::stoul(lenText, nullptr, 16) * 2;
        if (i + valueLen > n) return {};
        if (SameIgnoringCase(tag, ATag)) return ATlvHex.substr(i, valueLen);
        i += valueLen;
    }
    return {};
}

bool PeeParseFinal(const std::string& AText, TPeeFinal& AOut, std::string& AError) {
    // Cleared first, so a refused reply leaves nothing of an earlier one behind.
    AOut = TPeeFinal{};
    if (AText.size() < 36) {
        AError = fmt::format("Raspuns prea scurt ({} caractere)", AText.size());
        return false;
    }
    AOut.Type = Mid(AText, 11, 2);
    AOut.Flag = Mid(AText, 13, 2);
    AOut.TxnNumber = Mid(AText, 15, 6);
    AOut.Batch = Mid(AText, 21, 4);
    AOut.Date = Mid(AText, 25, 6);
    AOut.Time = Mid(AText, 31, 6);
    // Character 37 is the separator after the header, so the fields begin at 38.
    AOut.Fields = TTerminalLink::SplitFields(Mid(AText, 38, std::string::npos), kPeeFs);
    auto f = [&](int i) { return TTerminalLink::FieldAt(AOut.Fields, i); };
    TPayResult& r = AOut.Res;
    if (AOut.Flag == "01" || AOut.Flag == "02") {
        r.Result = kPayApproved;
        r.ErrorCode = 0;
    } else {
        r.Result = kPayDeclined;
        r.ErrorCode = -6;
        r.DeclineCode = f(27);
        r.DeclineReason = Trim(f(19));
        AOut.DeclineText =
            Trim(r.DeclineReason + " (flag=" + AOut.Flag + " code=" + r.DeclineCode + ")");
    }
    r.Amount = Number(f(0));
    r.MaskedPAN = Trim(f(5));
    r.AuthID = Trim(f(9));
    r.TerminalID = Trim(f(10));
    r.MerchantID = Trim(f(11));
    r.CardScheme = Trim(f(12));
    r.RRN = Trim(f(33));
    r.BatchNumber = AOut.Batch;
    r.ReceiptNumber = AOut.TxnNumber;
    r.ProviderRef = fmt::format("PEE-TxnNum={} Batch={} {}/{}", AOut.TxnNumber, AOut.Batch,
                                AOut.Date, AOut.Time);
    r.RawResponse = f(19);
    const std::string emv = f(22);
    if (!emv.empty()) {
        // Tag 84 is preferred; 9F12 is looked up only when 84 gave nothing.
        r.AID = PeeFindTag(emv, "84");
        if (r.AID.empty()) r.AID = PeeFindTag(emv, "9F12");
    }
    return true;
}

std::string PeeTotalsLine(const std::string& AText) {
    if (AText.size() < 36 || Mid(AText, 11, 2) != "32") return {};
    const auto fields = TTerminalLink::SplitFields(Mid(AText, 38, std::string::npos), kPeeFs);
    const std::string rec = TTerminalLink::FieldAt(fields, 24);
    // The record is 10 + 4 + 12 + 4 + 12 = 42 characters: name, debit count and sum, void count
    // and sum. Anything shorter would put the cuts below out of range.
    if (rec.size() < 42) return {};
    return fmt::format("{:<12}  Debit: {} tranz. / {}   Storno: {} tranz. / {}",
                       Trim(rec.substr(0, 10)), rec.substr(10, 4),
                       FormatAmountRON(Number(rec.substr(14, 12))), rec.substr(26, 4),
                       FormatAmountRON(Number(rec.substr(30, 12))));
}

std::string PeeVersionField(const std::string& AInfo, const std::string& ALabel,
                            const std::string& ANextLabel) {
    const size_t at = AInfo.find(ALabel);
    if (at == std::string::npos) return {};
    const size_t from = at + ALabel.size();
    size_t to = ANextLabel.empty() ? std::string::npos : AInfo.find(ANextLabel, from);
    if (to == std::string::npos) to = AInfo.size();
    return Trim(AInfo.substr(from, to - from));
}

}  // namespace kv
