/*
 * Builds kitchen tickets as ESC/POS byte streams, sends them over TCP and asks printers for their
 * state. PrintTicket connects, has KitchenBuildTicket lay out the text and commands in one string,
 * and sends the converted bytes; QueryPrinterStatus uses a connection of its own and turns status
 * bits into a readable sentence. Both check the port before connecting and register their link
 * with the caller's TKitchenPrintAbort through TAttached. AbortAll can thus interrupt a wait from
 * another thread, and links attached later are aborted as well.
 */
#include "kitchen/KitchenPrinter.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/TcpLink.h"
#include "platform/Text.h"

namespace kv {

namespace {

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;
const std::string kRule = std::string(48, '-') + "\n";

// Decodes one UTF-8 code point at `i` (advancing it); invalid bytes give
// U+FFFD and advance by one.
char32_t NextCodePoint(const std::string& s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Also guards the end of the string, so `byte` may be called only for positions that `cont`
    // has accepted.
    auto cont = [&](size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto byte = [&](size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F);
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // Lead bytes C0 and C1 are refused because they could only encode, in two bytes, characters
    // that fit in one.
    if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2 && cont(1)) {
        char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | byte(1);
        i += 2;
        return c;
    }
    if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
        i += 3;
        return c;
    }
    if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        char32_t c =
            (static_cast<char32_t>(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
        i += 4;
        return c;
    }
    ++i;
    return 0xFFFD;
}

// The ticket text to printer bytes: one byte per character, characters
// above U+00FF as "?".
std::string ToPrinterBytes(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const char32_t c = NextCodePoint(utf8, i);
        out += c <= 0xFF ? static_cast<char>(c) : '?';
    }
    return out;
}

void Append(std::string& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out += static_cast<char>(b);
}

std::string X(const std::string& v) {
    return KitchenFoldDiacritics(KitchenDashIfBlank(v));
}

// Keeps the later cast to 16 bits in Connect exact: without it, port 70000 would silently become
// 4464.
void CheckPort(int port) {
    if (port < 0 || port > 65535)
        throw std::out_of_range("Port imprimanta in afara domeniului 0-65535: " +
                                std::to_string(port));
}

// Attaches a link to the owner's abort for the length of one call.
class TAttached {
public:
    TAttached(TKitchenPrintAbort* abort, TTcpLink& link) : FAbort(abort), FLink(link) {
        if (FAbort) FAbort->Attach(&FLink);
    }
    ~TAttached() {
        if (FAbort) FAbort->Detach(&FLink);
    }
    TAttached(const TAttached&) = delete;
    TAttached& operator=(const TAttached&) = delete;

private:
    TKitchenPrintAbort* FAbort;
    TTcpLink& FLink;
};

// Looks at the abort before and after connecting, and the attached link covers the time between.
// False therefore means either a failed connection or an abort. A timeout of zero or less is
// raised to 1 ms.
bool Connect(TTcpLink& link, const std::string& ip, int port, int timeoutMs,
             TKitchenPrintAbort* abort) {
    if (abort && abort->Aborted()) return false;
    const bool ok = link.Connect(ip, static_cast<uint16_t>(port), timeoutMs > 0 ? timeoutMs : 1);
    // An abort raised just before the connect cleared the link's signal.
    if (ok && abort && abort->Aborted()) {
        link.Close();
        return false;
    }
    return ok;
}

}  // namespace

// Gives the type and message that PrintTicket puts into its failure text. The default branch uses
// the system's error text when there is an error code and a fixed text when it is zero.
void DescribeConnectFailure(const TTcpLink& link, std::string& type, std::string& message) {
    switch (link.ConnectError()) {
        case TTcpConnectError::Resolve:
            type = "ResolveError";
            message = "adresa nu poate fi rezolvata";
            return;
        case TTcpConnectError::Timeout:
            type = "TimeoutError";
            message = "conectarea a depasit timpul de asteptare";
            return;
        case TTcpConnectError::Aborted:
            type = "AbortError";
            message = "operatie intrerupta la oprirea serviciului";
            return;
        default:
            type = "ConnectError";
            message = link.ErrorCode() ? std::strerror(link.ErrorCode()) : "conectare esuata";
            return;
    }
}

