// Tremol fiscal printers: the wire frames as pure functions (no I/O). The
// sources named in the comments, which the driver was checked against: P19
// (the maker's protocol description, rev. 1910211454, and its sections),
// PFU and PZK (its older editions), EN, UC and KE (three drivers written
// apart from the maker); all describe the Bulgarian firmware, KE the Kenyan.
//
// Host -> device, one command (P19 §1.1, PFU §1.1, PZK §1.1, EN, UC, KE):
//   02 | LEN = 20h+3+n | NBL = 20h+seq | CMD | DATA (n bytes) | CS1 CS2 | 0A
// LEN runs 20h..9Fh, so one frame carries at most 124 data bytes. CS is the
// XOR of LEN..DATA as two bytes, high nibble + 30h and low nibble + 30h.
//
// Device -> host (P19 §1.2):
//   - an acknowledgement 06 | NBL | STE1 | STE2 | CS1 CS2 | 0A, the CS over
//     NBL, STE1 and STE2; 30h/30h is done, anything else is the device's
//     refusal (TremolErrorText);
//   - a data answer in the host's frame format;
//   - 15 (NAK): a malformed frame; the host writes it again (EN);
//   - 0E (RETRY): still busy with it; the host keeps waiting (EN).
//
// Unframed (P19 §1.3, §4): the ping 09 is answered 40h plus state bits
// (TremolPing*); GS 'M' (1Dh 4Dh) is answered 'M', the country, the
// encoding and further fields, ending in 0Ah.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tremol {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x0A;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kRetry = 0x0E;
constexpr std::uint8_t kSteOk = 0x30;
constexpr std::uint8_t kLenBase = 0x20;
constexpr std::uint8_t kSeqBase = 0x20;
// NBL 20h..7Fh: inside the documented 20h..9Fh, each differing from the last.
constexpr std::uint8_t kSeqCount = 0x60;
// LEN at most 9Fh (P19, PFU, PZK).
constexpr std::size_t kMaxData = 0x9F - kLenBase - 3;

// ---- unframed exchanges ----

constexpr std::uint8_t kPing = 0x09;
constexpr std::uint8_t kGs = 0x1D;
constexpr std::uint8_t kGsCountry = 'M';  // 4Dh; P19 §4 also calls it 77h, wrongly

// The ping's answer (P19 §1.3): 40h plus bit 0 busy, bit 1 no paper, bit 2
// head overheated, bit 3 external display missing; on a network link 50h
// waiting for the password, 60h held by another client, 70h wrong password.
constexpr std::uint8_t kPingReady = 0x40;
constexpr std::uint8_t kPingBusy = 0x01;
constexpr std::uint8_t kPingNoPaper = 0x02;
constexpr std::uint8_t kPingOverheated = 0x04;
constexpr std::uint8_t kPingNoDisplay = 0x08;
constexpr std::uint8_t kPingWaitingForPassword = 0x50;
constexpr std::uint8_t kPingOtherClient = 0x60;
constexpr std::uint8_t kPingWrongPassword = 0x70;

enum class TPingKind { State, WaitingForPassword, OtherClient, WrongPassword, Unknown };
TPingKind PingKind(std::uint8_t AAnswer);
// The printer's sentence for a ping answer that is not plain "ready" or
// "busy": its states, or the network session's ("Lipsa hartie (stare 42)").
std::string TremolPingText(std::uint8_t AAnswer);

// The GS 'M' query and its answer: 'M', country[2], ';', encoding, further
// fields, 0Ah (given here without the 0Ah). False when it is not one.
std::string CountryQuery();
bool ParseCountryAnswer(std::string_view AAnswer, std::string& ACountry, std::string& AEncoding);

// ---- frames ----

struct TTremolFrame {
    std::uint8_t Nbl = 0;
    std::uint8_t Cmd = 0;
    std::string Data;
};

struct TTremolAck {
    std::uint8_t Nbl = 0;
    std::uint8_t Ste1 = kSteOk;
    std::uint8_t Ste2 = kSteOk;
};

// Two checksum bytes of the XOR of `bytes`.
std::string Checksum(std::string_view bytes);
// The frame for one command; throws std::length_error when the data does
// not fit one frame.
std::string BuildFrame(std::uint8_t nbl, std::uint8_t cmd, std::string_view data);
std::string BuildAck(const TTremolAck& ack);

// What the bytes at the front of `buf` are. Complete kinds: `Size` bytes form it.
enum class TScan { NeedMore, Frame, Ack, Nak, Retry, Noise };
struct TScanResult {
    TScan Kind = TScan::NeedMore;
    std::size_t Size = 0;
};
TScanResult Scan(std::string_view buf);
// Parses a complete frame or acknowledgement (Scan's Size bytes); false on a
// bad checksum or a broken end byte.
bool ParseFrame(std::string_view bytes, TTremolFrame& out);
bool ParseAck(std::string_view bytes, TTremolAck& out);

std::vector<std::string> SplitFields(std::string_view data);

// The device's wording of a refusal: STE1 (its state) and STE2 (the
// command's error), with both bytes.
std::string TremolErrorText(std::uint8_t ste1, std::uint8_t ste2);

std::string HexBytes(std::string_view bytes);

}  // namespace kv::tremol
