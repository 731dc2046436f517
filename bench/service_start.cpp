// The service's start on a home whose databases are already migrated (the
// start of every day in a shop), and its memory when idle: the time from
// launch to READY=1 (median of several starts) and the resident set a few
// seconds after the last start. Measured at about 35 ms and 16 MB; each is
// held to 1.5 x of that, so later work cannot lose either unnoticed.
// Usage: bench_service_start [starts=7]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ServiceProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kStartMs = 35, kRssMb = 16, kSlack = 1.5;

// VmRSS of a process in MB; 0 when unreadable.
double RssMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// Shared objects of the desktop window mapped into the process: the service
// must not load them (they cost start time and memory).
int DesktopLibrariesMapped(pid_t pid) {
    int count = 0;
    for (const auto& file : kvtest::MappedFiles(pid))
        if (file.find("libQt6") != std::string::npos ||
            file.find("kestrova-desktop.so") != std::string::npos)
            ++count;
    return count;
}

// The libraries opened on first use (printing, HTTP clients, PDFs and
// pictures) that the idle service has mapped, by name. The EUR rate feed's
// first reading, made by a background thread as soon as the service serves,
// opens libcurl; nothing of the start itself needs any of them.
std::string OpenedLibrariesMapped(pid_t pid) {
    std::string names;
    for (const auto& file : kvtest::MappedFiles(pid)) {
        const std::string name = file.substr(file.rfind('/') + 1);
        for (const char* prefix :
             {"libcurl.", "libcups.", "libcairo.", "libpango-", "libpangocairo-", "libgdk_pixbuf-"})
            if (name.rfind(prefix, 0) == 0) names += (names.empty() ? "" : ", ") + name;
    }
    return names.empty() ? "none" : names;
}

const char* Verdict(double value, double reference) {
    return value <= reference * kSlack ? "ok" : "OVER";
}

}  // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    kvtest::TServiceProcess svc;
    // The first start creates and migrates every database.
    const auto f0 = Clock::now();
    if (!svc.Start()) {
        std::printf("service did not start:\n%s\n", svc.Diagnostics().c_str());
        return 1;
    }
    const double firstMs = std::chrono::duration<double, std::milli>(Clock::now() - f0).count();
    svc.Stop();

    std::vector<double> ms;
    for (int i = 0; i < starts; ++i) {
        const auto t0 = Clock::now();
        if (!svc.Start()) {
            std::printf("service did not start:\n%s\n", svc.Diagnostics().c_str());
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (i + 1 < starts) svc.Stop();
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double rss = RssMb(svc.Pid());
    const int desktopLibs = DesktopLibrariesMapped(svc.Pid());
    const std::string openedLibs = OpenedLibrariesMapped(svc.Pid());
    svc.Stop();
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("first start (databases created and migrated): %.1f ms\n", firstMs);
    std::printf(
        "start on migrated databases, median of %d: %.1f ms (fastest %.1f) "
        "(goal <= %.0f ms: %s)\n",
        starts, median, ms.front(), kStartMs * kSlack, Verdict(median, kStartMs));
    std::printf("resident memory when idle: %.1f MB (goal <= %.0f MB: %s)\n", rss, kRssMb * kSlack,
                Verdict(rss, kRssMb));
    std::printf("desktop libraries mapped by the service: %d (goal 0: %s)\n", desktopLibs,
                desktopLibs == 0 ? "ok" : "OVER");
    std::printf("libraries opened on first use that the idle service maps: %s\n",
                openedLibs.c_str());
    return 0;
}
