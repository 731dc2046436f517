/*
 * Drives a card pinpad over a serial line with framed, XOR-checked exchanges. A command goes out
 * under the command lock while a background reader thread stands aside, and the caller gets the
 * status and payload back. Frames the pinpad sends on its own are queued, by the reader or by the
 * exchange that met them, and dispatched one at a time to the handlers. A money operation
 * therefore has two steps: StartTransaction only gets the request accepted, and the outcome
 * arrives later as an event that wakes WaitResult and calls OnTransComplete. Connect must succeed
 * first, and Disconnect stops and joins the reader.
 */
#include "payments/DatecsPay.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>

#include "payments/AdapterCommon.h"
#include "platform/CodePageConverter.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

// Command exchanges running on this thread (any driver), so events queued
// meanwhile wait until the outermost one is over.
thread_local int tCommandDepth = 0;
// This thread is dispatching queued events; a nested attempt leaves the new
// ones to the running dispatch loop.
thread_local bool tDispatching = false;

// Bytes of a fixed-width field, up to the first NUL.
TByteArray Field(const TByteArray& AData, size_t AFrom, size_t ALen) {
    // No bounds check here: the record parsers compare the reply with the full record length
    // before they cut fields out of it.
    TByteArray out(AData.begin() + AFrom, AData.begin() + AFrom + ALen);
    auto nul = std::find(out.begin(), out.end(), 0);
    out.erase(nul, out.end());
    return out;
}

// The field is cut at its first NUL before conversion, so leftover bytes behind the terminator
// never reach the text.
std::string TextField(const TByteArray& AData, size_t AFrom, size_t ALen) {
    return TrimControl(DatecsAnsiToUtf8(Field(AData, AFrom, ALen)));
}

// High byte first: 01 BB gives 1 * 256 + 187 = 443. The caller guarantees that two bytes are
// there.
std::uint16_t Be16(const TByteArray& AData, size_t AAt) {
    return static_cast<std::uint16_t>((AData[AAt] << 8) | AData[AAt + 1]);
}

std::string Version4(const TByteArray& AData, size_t AAt) {
    return fmt::format("{}.{}.{}.{}", AData[AAt], AData[AAt + 1], AData[AAt + 2], AData[AAt + 3]);
}

// Four packed decimal digits in two bytes, shown without leading zeros: 00 12 becomes "0012" and
// then "12". The loop stops before the last digit, so 00 00 gives "0" and not an empty text.
std::string NiiText(const TByteArray& AData, size_t AAt) {
    std::string s = fmt::format("{}{}{}{}", AData[AAt] >> 4, AData[AAt] & 0x0F, AData[AAt + 1] >> 4,
                                AData[AAt + 1] & 0x0F);
    size_t lead = 0;
    while (lead + 1 < s.size() && s[lead] == '0') ++lead;
    return s.substr(lead);
}

// Lets the converters skip the code page work: below 0x80, CP1250 and UTF-8 have the same bytes.
bool IsAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

// --- frames ----------------------------------------------------------------

std::uint8_t DatecsXor(const std::uint8_t* AData, size_t ASize) {
    // Starts from zero, so the checksums of two adjacent pieces can be XORed together to get the
    // checksum of the whole. SendCommand relies on this when header and payload sit in separate
    // buffers.
    std::uint8_t x = 0;
    for (size_t i = 0; i < ASize; ++i) x ^= AData[i];
    return x;
}

// Layout: start marker, command, status, two length bytes with the high one first, payload,
// checksum. That is six bytes around the payload, so 300 payload bytes give the length bytes 01 2C
// and a frame of 306 bytes.
TByteArray DatecsBuildReply(std::uint8_t ACommand, std::uint8_t AStatus, const TByteArray& AData) {
    TByteArray f;
    f.reserve(AData.size() + 6);
    f.push_back(kDatecsStx);
    f.push_back(ACommand);
    f.push_back(AStatus);
    f.push_back(static_cast<std::uint8_t>(AData.size() >> 8));
    f.push_back(static_cast<std::uint8_t>(AData.size() & 0xFF));
    f.insert(f.end(), AData.begin(), AData.end());
    // The checksum covers everything before it, the start marker included, so it has to be
    // appended last.
    f.push_back(DatecsXor(f.data(), f.size()));
    return f;
}

// A request has the same layout as a reply, with zero in the status position.
TByteArray DatecsBuildFrame(std::uint8_t ACommand, const TByteArray& AData) {
    return DatecsBuildReply(ACommand, 0x00, AData);
}

// --- TLV -------------------------------------------------------------------

TByteArray TlvTagBytes(std::uint32_t ATag) {
    // The number's size decides how many bytes the tag takes: 0x81 goes out as 81, 0xDF05 as DF
    // 05, and a number above 0xDFFF as three bytes. FindTLVBytes uses the same bytes for its
    // comparison, so writing and searching agree.
    if (ATag < 0x100) return {static_cast<std::uint8_t>(ATag)};
    if (ATag <= 0xDFFF)
        return {static_cast<std::uint8_t>(ATag >> 8), static_cast<std::uint8_t>(ATag)};
    return {static_cast<std::uint8_t>(ATag >> 16), static_cast<std::uint8_t>(ATag >> 8),
            static_cast<std::uint8_t>(ATag)};
}

void TlvAddBytes(TByteArray& AOut, std::uint32_t ATag, const TByteArray& AValue) {
    TByteArray tag = TlvTagBytes(ATag);
    // The length is a single byte, so a longer value is cut to its first 255 bytes. Length byte
    // and copied bytes both use the capped number, which keeps the elements behind this one
    // readable.
    size_t len = std::min<size_t>(AValue.size(), 255);
    AOut.insert(AOut.end(), tag.begin(), tag.end());
    AOut.push_back(static_cast<std::uint8_t>(len));
    AOut.insert(AOut.end(), AValue.begin(), AValue.begin() + len);
}

