// A Tremol fiscal printer for tests and benchmarks, on a pseudo-terminal or on
// a TCP socket on 127.0.0.1. It is written from the printer's published wire
// protocol and from the Romanian library's argument lists, on its own: it
// shares no table, constant or function with the driver, so a byte the driver
// gets wrong is refused here as the printer would refuse it.
//
// The wire, as the fake reads it:
//   - a ping 09 is answered 40 plus the state bits: 01 busy, 02 no paper,
//     04 head overheated, 08 external display missing;
//   - GS 'M' (1D 4D), unframed, is answered 'M', the country, ';', the
//     encoding and 0A;
//   - a frame is 02 LEN NBL CMD DATA CS1 CS2 0A with LEN = 23h + data bytes
//     (at most 124 data bytes), CS the XOR of LEN..DATA as two bytes
//     (high nibble + 30h, low nibble + 30h); a malformed one gets NAK 15;
//   - a command is answered with 06 NBL STE1 STE2 CS1 CS2 0A (CS over NBL,
//     STE1, STE2; 30h/30h when done, a syntax error is STE2 34h) or with a
//     data frame in the host's format;
//   - over TCP a session opens with the raw password and 0A, no frame: until
//     then pings answer 50; a wrong password makes them answer 70, and while
//     another client holds the printer (OtherClient) they answer 60.
// Mandatory fields are separated by ';', optional ones carry their own
// marker ('*' quantity, ',' percent, ':' value, '!' department, '$' the
// print-availability flag) and the article name is exactly 36 characters.
//
// Commands that only read are answered in any state; any other command is
// refused while the paper is out (STE1 31h) or the head is overheated
// (STE1 3Ch), without effect.
//
// Journal(): every frame that got an answer, with its data decoded from the
// printer's code page; Receipts(): every receipt closed or cancelled;
// ReceivedBytes(): every byte from the host, in order.
//
// Faults (AddFault), each for the frames of one command (or of any): NAK
// instead of running, RETRY bytes for a while before running and answering,
// silence (nothing runs), a lost answer (the command runs, no answer comes),
// an answer with a bad checksum (after running), a dropped line (after
// running when AfterRun, else before), an error answer (nothing runs), the
// paper running out right after the command ran and was answered.
// BusyFor(ms) makes pings answer busy for that long. WaitCommand waits for
// the n-th frame of a command to have run (or been refused).
//
// The receipt's account: 72h answers the open receipt's information (its
// sales, its amount as the subtotal of the first VAT group, payment begun
// and paid in full, the change), 71h the number of the last receipt closed.
// A receipt voided by 39h, paid or not, takes no number (the sources do not
// say whether a Romanian printer's counter counts voided receipts).
//
// SetBaudRate(b) > 0 paces the serial line both ways (10 bits a byte).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/FiscalDevice.h"

namespace kvtest {

class TFakeDevice;

enum class TTremolFaultKind { Nak, Retry, Silence, Lost, BadChecksum, Drop, Error, PaperOut };

struct TTremolFault {
    TTremolFaultKind Kind = TTremolFaultKind::Nak;
    int Cmd = -1;   // the command code it applies to; -1 any
    int Skip = 0;   // matching frames let through first
    int Times = 1;  // matching frames it applies to
    int RetryMs = 200;
    bool AfterRun = false;                  // Drop: the command runs first
    std::uint8_t Ste1 = 0x30, Ste2 = 0x32;  // Error
    // Once it applied, the printer answers nothing more (no ping, no
    // command) until ClearFaults.
    bool ThenSilent = false;
};

struct TFakeTremolCommand {
    int Cmd = 0;
    std::string Frame;                // the whole frame as received
    std::string Data;                 // its data, as received (code page bytes)
    std::vector<std::string> Fields;  // the data decoded to UTF-8, split at ';'
    bool Refused = false;
};

struct TFakeTremolSale {
    std::string Name;  // the 36-character field, blanks on the right removed
    char Vat = 0;
    double Price = 0, Quantity = 1;
    std::string Percent, Value;  // as sent after ',' and ':', empty when absent
};

struct TFakeTremolPayment {
    std::string Type;
    double Amount = 0;
    bool ExactSum = false;
};

struct TFakeTremolReceipt {
    int Number = 0;
    bool Cancelled = false;
    std::vector<TFakeTremolSale> Sales;
    std::vector<std::string> Adjustments;  // data of the subtotal discounts
    std::vector<TFakeTremolPayment> Payments;
    double Total = 0, Paid = 0;
};

struct TFakeTremolState {
    std::string Serial = "ZT100200";
    std::string FMnum = "50100200";
    std::string VATNum = "RO12345678";
    std::string VATRegistration = "1";
    // The version answer: type, certificate, its date, model, version.
    std::string Version = "1;784;04-02-2019 08:00;FP-RO;Ver. 2.10";
    std::string Country = "RO";
    std::string Encoding = "cp1250";
    std::string Date = "16-12-2026";  // DD-MM-YYYY
    std::string Time = "10:20:30";    // HH:MM:SS (the clock answer has no seconds)
    std::string Password = "1234";    // network sessions
    bool OtherClient = false;         // another client holds the network link

