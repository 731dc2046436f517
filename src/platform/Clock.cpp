#include "platform/Clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kv {
namespace {
std::atomic<long long> gOffsetSec{[] {
    const char* v = std::getenv("KESTROVA_CLOCK_OFFSET_SEC");
    return v ? std::atoll(v) : 0LL;
}()};

// Tests of a running service move its clock through a file that holds the
// offset in seconds (KESTROVA_CLOCK_OFFSET_FILE); never set in production.
const char* gOffsetFile = std::getenv("KESTROVA_CLOCK_OFFSET_FILE");

long long FileOffset() {
    if (!gOffsetFile || !*gOffsetFile) return 0;
    FILE* f = std::fopen(gOffsetFile, "r");
    if (!f) return 0;
    long long v = 0;
    if (std::fscanf(f, "%lld", &v) != 1) v = 0;
    std::fclose(f);
    return v;
}

}  // namespace

TTimePoint TClock::Now() {
    return std::chrono::system_clock::now() +
           std::chrono::seconds(gOffsetSec.load() + FileOffset());
}

void TClock::SetOffsetForTests(std::chrono::seconds offset) {
    gOffsetSec = offset.count();
}
std::chrono::seconds TClock::Offset() {
    return std::chrono::seconds(gOffsetSec.load());
}

std::tm LocalTm(TTimePoint t) {
    // localtime_r takes the C library's process-wide time-zone lock; every
    // request stamps a log line, so each thread keeps its last conversion and
    // converts again only when the second changes.
    // A change of TZ (tests switch zones) also converts again.
    thread_local std::time_t lastT = -1;
    thread_local std::tm lastTm{};
    thread_local std::string lastTz;
    const char* tzEnv = std::getenv("TZ");
    std::string_view tz = tzEnv ? tzEnv : "";
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    if (tt != lastT || tz != lastTz) {
        lastTz = tz;
        std::tm tm{};
        localtime_r(&tt, &tm);
        lastTm = tm;
        lastT = tt;
    }
    return lastTm;
}

namespace {
// Writes v as exactly `width` digits; false when it does not fit (then the
// caller falls back to the general formatting).
bool PutDigits(char* at, int v, int width) {
    if (v < 0) return false;
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return v == 0;
}
}  // namespace

std::string FormatDateTime(TTimePoint t) {
    std::tm tm = LocalTm(t);
    // Every log line and every reply stamp goes through here: the common
    // four-digit years are written digit by digit instead of through printf.
    char fast[] = "0000-00-00 00:00:00";
    if (PutDigits(fast, tm.tm_year + 1900, 4) && PutDigits(fast + 5, tm.tm_mon + 1, 2) &&
        PutDigits(fast + 8, tm.tm_mday, 2) && PutDigits(fast + 11, tm.tm_hour, 2) &&
        PutDigits(fast + 14, tm.tm_min, 2) && PutDigits(fast + 17, tm.tm_sec, 2))
        return std::string(fast, sizeof fast - 1);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string FormatDateTimeMs(TTimePoint t) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    if (ms < 0) ms += 1000;
    char buf[24];
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms));
    return FormatDateTime(t) + buf;
}

std::string FormatDate(TTimePoint t) {
    return FormatDateTime(t).substr(0, 10);
}

std::string FormatDayFile(TTimePoint t) {
    std::tm tm = LocalTm(t);
    char fast[] = "00000000";
    if (PutDigits(fast, tm.tm_year + 1900, 4) && PutDigits(fast + 4, tm.tm_mon + 1, 2) &&
        PutDigits(fast + 6, tm.tm_mday, 2))
        return std::string(fast, sizeof fast - 1);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string NowText() {
    return FormatDateTime(TClock::Now());
}

bool ParseDateTime(const std::string& text, TTimePoint& out) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int n = 0;
    if (text.size() == 10) {
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10)
            return false;
    } else if (text.size() == 19) {
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) !=
                6 ||
            n != 19)
            return false;
    } else {
        return false;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    std::time_t tt = std::mktime(&tm);
    if (tt == static_cast<std::time_t>(-1)) return false;
    out = std::chrono::system_clock::from_time_t(tt);
    return true;
}

}  // namespace kv
