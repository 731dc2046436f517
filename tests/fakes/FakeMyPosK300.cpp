/*
 * Plays a card terminal on a pseudo-terminal, exchanging packets of CR LF lines behind a two-byte
 * length. Parse cuts one packet from the pending bytes, checks and records it, then calls Answer,
 * which sends the queued answer for that method or a default one. A delayed answer goes out later
 * through FLater, the others straight from Answer. The queues, the recorded requests and the count
 * of bad ones are shared with the test under FMutex, which is free again before anything is sent
 * or notified.
 */
#include "fakes/FakeMyPosK300.h"

namespace kvtest {
namespace {

// "A\r\nB\r\n" gives A and B, with no empty line for the closing CR LF. A tail without CR LF is
// kept as the last line, and AWellEnded tells the caller about it.
std::vector<std::string> SplitCrLf(const std::string& ABody, bool& AWellEnded) {
    std::vector<std::string> lines;
    AWellEnded = ABody.size() >= 2 && ABody.compare(ABody.size() - 2, 2, "\r\n") == 0;
    size_t at = 0;
    while (at < ABody.size()) {
        size_t end = ABody.find("\r\n", at);
        if (end == std::string::npos) end = ABody.size();
        lines.push_back(ABody.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

bool OpeningOk(const std::vector<std::string>& ALines) {
    if (ALines.size() < 5) return false;
    return ALines[0] == "PROTOCOL=IPP" && ALines[1] == "VERSION=200" &&
           ALines[2].rfind("METHOD=", 0) == 0 && ALines[3].rfind("SID=", 0) == 0 &&
           ALines[4] == "LANG=EN";
}

}  // namespace

std::string TK300Request::Field(const std::string& AKey) const {
    // The "=" is part of the match, so asking for "PAN" does not find "PAN_MASKED=". An absent
    // field and one with an empty value both come back empty.
    for (const auto& l : Lines)
        if (l.rfind(AKey + "=", 0) == 0) return l.substr(AKey.size() + 1);
    return {};
}

TK300Answer TK300Answer::Final(std::vector<std::string> ALines) {
    TK300Answer a;
    ALines.insert(ALines.begin(), "STAGE=5");
    a.Packets.push_back(std::move(ALines));
    return a;
}

TFakeMyPosK300::TFakeMyPosK300() {
    FDevice.SetParser([this](const TBytes& pending, TFakeDevice&) { return Parse(pending); });
}

TFakeMyPosK300::~TFakeMyPosK300() {
    // A late answer sends through FDevice, so its thread has to end while the device still runs.
    FLater.Stop();
    FDevice.Stop();
}

TBytes TFakeMyPosK300::Packet(const std::vector<std::string>& ALines) {
    std::string body;
    for (const auto& l : ALines) body += l + "\r\n";
    // The length field counts its own two bytes: the single line "STATUS=0" makes a body of 10 and
    // a total of 12, sent as 00 0C. Parse reads requests by the same rule.
    const size_t total = body.size() + 2;
    TBytes out;
    out.reserve(total);
    out.push_back(static_cast<uint8_t>(total >> 8));
    out.push_back(static_cast<uint8_t>(total & 0xFF));
    for (char c : body) out.push_back(static_cast<uint8_t>(c));
    return out;
}

TK300Answer TFakeMyPosK300::Approval(const std::string& AAmount) {
    TK300Answer a;
    a.Packets.push_back({"STAGE=1", "STATUS=0", "TIMEOUT=60"});
    a.Packets.push_back({"STAGE=5", "STATUS=0", "TRAN_STATUS=1", "APPROVAL=00", "RRN=612345678901",
                         "AUTH_CODE=A1B2C3", "PAN_MASKED=537541******1234",
                         "APPL_PREF_NAME=MASTERCARD", "AMOUNT=" + AAmount, "STAN=000457",
                         "MERCHANT_ID=M-00077"});
    return a;
}

void TFakeMyPosK300::Queue(const std::string& AMethod, TK300Answer AAnswer) {
    std::lock_guard l(FMutex);
    FQueued[AMethod].push_back(std::move(AAnswer));
}

std::vector<TK300Request> TFakeMyPosK300::Requests() const {
    std::lock_guard l(FMutex);
    return FRequests;
}

std::vector<std::string> TFakeMyPosK300::Methods() const {
    std::vector<std::string> out;
    for (const auto& r : Requests()) out.push_back(r.Method);
    return out;
}

int TFakeMyPosK300::BadRequests() const {
    std::lock_guard l(FMutex);
    return FBad;
}

bool TFakeMyPosK300::WaitRequests(size_t ACount, int ATimeoutMs) {
    return FDevice.WaitUntil(
        [&] {
            std::lock_guard l(FMutex);
            return FRequests.size() >= ACount;
        },
        ATimeoutMs);
}

size_t TFakeMyPosK300::Parse(const TBytes& APending) {
    if (APending.size() < 2) return 0;
    const size_t total = (static_cast<size_t>(APending[0]) << 8) | APending[1];
    // A length outside this range gives no packet boundary to continue from, so everything pending
    // is dropped. Exactly 2 passes, but its empty body is then counted as bad below.
    if (total < 2 || total > 65000) {
        std::lock_guard l(FMutex);
        ++FBad;
        return APending.size();
    }
    if (APending.size() < total) return 0;
    const std::string body(APending.begin() + 2, APending.begin() + static_cast<long>(total));
    bool wellEnded = false;
    TK300Request req;
    req.Lines = SplitCrLf(body, wellEnded);
    if (!wellEnded || !OpeningOk(req.Lines)) {
        {
            std::lock_guard l(FMutex);
            ++FBad;
        }
        // Called with FMutex released, since the condition in WaitRequests locks it. Returning the
        // total consumes just this packet, so the next one is still read from its start.
        FDevice.Notify();
        return total;
    }
    req.Method = req.Lines[2].substr(7);
    {
        std::lock_guard l(FMutex);
        FRequests.push_back(req);
    }
    Answer(req);
    FDevice.Notify();
    return total;
}

void TFakeMyPosK300::Answer(const TK300Request& ARequest) {
    TK300Answer answer;
    // Tells a queued answer from none at all: a queued Silence() is as empty as a fresh answer,
    // and without the flag the default would be sent in its place.
    bool queued = false;
    {
        std::lock_guard l(FMutex);
        auto it = FQueued.find(ARequest.Method);
        if (it != FQueued.end() && !it->second.empty()) {
            answer = std::move(it->second.front());
            it->second.pop_front();
            queued = true;
        }
    }
    if (!queued) {
        const std::string& m = ARequest.Method;
        if (m == "PURCHASE" || m == "REFUND")
            answer = Approval(ARequest.Field("AMOUNT"));
        else if (m == "GET_STATUS")
            answer = TK300Answer::Final({"STATUS=0", "TID=K300T01", "SN=K3SN0042", "SWVER=3.1.7",
                                         "MERCHANT_ID=M-00077", "MODEL=K300"});
        else
            answer = TK300Answer::Final({"STATUS=0"});
    }
    auto send = [this](const TK300Answer& AAnswer) {
        for (const auto& p : AAnswer.Packets) FDevice.Send(Packet(p));
        if (!AAnswer.Raw.empty()) FDevice.Send(AAnswer.Raw);
    };
    if (answer.DelayMs <= 0) {
        send(answer);
        return;
    }
    // The lambda holds its own copy of the answer, because the local one is gone by the time it
    // runs.
    FLater.After(answer.DelayMs, [send, answer] { send(answer); });
}

}  // namespace kvtest
