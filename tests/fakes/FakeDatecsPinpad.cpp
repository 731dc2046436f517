/*
 * Acts as a card pinpad on a fake serial device. Parse cuts the incoming bytes into frames,
 * records them and passes each good one to Handle, which answers directly or starts a transaction.
 * StartTransaction takes the next queued outcome and plays it as status events, a reply and a
 * result event, and may store the transaction for later reads. FMutex guards the recorded
 * requests, outcomes and stored transactions. It is released before anything is sent, because the
 * device's own lock must be taken first wherever both are held.
 */
#include "fakes/FakeDatecsPinpad.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace kvtest {
namespace {

std::uint8_t Xor(const TBytes& b, size_t n) {
    std::uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= b[i];
    return x;
}

// Layout: start byte, command, status, two length bytes with the high one first, data, then the
// XOR of everything before it. A status event with code 0x01 becomes 3E 0E 00 00 02 82 01 B1.
TBytes Frame(std::uint8_t cmd, std::uint8_t status, const TBytes& data) {
    TBytes f = {0x3E, cmd, status, static_cast<std::uint8_t>(data.size() >> 8),
                static_cast<std::uint8_t>(data.size() & 0xFF)};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(Xor(f, f.size()));
    return f;
}

// Tags above 0xFF take two bytes, high byte first: 0xDF05 is written DF 05, 0x81 as one byte.
void Tag(TBytes& out, std::uint32_t tag) {
    if (tag > 0xFF) out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));
}

// The length is a single byte, so the text must not exceed 255 bytes.
void AddText(TBytes& out, std::uint32_t tag, const std::string& text) {
    Tag(out, tag);
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Numbers as short as they fit, the way a device may send them.
void AddNumber(TBytes& out, std::uint32_t tag, std::int64_t value, size_t minLen = 1) {
    TBytes v;
    // Unsigned, so that the right shift brings in zeros and the loop ends for negative values too.
    // 300 is written as 01 2C, 1250 with minLen 4 as 00 00 04 E2, and zero still gets one byte by
    // default.
    auto u = static_cast<std::uint64_t>(value);
    while (u != 0 || v.size() < minLen) {
        v.insert(v.begin(), static_cast<std::uint8_t>(u & 0xFF));
        u >>= 8;
    }
    Tag(out, tag);
    out.push_back(static_cast<std::uint8_t>(v.size()));
    out.insert(out.end(), v.begin(), v.end());
}

// Packs two digits into a byte: "101530" becomes 10 15 30. Expects an even count of decimal
// digits, as an odd last one is dropped.
void AddBcd(TBytes& out, std::uint32_t tag, const std::string& digits) {
    Tag(out, tag);
    out.push_back(static_cast<std::uint8_t>(digits.size() / 2));
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(((digits[i] - '0') << 4) | (digits[i + 1] - '0')));
}

// Finds a tag among elements (each by its own tag size).
bool Find(const TBytes& d, std::uint32_t tag, TBytes& value) {
    size_t pos = 0;
    while (pos < d.size()) {
        // If the low five bits of the first byte are all set, the tag has a second byte: DF and 9F
        // do, 81 and 9A do not.
        size_t tl = (d[pos] & 0x1F) == 0x1F ? 2 : 1;
        // Data that ends before the length byte holds no further element.
        if (pos + tl >= d.size()) return false;
        std::uint32_t t = tl == 2 ? (d[pos] << 8) | d[pos + 1] : d[pos];
        size_t len = d[pos + tl];
        if (t == tag) {
            // A length that runs past the end is cut to the bytes present.
            value.assign(d.begin() + pos + tl + 1,
                         d.begin() + std::min(d.size(), pos + tl + 1 + len));
            return true;
        }
        pos += tl + 1 + len;
    }
    return false;
}

std::int64_t Number(const TBytes& v) {
    std::int64_t n = 0;
    for (auto b : v) n = (n << 8) | b;
    return n;
}

// Fills with spaces up to the field width, and cuts longer text so that the fields after it keep
// their offsets.
TBytes Padded(const std::string& s, size_t len) {
    TBytes b(s.begin(), s.end());
    b.resize(len, ' ');
    return b;
}

}  // namespace

TFakeDatecsPinpad::TFakeDatecsPinpad() {
    FDevice.SetParser([this](const TBytes& pending, TFakeDevice&) { return Parse(pending); });
}

TFakeDatecsPinpad::~TFakeDatecsPinpad() {
    // The delayed results go first, since their callbacks send through the device and use this
    // object.
    FLater.Stop();
    FDevice.Stop();
}

// Each transaction request uses up one outcome, in queue order; with none left, a default
// TFakeOutcome applies.
void TFakeDatecsPinpad::QueueOutcome(const TFakeOutcome& AOutcome) {
    std::lock_guard lock(FMutex);
    FOutcomes.push_back(AOutcome);
}

