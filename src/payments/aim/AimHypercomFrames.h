// Hypercom T7 terminals with the FIP-11 ECR interface: frames, messages and
// the Authorization Result, as pure functions (no I/O).
//
// Frame (both directions): STX, message text, ETX, LRC, where the LRC is the
// XOR of the message bytes and the ETX. Single bytes ACK and NAK confirm or
// reject a frame. A message starts with a three-letter transaction code and
// the two digits of its type (10 initiate, 11 initiate response, 12
// authorization result, 13 confirmation) and a ".".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payments/PaymentProvider.h"
#include "platform/SerialPort.h"

namespace kv {

using THcBytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kHcStx = 0x02;
inline constexpr std::uint8_t kHcEtx = 0x03;
inline constexpr std::uint8_t kHcAck = 0x06;
inline constexpr std::uint8_t kHcNak = 0x15;
inline constexpr std::uint8_t kHcFs = 0x1C;
inline constexpr size_t kHcMaxMessage = 128;
// The largest amount its 12-digit field carries.
inline constexpr std::int64_t kHcMaxAmount = 999999999999LL;

// 9600 baud, 7 data bits, even parity, 1 stop bit; read interval 50, read
// constant 100, write constant 2000.
TSerialSettings HypercomLineSettings();

std::uint8_t HypercomLrc(const std::string& AMessage);
THcBytes HypercomFrame(const std::string& AMessage);

// code + "10." + the 12-character field.
std::string HypercomInitiate(const std::string& ACode, const std::string& AField);
// code + "13.".
std::string HypercomConfirm(const std::string& ACode);
// The amount as 12 digits with leading zeros (the caller keeps it in range).
std::string HypercomAmountField(std::int64_t ACents);
// The invoice number left-padded with "0" to 12, or its last 12 characters.
std::string HypercomInvoiceField(const std::string& AInvoice);

struct THcAuthResult {
    std::string ResponseCode;
    std::string MaskedPAN;
    std::string Expiry;
    std::string Invoice;
    std::string AuthCode;
    std::string Date;
    std::string Time;
    std::string CardLabel;
};
// The fields of an Authorization Result (the caller checks it is longer
// than 7 characters).
THcAuthResult HypercomParseAuthResult(const std::string& AMessage);
// The text of a response code; empty for a code without one.
std::string HypercomResponseText(const std::string& ACode);
// The result of an Authorization Result: approved on 00, else declined with
// the code's text (or "Refuzat, cod raspuns=" + code).
TPayResult HypercomToPayResult(const THcAuthResult& AAuth, std::int64_t AAmount);

}  // namespace kv
