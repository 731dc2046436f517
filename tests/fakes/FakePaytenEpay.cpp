/*
 * Plays a payment terminal over TCP or a serial line, chosen at construction. Parse runs on the
 * device's I/O thread, cuts out frames of STX, text, ETX and LF, records the text and hands it to
 * Answer, which sends the whole reply without waiting for acknowledgements. FLock guards the
 * replies, scripts and requests shared with the test's thread and is released before sending.
 */
#include "fakes/FakePaytenEpay.h"

#include <chrono>
#include <thread>

#include "support/AwaitState.h"

namespace kvtest {

TFakePaytenEpay::TFakePaytenEpay(bool ATcp) : FTcp(ATcp) {
    if (ATcp)
        FDevice = std::make_unique<TFakeTcpDevice>(true);
    else
        FDevice = std::make_unique<TFakeSerialDevice>();
    FDevice->SetParser([this](const TBytes& p, TFakeDevice&) { return Parse(p); });
}

TFakePaytenEpay::~TFakePaytenEpay() {
    // The I/O thread runs this object's parser (which sends through FDevice):
    // it ends before the device goes.
    FDevice->Stop();
    FDevice.reset();
}

std::string TFakePaytenEpay::SerialPort() const {
    // The cast is unchecked: call this only on a fake built with ATcp false, and TcpPort only with
    // true.
    return static_cast<TFakeSerialDevice&>(*FDevice).SlavePath();
}

std::uint16_t TFakePaytenEpay::TcpPort() const {
    return static_cast<TFakeTcpDevice&>(*FDevice).Port();
}

int TFakePaytenEpay::Connections() const {
    return FTcp ? static_cast<TFakeTcpDevice&>(*FDevice).Accepted() : 0;
}

bool TFakePaytenEpay::Connected() const {
    return FTcp && static_cast<TFakeTcpDevice&>(*FDevice).Connected();
}

std::string TFakePaytenEpay::Approval(const std::string& AInvoice, const std::string& ACode,
                                      int AFieldCount) {
    // Fields beyond AFieldCount are dropped, so a small count gives a shortened reply: with 20,
    // the fields 0 to 19 remain and the reference in field 71 is gone.
    std::vector<std::string> f(static_cast<size_t>(AFieldCount));
    auto set = [&](size_t i, const std::string& v) {
        if (i < f.size()) f[i] = v;
    };
    set(0, "010");
    set(6, "541333******0011");
    set(7, AInvoice);
    set(9, "AUTH42");
    set(12, ACode);
    set(18, "MASTERCARD");
    set(19, "T0000001");
    set(22, "17");
    set(24, "000321");
    set(25, "M00000000042");
    set(29, "1");
    set(31, "A0000000041010");
    set(71, "512345678901");
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) out += (i ? "|" : "") + f[i];
    return out;
}

std::string TFakePaytenEpay::Decline(const std::string& AInvoice, const std::string& ADeclineCode,
                                     const std::string& ADeclineText) {
    std::string text = Approval(AInvoice, "2");
    // Fields 10 and 11 carry the decline.
    size_t pos = 0;
    // Passing ten bars leaves pos at the start of field 10; end is the bar that closes field 11.
    // The tail keeps that bar, so field 12 and the later ones stay in place.
    for (int i = 0; i < 10; ++i) pos = text.find('|', pos) + 1;
    const size_t end = text.find('|', text.find('|', pos) + 1);
    return text.substr(0, pos) + ADeclineCode + "|" + ADeclineText + text.substr(end);
}

void TFakePaytenEpay::QueueScript(const TFakeEpayScript& AScript) {
    std::lock_guard lock(FLock);
    FScripts.push_back(AScript);
}

void TFakePaytenEpay::SetEndOfDayReply(const std::string& AText) {
    std::lock_guard lock(FLock);
    FEndOfDay = AText;
}

void TFakePaytenEpay::SetDeviceInfoReply(const std::string& AText) {
    std::lock_guard lock(FLock);
    FDeviceInfo = AText;
}

