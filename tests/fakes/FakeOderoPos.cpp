/*
 * Answers payments with a reply scripted in the base HTTP peer, and requests on the bank path
 * through Bank, which picks between two stored replies. FM guards those two, so a test can replace
 * them while requests are being served.
 */
#include "fakes/FakeOderoPos.h"

#include "payments/JsonText.h"

namespace kvtest {

TFakeOderoPos::TFakeOderoPos()
    : FVoid(Json(200, R"({"success":true,"extras":"void ok"})")),
      FSettlement(Json(200, R"({"success":true,"extras":{"terminalId":"OD-1","batchNumber":"12",)"
                            R"("transactionDate":"2026-03-14","transactionTime":"22:00:00",)"
                            R"("items":[{"a":1},{"a":2}]}})")) {
    SetPayment(Json(200, Approved()));
    Handle("POST", "/command/bank", [this](const TFakeHttpRequest& rq) { return Bank(rq); });
}

std::string TFakeOderoPos::Approved() {
    return R"({"success":true,"extras":{"rrn":"800112345678","approvalCode":"OD1234",)"
           R"("receiptNumber":"0042"}})";
}

void TFakeOderoPos::SetPayment(const TFakeHttpReply& reply) {
    Script("POST", "/command/payment", {reply});
}

void TFakeOderoPos::SetVoid(const TFakeHttpReply& reply) {
    std::lock_guard lock(FM);
    FVoid = reply;
}

void TFakeOderoPos::SetSettlement(const TFakeHttpReply& reply) {
    std::lock_guard lock(FM);
    FSettlement = reply;
}

TFakeHttpReply TFakeOderoPos::Bank(const TFakeHttpRequest& rq) {
    std::lock_guard lock(FM);
    // The path is shared, so the body's "command" decides; any value but "settlement" gets the
    // void reply.
    return kv::jsontext::JsonStrValue(rq.Body, "command") == "settlement" ? FSettlement : FVoid;
}

}  // namespace kvtest
