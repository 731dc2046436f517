// A terminal speaking the nexo retailer protocol's JSON form on 127.0.0.1:
// every message is POSTed to "/" with Basic authentication (401 for other
// credentials). Diagnosis and reconciliation are answered at once; a payment
// or reversal either at once (200) or later (202), after which status
// requests answer RepeatedMessageResponse a number of times, then final.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/FakeHttpPeer.h"

namespace kvtest {

class TFakeNexo : public TFakeHttpPeer {
public:
    TFakeNexo(const std::string& user = "user", const std::string& pass = "qovx");
    ~TFakeNexo() override { Stop(); }

    // Payments and reversals answered 200 with this response.
    void AnswerNow(const std::string& response);
    // Answered 202; the status requests then answer RepeatedMessageResponse
    // `pending` times, then `final`.
    void AnswerLater(int pending, const std::string& final);
    // Payments and reversals answered with this status and body.
    void AnswerStatus(int status, const std::string& body);
    // Payments and reversals answered with a fault of the peer (no answer, a
    // dropped connection, a cut body).
    void AnswerFault(const TFakeHttpReply& reply);
    void SetReconciliation(const std::string& response);

    // The messages of a category received so far ("Payment", "Reversal",
    // "TransactionStatus", "Reconciliation", "Diagnosis").
    std::vector<TFakeHttpRequest> Messages(const std::string& category) const;

    static std::string Success(const std::string& authorizedAmount);
    static std::string Failure(const std::string& condition, const std::string& additional);

private:
    TFakeHttpReply Reply(const TFakeHttpRequest& rq);

    mutable std::mutex FM;
    std::string FAuth;
    int FTransStatus = 200;
    std::string FTransBody;
    bool FTransFaulty = false;
    TFakeHttpReply FTransFault;
    int FPending = 0;
    std::string FFinal;
    std::string FReconciliation;
};

}  // namespace kvtest
