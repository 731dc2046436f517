// A Datecs card pinpad played on a pseudo-terminal: the code under test opens
// Port() as its serial port. The fake answers ping, pinpad and menu
// information, transaction starts (purchase, tip, cashback, void, end of day),
// close, record count, stored-transaction reads and the clock, and sends
// status and result events on its own: after a transaction start, before a
// command's reply (while the host waits for it), or whenever a test asks.
//
// Every transaction it approves or declines is stored, newest last, and is
// what the stored-transaction reads return (selector 1: the newest; 2 right
// after another read: the next older one; any other value: the newest).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeDevice.h"
#include "support/LateSender.h"

namespace kvtest {

struct TFakeCardTx {
    int Type = 1;  // transaction type of the start command
    bool Approved = true;
    int HostCode = 0;
    std::int64_t Amount = 0;
    std::int64_t Tip = 0;
    std::int64_t Cashback = 0;
    std::string RRN;
    std::string AuthID;
    std::string MaskedPAN = "5413********0011";
    std::string CardScheme = "MASTERCARD";
    std::string Cardholder = "POPESCU/ION";
    std::string MerchantID = "MID000123";
    std::string TerminalID = "TID00042";
    std::string Currency = "946";
    std::int64_t STAN = 0;
    std::int64_t Batch = 7;
    int Interface = 2;
    std::string Date = "251216";  // YYMMDD
    std::string Time = "101530";  // hhmmss
};

// What the next transaction start leads to.
struct TFakeOutcome {
    bool Approved = true;
    int HostCode = 0;  // for a decline
    // Status codes sent before the start command's reply (the host is then
    // waiting for that reply) and after it, before the result.
    std::vector<std::uint8_t> StatusBeforeReply;
    std::vector<std::uint8_t> StatusAfterReply;
    bool SendResult = true;  // false: the result never comes
    std::uint8_t ReplyStatus = 0x00;
    // The start runs but its reply is lost on the line.
    bool DropReply = false;
    // The result comes this long after the start (from a thread of the fake's
    // own), as a terminal does while the cardholder types the PIN.
    int ResultDelayMs = 0;
};

class TFakeDatecsPinpad {
public:
    TFakeDatecsPinpad();
    ~TFakeDatecsPinpad();

    const std::string& Port() const { return FDevice.SlavePath(); }
    TFakeSerialDevice& Device() { return FDevice; }

    // Outcomes for the next transaction starts, in order; when none is queued
    // a transaction is approved.
    void QueueOutcome(const TFakeOutcome& AOutcome);
    void AddStoredTransaction(const TFakeCardTx& ATx);
    std::vector<TFakeCardTx> Stored() const;
    void SetRespondToPing(bool AOn);
    // A menu-information reply of this many bytes (123 normally).
    void SetMenuInfoLength(size_t ALength);

    // Sent now, from the caller's thread.
    void SendStatusEvent(std::uint8_t ACode);
    void SendResultEvent(const TFakeCardTx& ATx);

    // Sub-functions (first data byte) of every well-formed request, in order.
    std::vector<std::uint8_t> Commands() const;
    // Data of every well-formed request, in order.
    std::vector<TBytes> Requests() const;
    // Requests whose checksum or shape was wrong.
    int BadFrames() const;
    bool WaitForCommands(size_t ACount, int ATimeoutMs = -1);
    bool WaitForCommand(std::uint8_t ASub, int ATimeoutMs = -1);
    // The clock last set by the host (yy MM DD hh mm ss), empty before.
    TBytes ClockSet() const;

    static TBytes ResultEventFrame(const TFakeCardTx& ATx);
    static TBytes StatusEventFrame(std::uint8_t ACode);
    static TBytes StoredTlv(const TFakeCardTx& ATx);

private:
    size_t Parse(const TBytes& APending);
    void Handle(const TBytes& AData);
    void StartTransaction(const TBytes& AData);
    TBytes Reply(std::uint8_t AStatus, const TBytes& AData = {}) const;

    TFakeSerialDevice FDevice;
    mutable std::mutex FMutex;
    std::deque<TFakeOutcome> FOutcomes;
    std::vector<TFakeCardTx> FStored;
    std::vector<TBytes> FRequests;
    int FBadFrames = 0;
    bool FRespondToPing = true;
    size_t FMenuLength = 123;
    size_t FCursor = 0;            // stored-transaction reads, counted from the newest
    std::uint8_t FLastSub = 0xFF;  // sub-function of the request before
    TBytes FClock;
    int FNextRrn = 100;
    // Sends a late result; stopped and joined before the device stops.
    TLateSender FLater;
};

}  // namespace kvtest