std::string DescribeSendFailure(const TIoResult& sent) {
    return sent.Status == TIoStatus::Timeout   ? "scrierea a depasit timpul"
           : sent.Status == TIoStatus::Aborted ? "operatie intrerupta"
           : sent.Errno                        ? std::strerror(sent.Errno)
                                               : "conexiune inchisa";
}

// ---- abort ----

void TKitchenPrintAbort::Attach(TTcpLink* link) {
    std::lock_guard lock(FLock);
    FLinks.insert(link);
    // Inserting and testing under one lock leaves no gap: a link attached before AbortAll is found
    // in the set, one attached after it is aborted here.
    if (FAborted) link->Abort();
}

void TKitchenPrintAbort::Detach(TTcpLink* link) {
    std::lock_guard lock(FLock);
    FLinks.erase(link);
}

void TKitchenPrintAbort::AbortAll() {
    std::lock_guard lock(FLock);
    FAborted = true;
    // The links are signalled while FLock is held, so Detach has to wait and no link can be
    // destroyed during its Abort call. The flag stays set, which makes the abort final for later
    // prints too.
    for (TTcpLink* link : FLinks) link->Abort();
}

bool TKitchenPrintAbort::Aborted() const {
    std::lock_guard lock(FLock);
    return FAborted;
}

// ---- ticket ----

std::string KitchenFoldDiacritics(const std::string& text) {
    static const std::pair<const char*, const char*> kFolds[] = {
        {"\xC4\x83", "a"}, {"\xC3\xA2", "a"}, {"\xC3\xAE", "i"}, {"\xC8\x99", "s"},
        {"\xC5\x9F", "s"}, {"\xC8\x9B", "t"}, {"\xC5\xA3", "t"}, {"\xC4\x82", "A"},
        {"\xC3\x82", "A"}, {"\xC3\x8E", "I"}, {"\xC8\x98", "S"}, {"\xC5\x9E", "S"},
        {"\xC8\x9A", "T"}, {"\xC5\xA2", "T"},
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool folded = false;
        // The cast matters where char is signed, since bytes from 0x80 up would compare as
        // negative. The length test keeps the read of the second byte inside the text.
        if (static_cast<unsigned char>(text[i]) >= 0xC3 && i + 1 < text.size()) {
            for (const auto& [from, to] : kFolds) {
                if (text[i] == from[0] && text[i + 1] == from[1]) {
                    out += to;
                    i += 2;
                    folded = true;
                    break;
                }
            }
        }
        if (!folded) out += text[i++];
    }
    return out;
}

std::string KitchenDashIfBlank(const std::string& text) {
    return IsBlank(text, " ") ? "-" : text;
}

std::string KitchenFormatQuantity(double quantity, char decimalSeparator) {
    // 2.0 is formatted with no decimals and 1.5 with two. Infinity equals its own truncation, so
    // the finite test is needed to keep it out of the whole-number branch.
    if (std::isfinite(quantity) && quantity == std::trunc(quantity))
        return FormatDecimal(quantity, 0, decimalSeparator);
    return FormatDecimal(quantity, 2, decimalSeparator);
}