// Writes four bytes, high byte first: tag 0x81 with 1234 becomes 81 04 00 00 04 D2. Only the low
// 32 bits survive the cast, so amounts must pass RefuseAmount before they get here; 4294967296
// would go out as 0.
void TlvAddInt(TByteArray& AOut, std::uint32_t ATag, std::int64_t AValue) {
    auto v = static_cast<std::uint32_t>(AValue);
    TlvAddBytes(AOut, ATag,
                {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

void TlvAddText(TByteArray& AOut, std::uint32_t ATag, const std::string& AText) {
    TlvAddBytes(AOut, ATag, DatecsUtf8ToAnsi(AText));
}

// Walks the elements from the start and returns the first one with the wanted tag. In 81 04 00 00
// 04 D2 DF 05 01 07, a search for DF05 reads tag 81 with length 4, jumps from position 0 to 6,
// matches the two-byte tag there and returns 07. When the tag is not found AValue is empty.
bool FindTLVBytes(const TByteArray& AData, std::uint32_t ATag, TByteArray& AValue) {
    AValue.clear();
    const TByteArray want = TlvTagBytes(ATag);
    size_t pos = 0;
    while (pos < AData.size()) {
        // Each element by its own tag size: a walk that stepped by the size
        // of the wanted tag would lose its way after the first element of
        // another size (81 among DFxx tags) and miss tags that are there.
        const size_t tagLen = (AData[pos] & 0x1F) == 0x1F ? 2 : 1;
        if (pos + tagLen >= AData.size()) return false;  // no room for the length byte
        const size_t len = AData[pos + tagLen];
        const size_t valueAt = pos + tagLen + 1;
        if (tagLen == want.size() && std::equal(want.begin(), want.end(), AData.begin() + pos)) {
            // When the data ends before the announced length, the value is what is left: a length
            // of 4 with two bytes remaining yields those two bytes and still counts as found.
            const size_t end = std::min(AData.size(), valueAt + len);
            AValue.assign(AData.begin() + valueAt, AData.begin() + end);
            return true;
        }
        pos = valueAt + len;
    }
    return false;
}

// Reads the value as an unsigned number, high byte first, whatever its length: 04 D2 and 00 00 04
// D2 both give 1234. An element of length zero is found and gives 0, so the return value is what
// tells a missing tag from a zero. Beyond eight bytes only the last eight count.
bool ParseTLVInt(const TByteArray& AData, std::uint32_t ATag, std::int64_t& AValue) {
    AValue = 0;
    TByteArray v;
    if (!FindTLVBytes(AData, ATag, v)) return false;
    std::uint64_t acc = 0;
    for (std::uint8_t b : v) acc = (acc << 8) | b;
    AValue = static_cast<std::int64_t>(acc);
    return true;
}

// A missing tag empties AValue and returns false, so a text left over from an earlier record
// cannot survive in the caller's variable.
bool ParseTLVStr(const TByteArray& AData, std::uint32_t ATag, std::string& AValue) {
    AValue.clear();
    TByteArray v;
    if (!FindTLVBytes(AData, ATag, v)) return false;
    AValue = DatecsAnsiToUtf8(v);
    return true;
}

std::string DatecsAnsiToUtf8(const TByteArray& ABytes) {
    std::string raw(ABytes.begin(), ABytes.end());
    // Plain ASCII is returned as it is; other texts go through the code page conversion.
    if (IsAscii(raw)) return raw;
    return ConvertCodePage("UTF-8", "CP1250", raw);
}

TByteArray DatecsUtf8ToAnsi(const std::string& AText) {
    // A character the code page lacks goes out as "?" byte by byte.
    std::string out = IsAscii(AText) ? AText : ConvertCodePage("CP1250", "UTF-8", AText);
    return TByteArray(out.begin(), out.end());
}

// --- records ---------------------------------------------------------------

std::string DatecsStatusText(std::uint8_t ACode) {
    // These texts are shown to the cashier through OnStatusMessage and written to the log. A code
    // outside the list is still reported, by its hexadecimal value: 30 gives "Status $1E".
    switch (ACode) {
        case 0:
            return "Terminal nu functioneaza";
        case 3:
            return "Aprobat";
        case 7:
            return "Refuzat";
        case 9:
            return "Introduceti PIN";
        case 15:
            return "Eroare la procesare";
        case 16:
            return "Scoateti cardul";
        case 19:
            return "Incercati din nou";
        case 20:
            return "In asteptare";
        case 21:
            return "Prezentati cardul";
        case 22:
            return "Procesare...";
        case 23:
            return "Card citit. Scoateti cardul.";
        case 24:
            return "Incercati alta interfata";
        case 25:
            return "Coliziune carduri contactless";
        case 26:
            return "Semnatura aprobata";
        case 27:
            return "Autorizare online";
        case 28:
            return "Incercati alt card";
        case 29:
            return "Introduceti cardul";
        case 32:
            return "Vedeti telefonul";
        case 33:
            return "Prezentati cardul din nou";
        case 240:
            return "Folositi cititorul de chip";
        case 244:
            return "PIN incorect! Incercati din nou";
        case 245:
            return "Ultima incercare PIN!";
        case 246:
            return "PIN corect";
        default:
            return fmt::format("Status ${:02X}", ACode);
    }
}

std::string DatecsKeysStateText(std::uint8_t AState) {
    // An unlisted state keeps its number in the text, as 6 gives "Necunoscut ($06)", and
    // DatecsParseMenuInfo also hands out the raw value beside it.
    switch (AState) {
        case 0:
            return "NO KEYS";
        case 1:
            return "SYSTEM KEK ONLY";
        case 2:
            return "KEK & MAC OK";
        case 3:
            return "MAN KEK ONLY";
        case 4:
            return "UNKNOWN KEYS";
        case 5:
            return "INTERNAL ERROR";
        default:
            return fmt::format("Necunoscut (${:02X})", AState);
    }
}

// Builds the result from the TLV data behind the event code. The elements may come in any order,
// as each lookup walks the data from its start.
TTransactionResult DatecsParseTransactionResult(const TByteArray& AEventData) {
    TTransactionResult r;
    r.ErrorCode = 0;
    std::int64_t v = 0;
    if (ParseTLVInt(AEventData, tagResult, v)) r.Result = static_cast<std::int32_t>(v);
    // The number is read unsigned and then narrowed to 32 bits, which restores the sign of a
    // four-byte negative value: FF FF FF FE is read as 4294967294 and becomes -2.
    if (ParseTLVInt(AEventData, tagErrorCode, v)) r.ErrorCode = static_cast<std::int32_t>(v);
    ParseTLVStr(AEventData, tagHostRRN, r.RRN);
    ParseTLVStr(AEventData, tagHostAuthID, r.AuthID);
    ParseTLVInt(AEventData, tagAmount, r.Amount);
    ParseTLVInt(AEventData, tagSTAN, r.STAN);
    if (ParseTLVInt(AEventData, tagHostCode, v)) r.HostCode = static_cast<std::int32_t>(v);
    ParseTLVStr(AEventData, tagMaskedPAN, r.MaskedPAN);
    ParseTLVStr(AEventData, tagCardScheme, r.CardScheme);
    if (ParseTLVInt(AEventData, tagInterface, v)) r.Interface_ = static_cast<std::int32_t>(v);
    // Must stay after the tagErrorCode lookup: with Result 1 the value -6 replaces whatever error
    // code the event carried.
    if (r.Result == 1) r.ErrorCode = -6;
    // The undecoded bytes travel with the result, so a receiver can look up tags that are not
    // picked out here.
    r.RawTLV = AEventData;
    return r;
}

bool DatecsParsePinpadInfo(const TByteArray& AData, TPinpadInfo& AInfo) {
    AInfo = TPinpadInfo{};
    // The fixed layout needs 20 + 10 + 4 + 8 + 1 = 43 bytes, the last one at offset 42. A longer
    // reply is accepted and its tail ignored; a shorter one leaves AInfo in its default state.
    if (AData.size() < 43) return false;
    AInfo.ModelName = TextField(AData, 0, 20);
    AInfo.SerialNumber = DatecsAnsiToUtf8(Field(AData, 20, 10));
    AInfo.FirmwareVer = Version4(AData, 30);
    AInfo.TerminalID = DatecsAnsiToUtf8(Field(AData, 34, 8));
    AInfo.MenuType = AData[42];
    return true;
}

bool DatecsParseMenuInfo(const TByteArray& AData, TDatecsMenuInfo& AInfo) {
    AInfo = TDatecsMenuInfo{};
    // The last field read is the single byte at offset 122, hence 123 bytes. Every read below
    // relies on this check, since Field, Be16, Version4 and NiiText do not test the size
    // themselves.
    if (AData.size() < 123) return false;
    AInfo.SerialNumber = TextField(AData, 0, 10);
    AInfo.TerminalID = TextField(AData, 10, 8);
    AInfo.MerchantID = TextField(AData, 18, 16);
    AInfo.SoftVer = Version4(AData, 34);
    AInfo.CompDate = TextField(AData, 38, 16);
    AInfo.CompTime = TextField(AData, 54, 10);
    AInfo.AuthIP = TextField(AData, 64, 16);
    AInfo.AuthPort = Be16(AData, 80);
    AInfo.KeyLoadIP = TextField(AData, 82, 16);
    AInfo.KeyLoadPort = Be16(AData, 98);
    AInfo.TmsIP = TextField(AData, 100, 16);
    AInfo.TmsPort = Be16(AData, 116);
    AInfo.AuthNII = NiiText(AData, 118);
    AInfo.KmcNII = NiiText(AData, 120);
    AInfo.KeysState = AData[122];
    AInfo.KeysStateText = DatecsKeysStateText(AInfo.KeysState);
    return true;
}

// --- the driver ------------------------------------------------------------

TDatecsPay::TDatecsPay(const std::string& APort, std::uint32_t ABaudRate)
    : FPortName(APort), FBaudRate(ABaudRate) {}

TDatecsPay::~TDatecsPay() {
    // Needed even when the owner never disconnected: destroying a std::thread that is still
    // joinable ends the program.
    Disconnect();
}

std::string TDatecsPay::LastError() const {
    std::lock_guard lock(FErrorLock);
    return FLastError;
}

// The text and its stamp change under one lock, so each new error gets a higher stamp even when
// its text repeats the previous one. A caller can compare stamps taken before and after a call to
// see whether that call recorded an error.
void TDatecsPay::SetLastError(const std::string& AText) {
    std::lock_guard lock(FErrorLock);
    FLastError = AText;
    FErrorStamp = DatecsNextErrorStamp();
}

std::uint64_t TDatecsPay::LastErrorStamp() const {
    std::lock_guard lock(FErrorLock);
    return FErrorStamp;
}

std::uint64_t DatecsNextErrorStamp() {
    // One counter for the whole process, not one per driver, so stamps from different objects can
    // be compared to find the later error.
    static std::atomic<std::uint64_t> clock{0};
    return ++clock;
}

void TDatecsPay::Log(const std::string& AText) {
    // Runs on the calling thread, which may be the reader. Some lines, such as the RX line of
    // SendCommand, are logged while the command lock is held, so an OnLog handler must not send
    // commands.
    if (OnLog) OnLog(this, AText);
}

// Opens the port, starts the reader and lets a PING decide whether the line counts as connected.
// On an already connected driver it returns false and leaves the line and the last error as they
// are.
bool TDatecsPay::Connect() {
    if (FConnected.load()) return false;
    Disconnect();  // leftovers of a line that broke
    TSerialSettings s;
    s.BaudRate = FBaudRate;
    s.Framing = TSerialFraming::F8N1;
    s.Dtr = false;
    s.Rts = false;
    s.Timeouts = {50, 2, 2000, 0, 2000};
    s.IgnoreRefusedSettings = true;
    s.PurgeOnOpen = true;
    if (!FPort.Open(FPortName, s)) {
        SetLastError(FPort.ErrorText());
        return false;
    }
    {
        // Reset before the new thread starts: a stop flag left from the previous Disconnect would
        // end the reader at once, and a leftover pause count would keep it standing aside.
        std::lock_guard lock(FReaderLock);
        FStopReader = false;
        FReaderPauseCount = 0;
        FReaderPaused = false;
    }
    FReaderThread = std::thread([this] { ReaderLoop(); });
    // Set before the PING because LinkBroken acts only on a connected line; a line that breaks
    // during the PING would otherwise go unlogged.
    FConnected = true;
    if (!Ping()) {
        SetLastError("Pinpad nu raspunde la PING");
        // The port is open and the reader running at this point, so both are taken down again
        // before the failure is returned.
        Disconnect();
        return false;
    }
    return true;
}

// Order matters: raise the stop flag, wake a paused reader, abort a read in progress, join, and
// only then close the port, so the reader does not use a closed one. It can be repeated, as both
// parts check whether there is anything to do.
void TDatecsPay::Disconnect() {
    if (FReaderThread.joinable()) {
        {
            std::lock_guard lock(FReaderLock);
            FStopReader = true;
        }
        FReaderCv.notify_all();
        FPort.Abort();  // a read in progress ends now, not at its time-out
        // A handler on the reader thread cannot join its own thread; the
        // owner's next Disconnect (at the latest the destructor) does.
        if (FReaderThread.get_id() == std::this_thread::get_id()) return;
        FReaderThread.join();
        // Lifted only after the join; earlier, the reader could miss the abort and sit out its
        // read.
        FPort.ClearAbort();
    }
    if (FPort.IsOpen()) FPort.Close(true);
    FConnected = false;
}

bool TDatecsPay::OnReaderThread() const {
    // FReaderId is written by the reader thread itself under FReaderLock, and PauseReader calls
    // this while holding that lock.
    return std::this_thread::get_id() == FReaderId;
}

// Asks the reader to leave the port to the caller and waits up to AWaitMs until it confirms.
// Requests are counted, so the reader stays aside until each one has been matched by ResumeReader.
void TDatecsPay::PauseReader(int AWaitMs) {
    std::unique_lock lock(FReaderLock);
    ++FReaderPauseCount;
    FReaderCv.notify_all();
    // A handler running on the reader thread may send commands. That thread is then busy here and
    // not reading, and waiting for its own confirmation would only use up the time.
    if (!FReaderThread.joinable() || OnReaderThread()) return;
    FReaderCv.wait_for(lock, std::chrono::milliseconds(AWaitMs),
                       [this] { return FReaderPaused || FStopReader; });
}

void TDatecsPay::ResumeReader() {
    {
        std::lock_guard lock(FReaderLock);
        // Stops at zero because Connect resets the count, and a resume belonging to an earlier
        // pause must not take it below that.
        if (FReaderPauseCount > 0) --FReaderPauseCount;
    }
    FReaderCv.notify_all();
}

// May be called by the reader and by a command at nearly the same time. The exchange lets just the
// first caller report the loss. The port and the reader thread are left for Disconnect to clean
// up, which Connect calls before it opens the line again.
void TDatecsPay::LinkBroken(const TIoResult& AResult) {
    if (FConnected.exchange(false)) {
        SetLastError(fmt::format("Legatura seriala cu pinpad-ul pierduta ({}, cod {})",
                                 IoStatusName(AResult.Status), AResult.Errno));
        Log(LastError());
    }
}

// ADeadlineMs is a duration for the whole block, not for each read: with 5000 ms given and 1200
// used by the first bytes, the next read gets about 3800. False covers time-out, broken line and
// abort alike, and bytes read so far are then lost to the caller.
bool TDatecsPay::ReadExact(std::uint8_t* ABuffer, size_t ASize, std::int64_t ADeadlineMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ADeadlineMs);
    size_t got = 0;
    while (got < ASize) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        TIoResult r =
            FPort.Read(ABuffer + got, ASize - got, {0, 0, static_cast<std::uint32_t>(left), 0, 0});
        got += r.Count;
        if (r.Broken()) {
            LinkBroken(r);
            return false;
        }
        if (r.Status == TIoStatus::Aborted) return false;
    }
    return true;
}

void TDatecsPay::ReaderLoop() {
    {
        std::lock_guard lock(FReaderLock);
        FReaderId = std::this_thread::get_id();
    }
    // Short slices so a pause request is seen quickly.
    const TSerialTimeouts slice{0, 0, 20, 0, 0};
    // Time for one event frame once its start marker has been seen; waiting for the marker itself
    // is not limited.
    const int frameMs = TimeoutMs("datecs.event.frame", 5000);
    for (;;) {
        {
            std::unique_lock lock(FReaderLock);
            // A loop, because the wait can also end while another pause is still counted. The flag
            // is raised under the lock before the notification, so PauseReader sees it when it
            // wakes.
            while (FReaderPauseCount > 0 && !FStopReader) {
                FReaderPaused = true;
                FReaderCv.notify_all();
                FReaderCv.wait(lock);
            }
            FReaderPaused = false;
            if (FStopReader) break;
        }
        std::uint8_t hdr[5];
        // Reads one byte at a time until a start marker turns up, which skips noise and lets the
        // reader find its place again after a dropped frame.
        TIoResult r = FPort.Read(hdr, 1, slice);
        if (r.Broken()) {
            LinkBroken(r);
            break;
        }
        if (r.Status == TIoStatus::Aborted) break;
        if (r.Count == 0 || hdr[0] != kDatecsStx) continue;
        const auto start = Clock::now();
        if (!ReadExact(hdr + 1, 4, frameMs)) continue;
        if (hdr[1] != kDatecsEvent && hdr[1] != kDatecsSocketEvent) continue;
        // The length bytes come high byte first and do not count the checksum, so one byte more is
        // read below.
        const size_t n = (hdr[3] << 8) | hdr[4];
        TByteArray rest(n + 1);
        // The payload gets what the header left of the same budget, so a slow frame cannot hold
        // the reader for longer than frameMs in all.
        auto left =
            frameMs -
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (!ReadExact(rest.data(), rest.size(), left)) continue;  // the frame is dropped
        if (n == 0) continue;
        rest.pop_back();  // the checksum of an event is not checked
        QueueEvent({hdr[1], std::move(rest)});
        // The handlers run on this thread, so no further bytes are read here until they return.
        DispatchQueuedEvents();
    }
    std::lock_guard lock(FReaderLock);
    FReaderPaused = false;
}

// One complete exchange: pause the reader, write, read until a reply arrives, check it, then hand
// out the events met on the way. True means a reply with a correct checksum came back, not that
// the pinpad agreed; the caller has to judge AStatus.
bool TDatecsPay::SendCommand(std::uint8_t ACommand, const TByteArray& AData, int ATimeoutMs,
                             TByteArray& AReply, std::uint8_t& AStatus) {
    // Stays 0xFF unless a checked reply arrives, so callers that print the status after a failure
    // show $FF.
    AStatus = 0xFF;
    AReply.clear();
    const TByteArray frame = DatecsBuildFrame(ACommand, AData);
    Log(fmt::format("TX ({} bytes): {}", frame.size(), HexLowerSpaced(frame)));

    bool ok = false;
    // Counted per thread and raised before the lock is taken. Only the exchange that brings it
    // back to zero dispatches events.
    ++tCommandDepth;
    {
        std::lock_guard command(FCommandLock);
        PauseReader(TimeoutMs("datecs.reader.pause", 100));
        FPort.Purge(false, true);
        TIoResult w = FPort.Write(frame);
        if (!w.Ok() || w.Count != frame.size()) {
            SetLastError("Eroare scriere port");
            // Comes after the general message so that the more exact text about the lost line is
            // the one that remains.
            if (w.Broken()) LinkBroken(w);
        } else {
            // One deadline for the whole exchange. Events that arrive before the reply use up part
            // of it and do not extend it.
            const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
            auto left = [&] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                             Clock::now())
                    .count();
            };
            for (;;) {
                std::uint8_t hdr[5];
                if (!ReadExact(hdr, 5, left())) {
                    SetLastError("Timeout citire header raspuns");
                    break;
                }
                if (hdr[0] != kDatecsStx) {
                    SetLastError("Raspuns invalid: nu gasesc marker start ($3E)");
                    break;
                }
                const size_t n = (hdr[3] << 8) | hdr[4];
                TByteArray rest(n + 1);
                if (hdr[1] == kDatecsEvent || hdr[1] == kDatecsSocketEvent) {
                    // The pinpad spoke on its own before answering: keep the
                    // event for after this exchange and wait on for the reply.
                    if (!ReadExact(rest.data(), rest.size(), left())) {
                        SetLastError("Timeout citire date raspuns");
                        break;
                    }
                    rest.pop_back();
                    if (n > 0) QueueEvent({hdr[1], std::move(rest)});
                    continue;
                }
                if (!ReadExact(rest.data(), rest.size(), left())) {
                    SetLastError(n > 0 ? "Timeout citire date raspuns" : "Timeout citire CSUM");
                    break;
                }
                const std::uint8_t recv = rest.back();
                rest.pop_back();
                // The reply sits in two buffers, so their checksums are combined: a header giving
                // $3C and a payload giving $05 make $39, the same as one pass over both.
                std::uint8_t calc = DatecsXor(hdr, 5) ^ DatecsXor(rest.data(), rest.size());
                if (calc != recv) {
                    SetLastError(
                        fmt::format("CSUM invalid (calc=${:02X} recv=${:02X})", calc, recv));
                    break;
                }
                Log(fmt::format("RX ({} bytes payload): {}  [ST=${:02x}]", n, HexLowerSpaced(rest),
                                hdr[2]));
                AStatus = hdr[2];
                AReply = std::move(rest);
                ok = true;
                break;
            }
        }
    }
    // Events met during the exchange go to their handlers now, on this
    // thread, outside the command lock (a handler may send commands) and
    // while the reader still stands aside, so they keep their order and
    // reach the handlers before this call returns.
    --tCommandDepth;
    if (tCommandDepth == 0) DispatchQueuedEvents();
    ResumeReader();
    return ok;
}