    bool PaperOut = false;
    bool Overheated = false;
    bool NoDisplay = false;

    bool ReceiptOpen = false;
    bool NonFiscalOpen = false;
    TFakeTremolReceipt Current;
    int LastReceiptNum = 0;
    int ZNumber = 0;
    std::vector<std::string> Reports;    // "X" or "Z" in order
    std::vector<std::string> FMReports;  // data of the fiscal-memory reports by date
    std::vector<std::string> CashMoves;  // amounts of cash in and out, as sent
    bool Fiscalised = true;
    bool Confirmed = false;       // fiscalisation confirmed (41h option 2)
    int DecimalPointChanges = 0;  // 43h: writes the fiscal memory

    std::array<std::string, 8> Header{};
    bool HeaderStored = false;
    std::array<std::string, 3> Footer{};
    std::array<double, 6> Vat{19, 9, 5, 0, 0, 0};  // A..E, F
    std::array<std::string, 9> PaymentNames{
        "Numerar", "Card",          "Credit",      "Tichete masa", "Tichete valorice",
        "Voucher", "Plata moderna", "Alte metode", "Diverse"};
    std::vector<std::string> Printed;  // texts of free-text commands

    int FirstZFromDate = 0;  // answers of the Z-by-date reads
    int LastZFromDate = 0;
    std::map<int, std::string> ZData;  // export data per Z
    std::string SummaryData = "SUMMARY";
    std::string LengthOverride;  // replaces the length field when set
    bool CorruptDigest = false;
    std::size_t SendShort = 0;  // bytes held back from the raw data

    std::array<std::uint8_t, 7> ExtraStatus{};  // ORed into the status bytes
};

class TFakeTremolPrinter {
public:
    enum class TTransport { Pty, Tcp };

    explicit TFakeTremolPrinter(TTransport transport);
    ~TFakeTremolPrinter();
    TFakeTremolPrinter(const TFakeTremolPrinter&) = delete;
    TFakeTremolPrinter& operator=(const TFakeTremolPrinter&) = delete;

    std::string SlavePath() const;
    std::uint16_t Port() const;
    // Serial on the pty, or Ethernet to 127.0.0.1:Port() with the password.
    kv::TFiscalConnectionParams ConnectionParams() const;
    void Stop();

    std::vector<TFakeTremolCommand> Journal() const;
    std::vector<int> JournalCommands() const;
    // True once the journal holds ANth frames of command ACmd since it was
    // last cleared; false after AMs without.
    bool WaitCommand(int ACmd, int ANth, int AMs) const;
    void ClearJournal();
    std::vector<TFakeTremolReceipt> Receipts() const;
    int Pings() const;
    // The raw passwords network sessions opened with, in order.
    std::vector<std::string> Logins() const;
    // Every byte received from the host, in order; bytes sent to it.
    std::string ReceivedBytes() const;
    std::size_t SentByteCount() const;

    void AddFault(const TTremolFault& fault);
    void ClearFaults();
    void BusyFor(int ms);
    void SetBaudRate(int baud);

    TFakeTremolState State() const;
    void Update(const std::function<void(TFakeTremolState&)>& change);

private:
    struct TImpl;
    TTransport FTransport;
    std::unique_ptr<TImpl> FImpl;
    std::unique_ptr<TFakeDevice> FDevice;
};

}  // namespace kvtest
