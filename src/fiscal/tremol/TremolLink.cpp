/*
 * Runs one Tremol command at a time over a serial or TCP byte link and reports failures as
 * TTremolError. An open resets the pending bytes, the frame counter and the ping state, then pings
 * until the printer is no longer busy. Command pings again, numbers and builds the frame, and
 * leaves writing it and reading the answer to Exchange. ReadMore gathers input in FPending and
 * each reader cuts off only what it has used, so bytes behind an answer stay for RawRead. The next
 * ping throws such leftovers away, so RawRead has to come directly after its command.
 */
#include "fiscal/tremol/TremolLink.h"

#include <algorithm>
#include <thread>

#include "fiscal/tremol/TremolCommands.h"
#include "platform/DeviceIo.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

using TSteady = std::chrono::steady_clock;
namespace tr = tremol;

std::string CmdHex(std::uint8_t cmd) {
    return tr::HexBytes(std::string(1, static_cast<char>(cmd)));
}

}  // namespace

// The waits are read once, here, so a changed timeout takes effect only for links made afterwards.
TTremolLink::TTremolLink()
    : FAnswerMs(TimeoutMs("fiscal.tremol.answer", 2000)),
      FBusyMs(TimeoutMs("fiscal.tremol.busy", 30000)),
      FBusyPollMs(TimeoutMs("fiscal.tremol.busy.poll", 100)),
      FConnectMs(TimeoutMs("fiscal.tremol.connect", 5000)) {}

TTremolLink::~TTremolLink() {
    Close();
}

// The link object and FAddress outlive the close: IsOpen then asks the closed link, and Address()
// still names the last line.
void TTremolLink::Close() {
    if (FLink) FLink->Close();
    FPending.clear();
}

bool TTremolLink::IsOpen() const {
    return FLink && FLink->IsOpen();
}

void TTremolLink::OpenSerial(const std::string& APort, int ABaud) {
    // Set before the checks, so Address() names the line last asked for even when the open throws.
    FAddress = APort + "@" + std::to_string(ABaud);
    // Checked before the cast below, which would turn a negative speed into a huge unsigned one.
    if (ABaud <= 0)
        throw TTremolError(tekArgument, "Viteza seriala invalida: " + std::to_string(ABaud));
    TByteLinkParams p;
    p.Kind = TByteLinkKind::Serial;
    p.PortName = APort;
    p.Serial.BaudRate = static_cast<std::uint32_t>(ABaud);
    p.Serial.Framing = TSerialFraming::F8N1;
    p.Serial.Timeouts.WriteConstant = 500;
    p.Serial.PurgeOnOpen = true;
    OpenWith(p);
    WaitReady();
}

void TTremolLink::OpenTcp(const std::string& AHost, int APort, const std::string& APassword) {
    FAddress = AHost + ":" + std::to_string(APort);
    // Checked before narrowing to 16 bits, where 65536 would become port 0.
    if (APort <= 0 || APort > 65535)
        throw TTremolError(tekArgument, "Port TCP invalid: " + std::to_string(APort));
    TByteLinkParams p;
    p.Kind = TByteLinkKind::Tcp;
    p.Host = AHost;
    p.Port = static_cast<std::uint16_t>(APort);
    p.ConnectTimeoutMs = FConnectMs;
    // A short answer wait does not shorten writing below 500: an FAnswerMs of 200 gives 500, the
    // default 2000 stays 2000.
    p.WriteTimeoutMs = std::max(500, FAnswerMs);
    OpenWith(p);
    // The printer says whether it waits for the password; one that is
    // already serving this connection takes none.
    const std::uint8_t first = PingOnce();
    // Nothing is read back here after the password. The pings of WaitReady show the outcome: a
    // state byte lets the open finish, 70h throws tekDevice.
    if (first == tr::kPingWaitingForPassword)
        WriteBytes(APassword + static_cast<char>(tr::kEtx));
    else if (tr::PingKind(first) != tr::TPingKind::State)
        throw TTremolError(tekDevice, tr::TremolPingText(first));
    WaitReady();
}