// --- events ----------------------------------------------------------------

void TDatecsPay::QueueEvent(TEventFrame AFrame) {
    std::lock_guard lock(FEventLock);
    FEvents.push_back(std::move(AFrame));
}

void TDatecsPay::DispatchQueuedEvents() {
    // Checked before the lock is tried, so a handler that sends a command never tries to take
    // FDispatchLock a second time on its own thread.
    if (tDispatching) return;  // the dispatch loop further up this thread takes them
    for (;;) {
        std::unique_lock dispatch(FDispatchLock, std::try_to_lock);
        if (!dispatch.owns_lock()) return;  // another thread is dispatching and re-checks after
        tDispatching = true;
        for (;;) {
            TEventFrame frame;
            {
                std::lock_guard lock(FEventLock);
                if (FEvents.empty()) break;
                frame = std::move(FEvents.front());
                FEvents.pop_front();
            }
            // Called without FEventLock, so events can be queued while a handler runs; the loop
            // picks them up in order.
            DispatchEvent(frame);
        }
        tDispatching = false;
        dispatch.unlock();
        // Closes a gap: after this thread found the queue empty but before it released the
        // dispatch lock, another thread may have queued an event, failed to get that lock and
        // left. Looking again after the release makes sure such an event is not stranded.
        std::lock_guard lock(FEventLock);
        if (FEvents.empty()) return;
    }
}

