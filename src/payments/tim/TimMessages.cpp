/*
 * Turns request values into the terminal's JSON text, and its reply text back into a payment
 * result. The request builders share one run of common members and add their own behind it, so
 * each builder supplies the outer braces itself. Replies are not parsed into a tree: single
 * members are looked up in the raw text. No state is kept between calls, so the caller brings the
 * request id and the mask key.
 */
#include "payments/tim/TimMessages.h"

#include <fmt/format.h>

#include <charconv>

#include "payments/JsonText.h"
#include "payments/ProviderCatalog.h"

namespace kv {

using jsontext::JsonEscapeQuotes;
using jsontext::JsonIntValue;
using jsontext::JsonStrValue;

std::string TimCommonFields(std::string_view ARequestType, std::string_view AWorkstationID,
                            std::uint64_t ARequestID) {
    return fmt::format(R"("requestType":"{}","workstationID":"{}","requestID":"{}")", ARequestType,
                       JsonEscapeQuotes(AWorkstationID), ARequestID);
}

// In the format string a doubled brace prints one brace, so the opening {{{} is a brace followed
// by the common members. The workstation id goes out twice, the second time as posID.
std::string TimLoginMessage(std::string_view AWorkstationID, std::uint64_t ARequestID) {
    return fmt::format(R"({{{},"posID":"{}","ecrInfo":[{{"name":"QuillanPOS","version":"1.0"}}]}})",
                       TimCommonFields("login", AWorkstationID, ARequestID),
                       JsonEscapeQuotes(AWorkstationID));
}

std::string TimPlainMessage(std::string_view ARequestType, std::string_view AWorkstationID,
                            std::uint64_t ARequestID) {
    return "{" + TimCommonFields(ARequestType, AWorkstationID, ARequestID) + "}";
}

std::string TimTransactionMessage(std::string_view AWorkstationID, std::uint64_t ARequestID,
                                  std::string_view ATransactionType, std::int64_t AAmount,
                                  std::int64_t ATip, std::string_view ACurrencyCode) {
    std::string msg = "{" + TimCommonFields("transaction", AWorkstationID, ARequestID);
    msg += fmt::format(R"(,"transactionType":"{}","amount":{})", ATransactionType, AAmount);
    // A tip of 0 or less leaves the member out. With amount 1250, tip 100 and no currency the text
    // ends in "amount":1250,"gratuityAmount":100}.
    if (ATip > 0) msg += fmt::format(R"(,"gratuityAmount":{})", ATip);
    if (!ACurrencyCode.empty())
        msg += fmt::format(R"(,"currency":"{}")",
                           CurrencyRowAt(CurrencyIndexOf(std::string(ACurrencyCode))).Alpha);
    return msg + "}";
}

std::string TimReversalMessage(std::string_view AWorkstationID, std::uint64_t ARequestID,
                               std::int64_t AAmount, std::string_view AOriginalReceipt) {
    return fmt::format(
        R"({{{},"transactionType":"reversal","amount":{},"originalReceiptNumber":"{}"}})",
        TimCommonFields("transaction", AWorkstationID, ARequestID), AAmount,
        JsonEscapeQuotes(AOriginalReceipt));
}

// The quotes and the colon belong to the pattern, so a longer name that merely contains the word
// does not match.
bool TimHasResultCode(std::string_view AMessage) {
    return AMessage.find("\"resultCode\":") != std::string_view::npos;
}

TTimTransactionOutcome TimParseTransactionResult(std::string_view AReply) {
    TTimTransactionOutcome out;
    TPayResult& r = out.Result;
    r.RawResponse = std::string(AReply);
    const std::int64_t code = JsonIntValue(AReply, "resultCode");
    if (code == 0) {
        r.Result = 0;
        r.ErrorCode = 0;
        r.AuthID = JsonStrValue(AReply, "authorisationCode");
        r.MaskedPAN = JsonStrValue(AReply, "maskedPan");
        r.CardScheme = JsonStrValue(AReply, "cardApplicationName");
        r.RRN = JsonStrValue(AReply, "transactionNumber");
        r.ProviderRef = JsonStrValue(AReply, "receiptNumber");
        const std::string amount = JsonStrValue(AReply, "amount");
        std::int64_t value = 0;
        const char* end = amount.data() + amount.size();
        // The number has to use up the whole text: 1250 is taken, while 12.50 stops at the point
        // and r.Amount keeps its default.
        if (!amount.empty()) {
            auto [ptr, ec] = std::from_chars(amount.data(), end, value);
            if (ec == std::errc() && ptr == end) r.Amount = value;
        }
        return out;
    }
    if (code == 3) {
        r.Result = 1;
        r.ErrorCode = -6;
    } else {
        r.Result = 2;
        r.ErrorCode = -99;
    }
    out.Error = fmt::format("TIM resultCode={}: {}", code, JsonStrValue(AReply, "resultText"));
    return out;
}

std::vector<std::uint8_t> TimClientTextFrame(std::string_view APayload,
                                             const std::array<std::uint8_t, 4>& AMaskKey) {
    std::vector<std::uint8_t> frame;
    const std::uint64_t n = APayload.size();
    // The longest header is 14 bytes: two fixed ones, eight of length and four of key.
    frame.reserve(n + 14);
    frame.push_back(0x81);
    if (n <= 125) {
        frame.push_back(static_cast<std::uint8_t>(0x80 | n));
    } else if (n <= 0xFFFF) {
        // 0xFE is the mask bit plus 126, which announces a 16-bit length, high byte first: 300
        // bytes give FE 01 2C.
        frame.push_back(0xFE);
        frame.push_back(static_cast<std::uint8_t>(n >> 8));
        frame.push_back(static_cast<std::uint8_t>(n & 0xFF));
    } else {
        // 0xFF is the mask bit plus 127, for a length in eight bytes, also high byte first.
        frame.push_back(0xFF);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<std::uint8_t>((n >> shift) & 0xFF));
    }
    frame.insert(frame.end(), AMaskKey.begin(), AMaskKey.end());
    for (std::uint64_t i = 0; i < n; ++i)
        frame.push_back(static_cast<std::uint8_t>(APayload[i]) ^ AMaskKey[i % 4]);
    return frame;
}

}  // namespace kv
