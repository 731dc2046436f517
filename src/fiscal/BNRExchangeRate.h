// The euro's exchange rate as the national bank publishes it daily ("[BNR] "
// in the log): one rate per process, read by a background thread at once (in
// the service, once it serves) and then every 8 hours, kept in a small cache
// file across restarts so a rate is known before the first reading succeeds.
// The fiscal validation uses it for the 100 EUR limit of receipts with a
// buyer code; "/fiscal/eurrate" shows it.
//
// The server starts it after the device stores and stops it (joining the
// thread) after the fiscal queue. No operation raises to its caller.
#pragma once

#include <functional>
#include <string>

namespace kv {

using TBNRLogEvent = std::function<void(const std::string&)>;

// The feed the service reads unless the settings name another one
// ("[Fiscal] EurRateFeedUrl" in the INI file).
inline constexpr const char* kBnrDefaultFeedUrl = "https://www.bnr.ro/nbrfxrates.xml";

class TBNRExchangeRate {
public:
    // Starts the refresh thread once; later calls while it runs do nothing.
    // An empty AFeedUrl means the default feed. AHoldFirstReading: the
    // thread's first reading waits for ReleaseFirstReading() (or Stop), so
    // that the service's start does not share the machine with opening the
    // HTTP library, resolving and connecting.
    static void Start(const std::string& ACachePath, TBNRLogEvent AOnLog,
                      const std::string& AFeedUrl = "", bool AHoldFirstReading = false);
    // Lets a held first reading run (the service is serving); nothing else.
    static void ReleaseFirstReading();
    // Ends the refresh thread and waits for it; nothing when not running.
    static void Stop();
    static bool IsRunning();

    // The last known rate, 0 while none is known. Survives Stop.
    static double GetEURRate();
    // Local time of the last reading as a day number (days since 1899-12-30,
    // time of day as the fraction); 0 while unknown.
    static double LastFetchAt();
    // Reads the feed now; on success stores and caches the rate.
    static bool TryFetchNow(double& ARate, std::string& AError);

    // The cache file beside the executable: "<exe path without
    // extension>_bnr_eur_cache.txt".
    static std::string DefaultCachePath();
    // "[Fiscal] EurRateFeedUrl" of the INI file, or the default feed.
    static std::string FeedUrlFromIni(const std::string& AIniPath);

    // Tests: forget the rate, time and settings (the thread must be stopped).
    static void ResetForTests();
    // Tests: set the rate as if it had been read.
    static void SetRateForTests(double ARate);
    // Day number of a time point, local time.
    static double ToDayNumber(long long AUnixSeconds);
};

}  // namespace kv
