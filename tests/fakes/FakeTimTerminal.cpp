/*
 * Plays the terminal's end of the connection: the device hands pending client bytes to Parse,
 * which sends them to the upgrade parser or the frame parser. Both return the number of bytes they
 * used, and 0 means that more must arrive first. Messages, faults and upgrade requests collect in
 * lists under FLock, and tests read them as copies. FLock is released before the device sends or
 * the responder runs, so a responder may send frames or read the lists itself.
 */
#include "fakes/FakeTimTerminal.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "kitchen/WebSocketHub.h"

namespace kvtest {
namespace {

std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The shortest length form is chosen, high byte first: 300 bytes give 126, 0x01, 0x2C. 0x80 marks
// the frame as final, and the mask bit of the length byte stays clear.
TBytes Frame(std::uint8_t AOpcode, const std::string& APayload) {
    TBytes out{static_cast<std::uint8_t>(0x80 | AOpcode)};
    const std::size_t n = APayload.size();
    if (n < 126) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 65536) {
        out.push_back(126);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(127);
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), APayload.begin(), APayload.end());
    return out;
}

}  // namespace

TFakeTimTerminal::TFakeTimTerminal() {
    FDevice.SetParser([this](const TBytes& p, TFakeDevice&) { return Parse(p); });
}

TFakeTimTerminal::~TFakeTimTerminal() {
    // FDevice is the first member and so is destroyed last. Stopping it here keeps the parser from
    // running while FLock and the lists are being destroyed.
    FDevice.Stop();
}

void TFakeTimTerminal::RefuseUpgrade(bool ARefuse) {
    std::lock_guard lock(FLock);
    FRefuse = ARefuse;
}

void TFakeTimTerminal::OnMessage(TResponder AResponder) {
    std::lock_guard lock(FLock);
    FResponder = std::move(AResponder);
}

TBytes TFakeTimTerminal::TextFrame(const std::string& AText) {
    return Frame(0x1, AText);
}
TBytes TFakeTimTerminal::PingFrame(const std::string& APayload) {
    return Frame(0x9, APayload);
}
TBytes TFakeTimTerminal::CloseFrame() {
    // The payload is the close status 1000 (0x03E8), normal closure, high byte first.
    return Frame(0x8, std::string("\x03\xe8", 2));
}

std::vector<std::string> TFakeTimTerminal::Messages() const {
    std::lock_guard lock(FLock);
    return FMessages;
}

std::vector<std::string> TFakeTimTerminal::Problems() const {
    std::lock_guard lock(FLock);
    return FProblems;
}

std::vector<std::string> TFakeTimTerminal::UpgradeRequests() const {
    std::lock_guard lock(FLock);
    return FUpgrades;
}

int TFakeTimTerminal::Pongs() const {
    std::lock_guard lock(FLock);
    return FPongs;
}

bool TFakeTimTerminal::WaitMessages(std::size_t ACount, int ATimeoutMs) {
    const auto enough = [&] { return Messages().size() >= ACount; };
    // The predicate takes FLock through Messages(), so callers must not hold it. A negative time
    // repeats one-second waits until the count is reached, so that path returns true.
    if (ATimeoutMs >= 0) return FDevice.WaitUntil(enough, ATimeoutMs);
    while (!FDevice.WaitUntil(enough, 1000)) {
    }
    return true;
}

void TFakeTimTerminal::Problem(const std::string& AText) {
    std::lock_guard lock(FLock);
    FProblems.push_back(AText);
}

std::size_t TFakeTimTerminal::Parse(const TBytes& APending) {
    // A connection starts with its upgrade request; frames follow it.
    static constexpr char kGet[] = "GET ";
    // A request of which just "GE" has come goes to ParseFrame, which reads 'E' (0x45) as a length
    // of 69 and returns 0, so the bytes stay pending until the rest arrives.
    if (APending.size() >= 4 && std::equal(kGet, kGet + 4, APending.begin())) {
        const std::string text(APending.begin(), APending.end());
        return ParseUpgrade(text);
    }
    return ParseFrame(APending);
}

