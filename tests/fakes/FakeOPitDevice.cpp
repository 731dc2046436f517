/*
 * Plays a fiscal register behind an HTTP server. Handle stores each request, notes envelope
 * mistakes and picks the planned fault; otherwise Answer carries out the command and builds the
 * inner answer, which Wrap and JsonReply turn into the response. Handle holds FM from start to
 * end, so requests run one after another and the setters and getters see the state between
 * requests, not halfway through one. Some faults return before the command runs, others delay or
 * lose the answer after it ran.
 */
#include "fakes/FakeOPitDevice.h"

#include <cctype>
#include <chrono>
#include <utility>

namespace kvtest {

namespace {

using TJson = nlohmann::ordered_json;

// The length is 3 for "rq_" plus 8 digits. isxdigit takes both cases, so lower case is refused
// separately: "rq_0A1B2C3D" passes, "rq_0a1b2c3d" fails at its first "a". The casts are needed
// because the ctype functions are undefined for negative char values.
bool GoodRequestId(const TJson& AEnv) {
    if (!AEnv.contains("requestId") || !AEnv["requestId"].is_string()) return false;
    const std::string id = AEnv["requestId"];
    if (id.size() != 11 || id.rfind("rq_", 0) != 0) return false;
    for (std::size_t i = 3; i < id.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(id[i])) ||
            std::islower(static_cast<unsigned char>(id[i])))
            return false;
    return true;
}

TFakeHttpReply JsonReply(const TJson& ABody) {
    TFakeHttpReply r;
    r.Headers = {{"Content-Type", "application/json"}};
    r.Body = ABody.dump();
    return r;
}

// The outer envelope around an inner answer.
TJson Wrap(const TJson& AInner) {
    // The inner answer travels as a string of JSON text, not as a nested object, so a client
    // parses twice. That is why FiscalResultNotJson can put "{oops" there while the outer body
    // stays valid JSON.
    return TJson{{"success", true},
                 {"extras", TJson{{"result", TJson{{"fiscalResult", AInner.dump()}}}}}};
}

}  // namespace

// FServer is the last member, so it is built after the state Handle uses and destroyed before it.
TFakeOPitDevice::TFakeOPitDevice()
    : FServer([this](const TFakeHttpRequest& r) { return Handle(r); }) {}

void TFakeOPitDevice::SetFault(TFault AFault, int ACount, std::string ABody, int ADelayMs,
                               std::string AOnlyFor) {
    // One lock covers all five values, so a request meets either the old fault or the new one, not
    // a mix.
    std::lock_guard<std::mutex> g(FM);
    FFault = AFault;
    FFaultCount = ACount;
    FFaultBody = std::move(ABody);
    FDelayMs = ADelayMs;
    FFaultOnlyFor = std::move(AOnlyFor);
}

void TFakeOPitDevice::SetExportBody(std::string ABody) {
    std::lock_guard<std::mutex> g(FM);
    FExportBody = std::move(ABody);
}

std::vector<TJson> TFakeOPitDevice::Requests() const {
    std::lock_guard<std::mutex> g(FM);
    return FRequests;
}
std::vector<std::string> TFakeOPitDevice::RawBodies() const {
    std::lock_guard<std::mutex> g(FM);
    return FRaw;
}
std::vector<TJson> TFakeOPitDevice::Sales() const {
    std::lock_guard<std::mutex> g(FM);
    return FSales;
}
// Counts over all requests since construction, so ACount is a running total, and commands that met
// a fault count too. Handle notifies while it holds FM, so the waiter goes on only after Handle
// has returned: a sale that was carried out is then already in Sales(). False means the time ran
// out with too few.
bool TFakeOPitDevice::WaitCommands(const std::string& AKind, int ACount, int ATimeoutMs) const {
    std::unique_lock<std::mutex> g(FM);
    return FReceived.wait_for(g, std::chrono::milliseconds(ATimeoutMs), [&] {
        int n = 0;
        for (const auto& env : FRequests)
            if (env.contains("fiscalCommand") && env["fiscalCommand"].is_object() &&
                env["fiscalCommand"].contains(AKind))
                ++n;
        return n >= ACount;
    });
}