void TFakePaytenEpay::SetReportReply(const std::string& AText) {
    std::lock_guard lock(FLock);
    FReport = AText;
}

namespace {
TBytes FrameOf(const std::string& AText) {
    return BytesOf("\x02" + AText + "\x03\n");
}
}  // namespace

void TFakePaytenEpay::SendFrame(const std::string& AText) {
    FDevice->Send(FrameOf(AText));
}

void TFakePaytenEpay::SendFrameUnread(const std::string& AText) {
    const TBytes frame = FrameOf(AText);
    FDevice->Send(frame);
    if (FTcp)
        static_cast<TFakeTcpDevice&>(*FDevice).WaitDelivered();
    else
        static_cast<TFakeSerialDevice&>(*FDevice).WaitUnread(frame.size());
}

std::vector<std::string> TFakePaytenEpay::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

bool TFakePaytenEpay::WaitForRequests(size_t ACount, int ATimeoutMs) const {
    // Requests() locks for each look, so FLock is free between looks and the I/O thread can add to
    // the list.
    return AwaitStateWithin(ATimeoutMs, [&] { return Requests().size() >= ACount; });
}

void TFakePaytenEpay::Hangup() {
    FDevice->Disconnect();
}

size_t TFakePaytenEpay::Parse(const TBytes& APending) {
    if (APending.empty()) return 0;
    if (APending[0] != 0x02) return 1;  // noise before a frame
    size_t etx = 1;
    while (etx < APending.size() && APending[etx] != 0x03) ++etx;
    if (etx + 1 >= APending.size()) return 0;  // the ETX and the LF still to come
    const std::string text(APending.begin() + 1, APending.begin() + static_cast<long>(etx));
    {
        std::lock_guard lock(FLock);
        // Recorded before the answer, so WaitForRequests may return while the reply is still on
        // its way.
        FRequests.push_back(text);
    }
    Answer(text);
    // Covers the STX, the text, the ETX and the LF: for the text "003", etx is 4 and 6 bytes are
    // used up.
    return etx + 2;
}

void TFakePaytenEpay::Answer(const std::string& AText) {
    const size_t bar = AText.find('|');
    // The id is the three characters after the first bar, so "1|010|5" gives "010"; a bare "003"
    // is its own id. Other text without a bar has no id and gets no reply.
    const std::string id = AText == "003"             ? AText
                           : bar == std::string::npos ? ""
                                                      : AText.substr(bar + 1, 3);
    std::string reply;
    TFakeEpayScript script;
    bool money = false;
    {
        std::lock_guard lock(FLock);
        if (id == "003") {
            reply = FDeviceInfo;
        } else if (id == "051") {
            reply = FEndOfDay;
        } else if (id == "056") {
            reply = FReport;
        } else if (id == "030") {
            // Whether a confirmation is answered was settled by the script of the latest money
            // request.
            if (FAnswerConfirm) reply = "030";
        } else if (id == "010" || id == "012" || id == "020" || id == "014") {
            money = true;
            script.Final = Approval("000100");
            // A queued script replaces the default one whole, so its Final must be filled in if a
            // final reply is wanted.
            if (!FScripts.empty()) {
                script = FScripts.front();
                FScripts.pop_front();
            }
            FAnswerConfirm = script.AnswerConfirm;
        }
    }
    if (!money) {
        if (!reply.empty()) SendFrame(reply);
        return;
    }
    // Progress frames go first, whichever ending follows.
    for (const auto& p : script.Progress) SendFrame(p);
    if (script.Oversize) {
        // Oversize wins over DropMidFrame, and both over a normal final reply.
        SendFrame(std::string(70000, 'x'));
    } else if (script.DropMidFrame) {
        // The STX and at most five characters go out without an ETX, so the host is left with an
        // unfinished frame when the line drops.
        FDevice->Send(BytesOf("\x02" + script.Final.substr(0, 5)));
        FDevice->Disconnect();
    } else if (!script.Final.empty()) {
        SendFrame(script.Final);
    }
}

}  // namespace kvtest
