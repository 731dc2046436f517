/*
 * Bytes from the code under test reach Parse(), which the constructor installs on the device and
 * which returns how many bytes it has used up, 0 meaning that a frame is still incomplete. ACK and
 * NAK bytes move FStage along and may trigger Send12(), while a framed message with a good LRC is
 * recorded and handed to OnMessage(), which picks the script and answers. Scripts, counters and
 * the stage are shared with the test's calls under FMutex, which is not recursive, so it is
 * released before Send12(), a device send or a notification.
 */
#include "fakes/FakeAimHypercom.h"

#include <fmt/format.h>

namespace kvtest {
namespace {
constexpr uint8_t STX = 0x02, ETX = 0x03, ACK = 0x06, NAK = 0x15, FS = 0x1C;
}

TFakeAimHypercom::TFakeAimHypercom() {
    FDevice.SetParser([this](const TBytes& pending, TFakeDevice&) { return Parse(pending); });
}

// As the first member, FDevice is destroyed last, after the mutex and queues its parser uses, so
// it has to be stopped here.
TFakeAimHypercom::~TFakeAimHypercom() {
    FDevice.Stop();
}

// XOR over the text and the closing ETX, with STX left out: "A" gives 41h ^ 03h = 42h.
uint8_t TFakeAimHypercom::Lrc(const std::string& AMessage) {
    uint8_t x = 0;
    for (unsigned char c : AMessage) x = static_cast<uint8_t>(x ^ c);
    return static_cast<uint8_t>(x ^ ETX);
}

TBytes TFakeAimHypercom::Frame(const std::string& AMessage) {
    TBytes f;
    f.push_back(STX);
    for (char c : AMessage) f.push_back(static_cast<uint8_t>(c));
    f.push_back(ETX);
    f.push_back(Lrc(AMessage));
    return f;
}

std::string TFakeAimHypercom::AuthResult(const std::string& ATxCode, const std::string& ACode,
                                         const std::string& AInvoice) {
    return ATxCode + "12." + ACode + "476173******0010" + std::string(1, static_cast<char>(FS)) +
           "2712" + AInvoice + "A1B2C3" + "251216" + "101530" + "VISA CREDIT" +
           std::string(1, static_cast<char>(FS));
}

void TFakeAimHypercom::QueueRun(const THcRun& ARun) {
    std::lock_guard l(FMutex);
    FRuns.push_back(ARun);
}

void TFakeAimHypercom::SendFrame(const std::string& AMessage, bool AGoodLrc) {
    TBytes f = Frame(AMessage);
    // XOR with a non-zero constant always changes the byte, so the LRC is sure to be wrong while
    // the length and ETX stay intact.
    if (!AGoodLrc) f.back() ^= 0x5A;
    FDevice.Send(f);
}

std::vector<std::string> TFakeAimHypercom::Messages() const {
    std::lock_guard l(FMutex);
    return FMessages;
}
int TFakeAimHypercom::AcksReceived() const {
    std::lock_guard l(FMutex);
    return FAcks;
}
int TFakeAimHypercom::NaksReceived() const {
    std::lock_guard l(FMutex);
    return FNaks;
}
int TFakeAimHypercom::BadFrames() const {
    std::lock_guard l(FMutex);
    return FBad;
}
bool TFakeAimHypercom::WaitMessages(size_t ACount, int ATimeoutMs) {
    return FDevice.WaitUntil(
        [&] {
            std::lock_guard l(FMutex);
            return FMessages.size() >= ACount;
        },
        ATimeoutMs);
}
bool TFakeAimHypercom::WaitAcks(int ACount, int ATimeoutMs) {
    return FDevice.WaitUntil(
        [&] {
            std::lock_guard l(FMutex);
            return FAcks >= ACount;
        },
        ATimeoutMs);
}

size_t TFakeAimHypercom::Parse(const TBytes& APending) {
    const uint8_t first = APending[0];
    if (first == ACK || first == NAK) {
        std::unique_lock l(FMutex);
        if (first == ACK) {
            ++FAcks;
            if (FStage == TStage::Await11Ack) {
                // A run whose code is "STL" ends with the ACK of its 11 and gets no 12, whatever
                // the script says.
                if (FRun.Send12 && FTxCode != "STL") {
                    l.unlock();
                    Send12();
                } else {
                    FStage = TStage::Idle;
                }
            } else if (FStage == TStage::Await12Ack) {
                FStage = TStage::Idle;
            }
        } else {
            ++FNaks;
            // Only a 12 is repeated. A NAK at any other stage is just counted.
            if (FStage == TStage::Await12Ack) {
                l.unlock();
                Send12();  // the repeat that was asked for
            }
        }
        if (l.owns_lock()) l.unlock();
        FDevice.Notify();  // never under FMutex: a waiting test holds the device's lock first
        return 1;
    }
    if (first != STX) return 1;  // noise
    size_t etx = 1;
    while (etx < APending.size() && APending[etx] != ETX) ++etx;
    // Covers both a missing ETX and an ETX that is the last byte so far, as the LRC follows it.
    if (etx + 1 >= APending.size()) return 0;  // wait for ETX and LRC
    const std::string msg(APending.begin() + 1, APending.begin() + static_cast<long>(etx));
    if (APending[etx + 1] != Lrc(msg)) {
        {
            std::lock_guard l(FMutex);
            ++FBad;
        }
        FDevice.Send({NAK});
        FDevice.Notify();
        return etx + 2;
    }
    {
        std::lock_guard l(FMutex);
        // Recorded before any answer goes out, so a test that has seen the answer also finds the
        // message.
        FMessages.push_back(msg);
    }
    OnMessage(msg);
    FDevice.Notify();
    return etx + 2;
}

void TFakeAimHypercom::OnMessage(const std::string& AMessage) {
    const std::string code = AMessage.substr(0, 3);
    const std::string type = AMessage.size() >= 5 ? AMessage.substr(3, 2) : "";
    std::unique_lock l(FMutex);
    if (type == "10") {
        // Only the first initiate of a run draws a script; resends go on with the same one and its
        // remaining NAKs. With NaksBeforeAck = 2 the first two initiates get a NAK and the third
        // gets the ACK.
        if (!FRunOpen) {
            FRun = THcRun{};
            if (!FRuns.empty()) {
                FRun = FRuns.front();
                FRuns.pop_front();
            }
            FNaksLeft = FRun.NaksBeforeAck;
            FBadLeft = FRun.BadLrc12;
            FTries = 0;
            FTxCode = code;
        }
        // The host tries an initiate 4 times: until then a NAK or silence
        // leaves the run open for the resend.
        ++FTries;
        // With Answer false, four initiates pass in silence and a fifth one draws the next script.
        FRunOpen = FTries < 4;
        if (!FRun.Answer) return;
        if (FNaksLeft > 0) {
            --FNaksLeft;
            l.unlock();
            FDevice.Send({NAK});
            return;
        }
        FRunOpen = false;
        const bool send11 = FRun.Send11;
        // Set before the 11 is sent, since the host's ACK may come back at once and is judged by
        // the stage.
        FStage = send11 ? TStage::Await11Ack : TStage::Idle;
        l.unlock();
        FDevice.Send({ACK});
        if (send11) FDevice.Send(Frame(code + "11."));
        return;
    }
    if (type == "13") {
        l.unlock();
        FDevice.Send({ACK});
    }
}

void TFakeAimHypercom::Send12() {
    std::unique_lock l(FMutex);
    FStage = TStage::Await12Ack;
    std::string msg;
    // Built by hand with a fixed 0 in the LRC place. The stage stays Await12Ack, so a NAK brings
    // the same frame again.
    if (FRun.Oversized) {
        l.unlock();
        TBytes f{STX};
        for (int i = 0; i < 129; ++i) f.push_back('9');
        f.push_back(ETX);
        f.push_back(0);
        FDevice.Send(f);
        return;
    }
    if (!FRun.Text12.empty()) {
        msg = FRun.Text12;
    } else {
        // Stored in the run so that a repeat after a NAK carries the same invoice. FInvoice starts
        // at 100, so the first number is 000101.
        if (FRun.Invoice.empty()) FRun.Invoice = fmt::format("{:06d}", ++FInvoice);
        msg = AuthResult(FTxCode, FRun.Code, FRun.Invoice);
    }
    // Counts down per 12 sent: with BadLrc12 = 1 the first goes out damaged and the repeat after
    // the NAK is good.
    const bool bad = FBadLeft > 0;
    if (bad) --FBadLeft;
    l.unlock();
    SendFrame(msg, !bad);
}

}  // namespace kvtest
