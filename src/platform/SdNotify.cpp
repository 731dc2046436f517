#include "platform/SdNotify.h"

#include <systemd/sd-daemon.h>

namespace kv {

void SdNotify(const std::string& state) {
    // The variable stays set: a re-executed service reports READY again.
    sd_notify(0, state.c_str());
}

}  // namespace kv
