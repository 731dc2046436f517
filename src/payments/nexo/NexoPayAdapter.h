// The card-terminal adapter for terminals that speak the nexo retailer
// protocol (sale-to-POI messages of protocol version "3.1" in their JSON
// form; provider kind ppNexo). Every message is one JSON document POSTed to
// "/" with Basic authentication. The terminal answers with its response
// (200) or accepts the request for later (202), after which the transaction
// is followed every 1500 ms ("card.nexo.poll") for at most 120000 ms of
// pauses ("card.nexo.wait"). Payments and reversals run on transaction
// threads of the adapter that go on after Disconnect; diagnosis and
// reconciliation run on the caller's thread.
#pragma once

#include <cstdint>
#include <string>

#include "payments/AdapterBase.h"
#include "payments/TerminalHttp.h"

namespace kv {

// The messages, each one JSON document without blanks. Identifiers given
// here are escaped into their strings.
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
// A new GUID, 36 lower-case characters without braces.
std::string NexoNewGuid();

class TNexoPayAdapter : public TAdapterBase {
public:
    explicit TNexoPayAdapter(const TProviderConfig& AConfig);
    // Aborts the requests in flight, wakes the transaction threads' pauses
    // and joins them; raises nothing.
    ~TNexoPayAdapter() override;

    bool Connect() override;
    void Disconnect() override;
    bool GetTerminalInfo(TTerminalInfo& Info) override;
    bool Purchase(std::int64_t AmountCents) override;
    bool PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) override;
    bool PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) override;
    bool Authorization(std::int64_t AmountCents) override;
    bool VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                      const std::string& AuthID) override;
    bool VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                           const std::string& AuthID) override;
    bool VoidLastTransaction() override;
    bool TestConnection() override;
    bool EndOfDay() override;
    bool SetDateTime(TTimePoint ADateTime) override;
    bool GetDateTime(TTimePoint& ADateTime) override;
    std::int64_t LongestWaitMs() const override;

    const std::string& SaleID() const { return FSaleID; }
    // The status; AReply gets the reply.
    int SendRequest(const std::string& ABody, std::string& AReply);

private:
    TNexoHeader Header() const;
    int Send(TTerminalHttp& AHttp, const std::string& ABody, std::string& AReply,
             bool* AReached = nullptr);
    bool Payment(const std::string& ALogLine, const std::string& APaymentType, std::int64_t AAmount,
                 std::int64_t ATip);
    bool StartTransaction(const std::string& ADocument);
    void TransactionBody(TTerminalWorker& AWorker, const std::string& ADocument);
    // The final response, or empty when following found none.
    bool PollTransactionStatus(TTerminalWorker& AWorker, const std::string& AServiceID,
                               std::string& AFinal);
    TPayResult ParseResponse(const std::string& AResponse);
    bool Diagnosis(std::string& AReply, int& AStatus);

    std::string FSaleID;
    TTerminalHttp FHttp;
    TTerminalWorkers FWorkers;
};

}  // namespace kv