void TDatecsPay::DispatchEvent(const TEventFrame& AFrame) {
    if (AFrame.Data.empty()) return;
    // The first byte tells the kind of event. For pinpad events 1 and 2 carry a transaction result
    // and 0x82 a status; other codes are dropped. Socket events are passed on whole, as their
    // handler reads the code itself.
    const std::uint8_t code = AFrame.Data[0];
    const TByteArray data(AFrame.Data.begin() + 1, AFrame.Data.end());
    if (AFrame.Command == kDatecsEvent) {
        if (code == 1 || code == 2)
            HandleTransactionResult(data);
        else if (code == 0x82)
            HandleStatusEvent(data);
    } else {
        HandleSocketEvent(AFrame.Data);
    }
}

void TDatecsPay::HandleTransactionResult(const TByteArray& AData) {
    TTransactionResult res = DatecsParseTransactionResult(AData);
    {
        // The result is stored and flagged under the lock, but the handler is called after its
        // release, so it may call WaitResult or start another transaction, both of which take this
        // lock.
        std::lock_guard lock(FTransLock);
        FTransResult = res;
        FTransSignalled = true;
    }
    FTransCv.notify_all();
    if (OnTransComplete) OnTransComplete(this, res);
}

void TDatecsPay::HandleStatusEvent(const TByteArray& AData) {
    if (AData.empty()) return;
    const std::string text = DatecsStatusText(AData[0]);
    Log("Pinpad: " + text);
    if (OnStatusMessage) OnStatusMessage(this, AData[0], text);
}

