/*
 * Sends scripted lines over the pseudo-terminal, one per matching request or in a loop from a
 * thread of its own. Both paths use SendNextLine, which picks the line under the lock and sends it
 * after releasing it.
 */
#include "fakes/FakeScale.h"

#include <chrono>

namespace kvtest {

TFakeScale::TFakeScale(std::string request) {
    if (!request.empty()) {
        FLine.On(BytesOf(request), [this](const TBytes&, TFakeDevice&) { SendNextLine(); });
    }
}

TFakeScale::~TFakeScale() {
    // The sender thread uses FLine, so it is joined before the line stops.
    StopSending();
    FLine.Stop();
}

void TFakeScale::Script(std::vector<std::string> lines) {
    std::lock_guard lock(FMutex);
    FLines = std::move(lines);
    FNext = 0;
}

void TFakeScale::SetEnding(std::string ending) {
    std::lock_guard lock(FMutex);
    FEnding = std::move(ending);
}

void TFakeScale::SendNextLine() {
    if (FSilent) return;
    std::string text;
    {
        std::lock_guard lock(FMutex);
        if (FLines.empty()) return;
        text = FLines[FNext] + FEnding;
        FNext = (FNext + 1) % FLines.size();
    }
    if (FSplit && text.size() > 1) {
        // The ending counts in the length: "1.250" with CR LF is 7 characters, sent as "1.2" and
        // "50" CR LF.
        const size_t half = text.size() / 2;
        FLine.Send(BytesOf(text.substr(0, half)));
        // Longer than the reader's gap between bytes, so the halves come in
        // separate reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        FLine.Send(BytesOf(text.substr(half)));
    } else {
        FLine.Send(BytesOf(text));
    }
}

void TFakeScale::StartSending(int intervalMs) {
    // A running sender must be joined first: assigning over a joinable std::thread terminates the
    // program.
    StopSending();
    FStopSending = false;
    FSender = std::thread([this, intervalMs] {
        while (!FStopSending) {
            SendNextLine();
            // Sleeping in 5 ms steps lets StopSending join soon, even with a long interval.
            for (int waited = 0; waited < intervalMs && !FStopSending; waited += 5) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
}

void TFakeScale::StopSending() {
    FStopSending = true;
    if (FSender.joinable()) FSender.join();
}

}  // namespace kvtest