void TFakeOPitDevice::SetPaperOut(bool AOut) {
    std::lock_guard<std::mutex> g(FM);
    FPaperOut = AOut;
}

std::vector<std::string> TFakeOPitDevice::EnvelopeErrors() const {
    std::lock_guard<std::mutex> g(FM);
    return FEnvelopeErrors;
}

// Expects the caller to hold FM, since it changes FSales and the counters without locking. The
// first member found decides the branch; a command without a branch still gets code 0.
TJson TFakeOPitDevice::Answer(const TJson& ACommand, bool& AIllegal) {
    AIllegal = false;
    TJson inner{{"result", TJson{{"code", 0}, {"nativeCode", ""}}}};
    if (ACommand.contains("command")) {
        const std::string code = ACommand["command"].value("cmdCode", "");
        if (code == "GetStatus") {
            inner["status"] =
                TJson{{"system", TJson{{"info", TJson{{"isFiscalised", true}}}}},
                      {"journal", TJson{{"info", TJson{{"journalInitRequired", false}}}}}};
            if (FPaperOut)
                inner["status"]["printer"] = TJson{{"error", TJson{{"outOfPaper", true}}},
                                                   {"warning", TJson{{"lowPaper", true}}}};
        } else if (code == "GetSoftwareVersion") {
            inner["swVersion"] = TJson{{"MCVersion", "1.0"}, {"Release", "R7"}};
        } else if (code == "GetCompanyData") {
            inner["companyData"] = TJson{{"cui", Cui},
                                         {"fiscalSeries", FiscalSeries},
                                         {"name", CompanyName},
                                         {"address", CompanyAddress}};
        } else if (code == "GetVatRates") {
            TJson arr = TJson::array();
            for (const auto& [id, rate] : VatRates)
                arr.push_back(TJson{{"vatId", id}, {"vatRate", rate}});
            inner["VATRates"] = arr;
        }
    } else if (ACommand.contains("sale") && FPaperOut) {
        // Tested ahead of the plain sale branch, so a refused sale enters neither FSales nor the
        // receipt count.
        inner["result"] = TJson{{"code", kOutOfPaperCode}, {"nativeCode", "OUT_OF_PAPER"}};
    } else if (ACommand.contains("sale")) {
        FSales.push_back(ACommand["sale"]);
        // Sales and non-fiscal receipts share FRecNo, and a Z report raises FZNo without resetting
        // it: sale, non-fiscal receipt, Z, sale give ZNo/recNo 1/1, 1/2, then 2/3.
        inner["saleResponse"] = TJson{{"ZNo", FZNo}, {"recNo", ++FRecNo}};
    } else if (ACommand.contains("nonFiscalReceipt")) {
        inner["nonFiscalReceipt"] = TJson{{"ZNo", FZNo}, {"recNo", ++FRecNo}};
    } else if (ACommand.contains("report")) {
        if (ACommand["report"].value("type", "") == "Z") ++FZNo;
    } else if (ACommand.contains("companyData")) {
        // Handle does not count this fault down, so it lasts until SetFault replaces it.
        if (FFault == TFault::IllegalCompanyData) {
            AIllegal = true;
            inner["result"] = TJson{{"code", 5}, {"nativeCode", "ILLEGAL_COMMAND"}};
        } else {
            CompanyName = ACommand["companyData"].value("name", "");
            CompanyAddress = ACommand["companyData"].value("address", "");
        }
    } else if (ACommand.contains("VATRates")) {
        VatRates.clear();
        for (const auto& e : ACommand["VATRates"])
            VatRates.emplace_back(e.value("vatId", ""), e.value("vatRate", ""));
    }
    return inner;
}

