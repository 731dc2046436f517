/*
 * Runs a serial scale: one thread reads the port, and callers ask for a weight and wait for it.
 * The read thread collects bytes, cuts them into lines and publishes a weight through FResponse,
 * which wakes the caller waiting in RequestWeight. An optional polling thread repeats that request
 * at an interval. FLock guards the buffer, state, counters and published weight, while FPollLock
 * guards the polling stop flag. The model has to be set before weights are requested, since it
 * decides the command, the terminator and the way of asking.
 */
#include "peripherals/scale/ScaleReader.h"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

#include "platform/Regional.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

constexpr size_t kReadChunk = 64;

// Short slices let the read call return regularly even when the scale is silent; the time a caller
// waits for a weight is Timeout, not these values.
TSerialTimeouts ReadSlice() {
    TSerialTimeouts t;
    t.ReadInterval = static_cast<uint32_t>(TimeoutMs("scale.read.interval", 50));
    t.ReadConstant = static_cast<uint32_t>(TimeoutMs("scale.read.total", 200));
    t.WriteConstant = static_cast<uint32_t>(TimeoutMs("scale.write", 500));
    return t;
}

}  // namespace

TScaleReader::TScaleReader() = default;

TScaleReader::~TScaleReader() {
    StopPolling();
    Disconnect();
}

// Overwrites RequestCmd and Terminator from the table. "Generic Request" has an empty command
// there, so a custom one must be set after this call.
void TScaleReader::SetScaleModel(TScaleModel model) {
    const TScaleModelInfo& info = ScaleModelInfo(model);
    FScaleModel = model;
    FScaleMode = info.Mode;
    RequestCmd = std::string(info.RequestCmd);
    Terminator = std::string(info.Terminator);
}

// The callback runs after the lock is released, so a handler may call ErrorCount() or State().
void TScaleReader::DoError(const std::string& msg) {
    {
        std::lock_guard lock(FLock);
        ++FErrorCount;
    }
    if (OnError) OnError(*this, msg);
}

// Does nothing when already open. Failure is reported through the error state and OnError, not
// thrown, and FPort is assigned only after a successful open.
void TScaleReader::Connect() {
    if (FPort && FPort->IsOpen()) return;
    auto port = std::make_unique<TSerialPort>();
    TSerialSettings settings;
    settings.BaudRate = static_cast<uint32_t>(BaudRate);
    settings.Format = TSerialLineFormat{DataBits, Parity, StopBits};
    settings.Dtr = false;
    settings.Rts = false;
    settings.Timeouts = ReadSlice();
    settings.PurgeOnOpen = true;
    if (!port->Open(CommPort, settings)) {
        {
            std::lock_guard lock(FLock);
            FState = TScaleState::scsError;
        }
        if (port->Stage() == TSerialOpenStage::SettingsRefused) {
            DoError("SetCommState esuat pe " + CommPort);
        } else {
            DoError(fmt::format("Nu pot deschide {} (eroare {})", CommPort, port->ErrorCode()));
        }
        return;
    }
    {
        std::lock_guard lock(FLock);
        // Must happen before the read thread starts, or a partial line from an earlier connection
        // would be glued to the first new one.
        FRxBuffer.clear();
        FState = TScaleState::scsConnected;
    }
    FPort = std::move(port);
    // The read thread and a request's write share the port: reads and writes
    // of one descriptor may run at once, and the reader ends through Abort().
    FReadThread = std::thread([this] { ReadLoop(); });
    if (OnConnect) OnConnect(*this);
}

void TScaleReader::ReadLoop() {
    const TSerialTimeouts slice = ReadSlice();
    uint8_t buf[kReadChunk];
    for (;;) {
        const TIoResult r = FPort->Read(buf, sizeof buf, slice);
        // Bytes are handled before the status is checked, so what arrived with a failing read is
        // still parsed. A plain timeout just starts the next slice.
        if (r.Count > 0) {
            {
                std::lock_guard lock(FLock);
                AppendScaleBuffer(FRxBuffer,
                                  std::string_view(reinterpret_cast<const char*>(buf), r.Count));
            }
            TakeLines();
        }
        if (r.Status == TIoStatus::Aborted || r.Broken()) return;
    }
}

void TScaleReader::TakeLines() {
    const char sep = DecimalSeparatorOverride ? DecimalSeparatorOverride : DecimalSeparator();
    bool found = false;
    double best = 0;
    std::string raw;
    for (;;) {
        {
            std::lock_guard lock(FLock);
            if (!TakeScaleLine(FRxBuffer, Terminator, raw)) break;
        }
        const std::string line = CleanScaleLine(raw);
        if (line.empty()) continue;
        if (OnRawData) OnRawData(*this, line);
        double w = 0;
        if (ParseScaleWeight(line, sep, w) && (!found || w > best)) {
            best = w;
            found = true;
        }
    }
    if (!found) return;
    {
        std::lock_guard lock(FLock);
        ++FReadCount;
        FLastWeight = best;
        FResponseSet = true;
    }
    FResponse.notify_all();
}

// The order matters: polling stops first because it writes to the port, then Abort() ends the
// blocked read so that the join can finish, and only then is the port destroyed. OnDisconnect is
// called even when no port was open.
void TScaleReader::Disconnect() {
    StopPolling();
    if (FPort) {
        FPort->Abort();
        if (FReadThread.joinable()) FReadThread.join();
        FPort->Close();
        FPort.reset();
    }
    {
        std::lock_guard lock(FLock);
        FState = TScaleState::scsDisconnected;
    }
    if (OnDisconnect) OnDisconnect(*this);
}

