/*
 * Carries one command at a time to the device over a link opened from the stored settings.
 * OpenTransport turns those settings into link parameters and restarts the sequence; SendCommand
 * then numbers and builds a frame and, for each try, empties the input, writes the frame and lets
 * ReadMatchingReply judge what comes back. That verdict ends the exchange or starts the next try,
 * and all tries share one deadline. FSeq, FLink and FLastStatus are used without a lock here, so
 * callers must take turns.
 */
#include "fiscal/datecs/DatecsLink.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/DeviceIo.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

using TSteady = std::chrono::steady_clock;

// What is left until `t`, as a wait the link's read accepts (never negative).
int MsLeft(TSteady::time_point t) {
    const int64_t ms = MsUntil(t);
    // The upper cap keeps a very distant time point within int when it is narrowed.
    return ms < 0 ? 0 : static_cast<int>(std::min<int64_t>(ms, 1 << 30));
}

}  // namespace

TDatecsLink::TDatecsLink()
    : FTimeoutMs(kv::TimeoutMs("fiscal.datecs.timeout", 1500)),
      FConnectTimeoutMs(kv::TimeoutMs("fiscal.datecs.connect", 5000)) {}

TDatecsLink::~TDatecsLink() {
    Disconnect();
}

void TDatecsLink::SetBaudRate(int v) {
    if (v < 0) throw std::invalid_argument("Datecs: BaudRate negativ");
    FBaudRate = v;
}

void TDatecsLink::SetTcpPort(int v) {
    if (v < 0 || v > 65535) throw std::invalid_argument("Datecs: TcpPort in afara 0..65535");
    FTcpPort = v;
}

void TDatecsLink::Log(const std::string& line) const {
    if (FOnLog) FOnLog(line);
}

bool TDatecsLink::IsConnected() const {
    // The transport the settings name now: one left from before a change of
    // connection type does not count.
    return FLink && FLink->Kind() == LinkKind() && FLink->IsOpen();
}

void TDatecsLink::Disconnect() {
    if (FLink) FLink->Close();
}

void TDatecsLink::OpenTransport() {
    if (FConnType == TDatecsConnType::dctTCP)
        Log("Conectare: TCP " + FIPAddress + ":" + std::to_string(FTcpPort));
    else
        Log("Conectare: Serial " + FCommPort + " @ " + std::to_string(FBaudRate) + " 8N1");
    // The result is not passed on: a failure has been logged by then, and callers learn of it
    // through IsConnected.
    OpenLink();
    // SendCommand advances the number before using it, so the first command after a connect
    // carries 21h, not 20h.
    FSeq = datecs::kFirstSeq;
}

TByteLinkKind TDatecsLink::LinkKind() const {
    return FConnType == TDatecsConnType::dctTCP ? TByteLinkKind::Tcp : TByteLinkKind::Serial;
}

TByteLinkParams TDatecsLink::LinkParams() const {
    TByteLinkParams p;
    p.Kind = LinkKind();
    if (p.Kind == TByteLinkKind::Tcp) {
        p.Host = FIPAddress;
        // The narrowing loses nothing, since SetTcpPort admits only 0..65535.
        p.Port = static_cast<std::uint16_t>(FTcpPort);
        // Bounded by our own time-out: the system's connect runs for minutes,
        // and the caller holds the fiscal device lock meanwhile.
        p.ConnectTimeoutMs = FConnectTimeoutMs;
        p.ReadTimeoutMs = FTimeoutMs;
        // Writing gets at least 500 ms, even when the reply time-out has been set very short.
        p.WriteTimeoutMs = std::max(500, FTimeoutMs);
    } else {
        p.PortName = FCommPort;
        p.Serial.BaudRate = static_cast<std::uint32_t>(FBaudRate);
        p.Serial.Framing = TSerialFraming::F8N1;
        p.Serial.Dtr = false;
        p.Serial.Rts = false;
        p.Serial.Timeouts.WriteConstant = 500;
        p.Serial.PurgeOnOpen = true;
    }
    return p;
}

bool TDatecsLink::OpenLink() {
    // The switch below reads the reason from FLink, so it relies on OpenByteLink leaving a link
    // object there after a failed open as well.
    if (OpenByteLink(FLink, LinkParams())) return true;
    switch (FLink->Failure()) {
        case TByteLinkFailure::PortSettings:
            Log("SetCommState esuat pe " + FCommPort);
            break;
        case TByteLinkFailure::PortOpen:
            Log("Nu pot deschide " + FCommPort + " (eroare " + std::to_string(FLink->ErrorCode()) +
                ")");
            break;
        case TByteLinkFailure::Resolve:
            Log("Adresa IP/host invalida: " + FIPAddress);
            break;
        case TByteLinkFailure::Socket:
            Log("Nu s-a putut crea socket-ul TCP");
            break;
        default:
            Log("Conectare TCP esuata la " + FIPAddress + ":" + std::to_string(FTcpPort) +
                " (eroare " + std::to_string(FLink->ErrorCode()) + ")");
            break;
    }
    return false;
}

