/*
 * Keeps a current euro rate by reading an XML feed and holding the last good value in memory and
 * in a two-line text file. Start stores the settings, loads that file and then makes the thread
 * running RefreshLoop, which reads the feed through TState::TryFetchNow, as the public TryFetchNow
 * does on its caller's thread. A successful reading goes to memory first and to the file after,
 * while a failed one leaves both as they were. All state sits in TState, split over several
 * mutexes so that a getter of the rate does not wait for the network or the disk.
 */
#include "fiscal/BNRExchangeRate.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>
#include <vector>

#include "fiscal/FiscalReceiptQueue.h"
#include "host/AppSettings.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/ExceptionName.h"
#include "platform/HttpClient.h"
#include "platform/Paths.h"
#include "platform/Regex.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {

namespace {

// Numbers in the cache and in the feed always use "." whatever the locale.
bool ParseDotNumber(const std::string& text, double& out) {
    // out is written only on success. The whole text must be one number: "4.97 " passes, "4.97x"
    // and "1.234.5" do not.
    if (text.empty()) return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    if (in.fail()) return false;
    in >> std::ws;
    if (!in.eof()) return false;
    out = v;
    return true;
}

// Fifteen significant digits leave a day number such as 45292.5 about ten decimals, far finer than
// a second, and the classic locale writes the "." that ParseDotNumber expects.
std::string General15(double v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(15);
    out << v;
    return out.str();
}

std::string DayNumberText(double day) {
    if (day <= 0) return "necunoscut";
    // 25569 is the day number of 1970-01-01. The added 0.5 rounds to the nearest second, since a
    // time of day is rarely an exact binary fraction: 45292.5 gives 19723.5 days, shown as
    // 2024-01-01 12:00:00.
    const long long secs = static_cast<long long>((day - 25569.0) * 86400.0 + 0.5);
    // The day number is local time; show it back as written.
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

bool FetchFromBnr(THttpClient& client, const std::string& url, double& rate, std::string& error) {
    rate = 0;
    error.clear();
    THttpClientRequest rq;
    rq.Url = url;
    rq.ConnectWait = {"fiscal.eurrate.connect", 10000};
    rq.AnswerWait = {"fiscal.eurrate.answer", 15000};
    const THttpResult r = client.Perform(rq);
    if (r.Failure == THttpFailure::Init) {
        error = "Nu s-a putut crea clientul HTTP (CURL): " + r.ErrorDetail;
        return false;
    }
    if (!r.Success) {
        error = "Eroare comunicare HTTP: " + r.ErrorMsg;
        return false;
    }
    if (r.Status < 200 || r.Status > 299) {
        error = "HTTP " + std::to_string(r.Status);
        return false;
    }
    const std::string& body = r.Body;

    // Compiled once, at the first reading that gets this far. The capture takes digits, points and
    // commas alike, so the text still has to prove itself a number below.
    static const TRegex kEurRate(
        R"(<Rate[^>]*\bcurrency\s*=\s*['"]EUR['"][^>]*>\s*([\d.,]+)\s*<\s*/\s*Rate\s*>)",
        rxCaseless | rxUtf);
    TRegexMatch m;
    if (!kEurRate.Search(body, m) || m.size() < 2 || !m[1].Matched) {
        error =
            "Nu s-a gasit cota EUR in raspunsul BNR (format neasteptat). Inceput raspuns (primele "
            "400 caractere): " +
            body.substr(0, 400);
        return false;
    }
    const std::string text = Trim(m[1].Text);
    std::string number = text;
    // A lone comma is taken as the decimal sign: "4,9765" becomes 4.9765. With both signs present,
    // as in "1.234,5", the text stays as it is and ParseDotNumber refuses it.
    if (number.find(',') != std::string::npos && number.find('.') == std::string::npos)
        number[number.find(',')] = '.';
    double v = 0;
    // Zero is refused too, because a stored rate of 0 means that none is known.
    if (!ParseDotNumber(number, v) || v <= 0) {
        error = "Valoare curs EUR invalida primita de la BNR: \"" + text + "\".";
        return false;
    }
    rate = v;
    return true;
}

}  // namespace

struct TBNRExchangeRate::TState {
    TState(TBNRFetchFunc fetch, TBNRClockFunc clock)
        : Fetch(std::move(fetch)), Clock(std::move(clock)) {}

