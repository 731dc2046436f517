// A hub connection that keeps the frames sent to it as JSON, for tests that
// register a kitchen display or a screen in the registry without a socket.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kitchen/WebSocketHub.h"

namespace kvtest {

class TWsFrameRecorder : public kv::TWsConnection {
public:
    void SendText(const std::string& text) override;
    std::vector<nlohmann::ordered_json> Frames();
    // Returns once at least `count` frames came.
    void WaitFrames(std::size_t count);

private:
    std::mutex FLock;
    std::condition_variable FCame;
    std::vector<nlohmann::ordered_json> FFrames;
};

}  // namespace kvtest
