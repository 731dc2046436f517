/*
 * Plays a payment terminal that takes all its messages as JSON posted to "/". Reply checks the
 * credentials, then chooses the answer by the MessageCategory in the body: fixed for a diagnosis,
 * settable for a reconciliation, counted down for a status query, and the transaction answer for
 * everything else. The Answer... methods set that transaction answer from the test's side, the
 * latest call replacing the one before. FM guards this state between the setters and Reply.
 */
#include "fakes/FakeNexo.h"

#include "payments/JsonText.h"
#include "platform/Base64.h"

namespace kvtest {

TFakeNexo::TFakeNexo(const std::string& user, const std::string& pass)
    : FAuth("Basic " + kv::Base64Encode(user + ":" + pass)),
      FTransBody(Success("12.34")),
      FReconciliation(R"({"SaleToPOIResponse":{"ReconciliationResponse":{"Response":)"
                      R"({"Result":"Success"}}}})") {
    Handle("POST", "/", [this](const TFakeHttpRequest& rq) { return Reply(rq); });
}

// The amount is inserted without quotes, so the text must be a valid JSON number: "12.34" becomes
// "AuthorizedAmount":12.34.
std::string TFakeNexo::Success(const std::string& authorizedAmount) {
    return R"({"SaleToPOIResponse":{"MessageHeader":{"MessageCategory":"Payment"},)"
           R"("PaymentResponse":{"Response":{"Result":"Success"},"POIData":{"POITransactionID":)"
           R"({"TransactionID":"T1"}},"PaymentResult":{"AmountsResp":{"AuthorizedAmount":)" +
           authorizedAmount +
           R"(},"PaymentInstrumentData":{"CardData":{"MaskedPan":"411111******1111",)"
           R"("PaymentBrand":"VISA"}},"PaymentAcquirerData":{"ApprovalCode":"X"},)"
           R"("AuthorizationCode":"N12345","Brand":"VISA","TerminalID":"NX-TERM"}}}})";
}

// Both texts go between quotes unescaped, so a quote or backslash in them must already be escaped
// for JSON.
std::string TFakeNexo::Failure(const std::string& condition, const std::string& additional) {
    return R"({"SaleToPOIResponse":{"PaymentResponse":{"Response":{"Result":"Failure",)"
           R"("ErrorCondition":")" +
           condition + R"(","AdditionalResponse":")" + additional + R"("}}}})";
}

void TFakeNexo::AnswerNow(const std::string& response) {
    std::lock_guard lock(FM);
    FTransFaulty = false;
    FTransStatus = 200;
    FTransBody = response;
}

// The transaction itself gets 202 with an empty body, and the outcome comes through status
// queries. With pending = 2, the first two queries report InProgress and the third and later ones
// return `final`.
void TFakeNexo::AnswerLater(int pending, const std::string& final) {
    std::lock_guard lock(FM);
    FTransFaulty = false;
    FTransStatus = 202;
    FTransBody.clear();
    FPending = pending;
    FFinal = final;
}

void TFakeNexo::AnswerStatus(int status, const std::string& body) {
    std::lock_guard lock(FM);
    FTransFaulty = false;
    FTransStatus = status;
    FTransBody = body;
}

void TFakeNexo::SetReconciliation(const std::string& response) {
    std::lock_guard lock(FM);
    FReconciliation = response;
}

// Filters the recorded requests by the same body field that Reply goes by, keeping their order.
std::vector<TFakeHttpRequest> TFakeNexo::Messages(const std::string& category) const {
    std::vector<TFakeHttpRequest> out;
    for (const auto& rq : Requests("POST", "/"))
        if (kv::jsontext::JsonStrValue(rq.Body, "MessageCategory") == category) out.push_back(rq);
    return out;
}

TFakeHttpReply TFakeNexo::Reply(const TFakeHttpRequest& rq) {
    std::lock_guard lock(FM);
    if (rq.Header("Authorization") != FAuth) return Json(401, R"({"error":"unauthorized"})");
    const std::string category = kv::jsontext::JsonStrValue(rq.Body, "MessageCategory");
    if (category == "Diagnosis")
        return Json(200, R"({"SaleToPOIResponse":{"DiagnosisResponse":{"Response":)"
                         R"({"Result":"Success"},"POIStatus":{"TerminalModel":"A920",)"
                         R"("Brand":"PAX","SerialNumber":"NX-SN-1","SoftwareVersion":"9.1"}}}})");
    if (category == "Reconciliation") return Json(200, FReconciliation);
    if (category == "TransactionStatus") {
        // The count belongs to the fake, not to a transaction, so every authorized status query
        // uses up one step.
        if (FPending > 0) {
            --FPending;
            return Json(200, R"({"SaleToPOIResponse":{"TransactionStatusResponse":{"Response":)"
                             R"({"Result":"Failure","ErrorCondition":"InProgress"},)"
                             R"("RepeatedMessageResponse":{}}}})");
        }
        return Json(200, FFinal);
    }
    // A fault takes the place of the transaction answer only; the categories handled above still
    // reply normally. It stays in force until another Answer... call clears the flag.
    if (FTransFaulty) return FTransFault;
    return Json(FTransStatus, FTransBody);
}

void TFakeNexo::AnswerFault(const TFakeHttpReply& reply) {
    std::lock_guard lock(FM);
    FTransFaulty = true;
    FTransFault = reply;
}

}  // namespace kvtest