// The end of the list counts as the newest transaction when records are read back.
void TFakeDatecsPinpad::AddStoredTransaction(const TFakeCardTx& ATx) {
    std::lock_guard lock(FMutex);
    FStored.push_back(ATx);
}

std::vector<TFakeCardTx> TFakeDatecsPinpad::Stored() const {
    std::lock_guard lock(FMutex);
    return FStored;
}

void TFakeDatecsPinpad::SetRespondToPing(bool AOn) {
    std::lock_guard lock(FMutex);
    FRespondToPing = AOn;
}

void TFakeDatecsPinpad::SetMenuInfoLength(size_t ALength) {
    std::lock_guard lock(FMutex);
    FMenuLength = ALength;
}

TBytes TFakeDatecsPinpad::StatusEventFrame(std::uint8_t ACode) {
    return Frame(0x0E, 0x00, {0x82, ACode});
}

// One leading byte, then tagged elements. The tip is added back to the amount, reversing the split
// made in StartTransaction. RRN and AuthID are left out when empty, as they are for a declined
// payment.
TBytes TFakeDatecsPinpad::ResultEventFrame(const TFakeCardTx& ATx) {
    TBytes d = {0x01};
    AddNumber(d, 0xDF05, ATx.Approved ? 0 : 1);
    AddNumber(d, 0xDF06, 0);
    AddNumber(d, 0x81, ATx.Amount + ATx.Tip, 4);
    if (!ATx.RRN.empty()) AddText(d, 0xDF07, ATx.RRN);
    if (!ATx.AuthID.empty()) AddText(d, 0xDF08, ATx.AuthID);
    AddNumber(d, 0xDF09, ATx.HostCode);
    AddNumber(d, 0x9F41, ATx.STAN);
    AddText(d, 0xDF0A, ATx.MaskedPAN);
    AddText(d, 0xDF00, ATx.CardScheme);
    AddNumber(d, 0xDF25, ATx.Interface);
    return Frame(0x0E, 0x00, d);
}

// The stored record has no leading byte, unlike the result event. Cashback and tip appear only
// when they are not zero, and AuthID is given under two tags. Date and Time must be strings of
// digits.
TBytes TFakeDatecsPinpad::StoredTlv(const TFakeCardTx& ATx) {
    TBytes d;
    AddNumber(d, 0x81, ATx.Amount + ATx.Tip, 4);
    AddBcd(d, 0x9A, ATx.Date);
    AddText(d, 0x5F20, ATx.Cardholder);
    if (ATx.Cashback) AddNumber(d, 0x9F04, ATx.Cashback, 4);
    AddText(d, 0x9F16, ATx.MerchantID);
    AddText(d, 0x9F1C, ATx.TerminalID);
    AddBcd(d, 0x9F21, ATx.Time);
    AddNumber(d, 0x9F41, ATx.STAN);
    AddText(d, 0xDF00, ATx.CardScheme);
    if (!ATx.AuthID.empty()) AddText(d, 0xDF02, ATx.AuthID);
    AddNumber(d, 0xDF05, ATx.Approved ? 0 : 1);
    AddNumber(d, 0xDF06, 0);
    if (!ATx.RRN.empty()) AddText(d, 0xDF07, ATx.RRN);
    if (!ATx.AuthID.empty()) AddText(d, 0xDF08, ATx.AuthID);
    AddNumber(d, 0xDF09, ATx.HostCode);
    AddText(d, 0xDF0A, ATx.MaskedPAN);
    AddNumber(d, 0xDF10, ATx.Type);
    AddNumber(d, 0xDF25, ATx.Interface);
    AddText(d, 0xDF27, ATx.Currency);
    AddNumber(d, 0xDF61, ATx.Batch);
    if (ATx.Tip) AddNumber(d, 0xDF63, ATx.Tip, 4);
    return d;
}

void TFakeDatecsPinpad::SendStatusEvent(std::uint8_t ACode) {
    FDevice.Send(StatusEventFrame(ACode));
}

void TFakeDatecsPinpad::SendResultEvent(const TFakeCardTx& ATx) {
    FDevice.Send(ResultEventFrame(ATx));
}

std::vector<std::uint8_t> TFakeDatecsPinpad::Commands() const {
    std::lock_guard lock(FMutex);
    std::vector<std::uint8_t> out;
    // A request without data is listed as 0xFF, so positions here match those in Requests().
    for (auto& r : FRequests) out.push_back(r.empty() ? 0xFF : r[0]);
    return out;
}

std::vector<TBytes> TFakeDatecsPinpad::Requests() const {
    std::lock_guard lock(FMutex);
    return FRequests;
}

int TFakeDatecsPinpad::BadFrames() const {
    std::lock_guard lock(FMutex);
    return FBadFrames;
}

