// Reads the weight from a scale on a serial port. One object per operation
// (create, set model, port and speed, Connect, RequestWeight, Disconnect).
// A read thread collects what the scale sends, cuts it into lines and turns
// lines into weights; RequestWeight asks for one weight and waits for it.
// Device trouble goes to OnError (counted in ErrorCount), never as an
// exception; RequestWeight answers -1 then.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "peripherals/scale/ScaleFrames.h"
#include "platform/SerialPort.h"

namespace kv {

enum class TScaleState { scsDisconnected, scsConnected, scsError };

class TScaleReader {
public:
    using TWeightEvent = std::function<void(TScaleReader&, double)>;
    using TTextEvent = std::function<void(TScaleReader&, const std::string&)>;
    using TNotifyEvent = std::function<void(TScaleReader&)>;

    TScaleReader();
    ~TScaleReader();
    TScaleReader(const TScaleReader&) = delete;
    TScaleReader& operator=(const TScaleReader&) = delete;

    // Also takes the model's mode, request command and terminator.
    void SetScaleModel(TScaleModel model);
    TScaleModel ScaleModel() const { return FScaleModel; }
    TScaleMode ScaleMode() const { return FScaleMode; }
    std::string CommPort;
    int32_t BaudRate = 9600;
    // Character format: data bits 5..8; parity 0 none, 1 odd, 2 even, 3 mark,
    // 4 space; stop bits 0 one, 1 one and a half, 2 two.
    int32_t DataBits = 8;
    int32_t Parity = 0;
    int32_t StopBits = 0;
    int32_t Timeout = 3000;
    std::string RequestCmd;
    std::string Terminator = "\r\n";
    // The decimal separator weights are read with; the locale's unless set.
    char DecimalSeparatorOverride = 0;

    TWeightEvent OnWeight;
    TTextEvent OnError;
    TTextEvent OnRawData;
    TTextEvent OnRawTx;
    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;

    void Connect();
    void Disconnect();
    bool IsConnected() const;
    double RequestWeight();
    // Throws std::runtime_error when the port is not open or the write fails.
    void SendRaw(const std::string& data);
    void StartPolling(int intervalMs);
    void StopPolling();

    double LastWeight() const;
    TScaleState State() const;
    std::string StateName() const;
    std::string ModelName() const { return ScaleModelToStr(FScaleModel); }
    int64_t ReadCount() const;
    int64_t ErrorCount() const;

private:
    void DoError(const std::string& msg);
    void ReadLoop();
    void TakeLines();
    // Empties the receive buffer and forgets an earlier weight hand-over.
    void ResetResponse();
    // Waits for the read thread's next weight: 1 got one, 0 time-out.
    bool WaitResponse(double& weight);

    TScaleModel FScaleModel = TScaleModel::smGenericAuto;
    TScaleMode FScaleMode = TScaleMode::smdAutoSend;

    mutable std::mutex FLock;  // state, buffer, weight, counters, hand-over
    std::condition_variable FResponse;
    TScaleState FState = TScaleState::scsDisconnected;
    std::string FRxBuffer;
    bool FResponseSet = false;
    double FLastWeight = -1;
    int64_t FReadCount = 0;
    int64_t FErrorCount = 0;

    std::unique_ptr<TSerialPort> FPort;
    std::thread FReadThread;

    std::mutex FPollLock;
    std::condition_variable FPollWake;
    bool FPollStop = false;
    std::thread FPollThread;
};

}  // namespace kv