TFakeHttpReply TFakeOPitDevice::Handle(const TFakeHttpRequest& ARequest) {
    std::lock_guard<std::mutex> g(FM);
    FRaw.push_back(ARequest.Body);
    // With exceptions off, bad JSON comes back as a discarded value, answered 400 below. Such a
    // body is kept in FRaw but not in FRequests.
    const TJson env = TJson::parse(ARequest.Body, nullptr, false);
    const bool isExport = ARequest.Target == "/command/ecr/fiscal/export";
    if (env.is_discarded() || !env.is_object()) {
        FEnvelopeErrors.push_back("body is no JSON object");
        return TFakeHttpReply{400, "Bad Request", {}, "bad json"};
    }
    FRequests.push_back(env);
    FReceived.notify_all();
    // From here to the callBack check a mistake is only noted and the request goes on; a test
    // finds it through EnvelopeErrors.
    if (ARequest.Method != "POST") FEnvelopeErrors.push_back("method " + ARequest.Method);
    if (ARequest.Header("Content-Type") != "application/json")
        FEnvelopeErrors.push_back("content type " + ARequest.Header("Content-Type"));
    if (!isExport && ARequest.Target != "/command/ecr/fiscal")
        FEnvelopeErrors.push_back("target " + ARequest.Target);
    if (!GoodRequestId(env)) FEnvelopeErrors.push_back("request id " + env.value("requestId", ""));
    if (isExport ? env.contains("callBack") : !(env.contains("callBack") && env["callBack"] == ""))
        FEnvelopeErrors.push_back("callBack");
    if (!env.contains("fiscalCommand") || !env["fiscalCommand"].is_object()) {
        FEnvelopeErrors.push_back("fiscalCommand");
        return TFakeHttpReply{400, "Bad Request", {}, "no command"};
    }

    const TJson& command = env["fiscalCommand"];
    const bool targeted = FFaultOnlyFor.empty() || command.contains(FFaultOnlyFor);
    // A count of -1 is non-zero and is not lowered below, so it holds for every matching request;
    // a count of 2 serves two and the third is answered normally.
    TFault fault = FFaultCount != 0 && targeted ? FFault : TFault::None;
    if (fault != TFault::None && fault != TFault::IllegalCompanyData && FFaultCount > 0)
        --FFaultCount;
    TFakeHttpReply reply;
    // The cases that return do so before Answer, so no sale is recorded and no counter moves.
    // Slow, RunThenSilent and RunThenClosed reach default and run the command first.
    switch (fault) {
        case TFault::Http500:
            return TFakeHttpReply{500, "Internal Server Error", {}, FFaultBody};
        case TFault::SuccessFalseString:
            return JsonReply(TJson{{"success", false}, {"extras", FFaultBody}});
        case TFault::SuccessFalseObject:
            return JsonReply(TJson{{"success", false}, {"extras", TJson{{"why", FFaultBody}}}});
        case TFault::SuccessFalseNoExtras:
            return JsonReply(TJson{{"success", false}});
        case TFault::NoExtrasResult:
            return JsonReply(TJson{{"success", true}, {"extras", TJson::object()}});
        case TFault::NoFiscalResult:
            return JsonReply(
                TJson{{"success", true}, {"extras", TJson{{"result", TJson::object()}}}});
        case TFault::FiscalResultNotJson:
            return JsonReply(
                TJson{{"success", true},
                      {"extras", TJson{{"result", TJson{{"fiscalResult", "{oops"}}}}}});
        case TFault::Code12:
            return JsonReply(Wrap(TJson{{"result", TJson{{"code", 12}, {"nativeCode", "E12"}}}}));
        case TFault::NoInnerResult:
            return JsonReply(Wrap(TJson{{"other", 1}}));
        case TFault::NotJson:
            return TFakeHttpReply{200, "OK", {}, "<html>not json</html>"};
        default:
            break;
    }
    if (isExport) {
        reply.Body = FExportBody;
        reply.Headers = {{"Content-Type", "application/octet-stream"}};
    } else {
        bool illegal = false;
        reply = JsonReply(Wrap(Answer(env["fiscalCommand"], illegal)));
    }
    // These only mark the reply; nothing sleeps here while FM is held.
    if (fault == TFault::Slow) reply.DelayMs = FDelayMs;
    if (fault == TFault::RunThenSilent) reply.NoAnswer = true;
    if (fault == TFault::RunThenClosed) reply.CloseAtOnce = true;
    return reply;
}

}  // namespace kvtest