void TDatecsPay::HandleSocketEvent(const TByteArray& AData) {
    const std::uint8_t code = AData[0];
    const TByteArray d(AData.begin() + 1, AData.end());
    // Ten bytes follow the code: socket number, type, four address bytes, then port and time-out
    // with the high byte first. Events shorter than their layout are ignored without a log line.
    if (code == 1 && d.size() >= 10) {
        TSocketEvent e;
        e.EventType = code;
        e.SocketID = d[0];
        e.SocketType = d[1];
        std::memcpy(e.Address, d.data() + 2, 4);
        e.Port = Be16(d, 6);
        e.Timeout = Be16(d, 8);
        Log(fmt::format("SOCKET OPEN: ID={} Type={} {}.{}.{}.{}:{}", e.SocketID, e.SocketType,
                        e.Address[0], e.Address[1], e.Address[2], e.Address[3], e.Port));
        if (OnSocketOpen) OnSocketOpen(this, e);
    } else if (code == 2 && d.size() >= 1) {
        Log(fmt::format("SOCKET CLOSE: ID={}", d[0]));
        if (OnSocketClose) OnSocketClose(this, d[0]);
    } else if (code == 3 && d.size() >= 1) {
        // The first byte is the socket number, the rest is what to send; the payload may be empty.
        TByteArray payload(d.begin() + 1, d.end());
        Log(fmt::format("SOCKET SEND: ID={} DataLen={}", d[0], payload.size()));
        if (OnSocketSend) OnSocketSend(this, d[0], payload);
    }
}

