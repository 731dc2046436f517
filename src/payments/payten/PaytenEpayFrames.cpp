/*
 * Builds ePay request texts and frames, and turns the terminal's replies into results and records.
 * The request builders put each value at its fixed position, pad with empty fields and join
 * everything with bars; EpayFrame wraps a finished text in its control bytes. In the other
 * direction EpayParseTransaction reads fields that are already split, by index, and
 * EpayParseReport reads a JSON document. No state is kept between calls, so the functions do not
 * depend on any order.
 */
#include "payments/payten/PaytenEpayFrames.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "payments/TerminalLink.h"
#include "platform/Text.h"

namespace kv {
namespace {

std::string Join(std::vector<std::string> AFields) {
    return TTerminalLink::JoinFields(AFields, '|');
}

// ACount must not be negative: the cast to size_t would turn it into a huge count.
std::vector<std::string> WithEmpty(std::vector<std::string> AFields, int ACount) {
    AFields.insert(AFields.end(), static_cast<size_t>(ACount), std::string());
    return AFields;
}

std::string Text(const nlohmann::json& AValue) {
    return AValue.is_string() ? AValue.get<std::string>() : std::string();
}

// A report amount rounded to whole minor units; 0 when it is not a finite
// number an amount can hold.
std::int64_t RoundAmount(double AValue) {
    // The bound of 9.0e18 lies below the largest 64-bit integer, about 9.22e18, so llround cannot
    // overflow. Halves round away from zero: 1250.5 gives 1251.
    if (!std::isfinite(AValue) || std::fabs(AValue) > 9.0e18) return 0;
    return std::llround(AValue);
}

}  // namespace

// AText must not contain the byte 0x03, because a reader ends the frame at the first one. "ab"
// becomes 02 61 62 03 0A.
std::vector<std::uint8_t> EpayFrame(const std::string& AText) {
    std::vector<std::uint8_t> frame;
    frame.reserve(AText.size() + 3);
    frame.push_back(0x02);
    frame.insert(frame.end(), AText.begin(), AText.end());
    frame.push_back(0x03);
    frame.push_back(0x0A);
    return frame;
}

std::string EpayAmountRequest(const std::string& ATerminal, const std::string& AId,
                              std::int64_t AAmount) {
    return Join(WithEmpty({ATerminal, AId, "", std::to_string(AAmount)}, 14));
}

std::string EpayCashbackRequest(const std::string& ATerminal, std::int64_t AAmount,
                                std::int64_t ACashback) {
    // Four fields and 11 empty ones put the cashback at index 15; the last two bring the request
    // to 18 fields, the same length as the amount and void requests.
    auto f = WithEmpty({ATerminal, "020", "", std::to_string(AAmount)}, 11);
    f.push_back(std::to_string(ACashback));
    return Join(WithEmpty(std::move(f), 2));
}

std::string EpayVoidRequest(const std::string& ATerminal, std::int64_t AInvoice,
                            std::int64_t AAmount) {
    return Join(
        WithEmpty({ATerminal, "014", std::to_string(AInvoice), std::to_string(AAmount), "0"}, 13));
}

std::string EpayConfirmRequest(const std::string& ATerminal, const std::string& AInvoice) {
    return Join({ATerminal, "030", AInvoice, "1"});
}

std::int64_t EpayNumber(const std::string& AText) {
    std::int64_t v = 0;
    return ParseInt64(AText, v) ? v : 0;
}

TPayResult EpayParseTransaction(const std::vector<std::string>& AFields,
                                std::string& ADeclineText) {
    auto f = [&](int i) { return TTerminalLink::FieldAt(AFields, i); };
    TPayResult r;
    r.MaskedPAN = f(6);
    r.ReceiptNumber = f(7);
    r.AuthID = f(9);
    r.CardScheme = f(18);
    r.TerminalID = f(19);
    r.BatchNumber = f(22);
    r.STAN = f(24);
    r.MerchantID = f(25);
    // Field 31 counts only when field 29 is "1"; otherwise the AID stays empty.
    r.AID = f(29) == "1" ? f(31) : std::string();
    r.RRN = f(71);
    r.ProviderRef = "ePay-Invoice=" + f(7);
    ADeclineText.clear();
    const std::string code = f(12);
    if (code == "1" || code == "4") {
        r.Result = kPayApproved;
        r.ErrorCode = 0;
    } else {
        r.Result = kPayDeclined;
        r.ErrorCode = -6;
        r.DeclineCode = f(10);
        r.DeclineReason = f(11);
        // A reason "Refused" with code "51" gives "Refused (51)"; with an empty reason the trim
        // drops the leading blank and leaves "(51)".
        ADeclineText = Trim(r.DeclineReason + " (" + r.DeclineCode + ")");
    }
    return r;
}

// The digits are returned as text, so leading zeros survive: " 00123 " gives "00123", while
// "12,13" and "12A" give an empty string.
std::string EpayTidFromConfigNames(const std::string& AConfigNames) {
    if (AConfigNames.find(',') != std::string::npos) return {};
    const std::string t = Trim(AConfigNames);
    if (t.empty()) return {};
    for (char c : t)
        if (c < '0' || c > '9') return {};
    return t;
}

TEpayReportStatus EpayParseReport(const std::string& AJson, TTransRecordArray& ARecords) {
    ARecords.clear();
    // With exceptions switched off, bad JSON comes back as a discarded value instead of a throw.
    nlohmann::json doc = nlohmann::json::parse(AJson, nullptr, false);
    if (doc.is_discarded()) return TEpayReportStatus::Invalid;
    if (!doc.is_object()) return TEpayReportStatus::NotObject;
    auto reports = doc.find("Reports");
    if (reports == doc.end() || !reports->is_array()) return TEpayReportStatus::NoReports;
    // Every element is checked before a record is made, so a malformed
    // report is refused whole rather than read in part.
    size_t count = 0;
    for (const auto& report : *reports) {
        if (!report.is_object()) return TEpayReportStatus::Invalid;
        auto trans = report.find("Transactions");
        if (trans == report.end()) continue;
        if (!trans->is_array()) return TEpayReportStatus::Invalid;
        for (const auto& t : *trans) {
            if (!t.is_array() || t.size() < 7) return TEpayReportStatus::Invalid;
            ++count;
        }
    }
    ARecords.reserve(count);
    for (const auto& report : *reports) {
        std::int64_t batch = 0;
        auto b = report.find("BatchNumber");
        if (b != report.end() && b->is_number_integer()) batch = b->get<std::int64_t>();
        auto trans = report.find("Transactions");
        if (trans == report.end()) continue;
        for (const auto& t : *trans) {
            TTransRecord rec;
            const std::string when = Text(t[0]);
            // At least 19 characters are needed, as in "2024-05-17T09:30:15": ten for the date,
            // one separator that is skipped and eight for the time. A shorter text is not cut at
            // all.
            if (when.size() > 18) {
                rec.TransDate = when.substr(0, 10);
                rec.TransTime = when.substr(11, 8);
            }
            rec.VoidRef = rec.RRN = rec.HostRRN = Text(t[1]);
            if (t[2].is_number_integer()) {
                const std::int64_t kind = t[2].get<std::int64_t>();
                // The first matching test wins, so a value of 0x18 gives type 1 and not 5. With
                // none of these bits set, TransType keeps its default.
                if (kind & 0x08)
                    rec.TransType = 1;
                else if (kind & 0x10)
                    rec.TransType = 5;
                else if (kind & (0x40 | 0x80 | 0x400))
                    rec.TransType = 7;
            }
            if (t[3].is_number()) {
                rec.Amount = RoundAmount(t[3].get<double>());
            } else if (t[3].is_string()) {
                // A number written as text, always with a decimal point.
                const std::string s = t[3].get<std::string>();
                double v = 0;
                auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
                // The whole text must be consumed: "1250.0" gives 1250, while "1250 RON" leaves
                // Amount at its default.
                if (ec == std::errc() && p == s.data() + s.size()) rec.Amount = RoundAmount(v);
            }
            rec.MaskedPAN = Text(t[5]);
            rec.CardScheme = Text(t[6]);
            rec.BatchNum = batch;
            rec.Result = 0;
            ARecords.push_back(std::move(rec));
        }
    }
    return TEpayReportStatus::Ok;
}

}  // namespace kv
