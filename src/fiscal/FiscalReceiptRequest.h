// The fiscal receipt request that a sale station posts: the readers every
// receipt path shares (line normalisation, VAT-class and payment-type words,
// payment labels, amount rounding, cash-last payment order, job identifiers)
// and the validation that runs before any device is touched.
//
// Validation collects every problem as a numbered error (codes 100 to 113)
// instead of stopping at the first, so the till can show the whole list.
// Everything here is a free function without state; the validation reads the
// EUR rate it is given (fiscal/BNRExchangeRate.h), which has its own lock.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "fiscal/FiscalDevice.h"
#include "host/JsonReply.h"

namespace kv {

class TBNRExchangeRate;

// A line or payment element that is not a JSON object: the request cannot be
// read at all. Callers answer it as a malformed request (HTTP 400) before
// anything is journalled or printed.
class EFiscalRequestShape : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The receipt's lines as a new array: "receiptLines" as given, or "items"
// each marked "lineType":"item" (unless it has its own), plus one subtotal
// line when "subtotalDiscount" is not 0. Raises EFiscalRequestShape for an
// element that is not an object.
TJson NormalizeReceiptLines(const TJson& ARequest);

// The largest money amount and quantity the fields of a fiscal device hold
// (seven whole digits and two decimals; six and three). Anything beyond them
// is refused before a device is touched.
inline constexpr double kFiscalMaxAmount = 9999999.99;
inline constexpr double kFiscalMaxQuantity = 999999.999;

// Appends {"errorCode","line","explanation"} to AErrors.
void AddValidationError(TJson& AErrors, int ACode, int ALine, const std::string& AExplanation);

// Appends one error per failed check to AErrors (an array); true when none
// was appended. A buyer code is checked against the 100 EUR limit at
// AEurRate's rate. Raises EFiscalRequestShape for a line or payment that is
// not an object.
bool ValidateFiscalReceipt(const TJson& ARequest, const TBNRExchangeRate& AEurRate, TJson& AErrors);

bool PaymentHasTypeAndPayCode(const TJson& APayment);
TFiscalVATClass ParseVatClass(const std::string& AText);
TFiscalPaymentType ParsePaymentType(const std::string& AText);
// "type" when set; else "cod <payCode>"; else "necunoscut".
std::string PaymentLabel(const TJson& APayment);
// The payments labelled "cash" (any case) behind all others; both groups
// keep their order. The pointers refer into APayments.
std::vector<const TJson*> OrderPaymentsCashLast(const TJson& APayments);
// 0.01 steps, halves away from zero.
double RoundReceiptAmount(double x);
// A new random identifier, 36 characters, upper-case hex and hyphens.
std::string NewJobId();

// A copy of a request with the operator's password replaced by asterisks,
// for log lines and replies; a text that is no JSON object comes back with
// every "password" value masked as far as it can be found.
std::string MaskOperatorPassword(const std::string& ARequestText);
TJson MaskOperatorPasswordJson(const TJson& ARequest);
// The request as text for a log line, its operator's password masked.
std::string DumpMaskedRequest(const TJson& ARequest);

}  // namespace kv
