/*
 * Builds the command bodies by joining text and reads the replies with a JSON parser that reports
 * bad input without throwing. Joining keeps the member order and the two decimals of the amounts
 * exactly as written. OderoParseReply hands the extras on as text, and the approval and settlement
 * readers parse that text again, so an object sent directly and one sent inside a string are read
 * alike. Unreadable input gives a record with its default values.
 */
#include "payments/oderopos/OderoPosFrames.h"

#include <fmt/format.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "payments/ProviderCatalog.h"

namespace kv {
namespace {

using TJson = nlohmann::ordered_json;

// A text as a JSON string.
std::string Str(const std::string& AText) {
    // Quotes and control characters are escaped, and bytes that are not valid UTF-8 are replaced;
    // with the library's default handler they would throw.
    return TJson(AText).dump(-1, ' ', false, TJson::error_handler_t::replace);
}

std::string Head(const std::string& ARequestId) {
    // The object is left open: each caller appends its own members and the closing brace.
    return "{\"requestId\":" + Str(ARequestId) + ",\"callBack\":\"\"";
}

// The extras as a JSON object, when they are one (or a string holding one).
bool ExtrasObject(const std::string& AExtras, TJson& AOut) {
    // With exceptions switched off, a text that is no JSON gives a discarded value, which must be
    // tested before the value is used.
    AOut = TJson::parse(AExtras, nullptr, false);
    return !AOut.is_discarded() && AOut.is_object();
}

std::string TextOf(const TJson& AObj, const char* AName) {
    auto it = AObj.find(AName);
    if (it == AObj.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::optional<std::string> MemberText(const TJson& AObj, const char* AName) {
    if (!AObj.contains(AName)) return std::nullopt;
    return TextOf(AObj, AName);
}

}  // namespace

TOderoReply OderoParseReply(const std::string& AReply) {
    TOderoReply out;
    const TJson j = TJson::parse(AReply, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return out;
    auto success = j.find("success");
    // A "success" of 1 or "true" in quotes does not count. Accepted then stays false, which tells
    // the caller that the outcome is unknown, not that it failed.
    if (success == j.end() || !success->is_boolean()) return out;
    out.Accepted = true;
    out.Success = success->get<bool>();
    auto extras = j.find("extras");
    if (extras != j.end())
        out.Extras = extras->is_string()
                         ? extras->get<std::string>()
                         : extras->dump(-1, ' ', true, TJson::error_handler_t::replace);
    return out;
}

std::string OderoPaymentBody(const std::string& ARequestId, std::int64_t AAmount,
                             const std::int64_t* ACashback, bool APrintReceipts,
                             const std::string& ACurrencyCode) {
    // Amounts are written with two decimals from the minor units (11.50, not
    // 11.5), and the currency as a bare number.
    std::string currency = CurrencyCodeOrDefault(ACurrencyCode);
    // The code is written without quotes, so anything but digits would break the JSON. If "RON" or
    // the four digits "0946" are still there at this point, "946" is written instead.
    if (currency.empty() || currency.size() > 3 ||
        currency.find_first_not_of("0123456789") != std::string::npos)
        currency = "946";
    std::string body = Head(ARequestId) + ",\"amount\":" + FormatAmount2(AAmount);
    // The member depends on the pointer and not on the value, so a cashback of zero is written
    // too.
    if (ACashback) body += ",\"cashback\":" + FormatAmount2(*ACashback);
    body += std::string(",\"shouldPrintReceipts\":") + (APrintReceipts ? "true" : "false") +
            ",\"currencyCode\":" + currency + "}";
    return body;
}

std::string OderoVoidBody(const std::string& ARequestId, const std::string& AReceiptNo) {
    return Head(ARequestId) + ",\"command\":\"void_transaction\",\"receiptNo\":" + Str(AReceiptNo) +
           "}";
}

std::string OderoSettlementBody(const std::string& ARequestId) {
    return Head(ARequestId) + ",\"command\":\"settlement\"}";
}

TOderoApproval OderoReadApproval(const std::string& AExtras) {
    TOderoApproval out;
    TJson extras;
    if (!ExtrasObject(AExtras, extras)) return out;
    out.RRN = TextOf(extras, "rrn");
    out.AuthID = TextOf(extras, "approvalCode");
    out.ReceiptNumber = TextOf(extras, "receiptNumber");
    return out;
}

TOderoSettlement OderoReadSettlement(const std::string& AExtras) {
    TOderoSettlement out;
    TJson extras;
    if (!ExtrasObject(AExtras, extras)) return out;
    out.TerminalId = MemberText(extras, "terminalId");
    out.BatchNumber = MemberText(extras, "batchNumber");
    out.TransactionDate = MemberText(extras, "transactionDate");
    out.TransactionTime = TextOf(extras, "transactionTime");
    auto items = extras.find("items");
    // Without an array the count stays unset, which differs from an empty array's count of 0.
    if (items != extras.end() && items->is_array()) out.Items = items->size();
    return out;
}

std::string OderoTransportText(const THttpResult& ATransfer, const std::string& AHost, int APort,
                               const std::string& APath) {
    const THttpResult& t = ATransfer;
    // The errno value fills the place of the Windows error number in all the texts below. An OS
    // error that was given wins over the two substitutes.
    int code = t.OsErrno;
    if (code == 0 && t.Failure == THttpFailure::Timeout) code = ETIMEDOUT;
    if (code == 0 && t.Failure == THttpFailure::Aborted) code = ECANCELED;
    // Init and Setup failures have texts of their own, so they are told before the stage is looked
    // at.
    if (t.Failure == THttpFailure::Init)
        return fmt::format("InternetOpen esuat (eroare Windows {})", code);
    if (t.Failure == THttpFailure::Setup)
        return fmt::format("HttpOpenRequest esuat pentru {} (eroare Windows {})", APath, code);
    switch (t.Stage) {
        case THttpStage::Connect:
            return fmt::format("InternetConnect esuat catre {}:{} (eroare Windows {})", AHost,
                               APort, code);
        case THttpStage::Send:
            return fmt::format(
                "HttpSendRequest esuat (eroare Windows {}) - conexiunea catre {}:{} a fost "
                "stabilita, dar trimiterea cererii a esuat (posibil device ocupat/blocat)",
                code, AHost, APort);
        case THttpStage::Receive:
            // A failure while receiving uses the text below, which also tells how many bytes had
            // come by then.
            break;
    }
    return fmt::format("InternetReadFile esuat dupa {} bytes cititi (eroare Windows {})",
                       t.Body.size(), code);
}

}  // namespace kv