// Returns at once when the result is already in, and again on later calls, since only
// StartTransaction clears the flag. On time-out it returns the blank result StartTransaction put
// there, so the caller must tell that apart from a real answer.
TTransactionResult TDatecsPay::WaitResult(std::uint32_t ATimeoutMs) {
    std::unique_lock lock(FTransLock);
    FTransCv.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                      [this] { return FTransSignalled; });
    return FTransResult;
}

// --- commands --------------------------------------------------------------

namespace {
int ReplyMs() {
    return TimeoutMs("datecs.reply", 5000);
}
}  // namespace

bool TDatecsPay::Ping() {
    TByteArray reply;
    std::uint8_t st;
    if (SendCommand(kDatecsCmd, {0x00}, ReplyMs(), reply, st) && st == 0x00) return true;
    // Replaces the more detailed error SendCommand may have recorded; $FF here means that no valid
    // reply came.
    SetLastError(fmt::format("Ping esuat (ST=${:02X})", st));
    return false;
}

bool TDatecsPay::CloseTransaction() {
    TByteArray reply;
    std::uint8_t st;
    return SendCommand(kDatecsCmd, {0x03, 0x00, 0x01}, ReplyMs(), reply, st) && st == 0x00;
}

bool TDatecsPay::GetReportRecordCount(std::uint16_t& ACount) {
    ACount = 0;
    TByteArray reply;
    std::uint8_t st;
    if (!SendCommand(kDatecsCmd, {0x05}, ReplyMs(), reply, st)) return false;
    if (st == 0x00 && reply.size() >= 2) {
        ACount = Be16(reply, 0);
        return true;
    }
    // The two statuses that GetReportTags reports as "no more records". For a count they are a
    // valid answer: true with ACount 0.
    if (st == 0x03 || st == 0x08) return true;
    SetLastError(fmt::format("GetReportRecordCount: ST=${:02X}", st));
    return false;
}

bool TDatecsPay::GetPinpadInfo(TPinpadInfo& AInfo) {
    AInfo = TPinpadInfo{};
    TByteArray reply;
    std::uint8_t st;
    if (!SendCommand(kDatecsCmd, {0x06}, ReplyMs(), reply, st)) return false;
    if (st != 0x00) {
        SetLastError(fmt::format("GetPinpadInfo: ST=${:02X}", st));
        return false;
    }
    return DatecsParsePinpadInfo(reply, AInfo);
}

bool TDatecsPay::GetMenuInfo(TDatecsMenuInfo& AInfo) {
    AInfo = TDatecsMenuInfo{};
    TByteArray reply;
    std::uint8_t st;
    if (!SendCommand(kDatecsCmd, {0x1D}, ReplyMs(), reply, st)) return false;
    if (st != 0x00) {
        SetLastError(fmt::format("GetMenuInfo: ST=${:02X}", st));
        return false;
    }
    // The parser only returns false, so the reason is recorded here, with the size that came in.
    if (!DatecsParseMenuInfo(reply, AInfo)) {
        SetLastError(
            fmt::format("GetMenuInfo: raspuns prea scurt ({} bytes, asteptat 123)", reply.size()));
        return false;
    }
    return true;
}

