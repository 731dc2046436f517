#include "fakes/FakeRateFeed.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kvtest {

TFakeRateFeed::TFakeRateFeed() {
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListenFd < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(FListenFd, 16) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t len = sizeof a;
    ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FBody = Document("4,9762");
    FThread = std::thread([this] { Run(); });
}

TFakeRateFeed::~TFakeRateFeed() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FListenFd >= 0) ::close(FListenFd);
}

std::string TFakeRateFeed::Url() const {
    return "http://127.0.0.1:" + std::to_string(FPort) + "/nbrfxrates.xml";
}

void TFakeRateFeed::SetReply(int status, const std::string& body) {
    std::lock_guard lock(FM);
    FStatus = status;
    FBody = body;
}

std::string TFakeRateFeed::Document(const std::string& eurText) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DataSet><Body><Cube date=\"2026-12-16\">"
           "<Rate currency=\"AED\">1.2345</Rate><Rate currency=\"EUR\">" +
           eurText + "</Rate><Rate currency=\"USD\">4.3000</Rate></Cube></Body></DataSet>\n";
}

std::string TFakeRateFeed::LastPath() const {
    std::lock_guard lock(FM);
    return FLastPath;
}

void TFakeRateFeed::Run() {
    while (!FStop) {
        pollfd p{FListenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string req;
        char buf[2048];
        while (req.find("\r\n\r\n") == std::string::npos) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 2000) <= 0) break;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
        }
        int status;
        std::string body;
        {
            std::lock_guard lock(FM);
            const auto sp = req.find(' ');
            FLastPath =
                sp == std::string::npos ? "" : req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
            status = FStatus;
            body = FBody;
        }
        ++FRequests;
        const std::string head =
            "HTTP/1.1 " + std::to_string(status) +
            " X\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n";
        const std::string out = head + body;
        size_t off = 0;
        while (off < out.size()) {
            const ssize_t n = ::write(fd, out.data() + off, out.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::close(fd);
    }
}

}  // namespace kvtest