    void Log(const std::string& text);
    std::string FeedUrl();
    std::string CachePath();
    void SaveCache(double rate, double at);
    void LoadCache();
    bool TryFetchNow(double& ARate, std::string& AError);
    void RefreshLoop(std::stop_token st);

    // Fixed at construction, so they are read without a lock; an empty one selects the built-in
    // HTTP reading or the system clock.
    const TBNRFetchFunc Fetch;
    const TBNRClockFunc Clock;
    // Aborted by Stop: a reading in progress ends at once instead of running
    // out its time-outs while the service waits.
    THttpClient FeedClient;

    mutable std::mutex RateM;  // leaf lock: rate and time only
    double Rate = 0;
    double FetchedAt = 0;

    std::mutex ConfigM;  // log, cache path, feed address
    TBNRLogEvent OnLog;
    std::string Cache;
    std::string Feed;

    mutable std::mutex ThreadM;  // Start and Stop
    std::unique_ptr<std::jthread> Thread;

    std::mutex FirstM;  // leaf lock: the hold of the first reading
    std::condition_variable_any FirstCv;
    bool FirstHeld = false;
};

void TBNRExchangeRate::TState::Log(const std::string& text) {
    TBNRLogEvent log;
    {
        std::lock_guard lock(ConfigM);
        // Copied so that the callback runs without ConfigM held; what it throws is dropped, so
        // logging cannot break off a reading or the refresh thread.
        log = OnLog;
    }
    if (!log) return;
    try {
        log("[BNR] " + text);
    } catch (...) {
    }
}

std::string TBNRExchangeRate::TState::FeedUrl() {
    std::lock_guard lock(ConfigM);
    return Feed.empty() ? std::string(kBnrDefaultFeedUrl) : Feed;
}

std::string TBNRExchangeRate::TState::CachePath() {
    std::lock_guard lock(ConfigM);
    return Cache;
}

void TBNRExchangeRate::TState::SaveCache(double rate, double at) {
    const std::string path = CachePath();
    if (path.empty()) return;
    try {
        // UTF-8 byte order mark, then the rate and the day number on a line each, the order
        // LoadCache reads them in. A failed write is only logged, as the rate in memory stays
        // usable.
        const std::string text = "\xEF\xBB\xBF" + General15(rate) + "\r\n" + General15(at) + "\r\n";
        WriteFileAtomic(path, text, 0644);
    } catch (const std::exception& e) {
        Log(std::string("Salvare cache esuata: ") + e.what());
    }
}

void TBNRExchangeRate::TState::LoadCache() {
    const std::string path = CachePath();
    if (path.empty() || !FileExists(path)) return;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("fisierul nu poate fi deschis");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Left in place, the mark would make the first number unreadable.
        if (all.rfind("\xEF\xBB\xBF", 0) == 0) all.erase(0, 3);
        std::vector<std::string> lines;
        std::string cur;
        for (char c : all) {
            if (c == '\n') {
                lines.push_back(cur);
                cur.clear();
            } else if (c != '\r') {
                cur += c;
            }
        }
        // Keeps a last line that has no line feed at its end.
        if (!cur.empty()) lines.push_back(cur);
        if (lines.size() < 2) return;
        double rate = 0, at = 0;
        // A line that does not parse counts as 0, the value for unknown, without spoiling the
        // other line.
        if (!ParseDotNumber(lines[0], rate)) rate = 0;
        if (!ParseDotNumber(lines[1], at)) at = 0;
        {
            std::lock_guard lock(RateM);
            Rate = rate;
            FetchedAt = at;
        }
        Log(fmt::format("Curs EUR incarcat din cache: {:.4f} (din {})", rate, DayNumberText(at)));
    } catch (const std::exception& e) {
        Log(std::string("Citire cache esuata: ") + e.what());
    }
}

