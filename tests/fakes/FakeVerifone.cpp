/*
 * Plays the terminal end of a serial payment link for tests. The device hands its pending bytes to
 * Parse, which cuts off one frame, logs its command byte under FMutex and passes it to Answer.
 * Answer builds the reply from the next queued script and sends it at once or through FLater. A
 * script has to be queued before the request it is meant for, because an empty queue means a
 * default script.
 */
#include "fakes/FakeVerifone.h"

namespace kvtest {

TFakeVerifone::TFakeVerifone() {
    FDevice.SetParser([this](const TBytes& pending, TFakeDevice&) { return Parse(pending); });
}

TFakeVerifone::~TFakeVerifone() {
    FLater.Stop();
    FDevice.Stop();
}

void TFakeVerifone::QueueScript(const TFakeVerifoneScript& AScript) {
    std::lock_guard lock(FMutex);
    FScripts.push_back(AScript);
}

std::vector<std::uint8_t> TFakeVerifone::Commands() const {
    std::lock_guard lock(FMutex);
    return FCommands;
}

bool TFakeVerifone::WaitCommands(size_t ACount, int ATimeoutMs) {
    return FDevice.WaitUntil([&] { return FCommands.size() >= ACount; }, ATimeoutMs);
}

TBytes TFakeVerifone::Reply(std::uint8_t ACommand, std::uint8_t AStatus, const std::string& AData) {
    // The length counts command and status as well as data; the other four bytes are STX, the two
    // length bytes and the LRC. Reply('4', 0, "") gives 02 00 02 34 00 36, the LRC being the XOR
    // of everything after STX.
    const size_t length = AData.size() + 2;
    TBytes out;
    out.reserve(length + 4);
    out.push_back(0x02);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
    out.push_back(ACommand);
    out.push_back(AStatus);
    for (char c : AData) out.push_back(static_cast<std::uint8_t>(c));
    std::uint8_t lrc = 0;
    for (size_t i = 1; i < out.size(); ++i) lrc ^= out[i];
    out.push_back(lrc);
    return out;
}

// Returns how many bytes to consume, 0 meaning that the frame is still incomplete. APending must
// hold at least one byte.
size_t TFakeVerifone::Parse(const TBytes& APending) {
    if (APending[0] != 0x02) return 1;  // line noise
    if (APending.size() < 3) return 0;
    const size_t length = (static_cast<size_t>(APending[1]) << 8) | APending[2];
    const size_t total = 3 + length + 1;
    // A zero length leaves no command byte to read, so just the three header bytes are dropped.
    if (length == 0 || APending.size() < total) return length == 0 ? 3 : 0;
    const std::uint8_t command = APending[3];
    const std::string data(APending.begin() + 4, APending.begin() + 3 + static_cast<long>(length));
    {
        std::lock_guard lock(FMutex);
        FCommands.push_back(command);
    }
    // Comes before Answer, so WaitCommands can return while the reply is still unsent.
    FDevice.Notify();
    Answer(command, data);
    return total;
}

void TFakeVerifone::Answer(std::uint8_t ACommand, const std::string& AData) {
    // Answered before the queue is touched, so a status request uses up no script.
    if (ACommand == '4') {
        FDevice.Send(Reply(ACommand, 0, ""));
        return;
    }
    TFakeVerifoneScript script;
    {
        std::lock_guard lock(FMutex);
        if (!FScripts.empty()) {
            script = FScripts.front();
            FScripts.pop_front();
        }
    }
    if (script.Silent) return;
    TBytes reply = script.Raw;
    if (reply.empty()) {
        // The amount is the first twelve digits of the request's data.
        std::string amount = AData.substr(0, 12);
        while (amount.size() > 1 && amount[0] == '0') amount.erase(0, 1);
        // Leading zeros are gone but one digit stays: 000000001234 becomes 1234, twelve zeros
        // become 0.
        const std::string data =
            script.Data.empty() ? "RRN1|AUTH1|" + amount + "|4111****1111|VISA" : script.Data;
        reply = Reply(ACommand, script.Status, data);
    }
    if (script.DelayMs <= 0) {
        FDevice.Send(reply);
        return;
    }
    FLater.After(script.DelayMs, [this, reply] { FDevice.Send(reply); });
}

}  // namespace kvtest