TBytes TFakeDatecsPinpad::ClockSet() const {
    std::lock_guard lock(FMutex);
    return FClock;
}

bool TFakeDatecsPinpad::WaitForCommands(size_t ACount, int ATimeoutMs) {
    // Lock order: the device's lock (held around the predicate), then ours.
    return FDevice.WaitUntil(
        [&] {
            std::lock_guard lock(FMutex);
            return FRequests.size() >= ACount;
        },
        ATimeoutMs);
}

// Looks at all requests recorded so far, so one that arrived before the call satisfies it too.
bool TFakeDatecsPinpad::WaitForCommand(std::uint8_t ASub, int ATimeoutMs) {
    return FDevice.WaitUntil(
        [&] {
            std::lock_guard lock(FMutex);
            return std::any_of(FRequests.begin(), FRequests.end(),
                               [&](const TBytes& r) { return !r.empty() && r[0] == ASub; });
        },
        ATimeoutMs);
}

TBytes TFakeDatecsPinpad::Reply(std::uint8_t AStatus, const TBytes& AData) const {
    return Frame(0x3D, AStatus, AData);
}

// Returns how many bytes to drop from the front; 0 means the frame is still incomplete and the
// bytes are kept.
size_t TFakeDatecsPinpad::Parse(const TBytes& APending) {
    // Skips one byte at a time until a start byte turns up, and counts each: three stray bytes
    // make three bad frames.
    if (APending[0] != 0x3E) {
        std::lock_guard lock(FMutex);
        ++FBadFrames;
        return 1;
    }
    // Six bytes is the shortest frame: five of header and the check byte, with no data.
    if (APending.size() < 6) return 0;
    const size_t n = (APending[3] << 8) | APending[4];
    if (APending.size() < n + 6) return 0;
    TBytes data(APending.begin() + 5, APending.begin() + 5 + n);
    // A frame with a wrong check byte, a non-zero status or another command is consumed whole and
    // gets no answer.
    const bool good = Xor(APending, n + 5) == APending[n + 5] && APending[2] == 0x00 &&
                      (APending[1] == 0x3D || APending[1] == 0x40);
    {
        std::lock_guard lock(FMutex);
        if (good)
            FRequests.push_back(data);
        else
            ++FBadFrames;
    }
    // Done after FMutex is released, because Handle locks it again. Notify follows Handle, so the
    // wake-up comes after the direct replies have been sent.
    if (good) {
        Handle(data);
        FDevice.Notify();
    }
    return n + 6;
}

void TFakeDatecsPinpad::Handle(const TBytes& AData) {
    if (AData.empty()) return;
    std::unique_lock lock(FMutex);
    // Records the command on every way out. Setting it up front would make each 0x04 request look
    // like it follows another one.
    struct TLast {
        std::uint8_t& Ref;
        std::uint8_t Value;
        ~TLast() { Ref = Value; }
    } last{FLastSub, AData[0]};
    switch (AData[0]) {
        case 0x00:
            if (FRespondToPing) {
                lock.unlock();
                FDevice.Send(Reply(0x00));
            }
            return;
        case 0x01:
            lock.unlock();
            StartTransaction(AData);
            return;
        case 0x03:
            lock.unlock();
            FDevice.Send(Reply(0x00));
            return;
        case 0x04: {
            // With A, B and C stored in that order, selector 1 gives C, then 2 gives B, 2 again
            // gives A, and one more gives status 0x03. Any other command in between starts over at
            // C. A request too short for a selector counts as 1.
            const std::uint16_t selector = AData.size() >= 3 ? (AData[1] << 8) | AData[2] : 1;
            // 1: the newest; 2 right after another read: the next older one;
            // anything else (the record count of a last-transaction query): the newest.
            if (selector == 2 && FLastSub == 0x04)
                ++FCursor;
            else
                FCursor = 0;
            TBytes reply;
            if (FCursor >= FStored.size()) {
                reply = Reply(0x03);
            } else {
                reply = Reply(0x00, StoredTlv(FStored[FStored.size() - 1 - FCursor]));
            }
            lock.unlock();
            FDevice.Send(reply);
            return;
        }
        case 0x05: {
            // Sent high byte first. An empty store is reported by status 0x08 without data, not by
            // a count of zero.
            const auto count = static_cast<std::uint16_t>(FStored.size());
            lock.unlock();
            FDevice.Send(count ? Reply(0x00, {static_cast<std::uint8_t>(count >> 8),
                                              static_cast<std::uint8_t>(count)})
                               : Reply(0x08));
            return;
        }
        case 0x06: {
            // Fixed-width fields, 43 bytes in all, so any change of a width moves the ones behind
            // it.
            TBytes d = Padded("FAKE PINPAD", 20);
            TBytes sn = Padded("SN12345678", 10);
            d.insert(d.end(), sn.begin(), sn.end());
            d.insert(d.end(), {1, 2, 3, 4});
            TBytes tid = Padded("TID00042", 8);
            d.insert(d.end(), tid.begin(), tid.end());
            d.push_back(1);
            lock.unlock();
            FDevice.Send(Reply(0x00, d));
            return;
        }
        case 0x07: {
            // A fixed time is given until a clock of exactly six bytes has been set, and it does
            // not advance.
            TBytes clock = FClock.size() == 6 ? FClock : TBytes{25, 12, 16, 10, 15, 30};
            lock.unlock();
            FDevice.Send(Reply(0x00, clock));
            return;
        }
        case 0x08:
            // Kept without a length check, so a test can see through ClockSet exactly what was
            // sent.
            FClock.assign(AData.begin() + 1, AData.end());
            lock.unlock();
            FDevice.Send(Reply(0x00));
            return;
        case 0x1D: {
            TBytes d = Padded("SN12345678", 10);
            auto add = [&](const TBytes& b) { d.insert(d.end(), b.begin(), b.end()); };
            add(Padded("TID00042", 8));
            add(Padded("MID000123", 16));
            add({2, 0, 1, 5});
            add(Padded("2025-01-02", 16));
            add(Padded("10:11:12", 10));
            add(Padded("10.0.0.1", 16));
            add({0x1F, 0x90});
            add(Padded("10.0.0.2", 16));
            add({0x1F, 0x91});
            add(Padded("10.0.0.3", 16));
            add({0x1F, 0x92});
            add({0x00, 0x24, 0x01, 0x05});
            d.push_back(2);
            // The fields above come to 123 bytes; a smaller FMenuLength cuts them off and a larger
            // one pads with zeros.
            d.resize(FMenuLength, 0);
            lock.unlock();
            FDevice.Send(Reply(0x00, d));
            return;
        }
        default:
            lock.unlock();
            FDevice.Send(Reply(0x01));
            return;
    }
}

