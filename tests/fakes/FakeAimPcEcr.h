// An AIM pcECR terminal played on a pseudo-terminal: the code under test
// opens Port(). Every frame is checked (check byte, length, CRC, end marker;
// a bad one is counted and not acknowledged), every good data frame is
// acknowledged by its sequence number, and requests are answered as
// scripted: GET_STATE with the last transaction's ids, with an ACK alone or
// not at all; transactions with INFO frames, a final response for another
// operation, a damaged frame, no final at all, or any result; keep-alives
// with a short answer or none. SendRaw() pushes bytes at any moment.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/FakeDevice.h"

namespace kvtest {

enum class TEcrStateMode { Answer, AckOnly, Silent };

struct TEcrRun {
    bool Ack = true;                                         // acknowledge the request
    std::vector<std::pair<std::string, std::string>> Infos;  // INFO frames: title, message
    bool OtherOperationFirst = false;  // a final response for another operation first
    bool DamagedFirst = false;         // a frame with a wrong CRC first
    bool SendFinal = true;
    int Result = 1;  // A004; < 0: the final carries none
    std::string Code = "00";
    std::string Message;  // A007; empty: none
    std::string Receipt;  // B00E; empty: a running number
};

struct TEcrRequest {
    uint8_t Seq = 0;
    uint8_t RequestKind = 0;
    std::string Operation;
    int64_t Crn = 0;
    int64_t Amount = -1;
    int64_t Currency = -1;
    bool VoidFlag = false;
    std::vector<uint8_t> Inner;
};

class TFakeAimPcEcr {
public:
    TFakeAimPcEcr();
    ~TFakeAimPcEcr();

    const std::string& Port() const { return FDevice.SlavePath(); }
    TFakeSerialDevice& Device() { return FDevice; }

    void SetStateMode(TEcrStateMode AMode);
    void SetAnswerKeepAlive(bool AOn);
    void QueueRun(const TEcrRun& ARun);
    void SendRaw(const TBytes& ABytes);

    std::vector<TEcrRequest> Requests() const;
    // Sequence numbers of the ACK frames the host sent.
    std::vector<uint8_t> HostAcks() const;
    int KeepAlives() const;
    int BadFrames() const;
    bool WaitRequests(size_t ACount, int ATimeoutMs = -1);
    bool WaitHostAcks(size_t ACount, int ATimeoutMs = -1);
    bool WaitKeepAlives(int ACount, int ATimeoutMs = -1);

    // Framing of the fake's own messages.
    static TBytes Outer(const TBytes& AInner);
    static TBytes DataFrame(uint8_t ASeq, const TBytes& APayload);
    static void Text(TBytes& AOut, uint16_t ATag, const std::string& AValue);
    static void Number(TBytes& AOut, uint16_t ATag, uint64_t AValue, int AWidth);
    static void Container(TBytes& AOut, uint16_t ATag, const TBytes& AList);
    static uint16_t Crc(const TBytes& AData);
    // A final response of an operation.
    static TBytes Final(const std::string& AOperation, const TEcrRun& ARun,
                        const std::string& AReceipt);

private:
    size_t Parse(const TBytes& APending);
    void OnInner(const TBytes& AInner);
    void Answer(const TEcrRequest& ARequest);

    TFakeSerialDevice FDevice;
    mutable std::mutex FMutex;
    TEcrStateMode FStateMode = TEcrStateMode::Answer;
    bool FAnswerKeepAlive = true;
    std::deque<TEcrRun> FRuns;
    std::vector<TEcrRequest> FRequests;
    std::vector<uint8_t> FHostAcks;
    int FKeepAlives = 0;
    int FBad = 0;
    uint8_t FOwnSeq = 0;
    int FReceipt = 165464;
};

}  // namespace kvtest
