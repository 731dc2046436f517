/*
 * Builds and reads the messages of the terminal's serial protocol, without doing any input or
 * output and without keeping state between calls. Outgoing text is composed from a code, a message
 * number and a field, then wrapped by HypercomFrame() with its check byte. An authorisation result
 * goes the other way: HypercomParseAuthResult() cuts it into fields by position, and
 * HypercomToPayResult() turns those into the common payment result.
 */
#include "payments/aim/AimHypercomFrames.h"

#include <fmt/format.h>

#include <map>

namespace kv {

TSerialSettings HypercomLineSettings() {
    TSerialSettings s;
    s.BaudRate = 9600;
    s.Framing = TSerialFraming::F7E1;
    s.Dtr = false;
    s.Rts = false;
    s.Timeouts = {50, 0, 100, 0, 2000};
    s.PurgeOnOpen = true;
    return s;
}

// XOR over the message and the closing ETX; the STX is left out. For "MOL13." the characters give
// 62 hex, and with ETX (03) the result is 61 hex. Seven-bit characters give a seven-bit check
// byte, which fits the 7E1 line.
std::uint8_t HypercomLrc(const std::string& AMessage) {
    std::uint8_t lrc = kHcEtx;
    for (unsigned char c : AMessage) lrc ^= c;
    return lrc;
}

THcBytes HypercomFrame(const std::string& AMessage) {
    THcBytes out;
    out.reserve(AMessage.size() + 3);
    out.push_back(kHcStx);
    out.insert(out.end(), AMessage.begin(), AMessage.end());
    out.push_back(kHcEtx);
    out.push_back(HypercomLrc(AMessage));
    return out;
}

// A sale of 1250 cents becomes "MOL10.000000001250": code, message number, dot, field.
std::string HypercomInitiate(const std::string& ACode, const std::string& AField) {
    return ACode + "10." + AField;
}

std::string HypercomConfirm(const std::string& ACode) {
    return ACode + "13.";
}

// Twelve is the least width, not a limit, so the caller has to keep the amount within range.
std::string HypercomAmountField(std::int64_t ACents) {
    return fmt::format("{:012d}", ACents);
}

// Always 12 characters: "000123" becomes "000000000123", and a longer number keeps its last 12. An
// empty one would give all zeros, which is why VoidPurchase() refuses it beforehand.
std::string HypercomInvoiceField(const std::string& AInvoice) {
    if (AInvoice.size() >= 12) return AInvoice.substr(AInvoice.size() - 12);
    return std::string(12 - AInvoice.size(), '0') + AInvoice;
}

// Fields that the message is too short for stay empty, and the response code is read first so that
// it survives a cut message. After the first separator the widths are fixed: "1226000123A1B2C3"
// begins with expiry "1226", invoice "000123" and authorisation code "A1B2C3".
THcAuthResult HypercomParseAuthResult(const std::string& AMessage) {
    THcAuthResult r;
    // substr() throws when it starts beyond the end; this gives an empty string instead.
    auto part = [](const std::string& s, size_t from, size_t len) {
        return from < s.size() ? s.substr(from, len) : std::string();
    };
    r.ResponseCode = part(AMessage, 6, 2);
    const size_t fs = AMessage.find(static_cast<char>(kHcFs), 8);
    if (fs == std::string::npos) return r;
    r.MaskedPAN = AMessage.substr(8, fs - 8);
    const std::string rest = AMessage.substr(fs + 1);
    // The fixed fields take 4 + 6 + 6 + 6 + 6 = 28 characters. With exactly 28 the label is empty,
    // and with fewer none of them is filled.
    if (rest.size() <= 27) return r;
    r.Expiry = rest.substr(0, 4);
    r.Invoice = rest.substr(4, 6);
    r.AuthCode = rest.substr(10, 6);
    r.Date = rest.substr(16, 6);
    r.Time = rest.substr(22, 6);
    const std::string label = rest.substr(28);
    // Without a second separator find() gives npos, and the label runs to the end of the message.
    r.CardLabel = label.substr(0, label.find(static_cast<char>(kHcFs)));
    return r;
}

std::string HypercomResponseText(const std::string& ACode) {
    static const std::map<std::string, std::string> texts = {
        {"00", "Aprobat"},
        {"01", "Referral / Apel centru autorizare"},
        {"02", "Referral / Apel centru autorizare"},
        {"03", "Comerciant invalid"},
        {"04", "Card capturat"},
        {"05", "Tranzactie refuzata (Do Not Honor)"},
        {"06", "Eroare generala"},
        {"12", "Tranzactie invalida"},
        {"13", "Suma invalida"},
        {"14", "Numar card invalid"},
        {"19", "Reincercati tranzactia"},
        {"25", "Tranzactia nu a fost gasita"},
        {"30", "Eroare format mesaj"},
        {"39", "Suma sub minimul acceptat de host"},
        {"41", "Card raportat pierdut"},
        {"43", "Card raportat furat"},
        {"51", "Fonduri insuficiente"},
        {"54", "Card expirat"},
        {"55", "PIN incorect"},
        {"57", "Tranzactie nepermisa pe acest card"},
        {"58", "Tranzactie nepermisa pe terminal"},
        {"61", "Limita de retragere depasita"},
        {"62", "Card restrictionat"},
        {"65", "Limita de activitate depasita"},
        {"75", "Prea multe incercari PIN"},
        {"76", "Tranzactie originala negasita (void)"},
        {"91", "Host indisponibil"},
        {"96", "Eroare sistem"},
        {"TO", "Anulat de operator / Timeout"},
        {"CE", "Anulat de client"},
        {"ND", "Tranzactie refuzata (No Dial)"},
    };
    auto it = texts.find(ACode);
    // Empty for an unknown code, which HypercomToPayResult() replaces with a text naming the code,
    // such as "Refuzat, cod raspuns=99".
    return it == texts.end() ? std::string() : it->second;
}

// Only "00" is an approval. The card details, invoice and amount are filled in for a refusal as
// well.
TPayResult HypercomToPayResult(const THcAuthResult& AAuth, std::int64_t AAmount) {
    TPayResult r;
    if (AAuth.ResponseCode == "00") {
        r.Result = kPayApproved;
        r.ErrorCode = 0;
    } else {
        r.Result = kPayDeclined;
        r.ErrorCode = -6;
        r.DeclineCode = AAuth.ResponseCode;
        r.DeclineReason = HypercomResponseText(AAuth.ResponseCode);
        if (r.DeclineReason.empty()) r.DeclineReason = "Refuzat, cod raspuns=" + AAuth.ResponseCode;
    }
    r.MaskedPAN = AAuth.MaskedPAN;
    r.AuthID = AAuth.AuthCode;
    r.RRN = AAuth.Invoice;
    r.CardScheme = AAuth.CardLabel;
    r.ProviderRef = fmt::format("AIM-HC INV={} DATE={} TIME={} EXP={}", AAuth.Invoice, AAuth.Date,
                                AAuth.Time, AAuth.Expiry);
    // The amount comes from the caller; none is read from the terminal's message.
    r.Amount = AAmount;
    return r;
}

}  // namespace kv
