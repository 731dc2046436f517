/*
 * Runs a client connection on one non-blocking IPv4 socket, turning "would block" answers into
 * waits that a time limit or FAbort can end. Connect fills FFd; Receive and SendAll try the call
 * first, wait for the socket only when it has no data or no room, then try again. ReceiveExact
 * loops over Receive under a single deadline. A failed Connect leaves no descriptor, while a
 * failed read or write leaves it open until Close or the next Connect.
 */
#include "platform/TcpLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/Timeouts.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

// Tries the text as a dotted address first, so a numeric host needs no name lookup.
bool ResolveIpv4(const std::string& host, in_addr& out) {
    if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    addrinfo hints{};
    // The cast to sockaddr_in below is valid only because this hint keeps IPv6 entries out of the
    // list.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    ::freeaddrinfo(list);
    return true;
}

}  // namespace

TTcpLink::TTcpLink() = default;

TTcpLink::~TTcpLink() {
    Close();
}

// The code arrives by value, so closing the socket here cannot overwrite the errno being reported.
bool TTcpLink::Fail(TTcpConnectError error, int code) {
    FConnectError = error;
    FErrorCode = code;
    FFd.Reset();
    return false;
}

bool TTcpLink::Connect(const std::string& host, uint16_t port, int connectTimeoutMs) {
    Close();
    FAbort.Clear();
    FConnectError = TTcpConnectError::None;
    FErrorCode = 0;
    // Until the lookup succeeds, Address() gives the host as it was passed, so a log line can
    // still show what was asked for.
    FAddress = host;

    in_addr addr{};
    if (host.empty() || !ResolveIpv4(host, addr)) return Fail(TTcpConnectError::Resolve, EINVAL);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    FAddress = text;

    FFd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!FFd) return Fail(TTcpConnectError::Socket, errno);

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = addr;
    if (::connect(FFd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // On a non-blocking socket EINPROGRESS is the normal answer: the handshake goes on, and
        // the socket turns writable when it ends, well or badly.
        if (errno != EINPROGRESS) return Fail(TTcpConnectError::Refused, errno);
        int limit = connectTimeoutMs > 0 ? connectTimeoutMs : TimeoutMs("tcp.connect", 10000);
        int err = 0;
        switch (WaitFd(FFd.Get(), POLLOUT, limit, &FAbort, &err)) {
            case TWaitOutcome::Ready:
                break;
            case TWaitOutcome::Timeout:
                return Fail(TTcpConnectError::Timeout, ETIMEDOUT);
            case TWaitOutcome::Aborted:
                return Fail(TTcpConnectError::Aborted, ECANCELED);
            case TWaitOutcome::Error:
                return Fail(TTcpConnectError::Refused, err);
        }
        // Writable only says that the attempt is over; SO_ERROR says how. Without this check a
        // refused connection would pass for an open one.
        int soErr = 0;
        socklen_t len = sizeof soErr;
        if (::getsockopt(FFd.Get(), SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
        if (soErr != 0) return Fail(TTcpConnectError::Refused, soErr);
    }
    return true;
}

void TTcpLink::Close() {
    FFd.Reset();
}

TIoResult TTcpLink::Receive(void* buffer, size_t size, int timeoutMs) {
    TIoResult res;
    if (!FFd) {
        res.Status = TIoStatus::Error;
        res.Errno = EBADF;
        return res;
    }
    // A recv with no room returns 0, which the loop below would read as the peer closing.
    if (size == 0) return res;
    int limit = timeoutMs >= 0 ? timeoutMs : FReceiveTimeoutMs;
    // With the link's own time-out, 0 means "no limit"; an explicit 0 only
    // takes what is already there.
    int64_t waitMs = timeoutMs >= 0 ? limit : (limit > 0 ? limit : -1);
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    for (;;) {
        // Reading comes before any look at the clock, so bytes already queued are returned even
        // with a limit of 0.
        ssize_t n = ::recv(FFd.Get(), buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            res.Count = static_cast<size_t>(n);
            return res;
        }
        if (n == 0) {
            res.Status = TIoStatus::Closed;
            return res;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // A reset counts as the peer closing, but unlike an orderly end it also records its
            // errno.
            res.Status = errno == ECONNRESET ? TIoStatus::Closed : TIoStatus::Error;
            res.Errno = errno;
            return res;
        }
        int64_t left = waitMs < 0 ? -1 : MsUntil(deadline);
        if (waitMs >= 0 && left <= 0) {
            res.Status = TIoStatus::Timeout;
            return res;
        }
        if (!WaitForNextTurn(FFd.Get(), POLLIN, left, FAbort, res)) return res;
    }
}

// The limit covers all parts together: with 500 ms and a first part after 200 ms, the next Receive
// gets about 300 ms.
TIoResult TTcpLink::ReceiveExact(void* buffer, size_t size, int timeoutMs) {
    TIoResult res;
    std::optional<Clock::time_point> deadline;
    if (timeoutMs >= 0)
        deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    else if (FReceiveTimeoutMs > 0)
        deadline = Clock::now() + std::chrono::milliseconds(FReceiveTimeoutMs);
    auto* out = static_cast<uint8_t*>(buffer);
    while (res.Count < size) {
        int left = -1;  // the link's own time-out, which is then "no limit"
        if (deadline) {
            int64_t ms = MsUntil(*deadline);
            // A spent deadline becomes 0, because Receive takes a negative value as a request for
            // the link's own time-out. With 0 it still picks up queued bytes.
            left = ms < 0 ? 0 : static_cast<int>(ms);
        }
        TIoResult part = Receive(out + res.Count, size - res.Count, left);
        res.Count += part.Count;
        if (!part.Ok()) {
            res.Status = part.Status;
            res.Errno = part.Errno;
            return res;
        }
    }
    return res;
}

// Ok means the kernel took every byte, not that the peer has read them. After a failure Count
// tells how many were taken.
TIoResult TTcpLink::SendAll(const void* data, size_t size) {
    TIoResult res;
    if (!FFd) {
        res.Status = TIoStatus::Error;
        res.Errno = EBADF;
        return res;
    }
    std::optional<Clock::time_point> deadline;
    if (FSendTimeoutMs > 0) deadline = Clock::now() + std::chrono::milliseconds(FSendTimeoutMs);
    const auto* in = static_cast<const uint8_t*>(data);
    while (res.Count < size) {
        ssize_t n =
            ::send(FFd.Get(), in + res.Count, size - res.Count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            res.Count += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            res.Status =
                (errno == EPIPE || errno == ECONNRESET) ? TIoStatus::Closed : TIoStatus::Error;
            res.Errno = errno;
            return res;
        }
        int64_t left = deadline ? MsUntil(*deadline) : -1;
        if (deadline && left <= 0) {
            res.Status = TIoStatus::Timeout;
            return res;
        }
        if (!WaitForNextTurn(FFd.Get(), POLLOUT, left, FAbort, res)) return res;
    }
    return res;
}

// Stops when nothing is queued, the peer has closed or an error comes up, and does not report
// which.
void TTcpLink::DiscardInput() {
    if (!FFd) return;
    uint8_t scratch[1024];
    while (::recv(FFd.Get(), scratch, sizeof scratch, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
}

}  // namespace kv
