/*
 * Plays the terminal's side of a framed text protocol over TCP or a pseudo-terminal, with replies
 * that a test can script. Received bytes reach Parse, which records a complete frame and passes
 * its text to Answer; Answer takes the next script and sends its replies back through the device.
 * The scripts, the recorded requests and the echo switch are shared with the test's thread under
 * FLock, which Answer releases before it sends.
 */
#include "fakes/FakeMellon.h"

#include <chrono>
#include <thread>

#include "support/AwaitState.h"

namespace kvtest {

TFakeMellon::TFakeMellon(bool ATcp) : FTcp(ATcp) {
    if (ATcp)
        FDevice = std::make_unique<TFakeTcpDevice>();
    else
        FDevice = std::make_unique<TFakeSerialDevice>();
    FDevice->SetParser([this](const TBytes& p, TFakeDevice&) { return Parse(p); });
}

TFakeMellon::~TFakeMellon() {
    // The I/O thread runs this object's parser (which sends through FDevice):
    // it ends before the device goes.
    FDevice->Stop();
    FDevice.reset();
}

std::string TFakeMellon::SerialPort() const {
    // The cast is unchecked, so this may be called on a serial fake only, just as TcpPort needs a
    // TCP one.
    return static_cast<TFakeSerialDevice&>(*FDevice).SlavePath();
}

std::uint16_t TFakeMellon::TcpPort() const {
    return static_cast<TFakeTcpDevice&>(*FDevice).Port();
}

int TFakeMellon::Connections() const {
    return FTcp ? static_cast<TFakeTcpDevice&>(*FDevice).Accepted() : 0;
}

void TFakeMellon::QueueScript(const TFakeMellonScript& AScript) {
    std::lock_guard lock(FLock);
    FScripts.push_back(AScript);
}

void TFakeMellon::SetEchoSilent(bool ASilent) {
    std::lock_guard lock(FLock);
    FEchoSilent = ASilent;
}

void TFakeMellon::SendRaw(const std::string& ABytes) {
    FDevice->Send(TBytes(ABytes.begin(), ABytes.end()));
}

void TFakeMellon::Hangup() {
    FDevice->Disconnect();
}

std::string TFakeMellon::Frame(const std::string& APayload) const {
    // The length counts the prefix, the payload and the serial CR LF, but neither itself nor
    // "LEM". "A/OK" gives 7 + 4 = 11 (00 0B) on TCP and 13 (00 0D) on serial.
    std::string text = "POS0101" + APayload;
    if (!FTcp) text += "\r\n";
    std::string out = FTcp ? "" : "LEM";
    out += static_cast<char>((text.size() >> 8) & 0xFF);
    out += static_cast<char>(text.size() & 0xFF);
    return out + text;
}

std::vector<TFakeMellonRequest> TFakeMellon::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

bool TFakeMellon::WaitForRequests(size_t ACount, int ATimeoutMs) const {
    return AwaitStateWithin(ATimeoutMs, [&] { return Requests().size() >= ACount; });
}

size_t TFakeMellon::Parse(const TBytes& APending) {
    size_t pos = 0;
    if (!FTcp) {
        // Everything before the start symbol is skipped.
        if (APending.size() < 3) return 0;
        // Giving up a single byte moves the search one place on, so "xRCE" finds its start symbol
        // at the second try.
        if (!(APending[0] == 'R' && APending[1] == 'C' && APending[2] == 'E')) return 1;
        pos = 3;
    }
    if (APending.size() < pos + 2) return 0;
    const size_t length = (size_t(APending[pos]) << 8) | APending[pos + 1];
    if (APending.size() < pos + 2 + length) return 0;
    const std::string text(APending.begin() + static_cast<long>(pos + 2),
                           APending.begin() + static_cast<long>(pos + 2 + length));
    TFakeMellonRequest req;
    req.Text = text;
    req.Framed = FTcp || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
    {
        // The request is recorded before it is answered, so a test that has seen the reply finds
        // it in Requests(). The lock must end with this block, because Answer takes FLock again.
        std::lock_guard lock(FLock);
        FRequests.push_back(req);
    }
    Answer(text);
    return pos + 2 + length;
}

void TFakeMellon::Answer(const std::string& AText) {
    const std::string body = AText.size() > 7 ? AText.substr(7) : std::string();
    if (body.rfind("X/", 0) == 0) {
        bool silent = false;
        {
            std::lock_guard lock(FLock);
            silent = FEchoSilent;
        }
        if (!silent) SendRaw(Frame("X/OK"));
        return;
    }
    // An empty queue leaves this script at its defaults, so an unscripted transaction is approved.
    TFakeMellonScript script;
    {
        std::lock_guard lock(FLock);
        if (!FScripts.empty()) {
            script = FScripts.front();
            FScripts.pop_front();
        }
    }
    if (!script.First.empty()) SendRaw(Frame(script.First));
    if (script.DropAfterFirst) {
        FDevice->Disconnect();
        return;
    }
    if (!script.Result.empty()) SendRaw(Frame(script.Result));
}

}  // namespace kvtest