// Reads one report record with its own receive loop, which collects large blocks instead of exact
// pieces. The request is 04, the record type high byte first, then the wanted tags. True only for
// status 0; an exhausted report returns false with its own error text.
bool TDatecsPay::GetReportTags(std::uint16_t ARecordType, const TByteArray& ATags,
                               TByteArray& ATLVData) {
    ATLVData.clear();
    TByteArray data = {0x04, static_cast<std::uint8_t>(ARecordType >> 8),
                       static_cast<std::uint8_t>(ARecordType)};
    data.insert(data.end(), ATags.begin(), ATags.end());
    const TByteArray frame = DatecsBuildFrame(kDatecsCmd, data);

    bool ok = false;
    ++tCommandDepth;
    {
        // Under the command lock like every exchange: a report read on one
        // thread must not interleave with a command on another.
        std::lock_guard command(FCommandLock);
        PauseReader(TimeoutMs("datecs.reader.pause.report", 150));
        FPort.Purge(true, false);
        TIoResult w = FPort.Write(frame);
        Log(fmt::format("TX: {} bytes, CMD=${:02X}", frame.size(), kDatecsCmd));
        const auto deadline =
            Clock::now() + std::chrono::milliseconds(TimeoutMs("datecs.report.reply", 30000));
        TByteArray buf;
        // Reads whatever comes (at most 300 ms per read) until `want` bytes
        // are in or the exchange's time is up.
        auto fill = [&](size_t want) {
            std::uint8_t chunk[8192];
            while (buf.size() < want) {
                if (Clock::now() >= deadline) return false;
                TIoResult r = FPort.Read(chunk, sizeof chunk,
                                         {TSerialTimeouts::kMax, TSerialTimeouts::kMax, 300, 0, 0});
                buf.insert(buf.end(), chunk, chunk + r.Count);
                if (r.Broken()) {
                    LinkBroken(r);
                    return false;
                }
                if (r.Status == TIoStatus::Aborted) return false;
            }
            return true;
        };
        if (!w.Ok() || w.Count != frame.size()) {
            SetLastError("Eroare scriere port");
            if (w.Broken()) LinkBroken(w);
        } else if (!fill(6)) {
            SetLastError("Timeout citire date raspuns");
        } else {
            auto stx = std::find(buf.begin(), buf.end(), kDatecsStx);
            if (stx == buf.end()) {
                SetLastError("Nu gasesc $3E in raspuns");
            } else {
                // Bytes in front of the start marker are dropped, so the offsets below count from
                // the marker. That can leave less than a header: with two stray bytes among the
                // first six only four remain, hence the second fill.
                buf.erase(buf.begin(), stx);
                if (!fill(5)) {
                    SetLastError("Timeout citire header");
                } else {
                    const std::uint8_t st = buf[2];
                    const size_t n = (buf[3] << 8) | buf[4];
                    Log(fmt::format("RX: ST=${:02X} DataLen={}", st, n));
                    // Header, payload and checksum together: a payload of 300 bytes needs 306 in
                    // the buffer.
                    if (!fill(5 + n + 1)) {
                        SetLastError("Timeout citire date raspuns");
                    } else {
                        const std::uint8_t calc = DatecsXor(buf.data(), 5 + n);
                        const std::uint8_t recv = buf[5 + n];
                        if (calc != recv) {
                            SetLastError(fmt::format("CSUM invalid (calc=${:02X} recv=${:02X})",
                                                     calc, recv));
                        } else {
                            // Filled before the status is judged, so the payload is available to
                            // the caller even when the function returns false.
                            ATLVData.assign(buf.begin() + 5, buf.begin() + 5 + n);
                            if (st == 0x03 || st == 0x08)
                                SetLastError("Nu mai sunt inregistrari");
                            else if (st != 0x00)
                                SetLastError(fmt::format("GetReportTags: ST=${:02X}", st));
                            else
                                ok = true;
                        }
                    }
                }
            }
        }
    }
    // Events met during the exchange go to their handlers now, on this
    // thread, outside the command lock (a handler may send commands) and
    // while the reader still stands aside, so they keep their order and
    // reach the handlers before this call returns.
    --tCommandDepth;
    if (tCommandDepth == 0) DispatchQueuedEvents();
    ResumeReader();
    return ok;
}

bool TDatecsPay::SendSocketData(const TByteArray& AData) {
    if (AData.empty()) return true;
    // The leading 0x01 takes one byte of each block. With FMTUSize 1024 a block carries 1023
    // bytes, so 2500 bytes go out as 1023, 1023 and 454. A size of 0 or 1 falls back to single
    // bytes, which keeps the loop advancing.
    const size_t chunkSize = FMTUSize > 1 ? FMTUSize - 1u : 1u;
    for (size_t at = 0; at < AData.size(); at += chunkSize) {
        TByteArray data = {0x01};
        data.insert(data.end(), AData.begin() + at,
                    AData.begin() + std::min(AData.size(), at + chunkSize));
        // A pinpad that stays busy gets the chunk again, but not for ever.
        for (int attempt = 0;; ++attempt) {
            TByteArray reply;
            std::uint8_t st;
            if (!SendCommand(kDatecsCmdSocket, data, ReplyMs(), reply, st)) return false;
            if (st == 0x00) break;
            // Up to 50 repeats, 100 ms apart, so a chunk may wait 5 seconds plus the exchanges
            // themselves; the 51st refusal ends the call. The chunks before it have already been
            // accepted by then.
            if (st == 0x26 && attempt < 50) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            SetLastError(fmt::format("SendSocketData: ST=${:02X}", st));
            return false;
        }
    }
    return true;
}

bool TDatecsPay::ConfirmSocketEvent(std::uint8_t AEventType, std::uint8_t AResult) {
    TByteArray reply;
    std::uint8_t st;
    return SendCommand(kDatecsCmdSocket, {0x02, AEventType, AResult}, ReplyMs(), reply, st) &&
           st == 0x00;
}

// Shared by all transaction types; the payload is 01, the type and the TLV data. True means that
// the pinpad took the request, not that the card was charged: the outcome comes through
// HandleTransactionResult. False after a missing reply does not prove that the pinpad never
// received the request.
bool TDatecsPay::StartTransaction(std::uint8_t AType, const TByteArray& ATlv,
                                  const std::string& ALogLine) {
    {
        // Cleared before the command is sent, because the result event may already be handled
        // inside SendCommand. Clearing it afterwards could wipe that result and leave WaitResult
        // waiting for nothing.
        std::lock_guard lock(FTransLock);
        FTransResult = TTransactionResult{};
        FTransSignalled = false;
    }
    Log(ALogLine);
    TByteArray data = {0x01, AType};
    data.insert(data.end(), ATlv.begin(), ATlv.end());
    TByteArray reply;
    std::uint8_t st;
    if (!SendCommand(kDatecsCmd, data, ReplyMs(), reply, st)) {
        SetLastError(fmt::format("StartTransaction: SendCommand failed ST=${:02X}", st));
        return false;
    }
    // Here $FF comes from a checked reply and counts as started. The $FF that stands for "no
    // reply" was already turned into a failure above.
    if (st == 0x00 || st == 0xFF) return true;
    SetLastError(fmt::format("StartTransaction: ST=${:02X}", st));
    return false;
}

