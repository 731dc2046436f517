// A Hypercom T7 terminal with the FIP-11 ECR interface played on a
// pseudo-terminal (the code under test opens Port(); the fake speaks 7-bit
// ASCII, as a pseudo-terminal keeps 8 data bits). It checks the LRC of every
// frame (NAK when wrong), acknowledges frames and runs the exchange
// 10 -> 11 -> ACK -> 12 -> ACK -> 13 as scripted per run: NAKs before the
// ACK, no answer at all, silence after the 11, a damaged 12 before its
// repeat, an oversized message, any response code or a 12 text as given.
// SendFrame() pushes a frame at any moment (a late answer).
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/FakeDevice.h"

namespace kvtest {

struct THcRun {
    int NaksBeforeAck = 0;  // NAKs the initiate gets before its ACK
    bool Answer = true;     // false: the initiate gets no byte at all
    bool Send11 = true;
    bool Send12 = true;  // false: silence after the 11
    std::string Code = "00";
    std::string Invoice;     // 6 digits; empty: a running number
    std::string Text12;      // when set, sent as the 12 message as it is
    int BadLrc12 = 0;        // the 12 goes out with a wrong LRC this many times
    bool Oversized = false;  // a 129-byte message in place of the 12
};

class TFakeAimHypercom {
public:
    TFakeAimHypercom();
    ~TFakeAimHypercom();

    const std::string& Port() const { return FDevice.SlavePath(); }
    TFakeSerialDevice& Device() { return FDevice; }

    // Scripts for the next runs, in order; without one a run is approved.
    void QueueRun(const THcRun& ARun);
    void SendFrame(const std::string& AMessage, bool AGoodLrc = true);

    // Every message received with a good LRC, in order (repeats included).
    std::vector<std::string> Messages() const;
    int AcksReceived() const;
    int NaksReceived() const;
    int BadFrames() const;  // frames with a wrong LRC
    bool WaitMessages(size_t ACount, int ATimeoutMs = -1);
    bool WaitAcks(int ACount, int ATimeoutMs = -1);

    static TBytes Frame(const std::string& AMessage);
    static uint8_t Lrc(const std::string& AMessage);
    // An Authorization Result with every field.
    static std::string AuthResult(const std::string& ATxCode, const std::string& ACode,
                                  const std::string& AInvoice);

private:
    enum class TStage { Idle, Await11Ack, Await12Ack };
    size_t Parse(const TBytes& APending);
    void OnMessage(const std::string& AMessage);
    void Send12();

    TFakeSerialDevice FDevice;
    mutable std::mutex FMutex;
    std::deque<THcRun> FRuns;
    THcRun FRun;
    std::string FTxCode;
    int FNaksLeft = 0;
    int FTries = 0;
    bool FRunOpen = false;
    int FBadLeft = 0;
    TStage FStage = TStage::Idle;
    std::vector<std::string> FMessages;
    int FAcks = 0;
    int FNaks = 0;
    int FBad = 0;
    int FInvoice = 100;
};

}  // namespace kvtest
