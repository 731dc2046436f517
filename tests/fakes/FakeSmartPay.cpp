/*
 * Emulates a payment terminal on a pseudo-terminal behind a symlink, which keeps one path while
 * the device is unplugged and replugged. Parse cuts the host's bytes into ENQs, single control
 * bytes and framed packets, records them and passes each good command to Answer, which takes the
 * next script from a queue and sends the reply at once, later or on demand. FLock guards the
 * scripts and records, FDeviceLock the device itself; FCond wakes the waiting methods.
 */
#include "fakes/FakeSmartPay.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>

#include "support/AwaitState.h"

namespace kvtest {

TFakeSpTag SpText(std::uint16_t ATag, const std::string& AText) {
    return {ATag, TBytes(AText.begin(), AText.end())};
}

TFakeSpTag SpByte(std::uint16_t ATag, std::uint8_t AByte) {
    return {ATag, TBytes{AByte}};
}

// A missing tag and an empty value both give an empty string; Has tells them apart.
std::string TFakeSpCommand::Value(std::uint16_t ATag) const {
    for (const auto& t : Tags)
        if (t.Tag == ATag) return std::string(t.Value.begin(), t.Value.end());
    return "";
}

bool TFakeSpCommand::Has(std::uint16_t ATag) const {
    for (const auto& t : Tags)
        if (t.Tag == ATag) return true;
    return false;
}

// The terminal's own CRC-16 (polynomial 0x8005, MSB first, initial 0).
std::uint16_t TFakeSmartPay::Crc(const TBytes& AData) {
    // Traced for the single byte 0x01: seven zero bits leave 0, the last bit differs from the top
    // bit, and the result is 0x8005. An empty body gives 0.
    std::uint16_t crc = 0;
    for (std::uint8_t byte : AData)
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((byte >> bit) & 1) != 0;
            const bool top = (crc & 0x8000) != 0;
            crc = static_cast<std::uint16_t>(crc << 1);
            if (in != top) crc ^= 0x8005;
        }
    return crc;
}

TBytes TFakeSmartPay::ReplyBody(const std::vector<TFakeSpTag>& ATags) {
    // Each tag is two bytes high first, one length byte, then the value: tag 0xA100 with the byte
    // 0 becomes A1 00 01 00. The length is one byte, so a value may hold at most 255 bytes.
    TBytes body;
    for (const auto& t : ATags) {
        body.push_back(static_cast<std::uint8_t>(t.Tag >> 8));
        body.push_back(static_cast<std::uint8_t>(t.Tag & 0xFF));
        body.push_back(static_cast<std::uint8_t>(t.Value.size()));
        body.insert(body.end(), t.Value.begin(), t.Value.end());
    }
    return body;
}

TFakeSmartPay::TFakeSmartPay() {
    FLinkPath = FDir.File("ttySmartPay");
    Plug();
}

TFakeSmartPay::~TFakeSmartPay() {
    // Delayed replies call SendRaw, so they are stopped before the device goes.
    FLater.Stop();
    std::unique_ptr<TFakeSerialDevice> dev;
    {
        std::lock_guard lock(FDeviceLock);
        dev = std::move(FDevice);
    }
    dev.reset();
    ::unlink(FLinkPath.c_str());
}

void TFakeSmartPay::Plug() {
    auto dev = std::make_unique<TFakeSerialDevice>();
    dev->SetParser([this](const TBytes& p, TFakeDevice& d) { return Parse(p, d); });
    ::unlink(FLinkPath.c_str());
    // symlink fails when the path exists, which is why the old link is removed first. Each plug-in
    // gets a new pseudo-terminal, and the link leads to it.
    if (::symlink(dev->SlavePath().c_str(), FLinkPath.c_str()) != 0)
        throw std::runtime_error("symlink failed");
    std::lock_guard lock(FDeviceLock);
    FDevice = std::move(dev);
}

void TFakeSmartPay::Unplug() {
    std::unique_ptr<TFakeSerialDevice> dev;
    {
        std::lock_guard lock(FDeviceLock);
        // Taken out under the lock and destroyed after it: a concurrent SendRaw either finishes
        // first or finds no device and drops its bytes.
        dev = std::move(FDevice);
    }
    ::unlink(FLinkPath.c_str());
    dev.reset();  // closes the master: the host's line hangs up
}

void TFakeSmartPay::Replug() {
    Plug();
}

void TFakeSmartPay::SendRaw(const TBytes& ABytes) {
    std::lock_guard lock(FDeviceLock);
    if (FDevice) FDevice->Send(ABytes);
}

void TFakeSmartPay::SendHeldReply() {
    TBytes held;
    {
        // The command may have been recorded an instant before its reply
        // was put aside.
        std::unique_lock lock(FLock);
        FCond.wait(lock, [&] { return !FHeld.empty(); });
        held = std::move(FHeld);
        // A moved-from vector may hold anything, so clear is needed for the next call to wait
        // again.
        FHeld.clear();
    }
    SendRaw(held);
}

