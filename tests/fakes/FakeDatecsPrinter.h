// A Datecs fiscal printer for tests and benchmarks, on a pseudo-terminal or on
// a TCP socket on 127.0.0.1 (the code under test opens SlavePath() or connects
// to Port()).
//
// It speaks the frame protocol (SEQ, four-digit fields, BCC, NAK, SYN, eight
// status bytes) and keeps the device's state: the fiscal receipt (open, sales,
// subtotal, payments, close or cancel), the non-fiscal receipt, slip, document
// and Z counters, turnover per VAT class, VAT rates, header and footer lines,
// device parameters, cash in the drawer with cash in and out, the clock text
// and the Z-report documents of the export (command 128) with their manifest.
// A frame repeated with the same SEQ and command gets the stored reply again
// without running twice, as the real device does.
//
// Journal(): every command that got a fresh reply (run, or refused with an
// error code), with its data fields decoded from the printer's code page.
//
// Faults (AddFault): each applies to the frames of one command (or of any) and
// can inject NAK, a SYN burst before the reply, a reply with a bad BCC, a
// partial reply (cut, or split by a pause), silence, a late reply, an error
// code instead of the reply, a stale reply before the right one, any reply
// data of the test's choosing, a command run whose reply is lost, or a line
// gone dead for good.
//
// Command 76 tells whether a fiscal receipt is open, the number of the open
// one or else of the last one closed (a cancelled receipt takes no number),
// and of the open one its sale lines, total and paid amount.
//
// SetBaudRate(b) > 0 emulates the line: every byte each way takes 10 bits at
// b baud, so benchmarks see the wire time a real serial printer has.
//
// All protocol work runs on the fixture's I/O thread; every public call is
// thread-safe. The destructor stops and joins.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fiscal/FiscalDevice.h"

namespace kv {
class TDatecsLink;
}

namespace kvtest {

class TFakeDevice;

enum class TDatecsFaultKind {
    Nak,         // answers 15h instead of running the command
    SynBurst,    // SynCount SYN bytes, SynIntervalMs apart, then the reply
    BadBcc,      // runs the command, the reply carries a wrong BCC digit
    Partial,     // runs the command, sends PartialBytes of the reply; the rest
                 // after PauseMs when PauseMs >= 0, never when < 0
    Silence,     // no answer at all, nothing runs
    Delay,       // runs the command, the reply comes after PauseMs
    ErrorCode,   // nothing runs; the reply data is Code and TAB
    StaleReply,  // the previous reply frame (old SEQ and command) goes first
    Reply,       // nothing runs; the reply data is ReplyData
    Lost,        // runs the command, its reply never reaches the host
    Unplugged,   // nothing runs, no answer, and none to any frame after it
                 // until ClearFaults (the host lost its power mid-receipt)
};

struct TDatecsFault {
    TDatecsFaultKind Kind = TDatecsFaultKind::Nak;
    int Cmd = -1;   // the command it applies to; -1 any
    int Skip = 0;   // matching frames let through before it starts
    int Times = 1;  // matching frames it applies to
    int Code = -1;  // ErrorCode
    int SynCount = 3;
    int SynIntervalMs = 20;
    std::size_t PartialBytes = 8;
    int PauseMs = -1;
    std::string ReplyData;
};

struct TFakeDatecsCommand {
    int Seq = 0;
    int Cmd = 0;
    std::vector<std::string> Fields;  // data split at TAB (the piece after the last TAB dropped)
    int ReplyCode = 0;                // the code the fake answered with
};

struct TFakeDatecsDocument {
    std::string Name;
    std::string SaveAs;
    int ZNumber = 0;
    std::string Bytes;
};

// The device's state; tests read it with State() and change it with Update().
struct TFakeDatecsState {
    std::string Model = "FP-700MX";
    std::string FwRev = "1.00RO";
    std::string FwDate = "01Jan25";
    std::string FwTime = "1200";
    std::string Serial = "DT123456";
    std::string FiscalNumber = "02123456";
    std::string TaxNumber = "RO12345678";
    std::string DateTime = "16-12-26 10:00:00";

    bool FiscalOpen = false;
    bool NonFiscalOpen = false;
    double ReceiptTotal = 0;
    double ReceiptPaid = 0;
    double ReceiptCashPaid = 0;
    std::array<double, 8> ReceiptTurnover{};  // A..H of the open receipt
    int ReceiptItems = 0;                     // sale lines of the open receipt
    std::vector<std::string> ReceiptLines;    // their names
    // The names sold on each fiscal receipt closed, in order.
    std::vector<std::vector<std::string>> Printed;
    std::vector<std::string> ReceiptTexts;    // free texts of the open receipt
    std::vector<std::string> NonFiscalTexts;  // texts of the open non-fiscal receipt

    int SlipCounter = 0;                    // fiscal receipts closed
    int DocCounter = 0;                     // documents of any kind
    int ZCounter = 0;                       // last Z report
    std::array<double, 8> DailyTurnover{};  // A..H since the last Z

