/*
 * Plays the far end of a serial line or a TCP connection, with one I/O thread per fake. The thread
 * polls a wake-up eventfd beside the transport's descriptors and hands what it reads to
 * HandleIncoming, which consumes it through a parser or scripted rules that may answer with Send.
 * Test threads share rules and buffers under FMutex and sleep on FCond until these change, while
 * the descriptor written to has its own lock, so a slow write does not block the script. A
 * transport creates its descriptors before StartThread and calls Stop before closing them.
 */
#include "support/FakeDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "support/AwaitState.h"

namespace kvtest {
namespace {

bool StartsWith(const TBytes& data, const TBytes& prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// `data` could still grow into `whole`.
bool IsPrefixOf(const TBytes& data, const TBytes& whole) {
    // Strictly shorter only: data of the full length either matches already, which StartsWith
    // finds, or can never match.
    return data.size() < whole.size() && std::equal(data.begin(), data.end(), whole.begin());
}

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

// Takes ints so that callers can list plain literals without casts; only the low eight bits of
// each are kept.
TBytes Bytes(std::initializer_list<int> values) {
    TBytes out;
    out.reserve(values.size());
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

TBytes BytesOf(std::string_view text) {
    return TBytes(text.begin(), text.end());
}

std::string HexOf(const TBytes& bytes) {
    std::string out;
    // Room for the longest piece: a blank, two digits and the terminating zero.
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

TBytes operator+(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------

TFakeDevice::TFakeDevice() {
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) throw std::runtime_error("eventfd failed");
}

TFakeDevice::~TFakeDevice() {
    // Transports stop in their own destructor (RunIo uses their members);
    // this only covers a thread that was never started.
    if (FThread.joinable()) {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(FWakeFd, &one, sizeof one);
        FThread.join();
    }
    ::close(FWakeFd);
}

// Called at the end of a transport's constructor, not from the base constructor: RunIo is virtual
// and uses descriptors that must exist by then.
void TFakeDevice::StartThread() {
    FThread = std::thread([this] { RunIo(); });
}

// Raises the flag first and then the eventfd, so the loop leaves its endless poll and finds FStop
// set. A second call finds nothing to join. It must not be called from a responder or parser, as
// the I/O thread would then join itself.
void TFakeDevice::Stop() {
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(FWakeFd, &one, sizeof one);
    if (FThread.joinable()) FThread.join();
    SetPeerFd(-1);
    FCond.notify_all();
}

bool TFakeDevice::StopRequested() const {
    std::lock_guard lock(FMutex);
    return FStop;
}

// Reading the eventfd resets its counter, so several Disconnect() calls made before the loop wakes
// count as one. The descriptor is non-blocking, so the read returns even when nothing was raised.
bool TFakeDevice::TakeDisconnectRequest() {
    std::lock_guard lock(FMutex);
    bool d = FDisconnect;
    FDisconnect = false;
    uint64_t value;
    [[maybe_unused]] auto r = ::read(FWakeFd, &value, sizeof value);
    if (FStop) {  // keep the wake-up raised for the loop's stop check
        uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(FWakeFd, &one, sizeof one);
    }
    return d;
}

void TFakeDevice::Disconnect() {
    {
        std::lock_guard lock(FMutex);
        FDisconnect = true;
    }
    uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(FWakeFd, &one, sizeof one);
}

// An empty reply sends nothing: the request is consumed silently.
TFakeDevice::TResponder TFakeDevice::ReplyWith(TBytes reply) {
    return [reply = std::move(reply)](const TBytes&, TFakeDevice& device) {
        if (!reply.empty()) device.Send(reply);
    };
}

void TFakeDevice::Expect(TBytes request, TBytes reply) {
    Expect(std::move(request), ReplyWith(std::move(reply)));
}

void TFakeDevice::Expect(TBytes request, TResponder responder) {
    std::lock_guard lock(FMutex);
    FExpected.push_back({std::move(request), std::move(responder)});
}

void TFakeDevice::On(TBytes request, TBytes reply) {
    On(std::move(request), ReplyWith(std::move(reply)));
}

void TFakeDevice::On(TBytes request, TResponder responder) {
    std::lock_guard lock(FMutex);
    FStanding.push_back({std::move(request), std::move(responder)});
}

// While a parser is set, HandleIncoming does not look at expectations and standing rules. Bytes
// already pending reach the parser with the next chunk that arrives.
void TFakeDevice::SetParser(TParser parser) {
    std::lock_guard lock(FMutex);
    FParser = std::move(parser);
}

// Waits for a Send() in progress, so once SetPeerFd(-1) returns no writer uses the old descriptor
// and the transport can close it.
void TFakeDevice::SetPeerFd(int fd) {
    std::lock_guard lock(FWriteMutex);
    FPeerFd = fd;
}

void TFakeDevice::Send(const TBytes& bytes) {
    std::lock_guard lock(FWriteMutex);
    WriteToPeer(bytes);
}

size_t TFakeDevice::UnsentToPeer() {
    std::lock_guard lock(FWriteMutex);
    int unsent = 0;
    if (FPeerFd < 0 || ::ioctl(FPeerFd, SIOCOUTQ, &unsent) != 0) return 0;
    return static_cast<size_t>(unsent);
}

// The caller holds FWriteMutex, which keeps FPeerFd the same throughout the loop. Partial writes
// continue at `done`; a peer that fails, or takes nothing for five seconds, loses the rest without
// an error.
void TFakeDevice::WriteToPeer(const TBytes& bytes) {
    size_t done = 0;
    while (FPeerFd >= 0 && done < bytes.size()) {
        ssize_t n =
            ::send(FPeerFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A pseudo-terminal is no socket, so send() refuses it and plain write() takes over. That
        // write has no MSG_DONTWAIT, hence the master must be non-blocking for the EAGAIN branch
        // below to work.
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(FPeerFd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{FPeerFd, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return;  // nobody reads: give up rather than hang the test
            continue;
        }
        return;
    }
}

// Runs on the I/O thread and consumes FPending from the front until it is empty or needs more
// bytes. With Expect({01 02}) and 00 01 arriving, 00 goes to FUnmatched because the pair cannot
// begin the request; 01 then stays pending until 02 completes it.
void TFakeDevice::HandleIncoming(const uint8_t* data, size_t size) {
    std::unique_lock lock(FMutex);
    FPending.insert(FPending.end(), data, data + size);
    FReceived.insert(FReceived.end(), data, data + size);
    FCond.notify_all();
    for (;;) {
        if (FPending.empty()) break;
        if (FParser) {
            // The parser works on copies with the lock released, so it may call Send, Expect or
            // Received itself. FMutex is not recursive: calling them with the lock held would
            // deadlock.
            auto parser = FParser;
            TBytes pending = FPending;
            lock.unlock();
            size_t used = parser(pending, *this);
            lock.lock();
            if (used == 0) break;
            // Clamped, so a parser that reports more than it was given cannot erase past the end.
            FPending.erase(FPending.begin(), FPending.begin() + std::min(used, FPending.size()));
            FCond.notify_all();
            continue;
        }
        TResponder responder;
        TBytes request;
        // Only the first expectation is tried, which enforces the order. Standing rules come next
        // in the order they were added, so of two that both match the earlier one wins.
        if (!FExpected.empty() && StartsWith(FPending, FExpected.front().Request)) {
            request = FExpected.front().Request;
            responder = FExpected.front().Responder;
            FExpected.pop_front();
        } else {
            for (auto& rule : FStanding) {
                if (StartsWith(FPending, rule.Request)) {
                    request = rule.Request;
                    responder = rule.Responder;
                    break;
                }
            }
        }
        // The request is removed before its responder runs, so whatever the responder does, the
        // same bytes do not trigger it twice.
        if (responder && !request.empty()) {
            FPending.erase(FPending.begin(), FPending.begin() + request.size());
            lock.unlock();
            responder(request, *this);
            lock.lock();
            FCond.notify_all();
            continue;
        }
        // Reached only when nothing matches completely. A short rule therefore fires at once: with
        // On({01}) and On({01 02}), a lone 01 is answered without waiting for 02.
        bool mayGrow = !FExpected.empty() && IsPrefixOf(FPending, FExpected.front().Request);
        for (auto& rule : FStanding) mayGrow = mayGrow || IsPrefixOf(FPending, rule.Request);
        if (mayGrow) break;
        FUnmatched.push_back(FPending.front());
        FPending.erase(FPending.begin());
        FCond.notify_all();
    }
}

// Drops only the unconsumed bytes; FReceived and FUnmatched keep their history across connections.
void TFakeDevice::ResetPending() {
    std::lock_guard lock(FMutex);
    FPending.clear();
}

TBytes TFakeDevice::Received() const {
    std::lock_guard lock(FMutex);
    return FReceived;
}

void TFakeDevice::ClearReceived() {
    std::lock_guard lock(FMutex);
    FReceived.clear();
}

TBytes TFakeDevice::Unmatched() const {
    std::lock_guard lock(FMutex);
    return FUnmatched;
}

size_t TFakeDevice::PendingExpectations() const {
    std::lock_guard lock(FMutex);
    return FExpected.size();
}

// The predicate runs with FMutex held, so it must read members directly or use calls that do not
// take this lock; Received() inside it would deadlock.
bool TFakeDevice::WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    std::unique_lock lock(FMutex);
    return AwaitSignal(FCond, lock, timeoutMs, pred);
}

// Taking the lock closes the gap between a waiter's check of its predicate and its going to sleep;
// without it a notification could fall in between and be lost.
void TFakeDevice::Notify() {
    std::lock_guard lock(FMutex);
    FCond.notify_all();
}

// Counts from the last ClearReceived(), which empties the buffer measured here.
bool TFakeDevice::WaitReceived(size_t count, int timeoutMs) {
    return WaitUntil([&] { return FReceived.size() >= count; }, timeoutMs);
}

// An expectation leaves the queue before its responder runs, so this can return true while the
// last reply is still being sent.
bool TFakeDevice::WaitExpectationsMet(int timeoutMs) {
    return WaitUntil([&] { return FExpected.empty(); }, timeoutMs);
}

// ---------------------------------------------------------------------------

TFakeSerialDevice::TFakeSerialDevice() {
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
        throw std::runtime_error("pseudo-terminal not available");
    char name[128] = {};
    if (::ptsname_r(FMaster, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
    FSlavePath = name;
    FSlaveKeep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FSlaveKeep < 0) throw std::runtime_error("cannot open " + FSlavePath);
    // Raw from the start: no echo of what the fake sends before the code
    // under test configures the port, no line editing, no CR/LF mangling.
    termios tio{};
    ::tcgetattr(FSlaveKeep, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(FSlaveKeep, TCSANOW, &tio);
    // Must precede StartThread: WriteToPeer relies on it to notice a full line instead of blocking
    // inside write() with FWriteMutex held.
    SetNonBlocking(FMaster);
    SetPeerFd(FMaster);
    StartThread();
}

// Stop() joins the thread first, so nobody polls or writes the descriptors closed here. After a
// hang-up both are already -1.
TFakeSerialDevice::~TFakeSerialDevice() {
    Stop();
    if (FMaster >= 0) ::close(FMaster);
    if (FSlaveKeep >= 0) ::close(FSlaveKeep);
}

bool TFakeSerialDevice::WaitHungUp(int timeoutMs) {
    return WaitUntil([this] { return FHungUp.load(); }, timeoutMs);
}

void TFakeSerialDevice::WaitUnread(size_t count) {
    // The line's input queue is one for every descriptor of the port, so the
    // fake's own descriptor sees what the code under test would read.
    AwaitState(
        [&] {
            int unread = 0;
            return ::ioctl(FSlaveKeep, FIONREAD, &unread) == 0 &&
                   static_cast<size_t>(unread) >= count;
        },
        2);
}

// Handles a wake-up before any data and then starts the loop again, so a stop or hang-up takes
// effect first; data that is still readable is reported by the next poll.
void TFakeSerialDevice::RunIo() {
    uint8_t buf[4096];
    while (!StopRequested()) {
        // A closed master (-1) is ignored by poll.
        pollfd fds[2] = {{WakeFd(), POLLIN, 0}, {FMaster, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            if (TakeDisconnectRequest() && FMaster >= 0) {
                // Detached from Send() before closing, since the system may give the same
                // descriptor number to something else. FHungUp is set only after both ends are
                // closed, so WaitHungUp() cannot return early.
                SetPeerFd(-1);
                ::close(FMaster);
                FMaster = -1;
                ::close(FSlaveKeep);
                FSlaveKeep = -1;
                FHungUp = true;
                Notify();
            }
            continue;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t r = ::read(FMaster, buf, sizeof buf);
            if (r > 0) HandleIncoming(buf, static_cast<size_t>(r));
        }
    }
}

// ---------------------------------------------------------------------------

int ListenOnLoopback(int backlog, uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname below reads back which it chose.
    sa.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

TStuckListener::TStuckListener() {
    // Linux calls an accept queue full when it holds more than the backlog. With backlog 0 an
    // empty queue still takes one connection (0 > 0 is false), and after the filler it is full (1
    // > 0).
    FListen = ListenOnLoopback(0, FPort);
    // The one connection the queue takes; blocking, as the listener answers it.
    FFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(FPort);
    ::connect(FFiller, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

TStuckListener::~TStuckListener() {
    ::close(FFiller);
    ::close(FListen);
}

TFakeTcpDevice::TFakeTcpDevice(bool ASingleClient) : FSingleClient(ASingleClient) {
    FListen = ListenOnLoopback(8, FPort);
    // A client may give up between poll and accept4; on a blocking listener the I/O thread would
    // then hang in accept4 and miss Stop().
    SetNonBlocking(FListen);
    StartThread();
}

TFakeTcpDevice::~TFakeTcpDevice() {
    Stop();
    ::close(FListen);
}

int TFakeTcpDevice::Accepted() const {
    std::lock_guard lock(FStateMutex);
    return FAccepted;
}

// Uses FStateMutex rather than FMutex, so a WaitUntil() predicate, which runs under FMutex, can
// call this and Accepted().
bool TFakeTcpDevice::Connected() const {
    std::lock_guard lock(FStateMutex);
    return FConnected;
}

void TFakeTcpDevice::WaitDelivered() {
    // On the loopback a byte is acknowledged once it is in the client's
    // receive queue, so an empty send queue means it has arrived.
    AwaitState([this] { return UnsentToPeer() == 0; }, 2);
}

void TFakeTcpDevice::RunIo() {
    int conn = -1;
    // Detaches the peer before closing its descriptor, then clears the pending bytes so that half
    // a request from this client is not joined to the next client's first bytes. Notify() comes
    // last, when waiters can see the new state.
    auto dropConnection = [&] {
        if (conn < 0) return;
        SetPeerFd(-1);
        ::close(conn);
        conn = -1;
        ResetPending();
        {
            std::lock_guard lock(FStateMutex);
            FConnected = false;
        }
        Notify();
    };
    uint8_t buf[4096];
    while (!StopRequested()) {
        // A single-client device leaves further connects queued meanwhile.
        const int listen = (FSingleClient && conn >= 0) ? -1 : FListen;
        // poll skips entries whose descriptor is -1, so the array keeps its fixed places with no
        // client or with the listener masked.
        pollfd fds[3] = {{WakeFd(), POLLIN, 0}, {listen, POLLIN, 0}, {conn, POLLIN, 0}};
        int n = ::poll(fds, 3, -1);
        if (n < 0 && errno == EINTR) continue;
        if (fds[0].revents & POLLIN) {
            if (TakeDisconnectRequest()) dropConnection();
            continue;
        }
        if (fds[1].revents & POLLIN) {
            int c = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0) {
                dropConnection();  // one device, one client: a new one replaces the old
                conn = c;
                SetPeerFd(conn);
                {
                    std::lock_guard lock(FStateMutex);
                    ++FAccepted;
                    FConnected = true;
                }
                Notify();
            }
        }
        // If a client was just replaced, these events belong to the old connection. The new socket
        // is non-blocking, so recv at worst reports EAGAIN, which keeps it connected.
        if (conn >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t r = ::recv(conn, buf, sizeof buf, 0);
            if (r > 0)
                HandleIncoming(buf, static_cast<size_t>(r));
            else if (r == 0 || (errno != EAGAIN && errno != EINTR))
                dropConnection();
        }
    }
    dropConnection();
}

}  // namespace kvtest