void TFakeSmartPay::QueueReply(const TFakeSmartPayReply& AReply) {
    std::lock_guard lock(FLock);
    FReplies.push_back(AReply);
}

void TFakeSmartPay::QueueInfoReply(const TFakeSmartPayReply& AReply) {
    std::lock_guard lock(FLock);
    FInfoReplies.push_back(AReply);
}

void TFakeSmartPay::SetAnswerEnq(bool AOn) {
    std::lock_guard lock(FLock);
    FAnswerEnq = AOn;
}

void TFakeSmartPay::SetEnqAnswer(std::uint8_t AByte) {
    std::lock_guard lock(FLock);
    FEnqAnswer = AByte;
}

void TFakeSmartPay::SetIdentity(const std::string& ATid, const std::string& AMid) {
    std::lock_guard lock(FLock);
    FTid = ATid;
    FMid = AMid;
}

std::vector<TFakeSpCommand> TFakeSmartPay::Commands() const {
    std::lock_guard lock(FLock);
    return FCommands;
}

int TFakeSmartPay::Enqs() const {
    std::lock_guard lock(FLock);
    return FEnqs;
}

int TFakeSmartPay::BadPackets() const {
    std::lock_guard lock(FLock);
    return FBad;
}

TBytes TFakeSmartPay::HostControls() const {
    std::lock_guard lock(FLock);
    return FControls;
}

bool TFakeSmartPay::WaitFor(const std::function<bool()>& APred, int ATimeoutMs) const {
    std::unique_lock lock(FLock);
    // APred runs with FLock held, so it reads the fields directly; calling an accessor such as
    // Enqs would lock it twice.
    return AwaitSignal(FCond, lock, ATimeoutMs, APred);
}

bool TFakeSmartPay::WaitForCommands(size_t ACount, int ATimeoutMs) const {
    return WaitFor([&] { return FCommands.size() >= ACount; }, ATimeoutMs);
}

bool TFakeSmartPay::WaitForControls(size_t ACount, int ATimeoutMs) const {
    return WaitFor([&] { return FControls.size() >= ACount; }, ATimeoutMs);
}

void TFakeSmartPay::WaitForControlFrom(size_t AFrom, std::uint8_t AByte) const {
    WaitFor(
        [&] {
            // The size is checked first, as an iterator past the end would be invalid. With AFrom
            // 2 the first two control bytes are ignored.
            return FControls.size() > AFrom &&
                   std::find(FControls.begin() + static_cast<long>(AFrom), FControls.end(),
                             AByte) != FControls.end();
        },
        -1);
}

// Reads FTid, FMid and FNextStan, so the caller holds FLock.
std::vector<TFakeSpTag> TFakeSmartPay::DefaultTags(const TFakeSpCommand& ACmd) const {
    if (ACmd.Code == 0x01)
        return {SpByte(0xA100, 0x00), SpText(0xA101, "FW 2.1.7"), SpText(0xA102, "N910P0001"),
                SpText(0xA103, FTid), SpText(0xA104, FMid)};
    // The amount is echoed without leading zeros: "00001250" gives "1250", "000" gives "0", and a
    // command without the tag also gives "0".
    std::string amount = ACmd.Value(0xA001);
    while (amount.size() > 1 && amount[0] == '0') amount.erase(0, 1);
    return {SpByte(0xA100, 0x00),
            SpText(0xA107, "00"),
            SpText(0xA106, amount.empty() ? "0" : amount),
            SpText(0xA109, fmt::format("{:06d}", FNextStan)),
            SpText(0xA10A, "512345678901"),
            SpText(0xA10B, "AUTH01"),
            SpText(0xA10C, "5413********0011"),
            SpText(0xA10D, "POPESCU/ION"),
            SpText(0xA10F, "7")};
}

TBytes TFakeSmartPay::ReplyBytes(const TFakeSmartPayReply& AReply,
                                 const TFakeSpCommand& ACmd) const {
    const TBytes body = ReplyBody(AReply.Tags.empty() ? DefaultTags(ACmd) : AReply.Tags);
    TBytes out = {0x02, static_cast<std::uint8_t>(body.size() >> 8),
                  static_cast<std::uint8_t>(body.size() & 0xFF)};
    // The length bytes still announce the whole body: 40 bytes cut at 10 send 13 bytes of a packet
    // that promises 46.
    if (AReply.CutBodyAt >= 0) {
        out.insert(out.end(), body.begin(),
                   body.begin() + std::min<size_t>(body.size(), AReply.CutBodyAt));
        return out;
    }
    out.insert(out.end(), body.begin(), body.end());
    // Leaves out the CRC as well as the ETX, so the packet ends with the body.
    if (AReply.MissingEtx) return out;
    out.push_back(0x03);
    std::uint16_t crc = Crc(body);
    if (AReply.BadCrc) crc ^= 0x5A5A;
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));  // low byte first
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    return out;
}

