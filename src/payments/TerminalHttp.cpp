/*
 * Sends single HTTP requests to card terminals and supplies the helpers and threads around them. A
 * request is copied into the platform client's form, and its result comes back as status, body and
 * transport details, from which the later functions judge whether the terminal may have been
 * reached. Workers each own a request routine, so a stop can end both their pause and their
 * request. A stop is final, as its flag is not reset.
 */
#include "payments/TerminalHttp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/Text.h"

namespace kv {

THttpHeaders ParseHeaderBlock(const std::string& ABlock) {
    THttpHeaders out;
    std::size_t start = 0;
    while (start < ABlock.size()) {
        std::size_t end = ABlock.find("\r\n", start);
        if (end == std::string::npos) end = ABlock.size();
        const std::string line = ABlock.substr(start, end - start);
        // Steps over the CR LF. For a last line without one, start lands past the end and the loop
        // finishes.
        start = end + 2;
        const std::size_t colon = line.find(':');
        // Lines without a colon or without a name are skipped, not reported.
        if (line.empty() || colon == std::string::npos || colon == 0) continue;
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        out.emplace_back(line.substr(0, colon), value);
    }
    return out;
}

TTerminalHttpReply TTerminalHttp::Send(const TTerminalHttpRequest& ARequest) {
    THttpClientRequest rq;
    rq.Method = ARequest.Verb;
    rq.Url = "http://" + ARequest.Host + ":" + std::to_string(ARequest.Port) + ARequest.Path;
    if (!ARequest.UserAgent.empty()) rq.Headers.emplace_back("User-Agent", ARequest.UserAgent);
    for (auto& h : ParseHeaderBlock(ARequest.HeaderBlock)) rq.Headers.push_back(std::move(h));
    if (ARequest.HasBody) rq.Body = ARequest.Body;
    rq.ConnectWait = ARequest.ConnectWait;
    rq.AnswerWait = ARequest.TransferWait;
    rq.DefaultAccept = false;
    rq.Tls.VerifyPeer = false;  // plain HTTP only: nothing to verify

    TTerminalHttpReply out;
    out.Transport = FClient.Perform(rq);
    const THttpResult& t = out.Transport;
    // A reply cut off after its status line still counts: its status and partial body are passed
    // on. Otherwise the status stays -1.
    if (t.Success || (t.Stage == THttpStage::Receive && t.Status > 0)) {
        out.Status = static_cast<int>(t.Status);
        out.Reply = t.Body;
    }
    return out;
}

std::int64_t TerminalHttpRequestWaitMs() {
    const TTerminalHttpRequest defaults;
    // Widened to 64 bits before adding; with waits of 60000 ms each this gives 120000.
    return static_cast<std::int64_t>(defaults.ConnectWait.Ms()) + defaults.TransferWait.Ms();
}

std::string PathSegment(const std::string& AText) {
    static const char* kHex = "0123456789ABCDEF";
    // "." and ".." would name this folder or the one above it.
    if (AText == ".") return "%2E";
    if (AText == "..") return "%2E%2E";
    std::string out;
    // Taken as unsigned so that bytes from 0x80 up index the hex table correctly: "a/b" becomes
    // "a%2Fb".
    for (unsigned char c : AText) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int TTerminalHttp::Send(TTerminalHttpRequest ARequest, const std::string* ABody,
                        std::string& AReply, bool* AReached) {
    // A pointer to an empty string still means a body, just one of no bytes. ARequest is the
    // caller's copy, so changing it here has no effect outside.
    ARequest.HasBody = ABody != nullptr;
    if (ABody) ARequest.Body = *ABody;
    TTerminalHttpReply r = Send(ARequest);
    AReply = std::move(r.Reply);
    if (AReached) *AReached = RequestReached(r);
    return r.Status;
}

bool RequestReached(const TTerminalHttpReply& AReply) {
    return AReply.Transport.Success || AReply.Transport.Stage != THttpStage::Connect;
}

// The order of tests matters: without a connection the status means nothing. Then 404 / 100 is 4
// and gives -99, while 503, a status of -1 and an unusable 200 all leave the outcome unknown.
TPayResult PaymentStartFailure(int AStatus, bool AReached, const std::string& AText) {
    TPayResult res;
    res.Result = kPayError;
    res.RawResponse = AText;
    if (!AReached)
        res.ErrorCode = kPayNotSent;
    else if (AStatus / 100 == 4)
        res.ErrorCode = -99;
    else
        res.ErrorCode = kPayOutcomeUnknown;
    return res;
}

// The clock's starting point is arbitrary, so only differences between two values have meaning.
std::uint64_t TickCountMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// AOut is written only on success; any unexpected trailing text makes the parse fail.
bool ParseIsoDateTime(const std::string& AText, TTimePoint& AOut) {
    const std::string s = Trim(AText);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
    char sep = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &sec,
                    &used) != 7 ||
        (sep != 'T' && sep != 't' && sep != ' '))
        return false;
    // A coarse test: 30 February passes here and is refused by ymd.ok() below. Second 60 is let
    // through and rolls into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return false;
    std::size_t p = static_cast<std::size_t>(used);
    int ms = 0;
    if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
        ++p;
        int digits = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            // Digits after the third are read but cut off, not rounded: ".1234" gives 123 ms.
            // Shorter fractions are scaled up below, so ".25" goes from 25 to 250.
            if (digits < 3) ms = ms * 10 + (s[p] - '0');
            ++digits;
            ++p;
        }
        if (digits == 0) return false;
        for (int i = digits; i < 3; ++i) ms *= 10;
    }
    int offsetMin = 0;
    if (p < s.size()) {
        if ((s[p] == 'Z' || s[p] == 'z') && p + 1 == s.size()) {
        } else if (s[p] == '+' || s[p] == '-') {
            int oh = 0, om = 0, n = 0;
            const std::string zone = s.substr(p + 1);
            // Accepts "02:00" or "0200"; comparing n with the length refuses anything left over.
            if (!(std::sscanf(zone.c_str(), "%2d:%2d%n", &oh, &om, &n) == 2 &&
                  static_cast<std::size_t>(n) == zone.size()) &&
                !(std::sscanf(zone.c_str(), "%2d%2d%n", &oh, &om, &n) == 2 && n == 4 &&
                  zone.size() == 4))
                return false;
            offsetMin = (oh * 60 + om) * (s[p] == '-' ? -1 : 1);
        } else {
            return false;
        }
    }
    using namespace std::chrono;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return false;
    // The offset is subtracted to reach UTC: 09:26:53+02:00 has an offset of 120 minutes and gives
    // 07:26:53.
    AOut = time_point_cast<system_clock::duration>(sys_days{ymd} + hours{h} + minutes{mi} +
                                                   seconds{sec} + milliseconds{ms} -
                                                   minutes{offsetMin});
    return true;
}