void TTremolLink::OpenWith(const TByteLinkParams& AParams) {
    FPending.clear();
    FSeq = 0;
    FPingState = tr::kPingReady;
    // The error below is read through FLink, so OpenByteLink has to leave a link object there even
    // when it returns false.
    if (OpenByteLink(FLink, AParams)) return;
    std::string why = FLink->ErrorText();
    if (why.empty()) why = "eroare " + std::to_string(FLink->ErrorCode());
    throw TTremolError(tekServer,
                       "Nu se poate deschide legatura cu " + FAddress + " (" + why + ")");
}

void TTremolLink::WriteBytes(const std::string& ABytes) {
    if (!IsOpen()) throw TTremolError(tekServer, "Legatura cu casa de marcat nu este deschisa");
    const TIoResult r = FLink->Write(ABytes.data(), ABytes.size());
    // Counted before the check, so the part of a failed write that did go out is in BytesMoved
    // too. A short write is a failure even when its status is Ok.
    FBytesMoved += r.Count;
    if (!r.Ok() || r.Count != ABytes.size())
        throw TTremolError(
            tekServer, "Scriere esuata catre " + FAddress + " (" + IoStatusName(r.Status) + ")");
}

// A negative wait becomes 0, a plain look at what has already arrived. Bytes win over the status:
// a read that brought some returns true whatever else it reports.
bool TTremolLink::ReadMore(int AMs) {
    char buf[512];
    const TIoResult r = FLink->Read(buf, sizeof buf, std::max(0, AMs));
    if (r.Count > 0) {
        FPending.append(buf, r.Count);
        FBytesMoved += r.Count;
        return true;
    }
    // Only a broken or aborted line throws. Another empty result counts as silence, and the caller
    // decides what silence means.
    if (r.Broken() || r.Status == TIoStatus::Aborted)
        throw TTremolError(tekServer, "Legatura cu " + FAddress + " s-a intrerupt");
    return false;
}

void TTremolLink::DrainInput() {
    // A late answer to an earlier command would be read as this one's.
    FPending.clear();
    // With a wait of 0 this takes only what has already arrived. An empty read ends the loop
    // whatever its status, so a broken line shows in the write or read that follows.
    char buf[256];
    for (;;) {
        const TIoResult r = FLink->Read(buf, sizeof buf, 0);
        if (r.Count == 0) break;
        FBytesMoved += r.Count;
    }
}

std::uint8_t TTremolLink::PingOnce() {
    DrainInput();
    WriteBytes(std::string(1, static_cast<char>(tr::kPing)));
    if (!ReadMore(FAnswerMs))
        throw TTremolError(tekServer, "Casa de marcat nu raspunde la " + FAddress);
    // ReadMore returned true, so there is at least one byte. Further bytes stay in FPending until
    // the next drain or frame clears them.
    const auto b = static_cast<std::uint8_t>(FPending[0]);
    FPending.erase(0, 1);
    return b;
}

