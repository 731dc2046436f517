#include "platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace kv {

void TUniqueFd::Reset(int fd) {
    if (FFd >= 0 && FFd != fd) ::close(FFd);
    FFd = fd;
}

bool TUniqueFd::Close(int* err) {
    if (FFd < 0) return true;
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried (that could close one another thread just opened).
    const int rc = ::close(Release());
    if (rc != 0 && err) *err = errno;
    return rc == 0;
}

}  // namespace kv