void TBNRExchangeRate::TState::RefreshLoop(std::stop_token st) {
    try {
        Log("Fir actualizare curs BNR pornit - prima citire in curs...");
        {
            std::unique_lock lock(FirstM);
            // Returns when the hold is lifted or a stop is requested, hence the check that
            // follows.
            FirstCv.wait(lock, st, [this] { return !FirstHeld; });
        }
        if (st.stop_requested()) return;
        try {
            double rate = 0;
            std::string error;
            if (TryFetchNow(rate, error))
                Log(fmt::format("Curs EUR initial: {:.4f}", rate));
            else
                Log("Citire initiala curs EUR esuata: " + error +
                    " - se foloseste cache-ul (daca exista) pana la urmatoarea incercare.");
        } catch (const std::exception& e) {
            Log("Eroare neasteptata la citirea initiala a cursului EUR (" + ExceptionClassName(e) +
                "): " + e.what());
        }
        // Nobody else knows this pair and the predicate stays false, so the wait ends only at the
        // time-out or on a stop request. The same interval follows a failed reading.
        std::mutex m;
        std::condition_variable_any cv;
        for (;;) {
            {
                std::unique_lock lock(m);
                cv.wait_for(lock, st, Timeout("fiscal.eurrate.refresh", 28800000),
                            [] { return false; });
            }
            if (st.stop_requested()) return;
            try {
                double rate = 0;
                std::string error;
                if (TryFetchNow(rate, error))
                    Log(fmt::format("Curs EUR actualizat: {:.4f}", rate));
                else
                    Log("Actualizare curs EUR esuata: " + error +
                        " - se pastreaza ultimul curs cunoscut.");
            } catch (const std::exception& e) {
                Log("Eroare neasteptata la actualizarea cursului EUR (" + ExceptionClassName(e) +
                    "): " + e.what());
            }
        }
    } catch (const std::exception& e) {
        // An exception leaving the thread function would terminate the process.
        Log("EROARE FATALA in firul de actualizare curs BNR (" + ExceptionClassName(e) +
            "): " + e.what() + " - firul s-a oprit.");
    }
}