void TFakeDatecsPinpad::StartTransaction(const TBytes& AData) {
    TFakeOutcome outcome;
    TFakeCardTx tx;
    {
        std::lock_guard lock(FMutex);
        if (!FOutcomes.empty()) {
            outcome = FOutcomes.front();
            FOutcomes.pop_front();
        }
        tx.Type = AData.size() >= 2 ? AData[1] : 0;
        // The elements start after the command and type bytes; min keeps the range valid for a
        // request of one byte.
        const TBytes tlv(AData.begin() + std::min<size_t>(2, AData.size()), AData.end());
        TBytes v;
        if (Find(tlv, 0x81, v)) tx.Amount = Number(v);
        if (Find(tlv, 0xDF63, v)) {
            tx.Tip = Number(v);
            // The requested amount includes the tip, so 1250 with a tip of 250 is kept as 1000
            // plus 250.
            tx.Amount -= tx.Tip;
        }
        if (Find(tlv, 0x9F04, v)) tx.Cashback = Number(v);
        tx.Approved = outcome.Approved;
        tx.HostCode = outcome.Approved ? 0 : outcome.HostCode;
        // STAN, RRN and AuthID come from the same counter: 7 gives "RRN000000007" and "A00007".
        // Declined payments use up a number as well.
        tx.STAN = FNextRrn;
        if (outcome.Approved) {
            tx.RRN = fmt::format("RRN{:09d}", FNextRrn);
            tx.AuthID = fmt::format("A{:05d}", FNextRrn);
        }
        ++FNextRrn;
        // Stored before any byte goes out, so a client that misses a dropped reply or a late
        // result can already find the transaction by reading the records. Declined ones are stored
        // too; types 10 and 14 are not.
        if (outcome.SendResult && outcome.ReplyStatus == 0x00 && tx.Type != 10 && tx.Type != 14)
            FStored.push_back(tx);
    }
    for (auto code : outcome.StatusBeforeReply) FDevice.Send(StatusEventFrame(code));
    // A dropped reply does not stop the sequence: with status 0x00 the later events still follow.
    if (!outcome.DropReply) FDevice.Send(Reply(outcome.ReplyStatus));
    // A refused request ends here, with neither further events nor a result.
    if (outcome.ReplyStatus != 0x00) return;
    for (auto code : outcome.StatusAfterReply) FDevice.Send(StatusEventFrame(code));
    if (!outcome.SendResult) return;
    if (outcome.ResultDelayMs <= 0) {
        FDevice.Send(ResultEventFrame(tx));
        return;
    }
    // The transaction is captured by value because this call returns long before the result is
    // due, leaving the parser free for other commands meanwhile.
    FLater.After(outcome.ResultDelayMs, [this, tx] { FDevice.Send(ResultEventFrame(tx)); });
}

}  // namespace kvtest
