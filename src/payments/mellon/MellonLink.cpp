/*
 * Puts Mellon messages on an open line and reads replies back byte by byte. The mode of FLine
 * decides the form in both directions, so a line must be opened before SendMessage or
 * ReceiveMessage. Receive failures leave their text through FSetError, and FOnLost is called as
 * well when the line itself is broken.
 */
#include "payments/mellon/MellonLink.h"

#include <fmt/format.h>

#include <vector>

#include "payments/mellon/MellonFrames.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

std::vector<std::uint8_t> BytesOf(const std::string& AText) {
    // The iterators cannot convert to bytes, so the braces choose the range constructor and copy
    // the text.
    return {AText.begin(), AText.end()};
}

}  // namespace

// Static, so the adapter can work out its longest wait without using a link object.
int TMellonLink::TcpReceiveMs() {
    return TimeoutMs("mellon.tcp.receive", 65000);
}

bool TMellonLink::OpenTcp(const std::string& AHost, std::uint16_t APort) {
    std::string used;
    // Called with the address that was tried, which may differ in form from AHost; the port is
    // captured by value.
    const auto refused = [APort](const std::string& AAddress) {
        return fmt::format("Conexiune TCP refuzata catre {}:{}", AAddress, APort);
    };
    if (!THookedTerminalLink::OpenTcp(AHost, APort, TcpReceiveMs(), refused, used)) return false;
    FLog(fmt::format("Conectat TCP {}:{}", used, APort));
    return true;
}

bool TMellonLink::OpenSerial(const std::string& APortName, std::uint32_t ABaud, bool A7E1) {
    if (!FLine.OpenSerial(APortName, ABaud, A7E1)) return false;
    FLog(fmt::format("Conectat Serial {} ({}, {})", APortName, ABaud, A7E1 ? "7E1" : "8N1"));
    return true;
}

bool TMellonLink::SendMessage(const std::string& ABody) {
    // The mode is read here because it decides whether CR LF belongs to the text, and so which
    // length is sent.
    const std::string text = MellonText(ABody, Serial());
    if (text.size() < static_cast<size_t>(kMellonMinText)) {
        FSetError("Mesaj Mellon prea scurt (sub 7 bytes conform spec)");
        return false;
    }
    if (!Serial()) {
        const std::vector<std::uint8_t> frame = MellonTcpFrame(text);
        FLog(fmt::format("TX ({} bytes): {}  [{}]", frame.size(), TTerminalLink::HexDump(frame),
                         text));
        return FLine.WriteAll(frame);
    }
    // The order is fixed: symbol, length, text. A failed write stops the message at once, since
    // later parts would make no sense without the earlier ones.
    const std::string symbol = MellonStartSymbol();
    const std::vector<std::uint8_t> symbolBytes = BytesOf(symbol);
    FLog(fmt::format("TX simbol start (3 bytes): {}  [{}]", TTerminalLink::HexDump(symbolBytes),
                     symbol));
    if (!FLine.WriteAll(symbolBytes)) return false;
    // Counts the text with its CR LF but not the start symbol: the echo message gives 42, sent as
    // 00 2A.
    const std::vector<std::uint8_t> length = MellonLength(text.size());
    FLog(fmt::format("TX MSG SIZE (2 bytes): {}  [{}]", TTerminalLink::HexDump(length),
                     text.size()));
    if (!FLine.WriteAll(length)) return false;
    const std::vector<std::uint8_t> body = BytesOf(text);
    FLog(fmt::format("TX body ({} bytes): {}  [{}]", text.size(), TTerminalLink::HexDump(body),
                     text));
    return FLine.WriteAll(body);
}

bool TMellonLink::ReceiveMessage(std::uint32_t ABudgetMs, std::string& APayload) {
    // Emptied first, so a failed read never leaves the payload of an earlier reply.
    APayload.clear();
    std::vector<std::uint8_t> got;
    // Logs whatever bytes did arrive, then sets the error. The line is reported lost only when it
    // is broken; a plain time-out leaves it as it is.
    auto fail = [&](const std::string& AText) {
        if (!got.empty())
            FLog(fmt::format("RX partial ({} bytes, timeout): {}", got.size(),
                             TTerminalLink::HexDump(got)));
        FSetError(AText);
        if (FLine.Broken()) FOnLost(AText);
        return false;
    };
    std::uint8_t b = 0;
    if (Serial()) {
        std::string last;
        // Slides a three-byte window over the input, so noise before the symbol is skipped:
        // 'R','R','C','E' gives "RRC" and then "RCE", which matches. Each byte gets the full
        // budget anew, so the budget does not bound the whole search.
        for (;;) {
            if (!FLine.ReadByte(ABudgetMs, b))
                return fail("Timeout asteptand simbolul de start (RCE/LEM)");
            got.push_back(b);
            last.push_back(static_cast<char>(b));
            if (last.size() > 3) last.erase(0, 1);
            if (last == "RCE" || last == "LEM") break;
        }
    }
    if (!FLine.ReadByte(ABudgetMs, b)) return fail("Timeout asteptand MSG SIZE (byte inalt)");
    got.push_back(b);
    // High byte first: 01 then 2C gives 256 + 44 = 300.
    int length = b << 8;
    if (!FLine.ReadByte(ABudgetMs, b)) return fail("Timeout asteptand MSG SIZE (byte jos)");
    got.push_back(b);
    length |= b;
    // Checked before anything is reserved or read for the text. This is not a time-out, so it goes
    // around fail; the rest of the message stays unread.
    if (!MellonLengthPlausible(length)) {
        FLog(fmt::format("RX invalid ({} bytes): {}", got.size(), TTerminalLink::HexDump(got)));
        FSetError(fmt::format("MSG SIZE neplauzibil: {}", length));
        return false;
    }
    std::string text;
    text.reserve(static_cast<size_t>(length));
    // Reads exactly the announced number of bytes. The error names the byte that did not come,
    // counted from 1.
    for (int i = 0; i < length; ++i) {
        if (!FLine.ReadByte(ABudgetMs, b))
            return fail(fmt::format("Timeout la byte {} din {} (payload)", i + 1, length));
        got.push_back(b);
        text.push_back(static_cast<char>(b));
    }
    // Removes the header and the trailing CR LF, which the announced length includes.
    const TMellonReply reply = MellonParseReply(text);
    FLog(fmt::format("RX ({} bytes): {}  [DIRECTION={} PAYLOAD={}]", got.size(),
                     TTerminalLink::HexDump(got), reply.Direction, reply.Payload));
    APayload = reply.Payload;
    return true;
}

}  // namespace kv