    double Cash = 0;  // in the drawer
    double CashIn = 0;
    double CashOut = 0;

    std::array<double, 5> VatRates{19, 9, 5, 0, 0};
    int VatChangesLeft = 30;

    std::array<std::string, 10> Header{};
    std::array<std::string, 10> PendingHeader{};
    int HeaderChanges = 0;
    int MaxHeaderChanges = 20;
    int HeaderLines = 10;
    std::array<std::string, 10> Footer{};
    std::string PayNamePgmbl = "Alte mijloace";
    std::string PrintColumns = "42";

    std::vector<TFakeDatecsDocument> Documents;
    bool UseManifestOverride = false;
    std::string ManifestOverride;  // the manifest sent when UseManifestOverride
    std::size_t ChunkBytes = 48;   // bytes per Base64 chunk of command 128
    std::string AnnouncedSize;     // when set, replaces the size in the first read

    std::array<std::uint8_t, 8> ExtraStatus{};  // ORed into the status bytes

    // Conditions that stop printing: each shows in the status bytes, and
    // every command that prints is refused (kErrPrinterNotReady) while paper
    // is out or the cover open; a receipt is not opened (kErrZRequired) 24
    // hours after the last Z report.
    bool PaperOut = false;
    bool CoverOpen = false;
    bool Over24Hours = false;
};

class TFakeDatecsPrinter {
public:
    enum class TTransport { Pty, Tcp };

    explicit TFakeDatecsPrinter(TTransport transport);
    ~TFakeDatecsPrinter();
    TFakeDatecsPrinter(const TFakeDatecsPrinter&) = delete;
    TFakeDatecsPrinter& operator=(const TFakeDatecsPrinter&) = delete;

    TTransport Transport() const { return FTransport; }
    // Pty: the serial port path to open. Tcp: the port on 127.0.0.1.
    std::string SlavePath() const;
    std::uint16_t Port() const;
    void Stop();
    // Connection settings that reach this printer: serial on the pty, or
    // Ethernet to 127.0.0.1:Port().
    kv::TFiscalConnectionParams ConnectionParams() const;
    // Points a driver's transport settings at this printer.
    void Configure(kv::TDatecsLink& link) const;

    std::vector<TFakeDatecsCommand> Journal() const;
    std::vector<int> JournalCommands() const;
    void ClearJournal();
    // Frames received in all (repeats and refused ones included).
    int FramesReceived() const;
    // Every byte received from the host, in order.
    std::string ReceivedBytes() const;
    // Bytes sent to the host so far (replies, NAK, SYN, unsolicited).
    std::size_t SentByteCount() const;
    // Time the line was busy so far: from the first byte of each request to
    // the last byte of its answer, the emulated wire time plus the fake's own
    // lateness (what a caller waits beyond it is its own).
    double LineBusyMs() const;
    // Each exchange so far: its request's first byte and its answer's last.
    struct TLineSpan {
        std::chrono::steady_clock::time_point First, Last;
    };
    std::vector<TLineSpan> LineSpans() const;
    // A wait's timeoutMs that sets no limit: the wait ends with the event.
    static constexpr int kNoLimit = -1;
    bool WaitJournalSize(std::size_t size, int timeoutMs = 5000);
    // Waits until the printer has received the count-th frame of command cmd
    // that it answered afresh (run or refused; a reply it then lost counts).
    bool WaitCommand(int cmd, int count = 1, int timeoutMs = 5000);
    // Waits until every frame received so far has been answered to its last
    // byte (busy signals, delays and faults included).
    void WaitAnswered();

    void AddFault(const TDatecsFault& fault);
    void ClearFaults();
    // Bytes pushed to the host at once, outside any exchange.
    void SendUnsolicited(const std::string& bytes);

    void SetBaudRate(int baud);

    TFakeDatecsState State() const;
    void Update(const std::function<void(TFakeDatecsState&)>& change);
    // Adds a Z-report document to the export store.
    void AddDocument(const std::string& name, const std::string& saveAs, int zNumber,
                     const std::string& bytes);

    // Codes the fake answers for refused commands.
    static constexpr int kErrReceiptOpen = -111019;
    static constexpr int kErrNoReceipt = -111015;
    static constexpr int kErrNotPaid = -111029;
    static constexpr int kErrCash = -111018;
    static constexpr int kErrBadData = -111003;
    static constexpr int kErrUnknownCommand = -100001;
    static constexpr int kErrNoChanges = -111040;
    static constexpr int kErrNoSelection = -111050;
    static constexpr int kErrPrinterNotReady = -110012;
    static constexpr int kErrZRequired = -111026;

private:
    struct TImpl;
    TTransport FTransport;
    std::unique_ptr<TImpl> FImpl;
    std::unique_ptr<TFakeDevice> FDevice;
};

}  // namespace kvtest
