// Tremol fiscal printers: the line (serial port or TCP) and the exchange of
// one command: ping until ready, the frame, resend after NAK, waiting through
// RETRY, and the answer matched to the command. Every failure is thrown as a
// TTremolError; the library layer (TremolFP.h) and the driver turn it into
// results.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "fiscal/tremol/TremolFrames.h"
#include "platform/ByteLink.h"

namespace kv {

// Kinds of TTremolError.
enum TTremolErrorKind : int {
    tekArgument = 100,  // a value the device cannot take (too long, not a number)
    tekServer = 101,    // the link cannot be opened or the device does not answer
    tekProtocol = 102,  // a broken answer (checksum, NAK every time, unknown reply)
    tekDevice = 103,    // the device refused the command (its error bytes)
};

class TTremolError : public std::runtime_error {
public:
    TTremolError(int AKind, const std::string& AMessage)
        : std::runtime_error(AMessage), FKind(AKind) {}
    int Kind() const { return FKind; }
    // The full description: the message with its kind.
    std::string GetMessage() const {
        return std::string(what()) + " [" + std::to_string(FKind) + "]";
    }

private:
    int FKind;
};

class TTremolLink {
public:
    TTremolLink();
    ~TTremolLink();
    TTremolLink(const TTremolLink&) = delete;
    TTremolLink& operator=(const TTremolLink&) = delete;

    // Opens the line and pings the device; on a network line the password
    // goes first. Throws TTremolError (tekServer when nothing answers).
    void OpenSerial(const std::string& APort, int ABaud);
    void OpenTcp(const std::string& AHost, int APort, const std::string& APassword);
    void Close();
    bool IsOpen() const;
    // "/dev/ttyUSB0@115200" or "192.168.1.50:8000": what the last open named.
    const std::string& Address() const { return FAddress; }

    // One command; the answer's data (empty for an acknowledgement).
    std::string Command(std::uint8_t ACmd, const std::string& AData);
    // Raw bytes the device sends after an answer: up to ACount, ending early
    // after AEndChar (-1: none) or when the line stays quiet for the answer
    // wait. Throws tekServer when not one byte came.
    std::string RawRead(std::size_t ACount, int AEndChar);

    // Bytes written and read since the link was made (benchmarks).
    std::size_t BytesMoved() const { return FBytesMoved; }

private:
    void OpenWith(const TByteLinkParams& AParams);
    void Ping();
    void WriteBytes(const std::string& ABytes);
    // Waits up to AMs for more bytes in FPending; false on silence.
    bool ReadMore(int AMs);
    void DrainInput();

    std::unique_ptr<IByteLink> FLink;
    std::string FAddress;
    std::string FPending;
    std::uint8_t FSeq = 0;
    int FAnswerMs;
    int FBusyMs;
    int FBusyPollMs;
    int FConnectMs;
    std::size_t FBytesMoved = 0;
};

}  // namespace kv
