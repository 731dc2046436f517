// The byte link under the terminal adapters that talk over a serial port or
// a plain TCP connection: opening and configuring the port or connection, a
// byte reader with a time budget, a writer that insists on writing
// everything, a hex dump for log lines and the field operations of the
// adapters' message formats.
//
// Synchronous: every call blocks the calling thread until it completes or its
// time budget runs out; no thread, timer or lock of its own. Failures are
// reported by setting the owning adapter's last error (through the setter
// given at construction) and answering false.
//
// A broken line (peer closed, connection reset, serial I/O error) closes the
// link at once and sets Broken(); the owning adapter then drops its connected
// state (TAdapterBase::MarkLinkLost) so the next operation reconnects. A
// plain time-out keeps the link open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ByteLink.h"

namespace kv {

enum class TTerminalLinkMode { Serial, Tcp };

class TTerminalLink {
public:
    using TErrorSetter = std::function<void(const std::string&)>;

    explicit TTerminalLink(TErrorSetter ASetLastError);
    ~TTerminalLink();
    TTerminalLink(const TTerminalLink&) = delete;
    TTerminalLink& operator=(const TTerminalLink&) = delete;

    TTerminalLinkMode Mode() const { return FMode; }
    void SetMode(TTerminalLinkMode AMode) { FMode = AMode; }

    // Opens and configures the port: the baud rate, 8N1 or (A7E1) 7 data
    // bits with even parity checked, one stop bit, no flow control, DTR and
    // RTS inactive; reads of one byte return within about 100 ms, writes
    // give up after 3 s; both directions purged. Sets serial mode.
    bool OpenSerial(const std::string& APortName, std::uint32_t ABaudRate, bool A7E1);
    // Connects within the "card.tcp.connect" time limit (10000 ms) and sets
    // the receive time-out. ARefusedText is the adapter's own wording for a
    // connect that fails. AUsedAddress gets the dotted IPv4 address used.
    // Sets TCP mode.
    bool OpenTcp(const std::string& AHost, std::uint16_t APort, int AReceiveTimeoutMs,
                 const std::string& ARefusedText, std::string& AUsedAddress);
    void SetReceiveTimeout(int AMs);
    // Closes whatever is open; with APurge the serial queues are discarded first.
    void Close(bool APurge);
    bool IsOpen() const;
    // The last read or write found the line gone and closed the link.
    bool Broken() const { return FBroken; }

    // TCP: one receive of one byte under the receive time-out (the budget
    // plays no part). Serial: one-byte reads until a byte came or ABudgetMs
    // passed (a budget of 0 makes one attempt). AByte is 0 unless a byte came.
    bool ReadByte(std::uint32_t ABudgetMs, std::uint8_t& AByte);
    // Throws away whatever came and was not read yet: an adapter that keeps
    // the link open calls it before each request, so a reply that arrived
    // after an earlier exchange gave up is never taken as this one's.
    void DiscardInput();
    // True when every byte was written; an empty sequence writes nothing.
    bool WriteAll(const std::vector<std::uint8_t>& AData);

    // From another thread: ends a blocked read or write at once.
    void Abort();

    // "02 41 03": lower-case hex, one blank between bytes, none at the end.
    static std::string HexDump(const std::vector<std::uint8_t>& AData);
    // "02 41 03 ": upper-case hex, each byte followed by one blank.
    static std::string HexDumpUpper(const std::vector<std::uint8_t>& AData);
    // n separators give n + 1 fields; an empty text gives one empty field.
    static std::vector<std::string> SplitFields(const std::string& AText, char ASeparator);
    // The field at a zero-based index, empty when out of range.
    static std::string FieldAt(const std::vector<std::string>& AFields, int AIndex);
    static std::string JoinFields(const std::vector<std::string>& AFields, char ASeparator);

private:
    void SetError(const std::string& AText);
    void BreakLink();
    // Closes what is open and starts the parameters of a link of that mode.
    TByteLinkParams BeginOpen(TTerminalLinkMode AMode);
    bool OpenLink(const TByteLinkParams& AParams);

    TErrorSetter FSetLastError;
    TTerminalLinkMode FMode = TTerminalLinkMode::Serial;
    // Replaced only by the I/O thread when the kind changes; FLinkLock keeps
    // Abort() from another thread off a link being replaced.
    std::unique_ptr<IByteLink> FLink;
    std::mutex FLinkLock;
    bool FBroken = false;
};

}  // namespace kv