bool TScaleReader::IsConnected() const {
    std::lock_guard lock(FLock);
    return FPort && FPort->IsOpen() && FState == TScaleState::scsConnected;
}

// Drops buffered bytes and any unclaimed weight together, so the next wait ends only on a weight
// published after this point.
void TScaleReader::ResetResponse() {
    std::lock_guard lock(FLock);
    FRxBuffer.clear();
    FResponseSet = false;
}

bool TScaleReader::WaitResponse(double& weight) {
    std::unique_lock lock(FLock);
    // The flag covers a weight published before the wait began as well as spurious wake-ups. It is
    // cleared below so that one weight answers one wait; on a timeout `weight` keeps its value.
    const bool got = FResponse.wait_for(lock, std::chrono::milliseconds(Timeout),
                                        [this] { return FResponseSet; });
    if (!got) return false;
    FResponseSet = false;
    weight = FLastWeight;
    return true;
}

// Returns -1 for every failure, after reporting the reason through OnError. It blocks for up to
// Timeout, or three times that for the auto-send model, which has no command to send.
double TScaleReader::RequestWeight() {
    if (!IsConnected()) {
        DoError("Cantarul nu este conectat");
        return -1;
    }
    if (FScaleModel == TScaleModel::smGenericAuto) {
        double readings[3] = {};
        for (double& reading : readings) {
            ResetResponse();
            if (!WaitResponse(reading)) {
                DoError("Timeout -- cantarul nu a raspuns");
                return -1;
            }
        }
        // Stability means three equal readings: 1.250, 1.250, 1.255 is refused. Exact comparison
        // works because equal digits parse to the same double.
        if (readings[0] == readings[1] && readings[1] == readings[2]) return readings[0];
        DoError("Greutate instabila -- cele 3 citiri nu sunt identice");
        return -1;
    }
    // Reset before sending, not after, or a quick answer could be thrown away.
    ResetResponse();
    if (RequestCmd.empty()) {
        DoError("RequestCmd neconfigurat (Generic Request fara comanda)");
        return -1;
    }
    try {
        if (FScaleModel == TScaleModel::smGenericReqENQ_DC1) {
            SendRaw("\x05");
            std::this_thread::sleep_for(
                std::chrono::milliseconds(TimeoutMs("scale.enq.pause", 50)));
            SendRaw("\x11");
        } else {
            SendRaw(RequestCmd);
        }
    } catch (const std::exception& e) {
        DoError(std::string("Eroare comanda: ") + e.what());
        return -1;
    }
    double weight = -1;
    if (!WaitResponse(weight)) {
        DoError("Timeout -- cantarul nu a raspuns");
        return -1;
    }
    return weight;
}

// The trace is emitted before the write, so it also shows commands that then fail. RequestWeight
// turns the exceptions into OnError and -1.
void TScaleReader::SendRaw(const std::string& data) {
    if (!FPort || !FPort->IsOpen()) throw std::runtime_error("Portul serial nu este deschis");
    if (OnRawTx) OnRawTx(*this, ScaleTxTrace(data));
    const TIoResult r = FPort->Write(data.data(), data.size());
    if (!r.Ok()) throw std::runtime_error(fmt::format("WriteFile esuat (eroare {})", r.Errno));
}

void TScaleReader::StartPolling(int intervalMs) {
    if (FScaleMode != TScaleMode::smdRequest) return;
    // Assigning to a std::thread that is still joinable ends the program, so an earlier polling
    // thread is joined first.
    StopPolling();
    {
        std::lock_guard lock(FPollLock);
        FPollStop = false;
    }
    FPollThread = std::thread([this, intervalMs] {
        std::unique_lock lock(FPollLock);
        while (!FPollStop) {
            // Released during the request so that StopPolling can set the flag meanwhile. The
            // interval counts from the end of a request, and the first one goes out at once.
            lock.unlock();
            if (IsConnected()) {
                const double w = RequestWeight();
                if (w != -1 && OnWeight) OnWeight(*this, w);
            }
            lock.lock();
            FPollWake.wait_for(lock, std::chrono::milliseconds(intervalMs),
                               [this] { return FPollStop; });
        }
    });
}

// The flag is set under the lock so the wake-up cannot be lost between the thread's check and its
// wait. The join lasts until a running request ends. Must not be called from the polling thread's
// own callbacks, as a thread cannot join itself.
void TScaleReader::StopPolling() {
    {
        std::lock_guard lock(FPollLock);
        FPollStop = true;
    }
    FPollWake.notify_all();
    if (FPollThread.joinable()) FPollThread.join();
}

double TScaleReader::LastWeight() const {
    std::lock_guard lock(FLock);
    return FLastWeight;
}

TScaleState TScaleReader::State() const {
    std::lock_guard lock(FLock);
    return FState;
}

std::string TScaleReader::StateName() const {
    switch (State()) {
        case TScaleState::scsDisconnected:
            return "Deconectat";
        case TScaleState::scsConnected:
            return "Conectat";
        case TScaleState::scsError:
            return "Eroare";
    }
    // Reached only by a value outside the enum.
    return "?";
}

int64_t TScaleReader::ReadCount() const {
    std::lock_guard lock(FLock);
    return FReadCount;
}

int64_t TScaleReader::ErrorCount() const {
    std::lock_guard lock(FLock);
    return FErrorCount;
}

}  // namespace kv