std::size_t TFakeTimTerminal::ParseUpgrade(const std::string& AText) {
    const auto end = AText.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    const std::string head = AText.substr(0, end + 4);
    {
        std::lock_guard lock(FLock);
        FUpgrades.push_back(head);
    }
    std::istringstream in(head.substr(0, end));
    std::string line;
    std::getline(in, line);
    bool ok = true;
    // getline cuts at the line feed, so the carriage return is still part of the line and of the
    // comparison.
    if (line != "GET /timapi/v1 HTTP/1.1\r") {
        Problem("request line: " + line);
        ok = false;
    }
    std::string key, protocol, upgrade, version;
    bool agent = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(line.substr(0, colon));
        const std::string value = Trim(line.substr(colon + 1));
        if (name == "sec-websocket-key") key = value;
        if (name == "sec-websocket-protocol") protocol = value;
        if (name == "upgrade") upgrade = Lower(value);
        if (name == "sec-websocket-version") version = value;
        if (name == "user-agent") agent = true;
    }
    // 24 characters is the base64 length of a 16-byte key. These four checks turn the answer into
    // a 403, while a User-Agent is noted as a problem and leaves ok as it is.
    if (key.size() != 24) Problem("key: " + key), ok = false;
    if (protocol != "timapi") Problem("protocol: " + protocol), ok = false;
    if (upgrade != "websocket") Problem("upgrade: " + upgrade), ok = false;
    if (version != "13") Problem("version: " + version), ok = false;
    if (agent) Problem("User-Agent sent");
    bool refuse;
    {
        std::lock_guard lock(FLock);
        refuse = FRefuse;
    }
    if (refuse || !ok) {
        FDevice.Send(
            BytesOf("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    } else {
        FDevice.Send(
            BytesOf("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                    kv::WsComputeAcceptKey(key) + "\r\nSec-WebSocket-Protocol: timapi\r\n\r\n"));
    }
    // Counts the head with its blank line and no more, so frames sent right behind the request
    // stay pending for the next call.
    return head.size();
}

// Nothing is recorded until the whole frame is there, so a frame that arrives in pieces is judged
// once.
std::size_t TFakeTimTerminal::ParseFrame(const TBytes& APending) {
    if (APending.size() < 2) return 0;
    const std::uint8_t b0 = APending[0];
    const std::uint8_t b1 = APending[1];
    std::size_t at = 2;
    std::uint64_t n = b1 & 0x7F;
    if (n == 126) {
        if (APending.size() < 4) return 0;
        n = (std::uint64_t{APending[2]} << 8) | APending[3];
        at = 4;
    } else if (n == 127) {
        if (APending.size() < 10) return 0;
        n = 0;
        for (int i = 0; i < 8; ++i) n = (n << 8) | APending[2 + i];
        at = 10;
    }
    const bool masked = (b1 & 0x80) != 0;
    const std::size_t keyAt = at;
    if (masked) at += 4;
    if (APending.size() < at + n) return 0;
    std::string payload(APending.begin() + static_cast<std::ptrdiff_t>(at),
                        APending.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (masked) {
        // The four key bytes repeat over the payload: byte 5 is combined with key byte 1.
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ APending[keyAt + i % 4]);
    } else {
        Problem("unmasked client frame");
    }
    if ((b0 & 0x80) == 0) Problem("client frame without FIN");
    if ((b0 & 0x70) != 0) Problem("client frame with RSV bits");
    const std::uint8_t opcode = b0 & 0x0F;
    const std::size_t used = at + n;
    if (opcode == 0x1) {
        TResponder responder;
        {
            std::lock_guard lock(FLock);
            FMessages.push_back(payload);
            // Copied under the lock and called after it is released, because the responder may
            // call Messages() or OnMessage(), which lock FLock again.
            responder = FResponder;
        }
        FDevice.Notify();
        if (responder) responder(payload, *this);
    } else if (opcode == 0xA) {
        std::lock_guard lock(FLock);
        ++FPongs;
    } else if (opcode == 0x8) {
        bool drop = false;
        {
            std::lock_guard lock(FLock);
            // Reading and clearing in one step makes the drop apply to one close; a later close is
            // answered with a close frame.
            drop = std::exchange(FDropOnClose, false);
        }
        if (drop)
            FDevice.Disconnect();
        else
            FDevice.Send(CloseFrame());
    } else if (opcode != 0x9) {
        Problem("client opcode " + std::to_string(opcode));
    }
    return used;
}

void TFakeTimTerminal::CloseThenDrop() {
    {
        // The flag is set before the close goes out. Otherwise the client's answer could be parsed
        // first and get a second close frame instead of the drop.
        std::lock_guard lock(FLock);
        FDropOnClose = true;
    }
    FDevice.Send(CloseFrame());
}

}  // namespace kvtest