bool TDatecsLink::WriteRaw(const std::string& bytes, int& osError) {
    TIoResult r =
        FLink ? FLink->Write(bytes.data(), bytes.size()) : TIoResult{0, TIoStatus::Error, EBADF};
    // A failure without a system error code still gets a number for the log: ETIMEDOUT for a
    // time-out, EIO for the rest.
    osError =
        r.Ok() ? 0 : (r.Errno != 0 ? r.Errno : (r.Status == TIoStatus::Timeout ? ETIMEDOUT : EIO));
    // A partial write counts as failure, because the device would be left with a truncated frame.
    return r.Ok() && r.Count == bytes.size();
}

int TDatecsLink::ReadRaw(char* buffer, std::size_t size, int timeoutMs) {
    TIoResult r = FLink ? FLink->Read(buffer, size, std::max(0, timeoutMs))
                        : TIoResult{0, TIoStatus::Error, EBADF};
    // Bytes win over status: whatever arrived is delivered even if the read also reported a
    // problem, and the status matters only when nothing came.
    if (r.Count > 0) return static_cast<int>(r.Count);
    return r.Broken() || r.Status == TIoStatus::Aborted ? -1 : 0;
}

void TDatecsLink::DrainInput() {
    // Whatever still waits (a late reply to an earlier command) would otherwise
    // be read as the answer to the next one.
    char buf[256];
    std::size_t dropped = 0;
    // A zero wait takes only what is already there; the loop ends on a quiet line as well as on a
    // broken one.
    for (int n; (n = ReadRaw(buf, sizeof buf, 0)) > 0;) dropped += static_cast<std::size_t>(n);
    if (dropped == 0) return;  // the usual case: the read found the line quiet
    // A noisy line: what the driver still holds goes too.
    if (FLink) FLink->Purge(true, false);
    Log("SendCommand: " + std::to_string(dropped) +
        " octeti vechi eliminati din receptie inainte de trimitere");
}

TDatecsLink::TTryEnd TDatecsLink::ReadMatchingReply(std::uint8_t seq, int cmd,
                                                    TSteady::time_point deadline,
                                                    datecs::TDatecsFrame& frame) {
    std::string buf;
    // This limit covers the whole try: ordinary bytes or an ignored reply do not extend it, only
    // SYN does.
    auto waitUntil = std::min(TSteady::now() + std::chrono::milliseconds(FTimeoutMs), deadline);
    char chunk[256];
    auto logInvalid = [&] {
        Log("Raspuns invalid (checksum sau format) - RX (" + std::to_string(buf.size()) +
            " octeti) = " + datecs::BytesToHex(buf));
    };
    for (;;) {
        while (!buf.empty()) {
            const auto b0 = static_cast<std::uint8_t>(buf[0]);
            // Control bytes count only at the head of the buffer. Once a preamble stands there, a
            // 16h or 15h further on belongs to the frame and is left alone.
            if (b0 == datecs::kSyn) {
                // The device is still working: wait longer, within the deadline.
                buf.erase(0, buf.find_first_not_of(static_cast<char>(datecs::kSyn)));
                if (TSteady::now() >= deadline) return TTryEnd::Deadline;
                waitUntil =
                    std::min(TSteady::now() + std::chrono::milliseconds(3 * FTimeoutMs), deadline);
                continue;
            }
            if (b0 == datecs::kNak) return TTryEnd::Retry;
            if (b0 != datecs::kPreamble) {
                buf.erase(0, 1);  // line noise between frames
                continue;
            }
            const std::size_t need = datecs::ReplyFrameLength(buf);
            // Zero means LEN itself is still incomplete; in both cases the bytes stay in the
            // buffer and more are read.
            if (need == 0 || buf.size() < need) break;
            if (!datecs::ParseFrame(buf, frame)) {
                logInvalid();
                return TTryEnd::Retry;
            }
            if (frame.Seq == seq && frame.Cmd == cmd) return TTryEnd::Valid;
            // A reply to an earlier frame (late, or repeated by the device):
            // not the answer to this command.
            Log("SendCommand: raspuns ignorat (SEQ " + std::to_string(frame.Seq) + ", cmd " +
                std::to_string(frame.Cmd) + "), asteptat SEQ " + std::to_string(seq) + ", cmd " +
                std::to_string(cmd));
            // Only this frame is removed, so the awaited answer is still found if it arrived in
            // the same read.
            buf.erase(0, need);
        }
        const int left = MsLeft(waitUntil);
        if (left <= 0) {
            if (!buf.empty()) logInvalid();
            // A wait cut short by the deadline ends the exchange, not just the try.
            return waitUntil >= deadline ? TTryEnd::Deadline : TTryEnd::Retry;
        }
        int n = ReadRaw(chunk, sizeof chunk, left);
        if (n < 0) {
            if (!buf.empty()) logInvalid();
            return TTryEnd::Retry;
        }
        // After a time-out n is 0 and nothing is added; the next pass finds no time left and ends
        // the try.
        buf.append(chunk, static_cast<std::size_t>(n));
    }
}

