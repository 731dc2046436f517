// nexo retailer terminals (sale-to-POI messages of protocol version "3.1" in
// their JSON form): the messages and the header lines as pure functions (no
// I/O), and the records read from the terminal's replies, so both can be
// checked against golden texts.
//
// Every message is one JSON document without blanks; identifiers given here
// are escaped into their strings. Replies are read as text (JsonText.h): a
// member is found by its quoted name, whatever its depth.
#pragma once

#include <cstdint>
#include <string>

#include "payments/PaymentProvider.h"
#include "platform/Clock.h"

namespace kv {

struct TNexoHeader {
    std::string POIID;
    std::string SaleID;
    std::string ServiceID;
};
std::string NexoPaymentRequest(const TNexoHeader& AHeader, const std::string& APaymentType,
                               const std::string& ACurrency, std::int64_t AAmount,
                               std::int64_t ATip, const std::string& ATimeStamp,
                               const std::string& ATransactionID);
std::string NexoReversalRequest(const TNexoHeader& AHeader, const std::string& ATransactionID,
                                const std::string& ATimeStamp, std::int64_t AAmount);
std::string NexoStatusRequest(const TNexoHeader& AHeader, const std::string& AFollowedServiceID);
std::string NexoReconciliationRequest(const TNexoHeader& AHeader);
std::string NexoDiagnosisRequest(const TNexoHeader& AHeader);

// "12.34" for 1234 minor units.
std::string NexoAmount(std::int64_t ACents);
// Local time as "yyyy-mm-ddThh:nn:ss.zzz+00:00" (the offset is written as
// zero, the time is not converted).
std::string NexoTimeStamp(TTimePoint ATime);
// The alphabetic code of a numeric currency code; "RON" when unlisted.
std::string NexoCurrency(const std::string& ACurrencyCode);
// "Authorization: Basic ..." of user:pass (every character above 127 sent as
// "?"), or nothing when both are empty, after the content-type line.
std::string NexoHeaderBlock(const std::string& AUser, const std::string& APass);

// The ServiceID a message carries (the one a status request follows).
std::string NexoServiceIdOf(const std::string& AMessage);
// The "Result" of a reply ("Success", "Failure"); empty when it has none.
std::string NexoResultOf(const std::string& AReply);

// What a diagnosis reply tells of the terminal: the model (the brand when
// no model is given), serial number and software version.
struct TNexoDiagnosis {
    std::string Model;
    std::string SerialNumber;
    std::string SoftwareVersion;
};
TNexoDiagnosis NexoReadDiagnosis(const std::string& AReply);

// A reply to a status request while a payment is followed.
enum class TNexoStatusReply {
    Repeated,  // the terminal still works on it (RepeatedMessageResponse)
    Final,     // the followed payment's final response ("Success" or "Failure")
    Other,     // anything else: ask again
};
TNexoStatusReply NexoReadStatusReply(const std::string& AReply);

// A final response to a payment or reversal, read into the card result: a
// "Success" approves (with the authorised amount rounded to the nearest cent,
// a half to the even neighbour), a "Failure" declines when the customer
// cancelled and is an error otherwise; a response without its result leaves
// the card's fate unknown (the terminal may have charged it).
struct TNexoResponse {
    TPayResult Result;
    bool Failed = false;    // a "Failure": ErrorText says why
    std::string Condition;  // the "ErrorCondition", whatever the result
    std::string ErrorText;  // "condition - additional response"
};
TNexoResponse NexoReadResponse(const std::string& AResponse);

}  // namespace kv
