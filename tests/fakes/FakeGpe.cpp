/*
 * Plays the terminal's side of the exchange on two paths. The device hands incoming bytes to
 * Parse, which records the request, picks a reply script and lets Play turn it into timed entries
 * in FDue; the sender thread sends each entry when it falls due. FLock guards the scripts, the
 * records and FDue, and FCond wakes both the sender and the waiting tests.
 */
#include "fakes/FakeGpe.h"

#include <fmt/format.h>

#include <algorithm>

#include "support/AwaitState.h"

namespace kvtest {

// CRC-16 with polynomial 0x1021, start value 0, high bit first: "123456789" gives 31C3.
std::uint16_t TFakeGpe::Crc(const std::string& AData) {
    std::uint16_t crc = 0;
    for (unsigned char c : AData) {
        crc ^= static_cast<std::uint16_t>(c << 8);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

// The header after the 0x02 is 4 + 8 + 12 + 4 + 4 + 4 = 36 characters, the size Parse relies on.
// The last two groups are the data length and the CRC in hex: a single field R000 with its
// separator is 5 bytes, so the length reads 0005.
std::string TFakeGpe::Message(const std::string& AData, bool ABadCrc, const std::string& ATid) {
    std::uint16_t crc = Crc(AData);
    if (ABadCrc) crc ^= 0x1111;
    std::string tid = ATid;
    tid.resize(8, ' ');
    return "\x02" + std::string("B001") + tid + "251216101530" + "0000" +
           fmt::format("{:04X}{:04X}", AData.size(), crc) + AData + "\x03";
}

std::string TFakeGpe::EmptyMessage(const std::string& ACrcField, const std::string& ATid) {
    std::string tid = ATid;
    tid.resize(8, ' ');
    return "\x02" + std::string("B001") + tid + "251216101530" + "0000" + "0000" + ACrcField +
           "\x03";
}

TFakeGpe::TFakeGpe(bool ATcp) : FTcp(ATcp) {
    FRepeat.Fields = {"R108"};
    if (ATcp)
        FDevice = std::make_unique<TFakeTcpDevice>();
    else
        FDevice = std::make_unique<TFakeSerialDevice>();
    FDevice->SetParser([this](const TBytes& p, TFakeDevice&) { return Parse(p); });
    // Started last, because RunSender sends through FDevice.
    FSender = std::thread([this] { RunSender(); });
}

TFakeGpe::~TFakeGpe() {
    {
        // Set under the lock so the sender cannot miss the wake-up between testing FStop and
        // starting to wait.
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FCond.notify_all();
    FSender.join();
    // FDevice is declared before the lock and the lists its parser uses, so it would otherwise be
    // destroyed after them. The sender is joined first because it uses the device too.
    FDevice.reset();
}

std::string TFakeGpe::SerialPort() const {
    // The cast is unchecked: call this only on an object made with ATcp false.
    return static_cast<TFakeSerialDevice&>(*FDevice).SlavePath();
}

std::uint16_t TFakeGpe::TcpPort() const {
    return static_cast<TFakeTcpDevice&>(*FDevice).Port();
}

int TFakeGpe::Connections() const {
    return FTcp ? static_cast<TFakeTcpDevice&>(*FDevice).Accepted() : 0;
}

bool TFakeGpe::WaitForConnections(int ACount, int ATimeoutMs) const {
    return AwaitStateWithin(ATimeoutMs, [&] { return Connections() >= ACount; });
}

void TFakeGpe::Hangup() {
    FDevice->Disconnect();
}

void TFakeGpe::WaitUnread(size_t ACount) {
    static_cast<TFakeSerialDevice&>(*FDevice).WaitUnread(ACount);
}

void TFakeGpe::SendRaw(const std::string& ABytes) {
    FDevice->Send(TBytes(ABytes.begin(), ABytes.end()));
}

void TFakeGpe::QueueReply(const TFakeGpeReply& AReply) {
    std::lock_guard lock(FLock);
    FReplies.push_back(AReply);
}

void TFakeGpe::SetRepeatReply(const TFakeGpeReply& AReply) {
    std::lock_guard lock(FLock);
    FRepeat = AReply;
}

std::vector<TFakeGpeRequest> TFakeGpe::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

int TFakeGpe::Confirmations() const {
    std::lock_guard lock(FLock);
    return FConfirmations;
}

// The predicates read the members directly, as the lock is already taken here; calling Requests or
// Confirmations from one would lock the same mutex twice.
bool TFakeGpe::WaitUntil(const std::function<bool()>& APred, int ATimeoutMs) const {
    std::unique_lock lock(FLock);
    return AwaitSignal(FCond, lock, ATimeoutMs, APred);
}

bool TFakeGpe::WaitForRequests(size_t ACount, int ATimeoutMs) const {
    return WaitUntil([&] { return FRequests.size() >= ACount; }, ATimeoutMs);
}

bool TFakeGpe::WaitForConfirmations(int ACount, int ATimeoutMs) const {
    return WaitUntil([&] { return FConfirmations >= ACount; }, ATimeoutMs);
}

void TFakeGpe::Schedule(int AAfterMs, const std::string& ABytes) {
    {
        std::lock_guard lock(FLock);
        FDue.push_back(
            {std::chrono::steady_clock::now() + std::chrono::milliseconds(AAfterMs), ABytes});
    }
    // The new entry may fall due before the one the sender is sleeping towards, so it has to look
    // again.
    FCond.notify_all();
}

void TFakeGpe::RunSender() {
    std::unique_lock lock(FLock);
    while (!FStop) {
        if (FDue.empty()) {
            FCond.wait(lock);
            continue;
        }
        // Of equal times the first is taken, and erase keeps the order of the rest, so a
        // confirmation and a reply both due at once leave in the order Play queued them.
        auto it = std::min_element(FDue.begin(), FDue.end(),
                                   [](const TDue& a, const TDue& b) { return a.At < b.At; });
        // A copy: Schedule may grow the list while the wait lets go of the lock.
        const auto at = it->At;
        if (at > std::chrono::steady_clock::now()) {
            FCond.wait_until(lock, at);
            continue;
        }
        std::string bytes = it->Bytes;
        FDue.erase(it);
        // Sending happens without the lock, so Parse and the tests can go on meanwhile.
        lock.unlock();
        FDevice->Send(TBytes(bytes.begin(), bytes.end()));
        lock.lock();
    }
}

// Times add up from the moment of the call: 2 keep-alives every 100 ms and a delay of 50 give the
// confirmation at 0, keep-alives at 100 and 200, and the reply at 250.
void TFakeGpe::Play(const TFakeGpeReply& AReply) {
    int at = 0;
    if (AReply.Confirm) Schedule(at, EmptyMessage("A5A5"));
    for (int i = 0; i < AReply.KeepAlives; ++i) {
        at += AReply.KeepAliveEveryMs;
        Schedule(at, EmptyMessage("0000"));
    }
    if (AReply.Silent) return;
    at += AReply.DelayMs;
    std::string data;
    for (const auto& f : AReply.Fields) data += "\x1c" + f;
    Schedule(at, Message(data, AReply.BadCrc));
}

// Returns how many bytes were used up; 0 means the message is still incomplete. APending must not
// be empty.
size_t TFakeGpe::Parse(const TBytes& APending) {
    if (APending[0] != 0x02) return 1;  // stray byte
    if (APending.size() < 1 + 36) return 0;
    const std::string header(APending.begin() + 1, APending.begin() + 37);
    int len = 0;
    try {
        len = std::stoi(header.substr(28, 4), nullptr, 16);
    } catch (...) {
        len = 0;
    }
    if (APending.size() < static_cast<size_t>(1 + 36 + len + 1)) return 0;
    const std::string data(APending.begin() + 37, APending.begin() + 37 + len);
    const size_t used = static_cast<size_t>(1 + 36 + len + 1);
    // A message without data is never answered, and its CRC field tells what it is.
    if (len == 0) {
        if (header.substr(32, 4) == "A5A5") {
            std::lock_guard lock(FLock);
            ++FConfirmations;
        }
        FCond.notify_all();
        return used;
    }
    TFakeGpeRequest req;
    req.Header = header;
    req.Data = data;
    // A wrong CRC or end byte is only recorded for the test to check; the request is answered all
    // the same.
    req.CrcOk = header.substr(32, 4) == fmt::format("{:04X}", Crc(data));
    req.LengthOk = APending[used - 1] == 0x03;
    size_t start = 0;
    while (start <= data.size()) {
        size_t fs = data.find('\x1c', start);
        std::string f =
            data.substr(start, fs == std::string::npos ? std::string::npos : fs - start);
        if (!f.empty()) req.Fields.push_back(f);
        if (fs == std::string::npos) break;
        start = fs + 1;
    }
    for (const auto& f : req.Fields)
        if (f[0] == 'T') req.Type = f.substr(1);
    TFakeGpeReply script;
    {
        std::lock_guard lock(FLock);
        FRequests.push_back(req);
        // A repeat request leaves the queued scripts untouched. For other types an empty queue
        // leaves the default script.
        if (req.Type == "17") {
            script = FRepeat;
        } else if (!FReplies.empty()) {
            script = FReplies.front();
            FReplies.pop_front();
        }
    }
    FCond.notify_all();
    // Called after the lock is released, because Schedule takes it again.
    Play(script);
    return used;
}

}  // namespace kvtest
