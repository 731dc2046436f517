// Tremol fiscal printers: the line (serial port or TCP) and the exchange of
// one command: a ping until the printer is not busy, the frame, writing it
// again after NAK, waiting through RETRY, and the answer. Every failure is
// thrown as a TTremolError; the library layer (TremolFP.h) and the driver
// turn it into results.
//
// The ping's state bits (no paper, head overheated, external display
// missing; P19 §1.3) are the printer's state, not a broken line: a read still
// goes to the printer, any other command is refused with the printer's
// sentence and never sent, so the operator's fix lets the same step run.
//
// A network session opens with the password as raw bytes and 0Ah, no frame
// (P19 §1): pings answer 50h until it came, 70h after a wrong one and 60h
// while another client holds the printer.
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
    tekDevice = 103,    // the device refused the command, or its state keeps it from one
};

class TTremolError : public std::runtime_error {
public:
    TTremolError(int AKind, const std::string& AMessage, bool AMayHaveRun = false)
        : std::runtime_error(AMessage), FKind(AKind), FMayHaveRun(AMayHaveRun) {}
    int Kind() const { return FKind; }
    // The command reached the printer and no answer refused it: it may have
    // been carried out. False when it was never sent, or the printer said it
    // did not carry it out (an error answer, the frame refused every time).
    bool MayHaveRun() const { return FMayHaveRun; }
    // The full description: the message with its kind.
    std::string GetMessage() const {
        return std::string(what()) + " [" + std::to_string(FKind) + "]";
    }

private:
    int FKind;
    bool FMayHaveRun;
};

class TTremolLink {
public:
    TTremolLink();
    ~TTremolLink();
    TTremolLink(const TTremolLink&) = delete;
    TTremolLink& operator=(const TTremolLink&) = delete;

    // Opens the line and waits until the printer is not busy; a network line
    // logs in first. Throws TTremolError (tekServer when nothing answers,
    // tekDevice for a refused login).
    void OpenSerial(const std::string& APort, int ABaud);
    void OpenTcp(const std::string& AHost, int APort, const std::string& APassword);
    void Close();
    bool IsOpen() const;
    // "/dev/ttyUSB0@115200" or "192.168.1.50:8000": what the last open named.
    const std::string& Address() const { return FAddress; }

    // One command; the answer's data (empty for an acknowledgement). A
    // failure after the frame went out without a refusal to it is thrown
    // with MayHaveRun.
    std::string Command(std::uint8_t ACmd, const std::string& AData);
    // The last ping's answer (40h plus the state bits).
    std::uint8_t PingState() const { return FPingState; }
    // An unframed query (GS 'M'): the answer up to its 0Ah, without it.
    std::string Query(const std::string& ABytes);
    // Raw bytes the device sends after an answer: up to ACount, ending early
    // after AEndChar (-1: none) or when the line stays quiet for the answer
    // wait. Throws tekServer when not one byte came.
    std::string RawRead(std::size_t ACount, int AEndChar);

    // Bytes written and read since the link was made (benchmarks).
    std::size_t BytesMoved() const { return FBytesMoved; }

private:
    void OpenWith(const TByteLinkParams& AParams);
    std::uint8_t PingOnce();
    // Pings until the printer is not busy; its state, or a throw for an
    // answer that is no state.
    std::uint8_t WaitReady();
    // Writes the frame and reads its answer, NAK and RETRY included;
    // ARefusedFrame when the printer refused the frame every time.
    std::string Exchange(std::uint8_t ACmd, std::uint8_t ANbl, const std::string& AFrame,
                         bool& ARefusedFrame);
    void WriteBytes(const std::string& ABytes);
    // Waits up to AMs for more bytes in FPending; false on silence.
    bool ReadMore(int AMs);
    void DrainInput();

    std::unique_ptr<IByteLink> FLink;
    std::string FAddress;
    std::string FPending;
    std::uint8_t FSeq = 0;
    std::uint8_t FPingState = tremol::kPingReady;
    int FAnswerMs;
    int FBusyMs;
    int FBusyPollMs;
    int FConnectMs;
    std::size_t FBytesMoved = 0;
};

}  // namespace kv