// Printer modes stay in force until changed, so each block that turns on bold, centring or large
// type also turns it off for the text after it. Names and notes are folded as they are added, and
// the whole string becomes printer bytes at the end.
std::string KitchenBuildTicket(const std::string& sectionName,
                               const std::string& tableOrOrderNumber,
                               const std::vector<TKitchenTicketLine>& lines,
                               const TKitchenTicketMeta& meta, char decimalSeparator,
                               TTimePoint printedAt) {
    std::string t;
    // Header.
    Append(t, {ESC, '@', ESC, 'a', 1, ESC, 'E', 1, GS, '!', 0x11});
    t += "BON DE MARCAJ\n";
    Append(t, {GS, '!', 0, ESC, 'E', 0});
    t += "\n";
    // Section and order.
    Append(t, {ESC, 'a', 0, GS, '!', 0x01, ESC, 'E', 0});
    t += "Sectia: ";
    Append(t, {ESC, 'E', 1});
    t += KitchenFoldDiacritics(sectionName) + "\n";
    Append(t, {ESC, 'E', 0});
    t += "Masa / Comanda: ";
    Append(t, {ESC, 'E', 1});
    t += KitchenFoldDiacritics(tableOrOrderNumber) + "\n";
    Append(t, {ESC, 'E', 0, GS, '!', 0});
    t += kRule;
    // Remarks for the whole order.
    if (!meta.MentionLines.empty()) {
        Append(t, {ESC, 'a', 1, ESC, 'E', 1, GS, '!', 0x11});
        for (const auto& m : meta.MentionLines)
            if (!Trim(m).empty()) t += KitchenFoldDiacritics(m) + "\n";
        Append(t, {GS, '!', 0, ESC, 'E', 0, ESC, 'a', 0});
        t += kRule;
    }
    // Lines, grouped by serving order when any line has one.
    Append(t, {GS, '!', 0x01});
    bool grouping = false;
    for (const auto& l : lines)
        if (l.ServingOrder > 0) grouping = true;
    // Sorts indexes instead of the lines, which belong to the caller. Serving orders 2, 0, 1 give
    // the index order 1, 2, 0: the line without a serving order comes first and gets no heading,
    // then headings 1 and 2 follow.
    std::vector<size_t> order(lines.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (grouping) {
        // Stable insertion sort on the serving order.
        for (size_t i = 1; i < order.size(); ++i) {
            const size_t v = order[i];
            size_t j = i;
            // The strict comparison keeps lines with the same serving order in the sequence they
            // were given.
            while (j > 0 && lines[order[j - 1]].ServingOrder > lines[v].ServingOrder) {
                order[j] = order[j - 1];
                --j;
            }
            order[j] = v;
        }
    }
    int last = -1;
    for (size_t idx : order) {
        const TKitchenTicketLine& l = lines[idx];
        // After sorting, equal serving orders are neighbours, so comparing with the previous line
        // gives each positive one a single heading.
        if (grouping && l.ServingOrder > 0 && l.ServingOrder != last) {
            Append(t, {ESC, 'a', 1, ESC, 'E', 1});
            t += "- ORDINE SERVIRE " + std::to_string(l.ServingOrder) + " -\n";
            Append(t, {ESC, 'E', 0, ESC, 'a', 0});
        }
        last = l.ServingOrder;
        Append(t, {ESC, 'E', 1});
        t += KitchenFormatQuantity(l.Quantity, decimalSeparator) + "x " +
             KitchenFoldDiacritics(l.ProductName) + "\n";
        Append(t, {ESC, 'E', 0});
        if (!l.Notes.empty()) t += "   >> " + KitchenFoldDiacritics(l.Notes) + "\n";
        Append(t, {ESC, 'J', 16});
    }
    // Closing.
    Append(t, {GS, '!', 0});
    t += kRule;
    t += "P: " + X(meta.PosNr) + "  S: " + X(meta.StoreNr) + "  Cod Amef: " + X(meta.IdCasaMarcat) +
         "\n";
    const std::tm tm = LocalTm(printedAt);
    char when[80];
    // tm_mon counts from 0 and tm_year from 1900, hence the two additions.
    std::snprintf(when, sizeof when, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    t += std::string(when) + "  U: " + X(meta.Username) + "  M: " + X(meta.SaleModule) + "\n";
    // Feeds the paper on so that the last printed line is past the blade when the cut command
    // follows.
    t += "\n\n\n\n";
    Append(t, {GS, 'V', 1});
    return ToPrinterBytes(t);
}

// ---- printer ----

TKitchenPrintResult TKitchenPrinter::PrintTicket(const std::string& printerIP, int printerPort,
                                                 const std::string& sectionName,
                                                 const std::string& tableOrOrderNumber,
                                                 const std::vector<TKitchenTicketLine>& lines,
                                                 const TKitchenTicketMeta& meta, int timeoutMs,
                                                 TKitchenPrintAbort* abort) {
    TKitchenPrintResult result;
    if (printerIP.empty()) {
        result.ErrorMsg = "IP-ul imprimantei nu e configurat pentru aceasta sectie.";
        return result;
    }
    CheckPort(printerPort);
    auto fail = [&](const std::string& type, const std::string& message) {
        result.Success = false;
        result.ErrorMsg = "Nu s-a putut tipari la " + printerIP + ":" +
                          std::to_string(printerPort) + " (" + type + "): " + message;
        return result;
    };
    TTcpLink link;
    TAttached attached(abort, link);
    if (!Connect(link, printerIP, printerPort, timeoutMs, abort)) {
        std::string type, message;
        DescribeConnectFailure(link, type, message);
        // Connect can also return false because of the abort itself, without the link having an
        // error to report, so the abort's text replaces the link's.
        if (link.IsOpen() || (abort && abort->Aborted())) {
            type = "AbortError";
            message = "operatie intrerupta la oprirea serviciului";
        }
        return fail(type, message);
    }
    link.SetSendTimeout(timeoutMs);
    link.SetReceiveTimeout(timeoutMs);
    const std::string ticket = KitchenBuildTicket(sectionName, tableOrOrderNumber, lines, meta);
    const TIoResult sent = link.SendAll(ticket.data(), ticket.size());
    link.Close();
    if (!sent.Ok()) {
        return fail("WriteError", DescribeSendFailure(sent));
    }
    result.Success = true;
    return result;
}

// Sends the ESC/POS real-time status request DLE EOT n and waits for its one-byte answer. `status`
// is written only on success.
bool KitchenQueryStatusByte(TTcpLink& link, int n, int timeoutMs, std::uint8_t& status) {
    const std::uint8_t query[3] = {0x10, 0x04, static_cast<std::uint8_t>(n)};
    if (!link.SendAll(query, sizeof query).Ok()) return false;
    std::uint8_t b = 0;
    if (!link.ReceiveExact(&b, 1, timeoutMs > 0 ? timeoutMs : 1).Ok()) return false;
    status = b;
    return true;
}

// Tells three outcomes apart: no connection, a connection without a usable status byte, and a
// state that was read. Each unanswered query may use up the timeout, so at 2000 ms a silent
// printer can hold the caller for about 8000 ms beyond the connect.
std::string TKitchenPrinter::QueryPrinterStatus(const std::string& printerIP, int printerPort,
                                                int timeoutMs, TKitchenPrintAbort* abort) {
    if (Trim(printerIP).empty()) return "Imprimanta nu are adresa IP configurata.";
    CheckPort(printerPort);
    const std::string where = printerIP + ":" + std::to_string(printerPort);
    TTcpLink link;
    TAttached attached(abort, link);
    if (!Connect(link, printerIP, printerPort, timeoutMs, abort)) {
        std::string type, message;
        DescribeConnectFailure(link, type, message);
        return "Imprimanta nu raspunde la " + where + " (" + message + ").";
    }
    link.SetSendTimeout(timeoutMs);
    std::vector<std::string> problems;
    bool counted = false;
    for (int n = 1; n <= 4; ++n) {
        std::uint8_t s = 0;
        if (!KitchenQueryStatusByte(link, n, timeoutMs, s)) continue;
        // ESC/POS sets these two bits in every status byte.
        if ((s & 0x12) != 0x12) continue;
        // Separates "no trouble reported" from "nothing understood", since `problems` is empty in
        // both cases.
        counted = true;
        // The same bit means different things for each query. A reply of 0x1A to query 1 has bit
        // 0x08 set and reads as offline, while 0x16 to query 2 has bit 0x04 set and reads as cover
        // open.
        switch (n) {
            case 1:
                if (s & 0x08) problems.push_back("imprimanta OFFLINE");
                break;
            case 2:
                if (s & 0x04) problems.push_back("CAPAC DESCHIS");
                if (s & 0x20) problems.push_back("OPRITA - fara hartie");
                if (s & 0x40) problems.push_back("stare de eroare");
                break;
            case 3:
                if (s & 0x08) problems.push_back("eroare la cuter");
                if (s & 0x20) problems.push_back("EROARE NERECUPERABILA (necesita repornire)");
                if (s & 0x40) problems.push_back("eroare recuperabila automat");
                break;
            case 4:
                // Paper out is tested first and hides the low-paper warning, so 0x7E, which has
                // both pairs of bits set, reports only that the paper is out.
                if (s & 0x60)
                    problems.push_back("FARA HARTIE");
                else if (s & 0x0C)
                    problems.push_back("hartie aproape terminata");
                break;
        }
    }
    link.Close();
    if (!counted)
        return "Conexiune OK la " + where +
               ", dar imprimanta nu raspunde la interogarea de stare (model care nu suporta DLE "
               "EOT) - starea reala nu poate fi citita.";
    if (problems.empty())
        return "Imprimanta raspunde si se declara pregatita (fara erori raportate).";
    std::string text = "Stare imprimanta: ";
    for (size_t i = 0; i < problems.size(); ++i) {
        if (i) text += ", ";
        text += "\"" + problems[i] + "\"";
    }
    return text + ".";
}

}  // namespace kv