void TFakeSmartPay::Answer(const TFakeSpCommand& ACmd, TFakeDevice& ADevice) {
    TFakeSmartPayReply script;
    {
        std::lock_guard lock(FLock);
        auto& queue = ACmd.Code == 0x01 ? FInfoReplies : FReplies;
        if (!queue.empty()) {
            script = queue.front();
            queue.pop_front();
        }
        // Counted before Silent is checked, so an unanswered command also uses up a number.
        if (ACmd.Code != 0x01) ++FNextStan;
    }
    if (script.Silent) return;
    TBytes reply;
    {
        std::lock_guard lock(FLock);
        reply = ReplyBytes(script, ACmd);
    }
    switch (script.Ack) {
        case TFakeSmartPayReply::TAck::Nak:
            ADevice.Send({0x15});
            return;
        case TFakeSmartPayReply::TAck::Ack:
            ADevice.Send({0x06});
            break;
        // No ACK goes out in either case, so the reply's own 0x02 is the first byte sent.
        case TFakeSmartPayReply::TAck::None:
            // The host waits its second for an ACK before it listens for the
            // reply; a reply sent at once would still be read.
        case TFakeSmartPayReply::TAck::StxForAck:
            break;
    }
    if (script.Hold) {
        {
            std::lock_guard lock(FLock);
            FHeld = reply;
        }
        FCond.notify_all();
        return;
    }
    if (script.DelayMs > 0) {
        // Goes through SendRaw, not ADevice, because the device may have been unplugged or
        // replaced by then.
        FLater.After(script.DelayMs, [this, reply] { SendRaw(reply); });
        return;
    }
    ADevice.Send(reply);
}

// Returns how many bytes were used, 0 while a packet is incomplete. APending must hold at least
// one byte.
size_t TFakeSmartPay::Parse(const TBytes& APending, TFakeDevice& ADevice) {
    const std::uint8_t first = APending[0];
    if (first == 0x05) {
        bool answer = false;
        std::uint8_t with = 0x06;
        {
            std::lock_guard lock(FLock);
            ++FEnqs;
            answer = FAnswerEnq;
            with = FEnqAnswer;
        }
        FCond.notify_all();
        if (answer) ADevice.Send({with});
        return 1;
    }
    if (first != 0x02) {
        {
            std::lock_guard lock(FLock);
            FControls.push_back(first);
        }
        FCond.notify_all();
        return 1;
    }
    if (APending.size() < 3) return 0;
    const size_t len = (static_cast<size_t>(APending[1]) << 8) | APending[2];
    // Three header bytes, the body, then the ETX and two CRC bytes: a 4-byte body makes a 10-byte
    // packet.
    if (APending.size() < 3 + len + 3) return 0;
    const TBytes body(APending.begin() + 3, APending.begin() + 3 + static_cast<long>(len));
    const bool etxOk = APending[3 + len] == 0x03;
    const std::uint16_t crc =
        static_cast<std::uint16_t>((APending[4 + len] << 8) | APending[5 + len]);  // high first
    TFakeSpCommand cmd;
    cmd.Packet.assign(APending.begin(), APending.begin() + static_cast<long>(6 + len));
    cmd.At = std::chrono::steady_clock::now();
    bool shapeOk = etxOk && crc == Crc(body);
    for (size_t i = 0; shapeOk && i < body.size();) {
        // The three header bytes are checked first, since the unsigned subtraction below would
        // wrap round with fewer left.
        if (body.size() - i < 3) {
            shapeOk = false;
            break;
        }
        TFakeSpTag t;
        t.Tag = static_cast<std::uint16_t>((body[i] << 8) | body[i + 1]);
        const size_t l = body[i + 2];
        if (body.size() - i - 3 < l) {
            shapeOk = false;
            break;
        }
        t.Value.assign(body.begin() + static_cast<long>(i + 3),
                       body.begin() + static_cast<long>(i + 3 + l));
        cmd.Tags.push_back(t);
        i += 3 + l;
    }
    // The first tag must be 0xA000 with one byte, the command code; an empty body passes the loop
    // and is caught here.
    if (shapeOk && (cmd.Tags.empty() || cmd.Tags[0].Tag != 0xA000 || cmd.Tags[0].Value.size() != 1))
        shapeOk = false;
    if (!shapeOk) {
        {
            std::lock_guard lock(FLock);
            ++FBad;
        }
        FCond.notify_all();
        ADevice.Send({0x15});
        // The whole packet is dropped, so parsing goes on at the byte after it.
        return cmd.Packet.size();
    }
    cmd.Code = cmd.Tags[0].Value[0];
    {
        std::lock_guard lock(FLock);
        FCommands.push_back(cmd);
    }
    FCond.notify_all();
    Answer(cmd, ADevice);
    return cmd.Packet.size();
}

}  // namespace kvtest
