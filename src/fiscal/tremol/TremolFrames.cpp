#include "fiscal/tremol/TremolFrames.h"

#include <cstdio>
#include <stdexcept>

namespace kv::tremol {
namespace {

std::uint8_t Xor(std::string_view bytes) {
    std::uint8_t x = 0;
    for (char c : bytes) x ^= static_cast<std::uint8_t>(c);
    return x;
}

}  // namespace

std::string Checksum(std::string_view bytes) {
    const std::uint8_t x = Xor(bytes);
    return {static_cast<char>((x >> 4) + 0x30), static_cast<char>((x & 0x0F) + 0x30)};
}

std::string BuildFrame(std::uint8_t nbl, std::uint8_t cmd, std::string_view data) {
    if (data.size() > kMaxData)
        throw std::length_error("Date prea lungi pentru un cadru (" + std::to_string(data.size()) +
                                " octeti, maxim " + std::to_string(kMaxData) + ")");
    std::string body;
    body += static_cast<char>(kLenBase + 3 + data.size());
    body += static_cast<char>(nbl);
    body += static_cast<char>(cmd);
    body += data;
    return static_cast<char>(kStx) + body + Checksum(body) + static_cast<char>(kEtx);
}

std::string BuildAck(const TTremolAck& ack) {
    std::string body{static_cast<char>(ack.Nbl), static_cast<char>(ack.Ste1),
                     static_cast<char>(ack.Ste2)};
    return static_cast<char>(kAck) + body + Checksum(body) + static_cast<char>(kEtx);
}

TScanResult Scan(std::string_view buf) {
    if (buf.empty()) return {};
    switch (static_cast<std::uint8_t>(buf[0])) {
        case kNak:
            return {TScan::Nak, 1};
        case kRetry:
            return {TScan::Retry, 1};
        case kAck:
            return buf.size() < 7 ? TScanResult{} : TScanResult{TScan::Ack, 7};
        case kStx: {
            if (buf.size() < 2) return {};
            const auto len = static_cast<std::uint8_t>(buf[1]);
            if (len < kLenBase + 3) return {TScan::Noise, 1};
            const std::size_t size = static_cast<std::size_t>(len - kLenBase) + 4;
            return buf.size() < size ? TScanResult{} : TScanResult{TScan::Frame, size};
        }
        default:
            return {TScan::Noise, 1};
    }
}

bool ParseFrame(std::string_view bytes, TTremolFrame& out) {
    if (bytes.size() < 7 || static_cast<std::uint8_t>(bytes[0]) != kStx ||
        static_cast<std::uint8_t>(bytes.back()) != kEtx)
        return false;
    const auto len = static_cast<std::uint8_t>(bytes[1]);
    if (static_cast<std::size_t>(len - kLenBase) + 4 != bytes.size()) return false;
    const std::string_view body = bytes.substr(1, bytes.size() - 4);
    if (Checksum(body) != bytes.substr(bytes.size() - 3, 2)) return false;
    out.Nbl = static_cast<std::uint8_t>(body[1]);
    out.Cmd = static_cast<std::uint8_t>(body[2]);
    out.Data = std::string(body.substr(3));
    return true;
}

bool ParseAck(std::string_view bytes, TTremolAck& out) {
    if (bytes.size() != 7 || static_cast<std::uint8_t>(bytes[0]) != kAck ||
        static_cast<std::uint8_t>(bytes[6]) != kEtx)
        return false;
    if (Checksum(bytes.substr(1, 3)) != bytes.substr(4, 2)) return false;
    out.Nbl = static_cast<std::uint8_t>(bytes[1]);
    out.Ste1 = static_cast<std::uint8_t>(bytes[2]);
    out.Ste2 = static_cast<std::uint8_t>(bytes[3]);
    return true;
}

std::vector<std::string> SplitFields(std::string_view data) {
    std::vector<std::string> out;
    if (data.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t p = data.find(';', start);
        if (p == std::string_view::npos) {
            out.emplace_back(data.substr(start));
            return out;
        }
        out.emplace_back(data.substr(start, p - start));
        start = p + 1;
    }
}

std::string JoinFields(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ';';
        out += fields[i];
    }
    return out;
}

std::string TremolErrorText(std::uint8_t ste1, std::uint8_t ste2) {
    std::string what;
    switch (ste1) {
        case kSteOk:
            break;
        case 0x31:
            what = "Lipsa hartie";
            break;
        case 0x32:
            what = "Depasire registre";
            break;
        case 0x33:
            what = "Ceas nesetat sau eroare ceas";
            break;
        case 0x34:
            what = "Receipt/bon deschis";
            break;
        case 0x35:
            what = "Plata inceputa, vanzarea nu mai e permisa";
            break;
        case 0x36:
            what = "Eroare de sintaxa";
            break;
        case 0x37:
            what = "Eroare memorie fiscala";
            break;
        default:
            what = "Eroare imprimanta";
            break;
    }
    std::string cmd;
    switch (ste2) {
        case kSteOk:
            break;
        case 0x31:
            cmd = "Comanda necunoscuta";
            break;
        case 0x32:
            cmd = "Comanda nepermisa in starea curenta";
            break;
        case 0x33:
            cmd = "Blocare: raport Z obligatoriu (24 de ore)";
            break;
        case 0x34:
            cmd = "Parola gresita";
            break;
        case 0x35:
            cmd = "Valoare sau camp invalid";
            break;
        case 0x36:
            cmd = "Suma platita insuficienta";
            break;
        case 0x37:
            cmd = "Nu exista bon deschis";
            break;
        default:
            cmd = "Eroare comanda";
            break;
    }
    char codes[32];
    std::snprintf(codes, sizeof codes, " (STE1=%02X, STE2=%02X)", ste1, ste2);
    std::string text = what;
    if (!cmd.empty()) text += (text.empty() ? "" : "; ") + cmd;
    if (text.empty()) text = "Eroare necunoscuta";
    return text + codes;
}

std::string HexBytes(std::string_view bytes) {
    std::string out;
    char b[4];
    for (char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", static_cast<std::uint8_t>(c));
        out += b;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace kv::tremol