// With a local time of UTC+2, 1704103200 (10:00 UTC on 2024-01-01) gives 45292.5, which is noon.
// In the hour repeated when summer time ends, two different moments give the same number.
double TBNRExchangeRate::ToDayNumber(long long AUnixSeconds) {
    std::time_t t = static_cast<std::time_t>(AUnixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The local wall-clock time counted as if it were UTC.
    const long long localSecs = static_cast<long long>(timegm(&tm));
    return 25569.0 + static_cast<double>(localSecs) / 86400.0;
}

bool TBNRExchangeRate::TState::TryFetchNow(double& ARate, std::string& AError) {
    AError.clear();
    double rate = 0;
    const std::string url = FeedUrl();
    if (!(Fetch ? Fetch(url, rate, AError) : FetchFromBnr(FeedClient, url, rate, AError)))
        return false;
    const double now = Clock ? Clock()
                             : ToDayNumber(std::chrono::duration_cast<std::chrono::seconds>(
                                               TClock::Now().time_since_epoch())
                                               .count());
    {
        // Rate and time change together under one lock; the file is written after its release, so
        // readers do not wait for the disk.
        std::lock_guard lock(RateM);
        Rate = rate;
        FetchedAt = now;
    }
    SaveCache(rate, now);
    ARate = rate;
    return true;
}

TBNRExchangeRate::TBNRExchangeRate(TBNRFetchFunc AFetch, TBNRClockFunc AClock)
    : FState(std::make_unique<TState>(std::move(AFetch), std::move(AClock))) {}

TBNRExchangeRate::~TBNRExchangeRate() {
    // The thread works on *FState, and the members declared after Thread are destroyed before it,
    // so it has to be joined while the state is still whole.
    Stop();
}

void TBNRExchangeRate::Start(const std::string& ACachePath, TBNRLogEvent AOnLog,
                             const std::string& AFeedUrl, bool AHoldFirstReading) {
    TState& s = *FState;
    // Held to the end, also while the log callback runs, so a callback must not call Start, Stop
    // or IsRunning from here.
    std::lock_guard tl(s.ThreadM);
    if (s.Thread) return;
    {
        std::lock_guard lock(s.FirstM);
        s.FirstHeld = AHoldFirstReading;
    }
    {
        std::lock_guard lock(s.ConfigM);
        s.OnLog = std::move(AOnLog);
        s.Cache = ACachePath;
        s.Feed = AFeedUrl;
    }
    // Lifts the abort an earlier Stop left on the client, before the new thread uses it.
    s.FeedClient.ClearAbort();
    s.Log("Initializare modul curs valutar BNR (cache: " + ACachePath + ")...");
    // Has to come before the thread exists, or old cached values could overwrite its fresh
    // reading.
    s.LoadCache();
    try {
        s.Thread = std::make_unique<std::jthread>([&s](std::stop_token st) { s.RefreshLoop(st); });
    } catch (const std::exception& e) {
        // Thread stays null here, so IsRunning tells false and a later Start can try again.
        s.Log("EROARE la pornirea firului de actualizare curs BNR (" + ExceptionClassName(e) +
              "): " + e.what());
    }
}

// Works only after Start, which sets the hold anew. The flag changes under FirstM so that the
// waiting thread cannot miss the wake-up between its test and its sleep.
void TBNRExchangeRate::ReleaseFirstReading() {
    {
        std::lock_guard lock(FState->FirstM);
        FState->FirstHeld = false;
    }
    FState->FirstCv.notify_all();
}

void TBNRExchangeRate::Stop() {
    std::unique_ptr<std::jthread> thread;
    {
        std::lock_guard tl(FState->ThreadM);
        // Taken out under the lock but joined outside it, so IsRunning does not block meanwhile; a
        // second Stop finds nothing and returns without waiting.
        thread = std::move(FState->Thread);
    }
    if (!thread) return;
    // Both signals are needed: the abort ends an HTTP reading in progress, the stop request ends
    // the waits in RefreshLoop. The join rules out calling Stop on the refresh thread itself, for
    // instance from the log callback.
    FState->FeedClient.Abort();
    thread->request_stop();
    thread->join();
}

bool TBNRExchangeRate::IsRunning() const {
    std::lock_guard tl(FState->ThreadM);
    // Tells that a thread was started and not yet taken by Stop; it stays true if the loop ended
    // on an exception.
    return FState->Thread != nullptr;
}

double TBNRExchangeRate::GetEURRate() const {
    std::lock_guard lock(FState->RateM);
    return FState->Rate;
}

double TBNRExchangeRate::LastFetchAt() const {
    std::lock_guard lock(FState->RateM);
    return FState->FetchedAt;
}

bool TBNRExchangeRate::TryFetchNow(double& ARate, std::string& AError) {
    return FState->TryFetchNow(ARate, AError);
}

std::string TBNRExchangeRate::DefaultCachePath() {
    return TPaths::File(TPaths::ExeName() + "_bnr_eur_cache.txt");
}

std::string TBNRExchangeRate::FeedUrlFromIni(const std::string& AIniPath) {
    // The settings file wins over the environment variable, and an empty value in either counts as
    // not set.
    if (std::string value = ReadIniValue(AIniPath, "Fiscal", "EurRateFeedUrl"); !value.empty())
        return value;
    // Test runs point every service they start away from the real feed, also
    // those that start without a settings file (which get the defaults).
    if (const char* env = std::getenv("KESTROVA_EURRATE_FEED_URL"); env && *env) return env;
    return kBnrDefaultFeedUrl;
}

}  // namespace kv