namespace {
// Amounts travel as 4-byte values: one that does not fit would be charged as
// a different amount, so it is refused instead.
bool AmountsFit(std::initializer_list<std::int64_t> AAmounts) {
    // Zero passes, and so does 4294967295, the largest value four bytes can hold.
    for (std::int64_t a : AAmounts)
        if (a < 0 || a > 0xFFFFFFFFLL) return false;
    return true;
}
}  // namespace

// True means refused, with the reason recorded and logged, so callers return false at once and
// nothing is sent.
bool TDatecsPay::RefuseAmount(std::initializer_list<std::int64_t> AAmounts) {
    if (AmountsFit(AAmounts)) return false;
    SetLastError("Suma in afara domeniului acceptat de terminal");
    Log(LastError());
    return true;
}

bool TDatecsPay::Purchase(std::int64_t AAmountCents) {
    if (RefuseAmount({AAmountCents})) return false;
    TByteArray tlv;
    TlvAddInt(tlv, tagAmount, AAmountCents);
    return StartTransaction(dttPurchase, tlv,
                            fmt::format("PURCHASE: {} RON", LogAmount(AAmountCents)));
}

bool TDatecsPay::PurchaseWithTip(std::int64_t AAmountCents, std::int64_t ATipCents) {
    // Each part fits first, so their sum cannot overflow before it is checked.
    if (RefuseAmount({AAmountCents, ATipCents}) || RefuseAmount({AAmountCents + ATipCents}))
        return false;
    TByteArray tlv;
    // The amount sent is the total with the tip included, and the tip is named again on its own:
    // 10000 with a tip of 1500 goes out as amount 11500 and tip 1500.
    TlvAddInt(tlv, tagAmount, AAmountCents + ATipCents);
    TlvAddInt(tlv, tagTip, ATipCents);
    return StartTransaction(
        dttPurchase, tlv,
        fmt::format("PURCHASE+TIP: {} + {} RON", LogAmount(AAmountCents), LogAmount(ATipCents)));
}

bool TDatecsPay::PurchaseWithCashback(std::int64_t AAmountCents, std::int64_t ACashbackCents) {
    if (RefuseAmount({AAmountCents, ACashbackCents})) return false;
    TByteArray tlv;
    // Unlike the tip, the cashback is not added in: 10000 with 5000 cashback goes out as amount
    // 10000 and cashback 5000, under a transaction type of its own.
    TlvAddInt(tlv, tagAmount, AAmountCents);
    TlvAddInt(tlv, tagCashback, ACashbackCents);
    return StartTransaction(dttPurchaseCashback, tlv,
                            fmt::format("PURCHASE+CASHBACK: {} + {} RON", LogAmount(AAmountCents),
                                        LogAmount(ACashbackCents)));
}

bool TDatecsPay::Authorization(std::int64_t AAmountCents) {
    if (RefuseAmount({AAmountCents})) return false;
    TByteArray tlv;
    TlvAddInt(tlv, tagAmount, AAmountCents);
    return StartTransaction(dttAuthorization, tlv,
                            fmt::format("AUTHORIZATION: {} RON", LogAmount(AAmountCents)));
}

namespace {
// The common payload of the operations that refer to an earlier transaction: amount, RRN and
// authorisation code. The texts are converted to CP1250 and, like other TLV values, cut at 255
// bytes.
TByteArray ReferenceTlv(std::int64_t AAmount, const std::string& ARRN, const std::string& AAuthID) {
    TByteArray tlv;
    TlvAddInt(tlv, tagAmount, AAmount);
    TlvAddText(tlv, tagRefRRN, ARRN);
    TlvAddText(tlv, tagRefAuthID, AAuthID);
    return tlv;
}
}  // namespace

bool TDatecsPay::PurchaseCode(std::int64_t AAmountCents, const std::string& ARRN,
                              const std::string& AAuthID) {
    if (RefuseAmount({AAmountCents})) return false;
    return StartTransaction(dttPurchaseCode, ReferenceTlv(AAmountCents, ARRN, AAuthID),
                            fmt::format("PURCHASE+CODE: {} RON RRN={} AuthID={}",
                                        LogAmount(AAmountCents), ARRN, AAuthID));
}

bool TDatecsPay::VoidPurchase(std::int64_t AAmountCents, const std::string& ARRN,
                              const std::string& AAuthID) {
    if (RefuseAmount({AAmountCents})) return false;
    return StartTransaction(dttVoidPurchase, ReferenceTlv(AAmountCents, ARRN, AAuthID),
                            fmt::format("VOID PURCHASE: {} RON RRN={} AuthID={}",
                                        LogAmount(AAmountCents), ARRN, AAuthID));
}

bool TDatecsPay::VoidLastTransaction() {
    // Uses the same transaction type as VoidPurchase, with amount 0 and no reference to a
    // particular transaction. The amount is fixed, so there is no range to check.
    return StartTransaction(dttVoidPurchase, ReferenceTlv(0, "", ""), "VOID LAST TRANSACTION");
}

bool TDatecsPay::VoidAuthorization(std::int64_t AAmountCents, const std::string& ARRN,
                                   const std::string& AAuthID) {
    if (RefuseAmount({AAmountCents})) return false;
    return StartTransaction(
        dttVoidAuthorization, ReferenceTlv(AAmountCents, ARRN, AAuthID),
        fmt::format("VOID AUTH: {} RON RRN={} AuthID={}", LogAmount(AAmountCents), ARRN, AAuthID));
}

bool TDatecsPay::EndOfDay() {
    // Sent without TLV data and finished like a purchase: true only says that it has begun, and
    // the result arrives as an event.
    return StartTransaction(dttEndOfDay, {}, "END OF DAY");
}

bool TDatecsPay::TestConnection() {
    return StartTransaction(dttTestConnection, {}, "TEST CONNECTION");
}

bool TDatecsPay::TMSUpdate() {
    return StartTransaction(dttTMSUpdate, {}, "TMS UPDATE");
}

}  // namespace kv
