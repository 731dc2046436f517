/*
 * Input flows from Parse(), which checks the outer frame, to OnInner(), which sorts it by its kind
 * byte, and for requests on to Answer(), which plays the next queued script. Replies are built
 * from the inside out: tagged elements form a payload, DataFrame() adds the inner header and end
 * marker, and Outer() adds the length, check byte and CRC. The framing helpers are static and
 * touch no state, while scripts, records and sequence numbers are guarded by FMutex. That mutex is
 * released before a device send or a notification.
 */
#include "fakes/FakeAimPcEcr.h"

namespace kvtest {
namespace {

// A TLV list walk of the fake's own: tag -> value of the first match.
bool Tlv(const TBytes& AList, uint16_t ATag, TBytes& AValue) {
    // Each element has an 8-byte head with the tag in bytes 2-3 and the length in bytes 6-7, both
    // high byte first; the other four bytes are ignored. An element that runs past the end stops
    // the walk, and AValue is left as it was when nothing matches. Nested lists are not entered.
    size_t at = 0;
    while (at + 8 <= AList.size()) {
        const uint16_t tag = static_cast<uint16_t>(AList[at + 2] << 8 | AList[at + 3]);
        const size_t len = static_cast<size_t>(AList[at + 6] << 8 | AList[at + 7]);
        if (at + 8 + len > AList.size()) return false;
        if (tag == ATag) {
            AValue.assign(AList.begin() + static_cast<long>(at + 8),
                          AList.begin() + static_cast<long>(at + 8 + len));
            return true;
        }
        at += 8 + len;
    }
    return false;
}

// The bytes 00 00 03 D2 give 978. An empty value gives 0, and of more than eight bytes only the
// last eight count.
int64_t BigEndian(const TBytes& AValue) {
    uint64_t n = 0;
    for (uint8_t b : AValue) n = n << 8 | b;
    return static_cast<int64_t>(n);
}

}  // namespace

TFakeAimPcEcr::TFakeAimPcEcr() {
    FDevice.SetParser([this](const TBytes& pending, TFakeDevice&) { return Parse(pending); });
}

// The device outlives the other members, being declared first, so its parser must be stopped
// before they go.
TFakeAimPcEcr::~TFakeAimPcEcr() {
    FDevice.Stop();
}

uint16_t TFakeAimPcEcr::Crc(const TBytes& AData) {
    // Bit by bit, reflected polynomial 8005h (A001h), start 0.
    uint32_t crc = 0;
    // Bits are taken lowest first. The single byte 01h gives C0C1h, and empty data gives 0.
    for (uint8_t byte : AData) {
        for (int i = 0; i < 8; ++i) {
            const bool mix = ((crc ^ (byte >> i)) & 1) != 0;
            crc >>= 1;
            if (mix) crc ^= 0xA001;
        }
    }
    return static_cast<uint16_t>(crc);
}

TBytes TFakeAimPcEcr::Outer(const TBytes& AInner) {
    // The length counts the inner bytes and the two CRC bytes but not the 4-byte head. An inner
    // part of 7 bytes therefore starts with 12 00 09 09, the last being the XOR of the two length
    // bytes. The CRC covers the inner part alone.
    const size_t len = AInner.size() + 2;
    TBytes f;
    f.push_back(0x12);
    f.push_back(static_cast<uint8_t>(len >> 8));
    f.push_back(static_cast<uint8_t>(len));
    f.push_back(static_cast<uint8_t>((len >> 8) ^ (len & 0xFF)));
    f.insert(f.end(), AInner.begin(), AInner.end());
    const uint16_t c = Crc(AInner);
    f.push_back(static_cast<uint8_t>(c >> 8));
    f.push_back(static_cast<uint8_t>(c));
    return f;
}

TBytes TFakeAimPcEcr::DataFrame(uint8_t ASeq, const TBytes& APayload) {
    // OnInner() reads the same offsets: sequence number at 2, frame kind at 5, request kind at 6
    // and the payload from 7 up to the end marker.
    TBytes inner = {0x0B, 0x00, ASeq, 0x00, 0x00, 0x01, 0x01};
    inner.insert(inner.end(), APayload.begin(), APayload.end());
    inner.push_back(0x13);
    return Outer(inner);
}

void TFakeAimPcEcr::Text(TBytes& AOut, uint16_t ATag, const std::string& AValue) {
    TBytes v(AValue.begin(), AValue.end());
    Container(AOut, ATag, v);
}

// Writes AWidth bytes, high byte first, so 1 in width 4 becomes 00 00 00 01. AWidth must not
// exceed 8, as a shift by 64 bits or more is undefined.
void TFakeAimPcEcr::Number(TBytes& AOut, uint16_t ATag, uint64_t AValue, int AWidth) {
    TBytes v;
    for (int i = AWidth - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
    Container(AOut, ATag, v);
}

// Text and numbers go through here too, since a nested list has the same head as a plain value.
// The length field has 16 bits, so AList must stay below 65536 bytes.
void TFakeAimPcEcr::Container(TBytes& AOut, uint16_t ATag, const TBytes& AList) {
    const TBytes head = {
        0, 0, static_cast<uint8_t>(ATag >> 8),         static_cast<uint8_t>(ATag),
        0, 0, static_cast<uint8_t>(AList.size() >> 8), static_cast<uint8_t>(AList.size())};
    AOut.insert(AOut.end(), head.begin(), head.end());
    AOut.insert(AOut.end(), AList.begin(), AList.end());
}

TBytes TFakeAimPcEcr::Final(const std::string& AOperation, const TEcrRun& ARun,
                            const std::string& AReceipt) {
    TBytes p;
    Text(p, 0xA000, AOperation);
    if (ARun.Result >= 0) Number(p, 0xA004, static_cast<uint64_t>(ARun.Result), 4);
    if (!ARun.Message.empty()) Text(p, 0xA007, ARun.Message);
    Text(p, 0xA008, "RAW " + AOperation + " " + ARun.Code);
    Text(p, 0xA00C, ARun.Code);
    TBytes d;
    Text(d, 0xA009, "RRN" + AReceipt);
    Text(d, 0xB00C, "411111******1111");
    Text(d, 0xB00E, AReceipt);
    // Takes the last three characters of the receipt, so 165465 gives AUT465; a shorter receipt is
    // used whole.
    Text(d, 0xB00F, "AUT" + AReceipt.substr(AReceipt.size() > 3 ? AReceipt.size() - 3 : 0));
    Text(d, 0xB01A, "MID-PC-9");
    Text(d, 0xB01B, "TID-PC-1");
    Text(d, 0xB01E, "A0000000031010");
    Text(d, 0xB025, "VISA");
    Text(d, 0xB026, "000321");
    Text(d, 0xC001, "12");
    Container(p, 0xA00D, d);
    return p;
}

void TFakeAimPcEcr::SetStateMode(TEcrStateMode AMode) {
    std::lock_guard l(FMutex);
    FStateMode = AMode;
}
void TFakeAimPcEcr::SetAnswerKeepAlive(bool AOn) {
    std::lock_guard l(FMutex);
    FAnswerKeepAlive = AOn;
}
void TFakeAimPcEcr::QueueRun(const TEcrRun& ARun) {
    std::lock_guard l(FMutex);
    FRuns.push_back(ARun);
}
void TFakeAimPcEcr::SendRaw(const TBytes& ABytes) {
    FDevice.Send(ABytes);
}
std::vector<TEcrRequest> TFakeAimPcEcr::Requests() const {
    std::lock_guard l(FMutex);
    return FRequests;
}
std::vector<uint8_t> TFakeAimPcEcr::HostAcks() const {
    std::lock_guard l(FMutex);
    return FHostAcks;
}
int TFakeAimPcEcr::KeepAlives() const {
    std::lock_guard l(FMutex);
    return FKeepAlives;
}
int TFakeAimPcEcr::BadFrames() const {
    std::lock_guard l(FMutex);
    return FBad;
}
bool TFakeAimPcEcr::WaitRequests(size_t ACount, int ATimeoutMs) {
    return FDevice.WaitUntil(
        [&] {
            // The condition runs with the device's lock held and then takes FMutex. Taking them in
            // the opposite order elsewhere, such as notifying under FMutex, could deadlock.
            std::lock_guard l(FMutex);
            return FRequests.size() >= ACount;
        },
        ATimeoutMs);
}
bool TFakeAimPcEcr::WaitHostAcks(size_t ACount, int ATimeoutMs) {
    return FDevice.WaitUntil(
        [&] {
            std::lock_guard l(FMutex);
            return FHostAcks.size() >= ACount;
        },
        ATimeoutMs);
}
bool TFakeAimPcEcr::WaitKeepAlives(int ACount, int ATimeoutMs) {
    return FDevice.WaitUntil(
        [&] {
            std::lock_guard l(FMutex);
            return FKeepAlives >= ACount;
        },
        ATimeoutMs);
}

size_t TFakeAimPcEcr::Parse(const TBytes& APending) {
    // Outside a frame, bytes are dropped one at a time until a start byte turns up.
    if (APending[0] != 0x12) return 1;
    if (APending.size() < 4) return 0;
    const size_t len = static_cast<size_t>(APending[1] << 8 | APending[2]);
    // A head that fails its check cannot be trusted for a length, so only the start byte is
    // dropped and the search resumes right behind it. The smallest length is 3: one inner byte and
    // the CRC.
    if (static_cast<uint8_t>(APending[1] ^ APending[2]) != APending[3] || len < 3) {
        std::lock_guard l(FMutex);
        ++FBad;
        return 1;
    }
    if (APending.size() < 4 + len) return 0;
    const TBytes inner(APending.begin() + 4, APending.begin() + static_cast<long>(4 + len - 2));
    const uint16_t crc = static_cast<uint16_t>(APending[4 + len - 2] << 8 | APending[4 + len - 1]);
    // Here the length is known to be good, so a bad frame is counted and skipped whole, without a
    // reply.
    if (crc != Crc(inner) || inner.empty() || inner.back() != 0x13) {
        std::lock_guard l(FMutex);
        ++FBad;
    } else {
        OnInner(inner);
    }
    FDevice.Notify();
    return 4 + len;
}

void TFakeAimPcEcr::OnInner(const TBytes& AInner) {
    if (AInner.size() < 7) return;
    const uint8_t kind = AInner[5];
    if (kind == 2) {
        std::lock_guard l(FMutex);
        FHostAcks.push_back(AInner[2]);
        return;
    }
    if (kind == 5) {
        bool answer = false;
        {
            std::lock_guard l(FMutex);
            ++FKeepAlives;
            answer = FAnswerKeepAlive;
        }
        if (answer) FDevice.Send(Outer({0x0B, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x13}));
        return;
    }
    // A data frame needs the seven header bytes and the end marker; with fewer than 8 the payload
    // range below would end before it starts. Exactly 8 gives an empty payload.
    if (kind != 1 || AInner.size() < 8) return;
    TEcrRequest req;
    req.Seq = AInner[2];
    req.RequestKind = AInner[6];
    req.Inner = AInner;
    const TBytes payload(AInner.begin() + 7, AInner.end() - 1);
    TBytes v;
    // A missing tag leaves the field's default, so an Amount or Currency of -1 tells a test that
    // none was sent.
    if (Tlv(payload, 0xA000, v)) req.Operation.assign(v.begin(), v.end());
    if (Tlv(payload, 0xA001, v)) req.Crn = BigEndian(v);
    if (Tlv(payload, 0xA002, v)) req.Amount = BigEndian(v);
    if (Tlv(payload, 0xA003, v)) req.Currency = BigEndian(v);
    // Only the presence of the tag counts, not its value.
    req.VoidFlag = Tlv(payload, 0xA005, v);
    {
        std::lock_guard l(FMutex);
        FRequests.push_back(req);
    }
    Answer(req);
}

void TFakeAimPcEcr::Answer(const TEcrRequest& ARequest) {
    std::unique_lock l(FMutex);
    const TBytes ack = Outer({0x0B, 0x00, ARequest.Seq, 0x00, 0x00, 0x02, 0x13});
    // State requests do not use up a queued script, so a test can queue runs without counting the
    // GET_STATE calls in between.
    if (ARequest.Operation == "GET_STATE") {
        const TEcrStateMode mode = FStateMode;
        // Drawn in each mode, even when no data frame follows. The counter is one byte and goes
        // from 255 back to 0.
        const uint8_t seq = ++FOwnSeq;
        l.unlock();
        if (mode == TEcrStateMode::Silent) return;
        FDevice.Send(ack);
        if (mode == TEcrStateMode::AckOnly) return;
        TEcrRun last;
        FDevice.Send(DataFrame(seq, Final("GET_STATE", last, "165400")));
        return;
    }
    TEcrRun run;
    if (!FRuns.empty()) {
        run = FRuns.front();
        FRuns.pop_front();
    }
    // Fixed once per run, so a damaged final and the good one after it carry the same receipt. The
    // first running number is 165465.
    std::string receipt = run.Receipt.empty() ? std::to_string(++FReceipt) : run.Receipt;
    std::vector<TBytes> frames;
    for (const auto& info : run.Infos) {
        TBytes p;
        Text(p, 0xA000, "INFO");
        Text(p, 0xA006, info.first);
        Text(p, 0xA007, info.second);
        frames.push_back(DataFrame(++FOwnSeq, p));
    }
    if (run.OtherOperationFirst) {
        TEcrRun other;
        other.Code = "00";
        frames.push_back(DataFrame(++FOwnSeq, Final("VOID", other, "999999")));
    }
    if (run.DamagedFirst) {
        TBytes bad = DataFrame(++FOwnSeq, Final(ARequest.Operation, run, receipt));
        // Flips the low CRC byte only, so the head still gives the right length and the receiver
        // can find the next frame.
        bad.back() ^= 0xFF;
        frames.push_back(bad);
    }
    if (run.SendFinal)
        frames.push_back(DataFrame(++FOwnSeq, Final(ARequest.Operation, run, receipt)));
    l.unlock();
    // Without the ACK nothing is sent at all, not even the INFO frames or the final, yet the
    // script is used up.
    if (!run.Ack) return;
    FDevice.Send(ack);
    for (const auto& f : frames) FDevice.Send(f);
}

}  // namespace kvtest
