// A fake OPit fiscal register: its JSON API over plain HTTP on 127.0.0.1.
// It checks every envelope (a request id "rq_" + 8 upper-case hex digits, an
// empty "callBack" except on the export, a "fiscalCommand" object), keeps a
// journal of the sales it printed, receipt and Z counters, company data and
// VAT rates, and answers the faults real registers and networks make on demand.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/FakeHttpServer.h"

namespace kvtest {

class TFakeOPitDevice {
public:
    enum class TFault {
        None,
        Http500,             // status 500 with the body FaultBody
        SuccessFalseString,  // success false, extras the string FaultBody
        SuccessFalseObject,  // success false, extras {"why": FaultBody}
        SuccessFalseNoExtras,
        NoExtrasResult,  // success true, extras without result
        NoFiscalResult,  // extras.result without fiscalResult
        FiscalResultNotJson,
        Code12,              // inner result code 12, nativeCode "E12"
        NoInnerResult,       // inner object without result
        NotJson,             // a body that is no JSON
        Slow,                // answers after DelayMs
        IllegalCompanyData,  // ILLEGAL_COMMAND to writing company data
        // The command is carried out, then its answer is lost: the
        // connection stays silent until the client leaves, or closes at once.
        RunThenSilent,
        RunThenClosed,
    };

    TFakeOPitDevice();
    int Port() const { return FServer.Port(); }

    // The fault for the next requests (FaultCount of them; -1: all). With
    // AOnlyFor set, only commands of that kind count and get it ("sale",
    // "command", "report", ...: the member that names the command).
    void SetFault(TFault AFault, int ACount = -1, std::string ABody = "x", int ADelayMs = 0,
                  std::string AOnlyFor = "");
    // The export answers this body (binary bytes allowed).
    void SetExportBody(std::string ABody);

    // Envelopes as they came, parsed; bodies as they came.
    std::vector<nlohmann::ordered_json> Requests() const;
    std::vector<std::string> RawBodies() const;
    // "sale" commands the register printed.
    std::vector<nlohmann::ordered_json> Sales() const;
    // Waits until the register has received ACount commands of the kind
    // (the member that names it: "sale", "command", ...).
    bool WaitCommands(const std::string& AKind, int ACount, int ATimeoutMs = 5000) const;

    // Out of paper: the status says so and a sale is refused with the code
    // kOutOfPaperCode ("OUT_OF_PAPER").
    void SetPaperOut(bool AOut);
    static constexpr int kOutOfPaperCode = 7;
    // Envelopes that broke the rules, each with why.
    std::vector<std::string> EnvelopeErrors() const;
    int RequestCount() const { return FServer.Requests(); }

    std::string CompanyName, CompanyAddress, Cui = "RO123", FiscalSeries = "AB123";
    std::vector<std::pair<std::string, std::string>> VatRates = {
        {"A", "19,00"}, {"B", "9,00"}, {"C", "5,00"}, {"D", "0,00"}, {"E", "0,00"}};

private:
    TFakeHttpReply Handle(const TFakeHttpRequest& ARequest);
    nlohmann::ordered_json Answer(const nlohmann::ordered_json& ACommand, bool& AIllegal);

    mutable std::mutex FM;
    mutable std::condition_variable FReceived;
    bool FPaperOut = false;
    TFault FFault = TFault::None;
    int FFaultCount = 0;
    std::string FFaultBody;
    int FDelayMs = 0;
    std::string FFaultOnlyFor;
    std::string FExportBody = "<xml/>";
    int FRecNo = 0;
    int FZNo = 1;
    std::vector<nlohmann::ordered_json> FRequests;
    std::vector<std::string> FRaw;
    std::vector<nlohmann::ordered_json> FSales;
    std::vector<std::string> FEnvelopeErrors;
    TFakeHttpServer FServer;
};

}  // namespace kvtest
