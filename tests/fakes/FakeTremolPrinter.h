// A Tremol fiscal printer for tests and benchmarks, on a pseudo-terminal or on
// a TCP socket on 127.0.0.1. Written from the protocol description on its
// own, sharing no table or function with the driver, so a wrong code on
// either side shows.
//
// It answers pings (40 ready, 41 while busy), checks every frame's checksum
// (15 on a bad one), answers each command with an acknowledgement (06 with
// the two error bytes) or a data frame, and keeps the device's state: the
// open receipt with its sales and payments, the receipt counter, Z numbers,
// header and footer, VAT rates, payment names, registration and the export
// data per Z (the raw bytes and their SHA-256 after the length answer). Over
// TCP the first frame of each connection must carry the password.
//
// Journal(): every frame that got a fresh answer, with its data decoded from
// the printer's code page; Receipts(): every receipt closed or cancelled.
//
// Faults (AddFault), each for the frames of one command (or of any): NAK
// instead of running, RETRY bytes for a while before running and answering,
// silence (nothing runs), an answer with a bad checksum (after running), a
// dropped line (after running when AfterRun, else before), an error answer
// (nothing runs). BusyFor(ms) makes pings answer 41 for that long.
//
// SetBaudRate(b) > 0 emulates the serial line both ways (10 bits a byte).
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

enum class TTremolFaultKind { Nak, Retry, Silence, BadChecksum, Drop, Error };

struct TTremolFault {
    TTremolFaultKind Kind = TTremolFaultKind::Nak;
    int Cmd = -1;   // the command code it applies to; -1 any
    int Skip = 0;   // matching frames let through first
    int Times = 1;  // matching frames it applies to
    int RetryMs = 200;
    bool AfterRun = false;                  // Drop: the command runs first
    std::uint8_t Ste1 = 0x30, Ste2 = 0x32;  // Error
};

struct TFakeTremolCommand {
    int Cmd = 0;
    std::string Data;                 // as received (code page bytes)
    std::vector<std::string> Fields;  // decoded to UTF-8, split at ';'
    bool Refused = false;
};

struct TFakeTremolSale {
    std::string Name;
    char Vat = 0;
    double Price = 0, Quantity = 0;
};

struct TFakeTremolReceipt {
    int Number = 0;
    bool Cancelled = false;
    std::vector<TFakeTremolSale> Sales;
    double Total = 0, Paid = 0;
};

struct TFakeTremolState {
    std::string Serial = "ZT100200";
    std::string VATNum = "RO12345678";
    std::string FMnum = "50100200";
    std::string VATRegistration = "1";
    std::string Version = "FP-RO 2.10";
    std::string DateTime = "16-12-2026 10:20:30";
    std::string Password = "1234";  // network sessions

    bool ReceiptOpen = false;
    bool NonFiscalOpen = false;
    TFakeTremolReceipt Current;
    int LastReceiptNum = 0;
    int TotalReceipts = 0;
    int ZNumber = 0;
    std::vector<std::string> Reports;  // "X" or "Z" in order
    bool Fiscalised = true;
    bool Confirmed = false;

    std::array<std::string, 8> Header{};
    bool HeaderStored = false;
    std::array<std::string, 3> Footer{};
    std::array<double, 6> Vat{19, 9, 5, 0, 0, 0};  // A..E, F
    std::array<std::string, 9> PaymentNames{
        "Numerar", "Card",          "Credit",      "Tichete masa", "Tichete valorice",
        "Voucher", "Plata moderna", "Alte metode", "Diverse"};
    std::vector<std::string> Printed;  // texts of PrintText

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
    void ClearJournal();
    std::vector<TFakeTremolReceipt> Receipts() const;
    int Pings() const;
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