bool TDatecsLink::SendCommand(int cmd, const std::string& data, std::string& reply,
                              int& errorCode) {
    reply.clear();
    // Set before the first exit, so a caller that gets false sees an empty reply and -1, not
    // values from an earlier command.
    errorCode = -1;
    if (!IsConnected()) {
        Log("SendCommand: port neconectat");
        return false;
    }
    // Numbers run 20h..FFh and wrap back to 20h, staying clear of the control bytes, which all lie
    // below 20h.
    FSeq = FSeq == 255 ? datecs::kFirstSeq : static_cast<std::uint8_t>(FSeq + 1);
    const std::uint8_t seq = FSeq;
    // Built once, so each resend carries the same SEQ and a late answer to an earlier try still
    // matches. Oversized data makes BuildFrame throw out of this method.
    const std::string frame = datecs::BuildFrame(seq, cmd, data);

    // Logged once the frame is on its way, while the device reads it: not
    // between the previous answer and this command.
    bool txLogged = false;
    const auto logTx = [&] {
        if (txLogged) return;
        txLogged = true;
        std::string logged = frame;
        if (cmd == 48) {
            // The operator password is the second field: never in the log.
            std::size_t a = data.find('\t');
            if (a != std::string::npos) {
                std::size_t b = data.find('\t', a + 1);
                if (b == std::string::npos) b = data.size();
                // The data starts at byte 10 of the frame. With TABs at data positions 1 and 6,
                // frame bytes 12..15 become asterisks. Only the logged copy changes; the frame to
                // send stays intact.
                std::fill(logged.begin() + 10 + static_cast<long>(a) + 1,
                          logged.begin() + 10 + static_cast<long>(b), '*');
            }
        }
        Log("SendCommand: TX (cmd " + std::to_string(cmd) + ") = " + datecs::BytesToHex(logged));
    };

    // With a time-out of 1500 ms this is 30 seconds for all tries together, SYN waits included.
    const int totalMs = 20 * FTimeoutMs;
    const auto deadline = TSteady::now() + std::chrono::milliseconds(totalMs);
    auto totalTimeout = [&] {
        Log("SendCommand: timeout total depasit (" + std::to_string(totalMs) +
            " ms) - device-ul fiscal nu a raspuns valid, posibil blocat/ocupat permanent (cmd " +
            std::to_string(cmd) + ")");
        return false;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (TSteady::now() >= deadline) {
            logTx();
            return totalTimeout();
        }
        DrainInput();
        int osError = 0;
        const bool written = WriteRaw(frame, osError);
        logTx();
        // A failed write ends the exchange at once; only a missing or bad reply is worth another
        // try.
        if (!written) {
            Log("Scriere esuata pe transport (eroare " + std::to_string(osError) + ")");
            return false;
        }
        datecs::TDatecsFrame got;
        switch (ReadMatchingReply(seq, cmd, deadline, got)) {
            case TTryEnd::Deadline:
                return totalTimeout();
            case TTryEnd::Retry:
                // This continues the attempt loop, whereas the break under Valid leaves only the
                // switch and goes on to decode the reply.
                continue;
            case TTryEnd::Valid:
                break;
        }
        // Updated for a refused command too, so LastStatus can help explain the error code; failed
        // exchanges leave the previous status in place.
        FLastStatus = datecs::DecodeStatus(got.Status);
        auto fields = datecs::SplitFields(got.Data);
        if (!fields.empty()) {
            try {
                std::size_t used = 0;
                int code = std::stoi(fields[0], &used);
                // The whole field must be a number: "0" gives 0, while "12x" stops after two
                // characters and gives -1.
                errorCode = used == fields[0].size() ? code : -1;
            } catch (const std::exception&) {
                errorCode = -1;
            }
        }
        if (errorCode != 0)
            Log("SendCommand: RX (cmd " + std::to_string(cmd) + ") eroare cod " +
                std::to_string(errorCode) + ", raspuns complet = \"" + got.Data + "\"");
        reply = std::move(got.Data);
        // True means only that the device answered. A refusal also ends here, so callers must
        // check errorCode as well.
        return true;
    }
    Log("SendCommand: fara raspuns valid dupa 3 incercari (cmd " + std::to_string(cmd) + ")");
    return false;
}

}  // namespace kv