// Only the busy bit keeps this loop going: 41h pauses and pings again, while 42h (no paper) is
// returned for the caller to judge. Each ping drains the input first, so after a return the line
// holds no older answer that had already arrived.
std::uint8_t TTremolLink::WaitReady() {
    const auto busyEnd = TSteady::now() + std::chrono::milliseconds(FBusyMs);
    for (;;) {
        const std::uint8_t b = PingOnce();
        switch (tr::PingKind(b)) {
            case tr::TPingKind::State:
                break;
            case tr::TPingKind::Unknown:
                throw TTremolError(tekProtocol, tr::TremolPingText(b));
            default:  // the network session is not (or no longer) this link's
                throw TTremolError(tekDevice, tr::TremolPingText(b));
        }
        // Kept for busy answers as well; an answer that throws above leaves the previous state in
        // place.
        FPingState = b;
        if ((b & tr::kPingBusy) == 0) return b;
        // Tested after a busy answer, so at least one ping is made even with a limit of 0. At the
        // limit 43h (busy, no paper) throws tekDevice, plain 41h throws tekServer.
        if (TSteady::now() >= busyEnd) {
            // Busy all along with a state to see to: the state is the news.
            if (b != (tr::kPingReady | tr::kPingBusy))
                throw TTremolError(tekDevice, tr::TremolPingText(b));
            throw TTremolError(tekServer,
                               "Casa de marcat ocupata peste " + std::to_string(FBusyMs) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(FBusyPollMs));
    }
}

// The wait starts anew with every piece that arrives, so FAnswerMs limits the silence between
// pieces and not the whole answer. Bytes after the 0Ah stay in FPending.
std::string TTremolLink::Query(const std::string& ABytes) {
    WaitReady();
    WriteBytes(ABytes);
    for (;;) {
        const std::size_t end = FPending.find(static_cast<char>(tr::kEtx));
        if (end != std::string::npos) {
            std::string answer = FPending.substr(0, end);
            FPending.erase(0, end + 1);
            return answer;
        }
        if (!ReadMore(FAnswerMs))
            throw TTremolError(tekServer, "Fara raspuns de la " + FAddress + " in " +
                                              std::to_string(FAnswerMs) + " ms (interogare " +
                                              tr::HexBytes(ABytes) + ")");
    }
}

std::string TTremolLink::Command(std::uint8_t ACmd, const std::string& AData) {
    // Has to come before the ping, because DrainInput uses FLink without checking it.
    if (!IsOpen()) throw TTremolError(tekServer, "Legatura cu casa de marcat nu este deschisa");
    // Refused before any traffic and before a sequence number is used: 124 bytes pass, 125 throw.
    // It also keeps BuildFrame from throwing its std::length_error.
    if (AData.size() > tr::kMaxData)
        throw TTremolError(tekArgument, "Date prea lungi pentru comanda " + CmdHex(ACmd) + " (" +
                                            std::to_string(AData.size()) + " octeti, maxim " +
                                            std::to_string(tr::kMaxData) + ")");
    const std::uint8_t state = WaitReady();
    // WaitReady returned, so the busy bit is clear and any difference from 40h is a state such as
    // 42h. Read commands go on in spite of it.
    if (state != tr::kPingReady && !tr::IsReadCommand(ACmd))
        throw TTremolError(tekDevice, tr::TremolPingText(state));
    const std::uint8_t nbl = static_cast<std::uint8_t>(tr::kSeqBase + FSeq);
    // FSeq runs 0..95, so NBL goes 20h..7Fh and then back to 20h. It advances before the exchange,
    // so a command that fails uses up its number and its late acknowledgement cannot match the
    // next command.
    FSeq = static_cast<std::uint8_t>((FSeq + 1) % tr::kSeqCount);
    const std::string frame = tr::BuildFrame(nbl, ACmd, AData);
    bool refusedFrame = false;
    try {
        return Exchange(ACmd, nbl, frame, refusedFrame);
    } catch (const TTremolError& e) {
        // The printer's refusals say it did nothing; any other failure once
        // the frame is out (silence, a broken line or answer) leaves the
        // command's fate to the printer's own account.
        if (e.Kind() == tekDevice || refusedFrame || e.MayHaveRun()) throw;
        // Kind and text stay, only the flag is added: a timeout leaves as tekServer with
        // MayHaveRun true. A failed write is treated the same, as part of the frame may be out.
        throw TTremolError(e.Kind(), e.what(), true);
    }
}

// The outer loop writes the frame, the inner one reads until an answer settles it. Only a NAK
// leads to another write; silence throws, because a silent printer may already have carried the
// command out.
std::string TTremolLink::Exchange(std::uint8_t ACmd, std::uint8_t nbl, const std::string& frame,
                                  bool& ARefusedFrame) {
    // One busy limit covers all the tries; a NAK does not restart it.
    const auto busyEnd = TSteady::now() + std::chrono::milliseconds(FBusyMs);
    constexpr int kTries = 3;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        FPending.clear();
        WriteBytes(frame);
        auto waitEnd = TSteady::now() + std::chrono::milliseconds(FAnswerMs);
        bool resend = false;
        while (!resend) {
            const tr::TScanResult s = tr::Scan(FPending);
            switch (s.Kind) {
                case tr::TScan::NeedMore: {
                    // The deadline stays put while pieces arrive, so a slow trickle of bytes
                    // cannot stretch the wait.
                    const auto left = MsUntil(waitEnd);
                    if (left <= 0 || !ReadMore(static_cast<int>(left)))
                        throw TTremolError(tekServer, "Fara raspuns de la " + FAddress + " in " +
                                                          std::to_string(FAnswerMs) +
                                                          " ms (comanda " + CmdHex(ACmd) + ")");
                    break;
                }
                case tr::TScan::Noise:
                    // Scan has to give a Size above 0 here, or the loop would look at the same
                    // bytes forever.
                    FPending.erase(0, s.Size);
                    break;
                case tr::TScan::Nak:
                    FPending.erase(0, s.Size);
                    resend = true;
                    break;
                case tr::TScan::Retry:
                    // Still working: another answer wait, within the busy limit.
                    FPending.erase(0, s.Size);
                    // With waits of 2000 and 30000 ms, a RETRY at 10 s moves the deadline to 12 s
                    // and one at 29 s to 30 s. Past 30 s the inner max yields the current time, so
                    // the next NeedMore throws.
                    waitEnd = std::min(TSteady::now() + std::chrono::milliseconds(FAnswerMs),
                                       std::max(busyEnd, TSteady::now()));
                    break;
                case tr::TScan::Ack: {
                    tr::TTremolAck ack;
                    // The view points into FPending, so it is parsed before the erase; ack holds
                    // its own bytes.
                    const bool ok = tr::ParseAck(std::string_view(FPending).substr(0, s.Size), ack);
                    FPending.erase(0, s.Size);
                    if (!ok)
                        throw TTremolError(tekProtocol,
                                           "Suma de control gresita in confirmarea "
                                           "comenzii " +
                                               CmdHex(ACmd));
                    // The break leaves only the switch: reading goes on for the right
                    // acknowledgement under the same deadline.
                    if (ack.Nbl != nbl) break;  // an earlier command's
                    if (ack.Ste1 == tr::kSteOk && ack.Ste2 == tr::kSteOk) return {};
                    throw TTremolError(tekDevice, tr::TremolErrorText(ack.Ste1, ack.Ste2));
                }
                case tr::TScan::Frame: {
                    // No source says a data answer repeats the command's NBL
                    // or code (EN and KE read neither), so it is taken as
                    // this command's: the ping before it said the printer
                    // had finished with the one before.
                    tr::TTremolFrame f;
                    const bool ok = tr::ParseFrame(std::string_view(FPending).substr(0, s.Size), f);
                    FPending.erase(0, s.Size);
                    if (!ok)
                        throw TTremolError(tekProtocol,
                                           "Suma de control gresita in raspunsul "
                                           "la comanda " +
                                               CmdHex(ACmd));
                    return f.Data;
                }
            }
        }
    }
    // Reached only after three NAKs. The flag tells Command that the frame was never accepted, so
    // the error goes on without MayHaveRun.
    ARefusedFrame = true;
    throw TTremolError(tekProtocol, "Casa de marcat a refuzat cadrul de " + std::to_string(kTries) +
                                        " ori (NAK, comanda " + CmdHex(ACmd) + ")");
}