// --- workers ---------------------------------------------------------------

TTerminalWorker::TTerminalWorker(TBody ABody) {
    FThread = std::thread([this, body = std::move(ABody)] {
        body(*this);
        FFinished = true;
    });
}

TTerminalWorker::~TTerminalWorker() {
    Stop(true);
    Join();
}

void TTerminalWorker::Stop(bool AQuiet) {
    // Set before FStop, so a body that sees the stop also sees that it is a quiet one.
    if (AQuiet) FQuiet = true;
    {
        std::lock_guard lock(FLock);
        // Changed under the lock so that Pause cannot test the flag, miss the notification and
        // then sleep its full time.
        FStop = true;
    }
    FWake.notify_all();
    FHttp.Abort();
}

void TTerminalWorker::Join() {
    // A thread cannot join itself, so a call from the body returns at once.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool TTerminalWorker::Pause(int AMs) {
    std::unique_lock lock(FLock);
    // The predicate guards against spurious wake-ups. Zero or negative waits only report whether a
    // stop has come.
    return !FWake.wait_for(lock, std::chrono::milliseconds(AMs < 0 ? 0 : AMs),
                           [this] { return FStop.load(); });
}

void TTerminalWorkers::Start(TTerminalWorker::TBody ABody) {
    std::lock_guard lock(FLock);
    // Removing a worker joins its thread, which is brief here because its body has already
    // returned.
    FWorkers.remove_if([](const auto& w) { return w->Finished(); });
    FWorkers.push_back(std::make_unique<TTerminalWorker>(std::move(ABody)));
}

void TTerminalWorkers::StopAll() {
    std::list<std::unique_ptr<TTerminalWorker>> workers;
    {
        std::lock_guard lock(FLock);
        // Taken out under the lock but joined outside it, so a body that calls Start while ending
        // does not deadlock.
        workers.swap(FWorkers);
    }
    // All are told to stop before the first join, so they wind down together rather than one after
    // another.
    for (auto& w : workers) w->Stop(true);
    workers.clear();
}

}  // namespace kv
