// The customer display on a serial port: one object per operation (create,
// set the port, speed and protocol, Connect, one operation, Disconnect).
// Keeps a mirror of the two rows and answers every output operation with a
// TDisplayResult; device trouble never throws (only the two setters while
// connected and HexStringToBytes above FF do).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peripherals/display/DisplayFrames.h"
#include "platform/SerialPort.h"

namespace kv {

struct TDisplayResult {
    bool Success = false;
    std::string ErrorMsg;
    int32_t BytesSent = 0;
};

class TCustomerDisplay;
using TDisplayLogEvent = std::function<void(TCustomerDisplay& sender, const std::string& msg)>;
using TDisplayUpdateEvent =
    std::function<void(TCustomerDisplay& sender, const std::string& row1, const std::string& row2)>;

class TCustomerDisplay {
public:
    TCustomerDisplay();
    ~TCustomerDisplay();
    TCustomerDisplay(const TCustomerDisplay&) = delete;
    TCustomerDisplay& operator=(const TCustomerDisplay&) = delete;

    const std::string& PortName() const { return FPortName; }
    // Throw std::runtime_error while connected.
    void SetPortName(const std::string& name);
    int32_t BaudRate() const { return FBaudRate; }
    void SetBaudRate(int32_t baud);
    TDisplayProtocol Protocol() const { return FProtocol; }
    void SetProtocol(TDisplayProtocol protocol);
    bool SimMode() const { return FSimMode; }
    void SetSimMode(bool on) { FSimMode = on; }
    // The decimal separator of the number texts; the service locale's unless
    // set (tests set both).
    void SetDecimalSeparator(char separator) { FSeparator = separator; }

    TDisplayLogEvent OnLog;
    TDisplayUpdateEvent OnUpdate;

    bool Connected() const { return FConnected; }
    bool IsConnected() const { return FConnected; }
    const std::string& SimRow1() const { return FSimRow1; }
    const std::string& SimRow2() const { return FSimRow2; }
    const std::vector<uint8_t>& LastBytes() const { return FLastBytes; }

    bool Connect();
    void Disconnect();

    TDisplayResult ShowText(const std::string& line1, const std::string& line2);
    TDisplayResult ShowAligned(const std::string& line1, TDisplayAlign align1,
                               const std::string& line2, TDisplayAlign align2);
    TDisplayResult ClearDisplay();
    TDisplayResult Initialize();
    TDisplayResult SetCursorPosition(int32_t row, int32_t col);
    TDisplayResult ShowWelcome(const std::string& msg1, const std::string& msg2);

    TDisplayResult ShowPOSItem(const std::string& itemName, double quantity, double unitPrice,
                               double value);
    TDisplayResult ShowPOSRemovedItem(const std::string& itemName, double quantity);
    TDisplayResult ShowPOSAmount(const std::string& label, double value);
    TDisplayResult ShowPOSTotal(double total) { return ShowPOSAmount("TOTAL", total); }
    TDisplayResult ShowPOSSubtotal(double subtotal) { return ShowPOSAmount("SUBTOTAL", subtotal); }
    TDisplayResult ShowPOSChange(double change) { return ShowPOSAmount("REST", change); }
    TDisplayResult ShowPOSTender(double received) { return ShowPOSAmount("INCASAT", received); }
    TDisplayResult ShowPOSTenderRemaining(double remaining) {
        return ShowPOSAmount("REST", remaining);
    }
    TDisplayResult ShowPOSBuyer(const std::string& cui, const std::string& name);
    TDisplayResult ShowPOSTenderAllocation(const std::string& modeName, double amount,
                                           double remaining);
    TDisplayResult ShowPOSWaiting();
    TDisplayResult ShowPOSThankYou();
    TDisplayResult TestDisplay();

    TDisplayResult SendRawBytes(const std::vector<uint8_t>& data);
    static std::vector<uint8_t> HexStringToBytes(const std::string& hex) {
        return kv::HexStringToBytes(hex);
    }
    std::string GetLastBytesHex() const { return BytesToHex(FLastBytes); }
    int32_t GetLastBytesCount() const { return static_cast<int32_t>(FLastBytes.size()); }

private:
    void DoLog(const std::string& msg);
    void DoUpdate();
    bool OpenPort();
    void ClosePort();
    void WaitOutputDrained(int limitMs);
    TDisplayResult WriteBytes(const std::vector<uint8_t>& bytes);
    char Separator() const;
    std::string Amount(double v) const { return DisplayAmountText(v, Separator()); }

    std::unique_ptr<TSerialPort> FPort;
    std::string FPortName = "COM1";
    int32_t FBaudRate = 9600;
    TDisplayProtocol FProtocol = TDisplayProtocol::cdEPSON;
    bool FConnected = false;
    bool FSimMode = false;
    // DSR was seen at opening: each write first waits for DSR (the line's
    // output handshake), at most the write wait.
    bool FDsrHandshake = false;
    char FSeparator = 0;
    std::string FSimRow1 = std::string(kDisplayWidth, ' ');
    std::string FSimRow2 = std::string(kDisplayWidth, ' ');
    std::vector<uint8_t> FLastBytes;
};

}  // namespace kv
