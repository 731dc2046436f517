// An ECR-EFTPOS terminal on a pseudo-terminal. It reads the host's frames
// (one or two STX, text, ETX, LRC), checks the LRC and answers each with ACK
// (or, on demand, NAK, a foreign byte or nothing), then plays its reply
// frames one at a time, each after the host's ACK of the one before; a NAK
// of the host brings the same frame again (with a good LRC). Money requests
// take the next script (default: an approved final reply); totals, the
// report, terminal information and version requests have replies of their
// own.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/FakeDevice.h"

namespace kvtest {

struct TFakePeeFrame {
    std::string Text;
    bool BadLrc = false;
    int DelayMs = 0;     // before the frame is sent
    int BadRepeats = 0;  // repeats asked for by NAK that still carry a bad LRC
};

struct TFakePeeRequest {
    std::string Text;
    int StxCount = 0;
    bool LrcOk = false;
};

class TFakePaytenEftpos {
public:
    TFakePaytenEftpos();
    ~TFakePaytenEftpos();

    std::string SerialPort() const;

    // A final reply "10": header with type, flag, transaction number, batch
    // "0017", date "261217", time "101112"; AFields by number.
    static std::string Final(const std::string& AType, const std::string& AFlag,
                             const std::string& ATxn,
                             const std::map<int, std::string>& AFields = {});
    static std::string Approved(const std::string& AType, const std::string& ATxn);

    // How the next requests are answered: 0x06, 0x15, another byte, or -1
    // for nothing; ACK once the plan is used up.
    void PlanAnswers(const std::vector<int>& AAnswers);
    void QueueScript(const std::vector<TFakePeeFrame>& AFrames);
    void SetTotals(const std::vector<TFakePeeFrame>& AFrames);
    void SetReport(const std::vector<TFakePeeFrame>& AFrames);
    void SetInfo(const std::vector<TFakePeeFrame>& AFrames);
    void SetVersion(const std::string& ACode, const std::vector<TFakePeeFrame>& AFrames);
    // A frame to the host now, outside any exchange.
    void SendFrame(const std::string& AText);
    // The same, returning once the frame lies unread at the host's end of
    // the line (the host must not be reading meanwhile).
    void SendFrameUnread(const std::string& AText);

    std::vector<TFakePeeRequest> Requests() const;
    int AcksReceived() const;
    int NaksReceived() const;
    bool WaitForAcks(int ACount, int ATimeoutMs = -1) const;
    // Hangs up the line for good.
    void Hangup();

private:
    size_t Parse(const TBytes& APending);
    void Accepted(const TFakePeeRequest& AReq);
    void SendNext();
    void SendOne(const TFakePeeFrame& AFrame, bool AForceGoodLrc);

    std::unique_ptr<TFakeSerialDevice> FDevice;
    mutable std::mutex FLock;
    std::deque<int> FPlan;
    std::deque<std::vector<TFakePeeFrame>> FScripts;
    std::vector<TFakePeeFrame> FTotals, FReport, FInfo;
    std::map<std::string, std::vector<TFakePeeFrame>> FVersions;
    std::vector<TFakePeeRequest> FRequests;
    int FAcks = 0, FNaks = 0;
    // The frames of the reply being played; the first is the one in flight.
    std::deque<TFakePeeFrame> FOut;
};

}  // namespace kvtest
