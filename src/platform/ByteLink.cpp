/*
 * Adapts the serial port and the TCP connection to the common IByteLink calls. Each Open clears
 * the stored failure, tries its transport and translates that transport's own error into a
 * TByteLinkFailure; the reads translate the caller's wait into what the transport understands.
 */
#include "platform/ByteLink.h"

#include <algorithm>

namespace kv {

std::unique_ptr<IByteLink> MakeByteLink(TByteLinkKind kind) {
    if (kind == TByteLinkKind::Tcp) return std::make_unique<TTcpByteLink>();
    return std::make_unique<TSerialByteLink>();
}

bool OpenByteLink(std::unique_ptr<IByteLink>& link, const TByteLinkParams& params) {
    // A link of the right kind is reused, and its Open closes the earlier connection. Replacing it
    // destroys the old object, so references to it become invalid.
    if (!link || link->Kind() != params.Kind) link = MakeByteLink(params.Kind);
    return link->Open(params);
}

// ---- serial

bool TSerialByteLink::Open(const TByteLinkParams& params) {
    FFailure = TByteLinkFailure::None;
    if (FPort.Open(params.PortName, params.Serial)) return true;
    FFailure = FPort.Stage() == TSerialOpenStage::SettingsRefused ? TByteLinkFailure::PortSettings
                                                                  : TByteLinkFailure::PortOpen;
    return false;
}

TIoResult TSerialByteLink::Read(void* buffer, size_t size, int timeoutMs) {
    if (timeoutMs == kOwnTimeout) return FPort.Read(buffer, size);
    TSerialTimeouts t = FPort.Timeouts();
    // Changes a local copy that is passed along with this one read.
    t.ReadInterval = TSerialTimeouts::kMax;
    // First-byte mode: back as soon as anything arrives; with no wait, only
    // what is already there.
    t.ReadMultiplier = timeoutMs > 0 ? TSerialTimeouts::kMax : 0;
    t.ReadConstant = timeoutMs > 0 ? static_cast<std::uint32_t>(timeoutMs) : 0;
    return FPort.Read(buffer, size, t);
}

void TSerialByteLink::SetReadTimeout(int ms) {
    TSerialTimeouts t = FPort.Timeouts();
    // With no per-byte share the total does not grow with the requested size: 500 ms stays 500 ms
    // for 1 byte or 100. The interval between bytes is left as it was.
    t.ReadMultiplier = 0;
    t.ReadConstant = ms > 0 ? static_cast<std::uint32_t>(ms) : 0;
    FPort.SetTimeouts(t);
}

// ---- TCP

bool TTcpByteLink::Open(const TByteLinkParams& params) {
    FFailure = TByteLinkFailure::None;
    if (FTcp.Connect(params.Host, params.Port, params.ConnectTimeoutMs)) {
        FTcp.SetReceiveTimeout(params.ReadTimeoutMs);
        FTcp.SetSendTimeout(params.WriteTimeoutMs);
        return true;
    }
    switch (FTcp.ConnectError()) {
        case TTcpConnectError::Resolve:
            FFailure = TByteLinkFailure::Resolve;
            break;
        case TTcpConnectError::Socket:
            FFailure = TByteLinkFailure::Socket;
            break;
        case TTcpConnectError::Timeout:
            FFailure = TByteLinkFailure::ConnectTimeout;
            break;
        case TTcpConnectError::Aborted:
            FFailure = TByteLinkFailure::Aborted;
            break;
        // A failed connect without a more specific cause is also reported as Connect, so a failed
        // Open does not leave the failure at None.
        case TTcpConnectError::Refused:
        case TTcpConnectError::None:
            FFailure = TByteLinkFailure::Connect;
            break;
    }
    return false;
}

TIoResult TTcpByteLink::Read(void* buffer, size_t size, int timeoutMs) {
    // -1 is passed on only for kOwnTimeout; another negative wait, such as -5, becomes 0 and takes
    // just what has arrived.
    return FTcp.Receive(buffer, size, timeoutMs == kOwnTimeout ? -1 : std::max(0, timeoutMs));
}

// The output flag has no effect on TCP.
void TTcpByteLink::Purge(bool input, bool) {
    if (input) FTcp.DiscardInput();
}

}  // namespace kv
