/*
 * Scripts a healthy terminal's replies, one for each REST route, on top of the HTTP peer it
 * derives from. The constructor sets them all, ending with a payment that is approved at once for
 * 1234; a test then replaces what it needs, usually through SetPayment.
 */
#include "fakes/FakeMyPos.h"

namespace kvtest {

TFakeMyPos::TFakeMyPos() {
    Script("GET", "/terminal/info",
           {Json(200, R"({"model":"Go 2","serialNumber":"MP123","firmwareVersion":"1.4.2",)"
                      R"("terminalId":"T-42","dateTime":"2026-03-14T09:26:53Z"})")});
    Script("POST", "/payment/purchase", {Json(200, R"({"status":"STARTED"})")});
    Script("POST", "/payment/confirm", {Json(200, "{}")});
    Script("POST", "/payment/void",
           {Json(200, R"({"status":"APPROVED","rrn":"600112345678","authId":"A1B2C3"})")});
    Script("POST", "/payment/eod", {Json(200, R"({"status":"OK"})")});
    SetPayment(0, Approved(1234));
}

// The amount goes in as a bare JSON number, so 1234 becomes "amount":1234.
std::string TFakeMyPos::Approved(long long amount) {
    return R"({"status":"APPROVED","rrn":"600112345678","authId":"A1B2C3","amount":)" +
           std::to_string(amount) +
           R"(,"maskedPan":"4111********1111","cardScheme":"VISA","transactionId":"TX-9"})";
}

void TFakeMyPos::SetPayment(int pending, const std::string& finalReply) {
    ScriptPendingThen("GET", "/payment/result", Json(200, R"({"status":"PENDING"})"), pending,
                      Json(200, finalReply));
}

}  // namespace kvtest
