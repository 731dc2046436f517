// An ePay terminal on a 127.0.0.1 listener that serves one connection at a
// time (further connects wait), or on a pseudo-terminal. It reads STX..ETX LF
// frames of bar-separated fields and answers by identifier: a money request
// ("010", "012", "020", "014") with the progress messages and the final reply
// of the next script, then waits for the "030" confirm; "051", "003" and
// "056" with their replies. Faults on demand: silence, a drop in the middle
// of a frame, a frame over 64 KB, a confirm left unanswered.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/FakeDevice.h"

namespace kvtest {

struct TFakeEpayScript {
    std::vector<std::string> Progress;  // texts sent before the final reply
    // The final reply's text; empty: silence.
    std::string Final = "";
    bool DropMidFrame = false;  // the final reply cut after a few bytes, then the line dropped
    bool Oversize = false;      // a frame of more than 64 KB instead of the final reply
    bool AnswerConfirm = true;
};

class TFakePaytenEpay {
public:
    explicit TFakePaytenEpay(bool ATcp);
    ~TFakePaytenEpay();

    std::string SerialPort() const;
    std::uint16_t TcpPort() const;
    int Connections() const;
    bool Connected() const;

    // "010" with the given result code and invoice number, AFieldCount fields
    // in all (at least 20 for a valid response).
    static std::string Approval(const std::string& AInvoice, const std::string& ACode = "1",
                                int AFieldCount = 72);
    static std::string Decline(const std::string& AInvoice, const std::string& ADeclineCode,
                               const std::string& ADeclineText);

    void QueueScript(const TFakeEpayScript& AScript);
    void SetEndOfDayReply(const std::string& AText);
    void SetDeviceInfoReply(const std::string& AText);
    void SetReportReply(const std::string& AText);
    // A frame of the text to the host now.
    void SendFrame(const std::string& AText);
    // The same, returning once the frame lies unread at the host's end of
    // the line (the host must not be reading meanwhile).
    void SendFrameUnread(const std::string& AText);

    // Every request's text, in order ("030" confirms included).
    std::vector<std::string> Requests() const;
    bool WaitForRequests(size_t ACount, int ATimeoutMs = -1) const;
    void Hangup();

private:
    size_t Parse(const TBytes& APending);
    void Answer(const std::string& AText);

    std::unique_ptr<TFakeDevice> FDevice;
    bool FTcp;
    mutable std::mutex FLock;
    std::deque<TFakeEpayScript> FScripts;
    bool FAnswerConfirm = true;
    std::string FEndOfDay = "051";
    std::string FDeviceInfo = "003|SN0001|EPAY-M1|2.4.1||12345678";
    std::string FReport = "056|0|{\"Reports\":[]}";
    std::vector<std::string> FRequests;
};

}  // namespace kvtest
