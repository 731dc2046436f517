// The ePay text protocol: fields joined by '|', each message framed as STX,
// the UTF-8 text, ETX and LF (no length, checksum or acknowledgement). The
// requests, the transaction response, the device information's terminal
// identifier and the transaction report. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payments/PaymentProvider.h"

namespace kv {

inline constexpr std::size_t kEpayMaxFrame = 65536;
inline constexpr int kEpayMinTransactionFields = 20;

// STX + text + ETX + LF.
std::vector<std::uint8_t> EpayFrame(const std::string& AText);

// Terminal name, identifier and the request's fields, joined by bars.
// "010" and "012": empty, amount, 14 empty.
std::string EpayAmountRequest(const std::string& ATerminal, const std::string& AId,
                              std::int64_t AAmount);
// "020": empty, amount, 11 empty, cashback, 2 empty.
std::string EpayCashbackRequest(const std::string& ATerminal, std::int64_t AAmount,
                                std::int64_t ACashback);
// "014": invoice number, amount, "0", 13 empty.
std::string EpayVoidRequest(const std::string& ATerminal, std::int64_t AInvoice,
                            std::int64_t AAmount);
// "030": invoice number, "1".
std::string EpayConfirmRequest(const std::string& ATerminal, const std::string& AInvoice);

// A transaction response ("010", at least 20 fields) read into a result:
// codes "1" and "4" approve. ADeclineText gets the decline text + " (" +
// code + ")", trimmed, for a decline.
TPayResult EpayParseTransaction(const std::vector<std::string>& AFields, std::string& ADeclineText);

// The terminal identifier the device information's configuration names
// give: the number when the text holds no comma and is, trimmed, a
// non-negative integer; empty otherwise.
std::string EpayTidFromConfigNames(const std::string& AConfigNames);

// The integer of a text of digits (0 when it is none, or out of range).
std::int64_t EpayNumber(const std::string& AText);

enum class TEpayReportStatus { Ok, Invalid, NotObject, NoReports };
// The JSON document of a "056" reply read into records.
TEpayReportStatus EpayParseReport(const std::string& AJson, TTransRecordArray& ARecords);

}  // namespace kv
