// Wall clock of the system. Every "now" goes through here so tests can move
// time (12-hour sessions, 24-hour closing rule, midnight file changes).
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace kv {

using TTimePoint = std::chrono::system_clock::time_point;

class TClock {
public:
    static TTimePoint Now();
    // Tests: a fixed offset added to the real clock (also read at start from
    // the environment variable KESTROVA_CLOCK_OFFSET_SEC, so a test can start
    // the real executable in the future; and, for moving a running service's
    // clock, from the file named by KESTROVA_CLOCK_OFFSET_FILE).
    static void SetOffsetForTests(std::chrono::seconds offset);
    static std::chrono::seconds Offset();
};

// Local time texts.
std::string FormatDateTime(TTimePoint t);      // "yyyy-mm-dd hh:nn:ss"
std::string FormatDateTimeMs(TTimePoint t);    // "yyyy-mm-dd hh:nn:ss.zzz"
std::string FormatDate(TTimePoint t);          // "yyyy-mm-dd"
std::string FormatDayFile(TTimePoint t);       // "yyyymmdd"
std::string NowText();                         // FormatDateTime(TClock::Now())
std::tm LocalTm(TTimePoint t);
// Parses "yyyy-mm-dd hh:nn:ss" (or "yyyy-mm-dd") as local time; false when malformed.
bool ParseDateTime(const std::string& text, TTimePoint& out);

}  // namespace kv
