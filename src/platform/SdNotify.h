// State reports to the service manager (systemd's notify protocol). Without
// NOTIFY_SOCKET in the environment every call does nothing.
#pragma once

#include <string>

namespace kv {

// One or more "KEY=value" lines, e.g. "READY=1\nSTATUS=Serviciu activ".
void SdNotify(const std::string& state);

}  // namespace kv
