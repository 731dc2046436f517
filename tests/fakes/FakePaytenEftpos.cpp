/*
 * Plays a card terminal on a serial line. Parse runs on the device's I/O thread and cuts the
 * pending bytes into single ACK or NAK bytes and framed requests; an accepted request goes to
 * Accepted, which picks the reply frames and puts them in FOut. From then on the host's ACKs drive
 * the exchange: each drops the front frame and sends the next. FLock guards the plans, replies and
 * records shared with the test's thread, and is released before anything is sent.
 */
#include "fakes/FakePaytenEftpos.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/AwaitState.h"

namespace kvtest {
namespace {

constexpr char kFs = '\x1c';

// XOR of the text and the closing ETX (0x03), without the STX. For "10": 0x31 ^ 0x30 = 0x01, and ^
// 0x03 gives 0x02.
std::uint8_t Lrc(const std::string& AText) {
    std::uint8_t lrc = 0;
    for (unsigned char c : AText) lrc ^= c;
    return lrc ^ 0x03;
}

}  // namespace

TFakePaytenEftpos::TFakePaytenEftpos() {
    FDevice = std::make_unique<TFakeSerialDevice>();
    FInfo = {{Final("32", "01", "000000", {{10, "T0000009"}, {11, "M0000009"}})}};
    // The separator is made a std::string because a literal plus a char would be pointer
    // arithmetic, not concatenation.
    FVersions["31092"] = {{"320" + std::string(1, kFs) +
                           "S/N: 123-456-789 MODEL: EFT-X1 ---- APPVER: 5.2.1 TYPE: A" +
                           std::string(1, kFs)}};
    FVersions["31035"] = {{"320" + std::string(1, kFs) + "S/N: 987654\nOTHER"}};
    // Set last, so the parser cannot run before the default replies exist.
    FDevice->SetParser([this](const TBytes& p, TFakeDevice&) { return Parse(p); });
}

TFakePaytenEftpos::~TFakePaytenEftpos() {
    // The I/O thread runs this object's parser (which sends through FDevice):
    // it ends before the device goes.
    FDevice->Stop();
    FDevice.reset();
}

std::string TFakePaytenEftpos::SerialPort() const {
    return FDevice->SlavePath();
}

std::string TFakePaytenEftpos::Final(const std::string& AType, const std::string& AFlag,
                                     const std::string& ATxn,
                                     const std::map<int, std::string>& AFields) {
    // A reply has at least the fields 0 to 33, those not given staying empty; a higher number in
    // AFields lengthens it.
    int last = 33;
    for (auto& [k, v] : AFields) last = std::max(last, k);
    std::vector<std::string> f(static_cast<size_t>(last + 1));
    for (auto& [k, v] : AFields) f[static_cast<size_t>(k)] = v;
    std::string text =
        "10" + std::string("00000000") + AType + AFlag + ATxn + "0017" + "261217" + "101112" + kFs;
    // The header already ends in a separator, so field 0 gets none of its own: field n follows the
    // separator n + 1.
    for (size_t i = 0; i < f.size(); ++i) text += (i ? std::string(1, kFs) : "") + f[i];
    return text;
}

std::string TFakePaytenEftpos::Approved(const std::string& AType, const std::string& ATxn) {
    return Final(AType, "01", ATxn,
                 {{0, "1250"},
                  {5, "541333******0011"},
                  {9, "AUTH42"},
                  {10, "T0000009"},
                  {11, "M0000009"},
                  {12, "MASTERCARD"},
                  {19, "APROBAT"},
                  {22, "9F120A4D415354455243415244" + std::string("8407A0000000041010")},
                  {33, "512345678901"}});
}

void TFakePaytenEftpos::PlanAnswers(const std::vector<int>& AAnswers) {
    std::lock_guard lock(FLock);
    FPlan.assign(AAnswers.begin(), AAnswers.end());
}

void TFakePaytenEftpos::QueueScript(const std::vector<TFakePeeFrame>& AFrames) {
    std::lock_guard lock(FLock);
    FScripts.push_back(AFrames);
}

void TFakePaytenEftpos::SetTotals(const std::vector<TFakePeeFrame>& AFrames) {
    std::lock_guard lock(FLock);
    FTotals = AFrames;
}

void TFakePaytenEftpos::SetReport(const std::vector<TFakePeeFrame>& AFrames) {
    std::lock_guard lock(FLock);
    FReport = AFrames;
}

void TFakePaytenEftpos::SetInfo(const std::vector<TFakePeeFrame>& AFrames) {
    std::lock_guard lock(FLock);
    FInfo = AFrames;
}

void TFakePaytenEftpos::SetVersion(const std::string& ACode,
                                   const std::vector<TFakePeeFrame>& AFrames) {
    std::lock_guard lock(FLock);
    FVersions[ACode] = AFrames;
}

void TFakePaytenEftpos::SendFrame(const std::string& AText) {
    // The frame does not enter FOut, so with no reply in play a NAK from the host does not bring
    // it again.
    SendOne({AText}, true);
}

void TFakePaytenEftpos::SendFrameUnread(const std::string& AText) {
    SendFrame(AText);
    FDevice->WaitUnread(AText.size() + 3);  // STX, the text, ETX, LRC
}

std::vector<TFakePeeRequest> TFakePaytenEftpos::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

int TFakePaytenEftpos::AcksReceived() const {
    std::lock_guard lock(FLock);
    return FAcks;
}

int TFakePaytenEftpos::NaksReceived() const {
    std::lock_guard lock(FLock);
    return FNaks;
}

bool TFakePaytenEftpos::WaitForAcks(int ACount, int ATimeoutMs) const {
    return AwaitStateWithin(ATimeoutMs, [&] { return AcksReceived() >= ACount; });
}

void TFakePaytenEftpos::Hangup() {
    FDevice->Disconnect();
}

void TFakePaytenEftpos::SendOne(const TFakePeeFrame& AFrame, bool AForceGoodLrc) {
    // Runs on the fake's I/O thread: a delay holds back what it reads, which
    // the host sees only as a later frame.
    if (AFrame.DelayMs > 0 && !AForceGoodLrc)
        std::this_thread::sleep_for(std::chrono::milliseconds(AFrame.DelayMs));
    std::uint8_t lrc = Lrc(AFrame.Text);
    if (AFrame.BadLrc && !AForceGoodLrc) lrc ^= 0x5A;
    FDevice->Send(BytesOf("\x02" + AFrame.Text + "\x03") + TBytes{lrc});
}

void TFakePaytenEftpos::SendNext() {
    TFakePeeFrame next;
    {
        std::lock_guard lock(FLock);
        if (FOut.empty()) return;
        // The frame is copied but stays at the front until the host's ACK, so a NAK can still
        // repeat it. The copy also lets a delay pass without holding FLock.
        next = FOut.front();
    }
    SendOne(next, false);
}

// Returns the number of bytes used up; 0 leaves an unfinished frame pending until more arrive.
size_t TFakePaytenEftpos::Parse(const TBytes& APending) {
    if (APending.empty()) return 0;
    const std::uint8_t first = APending[0];
    if (first == 0x06 || first == 0x15) {
        bool again = false;
        {
            std::lock_guard lock(FLock);
            if (first == 0x06) {
                ++FAcks;
                if (!FOut.empty()) FOut.pop_front();
            } else {
                ++FNaks;
                again = !FOut.empty();
            }
        }
        if (again) {
            TFakePeeFrame repeat;
            bool stillBad = false;
            {
                std::lock_guard lock(FLock);
                // FOut changes only on this thread, so the frame seen above is still in front.
                // With BadLrc and BadRepeats 1, the first NAK brings another bad LRC and lowers
                // the count to 0; the second brings a good one.
                stillBad = FOut.front().BadRepeats > 0;
                if (stillBad) --FOut.front().BadRepeats;
                repeat = FOut.front();
            }
            // The delay belongs to the first sending only.
            repeat.DelayMs = 0;
            SendOne(repeat, !stillBad);
        } else {
            SendNext();
        }
        return 1;
    }
    if (first != 0x02) return 1;  // noise
    size_t i = 0;
    int stx = 0;
    while (i < APending.size() && APending[i] == 0x02) {
        ++stx;
        ++i;
    }
    size_t etx = i;
    while (etx < APending.size() && APending[etx] != 0x03) ++etx;
    // Both the ETX and the LRC byte must be there. The LRC is taken by position, as it may equal
    // ETX itself: the text "11" has the LRC 0x03.
    if (etx + 1 >= APending.size()) return 0;
    TFakePeeRequest req;
    req.Text.assign(APending.begin() + static_cast<long>(i),
                    APending.begin() + static_cast<long>(etx));
    req.StxCount = stx;
    req.LrcOk = APending[etx + 1] == Lrc(req.Text);
    int answer = 0x06;
    {
        std::lock_guard lock(FLock);
        // Requests with a bad LRC are recorded too, but they get a NAK without using up an entry
        // of the plan.
        FRequests.push_back(req);
        if (!req.LrcOk) {
            answer = 0x15;
        } else if (!FPlan.empty()) {
            answer = FPlan.front();
            FPlan.pop_front();
        }
    }
    // The ACK goes out before Accepted sends the first reply frame. After a NAK, another byte or
    // silence (-1) no reply follows, and FOut stays as it was.
    if (answer >= 0) FDevice->Send(TBytes{static_cast<std::uint8_t>(answer)});
    if (answer == 0x06) Accepted(req);
    return etx + 2;
}

void TFakePaytenEftpos::Accepted(const TFakePeeRequest& AReq) {
    const std::string& t = AReq.Text;
    std::vector<TFakePeeFrame> frames;
    {
        std::lock_guard lock(FLock);
        if (t == "000000000032") {
            frames = FInfo;
        } else if (t.size() == 8 && t.substr(5) == std::string(3, kFs)) {
            // A version request is a five-character code and three separators. An unknown code
            // yields no frames, so the host gets just the ACK.
            frames = FVersions[t.substr(0, 5)];
        } else if (AReq.StxCount == 2 && t.size() >= 15) {
            // The type stands behind the first ten characters, the same place where Final writes
            // it.
            const std::string type = t.substr(10, 2);
            if (type == "32") {
                frames = FTotals;
            } else if (type == "34") {
                frames = FReport;
            } else if (!FScripts.empty()) {
                frames = FScripts.front();
                FScripts.pop_front();
            } else {
                frames = {{Approved(type, "000123")}};
            }
        }
        // Replaces what was left of an earlier reply, so a new request starts afresh.
        FOut.assign(frames.begin(), frames.end());
    }
    SendNext();
}

}  // namespace kvtest
