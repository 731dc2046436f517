// The euro's exchange rate as the national bank publishes it daily ("[BNR] "
// in the log): read by a background thread at once (in the service, once it
// serves) and then every 8 hours, kept in a small cache file across restarts
// so a rate is known before the first reading succeeds. The fiscal validation
// uses it for the 100 EUR limit of receipts with a buyer code;
// "/fiscal/eurrate" shows it. The service owns one, beside the fiscal queue
// that hands it to the receipt checks.
//
// The server starts it after the device stores and stops it (joining the
// thread) after the fiscal queue. No operation raises to its caller.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kv {

using TBNRLogEvent = std::function<void(const std::string&)>;
// One reading of the feed at AFeedUrl: the rate, or false with the reason.
using TBNRFetchFunc =
    std::function<bool(const std::string& AFeedUrl, double& ARate, std::string& AError)>;
// The local time now as a day number (see ToDayNumber).
using TBNRClockFunc = std::function<double()>;

// The feed the service reads unless the settings name another one
// ("[Fiscal] EurRateFeedUrl" in the INI file).
inline constexpr const char* kBnrDefaultFeedUrl = "https://www.bnr.ro/nbrfxrates.xml";

class TBNRExchangeRate {
public:
    // AFetch reads the feed (empty: over HTTP, aborted by Stop); AClock
    // tells the time of a reading (empty: the system clock). No rate is known
    // until a reading or the cache file gives one.
    explicit TBNRExchangeRate(TBNRFetchFunc AFetch = nullptr, TBNRClockFunc AClock = nullptr);
    // Stops the refresh thread.
    ~TBNRExchangeRate();
    TBNRExchangeRate(const TBNRExchangeRate&) = delete;
    TBNRExchangeRate& operator=(const TBNRExchangeRate&) = delete;

    // Starts the refresh thread once; later calls while it runs do nothing.
    // An empty AFeedUrl means the default feed. AHoldFirstReading: the
    // thread's first reading waits for ReleaseFirstReading() (or Stop), so
    // that the service's start does not share the machine with opening the
    // HTTP library, resolving and connecting.
    void Start(const std::string& ACachePath, TBNRLogEvent AOnLog, const std::string& AFeedUrl = "",
               bool AHoldFirstReading = false);
    // Lets a held first reading run (the service is serving); nothing else.
    void ReleaseFirstReading();
    // Ends the refresh thread and waits for it; nothing when not running.
    void Stop();
    bool IsRunning() const;

    // The last known rate, 0 while none is known. Survives Stop.
    double GetEURRate() const;
    // Local time of the last reading as a day number (days since 1899-12-30,
    // time of day as the fraction); 0 while unknown.
    double LastFetchAt() const;
    // Reads the feed now; on success stores and caches the rate.
    bool TryFetchNow(double& ARate, std::string& AError);

    // The cache file beside the executable: "<exe path without
    // extension>_bnr_eur_cache.txt".
    static std::string DefaultCachePath();
    // "[Fiscal] EurRateFeedUrl" of the INI file, or the default feed.
    static std::string FeedUrlFromIni(const std::string& AIniPath);
    // Day number of a time point, local time.
    static double ToDayNumber(long long AUnixSeconds);

    struct TState;

private:
    std::unique_ptr<TState> FState;
};

}  // namespace kv
