/*
 * Runs a loopback TCP server on one I/O thread, which records what each client sends and picks
 * status queries out of the stream. The setters only change fields under FLock, and Run() acts on
 * them when it next looks. A write to the FWake eventfd ends its poll early for a stop or a change
 * of FRefusing. In the other direction FChanged tells waiting callers that the listener or the
 * count of closed connections may have changed.
 */
#include "fakes/FakeEscPosPrinter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/FakeDevice.h"

namespace kvtest {

TFakeEscPosPrinter::TFakeEscPosPrinter() {
    // The listener and FWake must exist before the thread starts, because Run() polls them at
    // once.
    FListen = ListenOnLoopback(16, FPort);
    FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FThread = std::thread([this] { Run(); });
}

TFakeEscPosPrinter::~TFakeEscPosPrinter() {
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(FWake, &one, sizeof one);
    // Run() uses FConns without FLock, so the sockets are closed only after the thread has ended.
    FThread.join();
    for (auto& c : FConns) ::close(c.Fd);
    CloseListener();
    ::close(FWake);
}

void TFakeEscPosPrinter::SetStatus(int n, std::optional<uint8_t> reply) {
    std::lock_guard lock(FLock);
    FStatus[n] = reply;
}

void TFakeEscPosPrinter::SetSilent(bool silent) {
    std::lock_guard lock(FLock);
    FSilent = silent;
}

void TFakeEscPosPrinter::SetCloseAfter(size_t bytes) {
    std::lock_guard lock(FLock);
    FCloseAfter = bytes;
}

void TFakeEscPosPrinter::SetRefusing(bool refusing) {
    {
        std::lock_guard lock(FLock);
        FRefusing = refusing;
    }
    uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(FWake, &one, sizeof one);
    // The listener changes on the I/O thread; wait until it did.
    std::unique_lock lock(FLock);
    // If the listener cannot be reopened, this returns after 5 s without reporting it.
    FChanged.wait_for(lock, std::chrono::seconds(5), [&] { return (FListen < 0) == refusing; });
}

std::vector<std::string> TFakeEscPosPrinter::Connections() const {
    std::lock_guard lock(FLock);
    return FReceived;
}

bool TFakeEscPosPrinter::WaitClosedConnections(size_t count, int timeoutMs) const {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return FClosed >= count; });
}

// Called with FLock held. It binds the port first chosen, so clients keep using the same Port().
// On failure FListen stays -1 and Run() tries again on its next round, at most about 200 ms later.
void TFakeEscPosPrinter::Listen() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(FPort);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return;
    }
    FListen = fd;
}

void TFakeEscPosPrinter::CloseListener() {
    if (FListen >= 0) ::close(FListen);
    FListen = -1;
}

void TFakeEscPosPrinter::Run() {
    for (;;) {
        {
            std::lock_guard lock(FLock);
            if (FStop) return;
            if (FRefusing && FListen >= 0) CloseListener();
            if (!FRefusing && FListen < 0) Listen();
        }
        FChanged.notify_all();
        std::vector<pollfd> fds;
        // Slot 0 is the wake event, slot 1 the listener if there is one, and the connections
        // follow from `first`, in the order of FConns.
        fds.push_back({FWake, POLLIN, 0});
        if (FListen >= 0) fds.push_back({FListen, POLLIN, 0});
        const size_t first = fds.size();
        for (const auto& c : FConns) fds.push_back({c.Fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 200) < 0) continue;
        if (fds[0].revents) {
            uint64_t v;
            [[maybe_unused]] auto r = ::read(FWake, &v, sizeof v);
        }
        if (FListen >= 0 && fds[1].revents & POLLIN) {
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(FLock);
                // Index is taken before emplace_back(), so it names the new entry. FReceived never
                // shrinks, so it stays valid when other connections go. The limit is copied here,
                // so a later SetCloseAfter() spares this connection.
                FConns.push_back({fd, FReceived.size(), FCloseAfter, {}});
                FReceived.emplace_back();
            }
        }
        std::vector<int> gone;
        for (size_t i = first; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            TConn& c = FConns[i - first];
            char buf[4096];
            const ssize_t n = ::recv(c.Fd, buf, sizeof buf, 0);
            if (n <= 0) {
                gone.push_back(c.Fd);
                continue;
            }
            std::string replies;
            bool drop = false;
            {
                std::lock_guard lock(FLock);
                std::string& all = FReceived[c.Index];
                size_t take = static_cast<size_t>(n);
                // With a limit of 10, 8 bytes stored and 5 arriving, only 2 are kept and the
                // connection is dropped.
                if (c.CloseAfter && all.size() + take >= c.CloseAfter) {
                    take = c.CloseAfter - all.size();
                    drop = true;
                }
                all.append(buf, take);
                c.Pending.append(buf, take);
                // Answer every complete DLE EOT n in what came.
                size_t pos;
                // A query cut between two reads stays in Pending until its third byte arrives.
                while ((pos = c.Pending.find("\x10\x04")) != std::string::npos &&
                       pos + 2 < c.Pending.size()) {
                    const int q = static_cast<unsigned char>(c.Pending[pos + 2]);
                    c.Pending.erase(0, pos + 3);
                    auto it = FStatus.find(q);
                    if (!FSilent && it != FStatus.end() && it->second)
                        replies += static_cast<char>(*it->second);
                }
                if (c.Pending.size() > 1 && c.Pending.find('\x10') == std::string::npos)
                    c.Pending.clear();
            }
            if (drop) {
                // A reset, as a printer that loses power mid-ticket.
                linger lg{1, 0};
                ::setsockopt(c.Fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                // Closing happens after the loop, since erasing from FConns here would break the
                // match between fds and FConns.
                gone.push_back(c.Fd);
                continue;
            }
            if (!replies.empty()) [[maybe_unused]]
                auto s = ::send(c.Fd, replies.data(), replies.size(), MSG_NOSIGNAL);
        }
        for (int fd : gone) {
            ::close(fd);
            for (auto it = FConns.begin(); it != FConns.end(); ++it)
                if (it->Fd == fd) {
                    FConns.erase(it);
                    break;
                }
            {
                std::lock_guard lock(FLock);
                // Counted after the bytes were stored, so a caller woken by this finds them
                // complete in Connections().
                ++FClosed;
            }
            FChanged.notify_all();
        }
    }
}

}  // namespace kvtest
