#include "support/WsFrameRecorder.h"

namespace kvtest {

void TWsFrameRecorder::SendText(const std::string& text) {
    std::lock_guard lock(FLock);
    FFrames.push_back(nlohmann::ordered_json::parse(text));
}

std::vector<nlohmann::ordered_json> TWsFrameRecorder::Frames() {
    std::lock_guard lock(FLock);
    return FFrames;
}

}  // namespace kvtest
