// A terminal speaking SmartPay ECR Link, played on a pseudo-terminal that the
// code under test opens through a symbolic link (Port()), so the port can be
// unplugged (the line hung up, the link removed) and plugged back (a new
// pseudo-terminal behind the same name), as a USB-serial adapter does.
//
// It answers ENQ with ACK, checks every request packet and its CRC (high
// byte first), answers GET_INFO with the terminal's identity and financial
// commands with an approval unless a scripted reply is queued. Scripts cover
// the command's ACK (sent, missing, replaced by the reply's STX, NAK) and the
// reply's faults (bad CRC, missing ETX, cut body, held back for later).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/FakeDevice.h"
#include "support/LateSender.h"
#include "support/TempDir.h"

namespace kvtest {

struct TFakeSpTag {
    std::uint16_t Tag = 0;
    TBytes Value;
};
TFakeSpTag SpText(std::uint16_t ATag, const std::string& AText);
TFakeSpTag SpByte(std::uint16_t ATag, std::uint8_t AByte);

struct TFakeSmartPayReply {
    enum class TAck { Ack, None, StxForAck, Nak };
    TAck Ack = TAck::Ack;
    // Empty: the default reply for the command.
    std::vector<TFakeSpTag> Tags;
    bool BadCrc = false;
    bool MissingEtx = false;
    int CutBodyAt = -1;   // >= 0: only this many body bytes, then silence
    bool Hold = false;    // the reply is kept until SendHeldReply()
    bool Silent = false;  // no ACK, no reply
    // The reply comes this long after the ACK (from a thread of the fake's
    // own), as a terminal does while the cardholder types the PIN.
    int DelayMs = 0;
};

struct TFakeSpCommand {
    std::uint8_t Code = 0;  // A000
    std::vector<TFakeSpTag> Tags;
    TBytes Packet;
    std::chrono::steady_clock::time_point At;
    std::string Value(std::uint16_t ATag) const;
    bool Has(std::uint16_t ATag) const;
};

class TFakeSmartPay {
public:
    TFakeSmartPay();
    ~TFakeSmartPay();

    // The name the code under test opens (a symbolic link to the line).
    std::string Port() const { return FLinkPath; }

    void QueueReply(const TFakeSmartPayReply& AReply);      // financial commands
    void QueueInfoReply(const TFakeSmartPayReply& AReply);  // GET_INFO
    void SetAnswerEnq(bool AOn);
    // The byte answered to ENQ (ACK normally).
    void SetEnqAnswer(std::uint8_t AByte);
    void SetIdentity(const std::string& ATid, const std::string& AMid);

    // The USB-serial adapter pulled out: the line hangs up, the name is gone.
    void Unplug();
    // Plugged back: a new line behind the same name.
    void Replug();
    // Sends the reply held back by a Hold script (on the current line),
    // waiting for it to be put aside first.
    void SendHeldReply();
    void SendRaw(const TBytes& ABytes);

    std::vector<TFakeSpCommand> Commands() const;
    int Enqs() const;
    int BadPackets() const;
    // Control bytes (ACK, NAK, EOT) the host sent, in order.
    TBytes HostControls() const;
    // A negative time waits as long as it takes (the test program's own
    // time-out is the backstop).
    bool WaitForCommands(size_t ACount, int ATimeoutMs = -1) const;
    bool WaitForControls(size_t ACount, int ATimeoutMs = -1) const;
    // Waits until the host sent `AByte` at or after the control index `AFrom`.
    void WaitForControlFrom(size_t AFrom, std::uint8_t AByte) const;

    static TBytes ReplyBody(const std::vector<TFakeSpTag>& ATags);
    static std::uint16_t Crc(const TBytes& AData);

private:
    void Plug();
    size_t Parse(const TBytes& APending, TFakeDevice& ADevice);
    void Answer(const TFakeSpCommand& ACmd, TFakeDevice& ADevice);
    TBytes ReplyBytes(const TFakeSmartPayReply& AReply, const TFakeSpCommand& ACmd) const;
    std::vector<TFakeSpTag> DefaultTags(const TFakeSpCommand& ACmd) const;
    bool WaitFor(const std::function<bool()>& APred, int ATimeoutMs) const;

    TTempDir FDir;
    std::string FLinkPath;
    mutable std::mutex FDeviceLock;
    std::unique_ptr<TFakeSerialDevice> FDevice;

    mutable std::mutex FLock;
    mutable std::condition_variable FCond;
    std::deque<TFakeSmartPayReply> FReplies;
    std::deque<TFakeSmartPayReply> FInfoReplies;
    bool FAnswerEnq = true;
    std::uint8_t FEnqAnswer = 0x06;
    std::string FTid = "TID00042";
    std::string FMid = "MID000123";
    std::vector<TFakeSpCommand> FCommands;
    int FEnqs = 0;
    int FBad = 0;
    TBytes FControls;
    TBytes FHeld;
    int FNextStan = 123;
    // Sends a late reply; stopped and joined before the line goes.
    TLateSender FLater;
};

}  // namespace kvtest