// Does not ping, since that would drain the bytes it is here to collect; it starts with those
// Exchange left behind its answer.
std::string TTremolLink::RawRead(std::size_t ACount, int AEndChar) {
    if (!IsOpen()) throw TTremolError(tekServer, "Legatura cu casa de marcat nu este deschisa");
    std::string out;
    for (;;) {
        // Takes no more than is still missing: with ACount 10, 4 bytes collected and 20 pending it
        // takes 6. An end character at index 2 cuts that to 3, itself included.
        std::size_t take = std::min(ACount - out.size(), FPending.size());
        if (AEndChar >= 0) {
            const std::size_t end = FPending.find(static_cast<char>(AEndChar));
            if (end != std::string::npos && end < take) take = end + 1;
        }
        out.append(FPending, 0, take);
        FPending.erase(0, take);
        if (out.size() >= ACount) return out;
        if (AEndChar >= 0 && !out.empty() &&
            static_cast<std::uint8_t>(out.back()) == static_cast<std::uint8_t>(AEndChar))
            return out;
        // Silence ends the read. What has come so far is returned short, and only an empty result
        // throws.
        if (!ReadMore(FAnswerMs)) break;
    }
    if (out.empty() && ACount > 0)
        throw TTremolError(tekServer, "Fara date brute de la " + FAddress + " in " +
                                          std::to_string(FAnswerMs) + " ms");
    return out;
}

}  // namespace kv
