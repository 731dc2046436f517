// A scale on a pseudo-terminal. It plays one model at a time:
//   - request models: when the model's request command arrives (for the
//     ENQ,DC1 model: ENQ then DC1), it answers the next scripted line;
//   - auto-send: StartSending() sends the scripted lines in a loop by itself,
//     `intervalMs` apart.
// Lines are sent with the ending set (CR LF by default; "\n" for scales that
// end with LF only, "\x03" for ETX). Faults on demand: SetSilent(true)
// answers nothing; SetSplit(true) sends every line in two writes a little
// apart, so a line arrives across reads. Error and status lines ("Er", "OL",
// "----", "?") are just scripted lines.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeDevice.h"

namespace kvtest {

class TFakeScale {
public:
    // `request`: the command the scale answers (empty: answers nothing).
    explicit TFakeScale(std::string request = "");
    ~TFakeScale();
    TFakeScale(const TFakeScale&) = delete;
    TFakeScale& operator=(const TFakeScale&) = delete;

    const std::string& PortName() const { return FLine.SlavePath(); }
    // The lines answered or sent, in order, cycling at the end.
    void Script(std::vector<std::string> lines);
    void SetEnding(std::string ending);
    void SetSilent(bool silent) { FSilent = silent; }
    void SetSplit(bool split) { FSplit = split; }
    void StartSending(int intervalMs);
    void StopSending();
    // Every byte the code under test sent.
    TBytes Received() const { return FLine.Received(); }

private:
    void SendNextLine();

    TFakeSerialDevice FLine;
    mutable std::mutex FMutex;
    std::vector<std::string> FLines;
    size_t FNext = 0;
    std::string FEnding = "\r\n";
    std::atomic<bool> FSilent{false};
    std::atomic<bool> FSplit{false};
    std::atomic<bool> FStopSending{false};
    std::thread FSender;
};

}  // namespace kvtest
