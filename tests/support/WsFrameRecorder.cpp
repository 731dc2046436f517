/*
 * Parses each text sent to it into a locked list of frames that other threads can wait for or
 * copy.
 */
#include "support/WsFrameRecorder.h"

namespace kvtest {

void TWsFrameRecorder::SendText(const std::string& text) {
    {
        std::lock_guard lock(FLock);
        FFrames.push_back(nlohmann::ordered_json::parse(text));
    }
    FCame.notify_all();
}

void TWsFrameRecorder::WaitFrames(std::size_t count) {
    std::unique_lock lock(FLock);
    // The predicate is checked before sleeping, so frames that came earlier count too.
    FCame.wait(lock, [&] { return FFrames.size() >= count; });
}

std::vector<nlohmann::ordered_json> TWsFrameRecorder::Frames() {
    std::lock_guard lock(FLock);
    return FFrames;
}

}  // namespace kvtest
