/*
 * Emulates a fiscal printer on a serial line or a TCP connection. The parser installed by the
 * constructor takes the pending bytes one item at a time: a login on TCP, a ping, a short GS
 * request or a framed command. A valid frame first meets the list of scripted faults, then
 * TImpl::Run changes the state and builds the answer, and the command is journaled before the
 * answer is sent. Tests read and change the same state from their own threads, so it is guarded by
 * TImpl::Mutex, which is released before bytes are sent.
 */
#include "fakes/FakeTremolPrinter.h"

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/CodePageConverter.h"
#include "support/FakeDevice.h"

namespace kvtest {
namespace {

using TSteady = std::chrono::steady_clock;

// The wire's bytes, as the published protocol gives them.
constexpr unsigned char kStx = 0x02, kEnd = 0x0A, kAckByte = 0x06, kNakByte = 0x15,
                        kRetryByte = 0x0E, kPingByte = 0x09, kGs = 0x1D;
// Error bytes: '0' plus the value.
constexpr unsigned char kNone = '0', kInvalidCommand = '1', kIllegal = '2', kSyntax = '4';
// These go into the first error byte, those above into the second. The digits overlap: '1' is no
// paper here and an invalid command there, so the argument order of Acknowledge and refuse
// matters. '<' is '0' plus 12.
constexpr unsigned char kNoPaper = '1', kReceiptIsOpen = '4', kResidue = '5', kPaidNotClosed = '7',
                        kHeadHot = '<';
// The code page the fake's texts travel in.
constexpr const char* kPage = "CP1250";

// Commands that read and change nothing: answered whatever the state.
const std::set<int> kReads = {0x20, 0x21, 0x60, 0x61, 0x62, 0x64, 0x68,
                              0x69, 0x6A, 0x71, 0x72, 0x73, 0x74};

// XORs the bytes and writes the two halves of the result as '0' plus the value, so 0x3C becomes
// "3<" and the characters run from '0' to '?'.
std::string Checksum(const std::string& bytes) {
    unsigned x = 0;
    for (unsigned char c : bytes) x ^= c;
    return {static_cast<char>('0' + (x >> 4)), static_cast<char>('0' + (x & 0x0F))};
}

// The length byte counts itself, the number, the command and the data, plus 0x20: ten data bytes
// give 2Dh and a frame of 17 bytes. It is one byte, so data may be at most 220 bytes long. The
// checksum leaves out the STX.
std::string Packed(unsigned char nbl, unsigned char cmd, const std::string& data) {
    std::string inner;
    inner += static_cast<char>(0x20 + 3 + data.size());
    inner += static_cast<char>(nbl);
    inner += static_cast<char>(cmd);
    inner += data;
    return static_cast<char>(kStx) + inner + Checksum(inner) + static_cast<char>(kEnd);
}

// This form has no length byte; it is seven bytes long whatever the outcome.
std::string Acknowledge(unsigned char nbl, unsigned char ste1, unsigned char ste2) {
    const std::string inner{static_cast<char>(nbl), static_cast<char>(ste1),
                            static_cast<char>(ste2)};
    return static_cast<char>(kAckByte) + inner + Checksum(inner) + static_cast<char>(kEnd);
}

// Empty text gives no fields, but a trailing ';' gives an empty last one: "1;" yields "1" and "".
// The field counts tested in Run rely on this.
std::vector<std::string> Fields(const std::string& s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find(';', from)) != std::string::npos; from = at + 1)
        out.push_back(s.substr(from, at - from));
    out.push_back(s.substr(from));
    return out;
}

bool AllDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number as the protocol writes one: an optional sign (or blank), digits and
// at most `decimals` digits after a point, `lo`..`hi` characters in all.
bool IsNumber(const std::string& s, std::size_t lo, std::size_t hi, int decimals) {
    if (s.size() < lo || s.size() > hi) return false;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) ++i;
    // after is -1 until the point is seen, so a second point fails the first test and is refused
    // as a non-digit. "5." passes with no decimals, "." fails for want of a digit, and "1.234"
    // fails where two decimals are allowed.
    int before = 0, after = -1;
    for (; i < s.size(); ++i) {
        if (s[i] == '.' && after < 0) {
            after = 0;
        } else if (s[i] >= '0' && s[i] <= '9') {
            (after < 0 ? before : after)++;
        } else {
            return false;
        }
    }
    return before + std::max(after, 0) > 0 && after <= decimals;
}

double Num(const std::string& s) {
    // strtod skips the leading blank and reads the sign that IsNumber lets through.
    return std::strtod(s.c_str(), nullptr);
}

std::string Fixed(double v, int decimals) {
    char b[40];
    // Adding 0.0 turns a negative zero into a plain one, which would otherwise print as "-0.00".
    std::snprintf(b, sizeof b, "%.*f", decimals, v + 0.0);
    return b;
}

// Applied after each change of a running total, so that binary fractions do not pile up over many
// sales. Halves go away from zero.
double Round2(double v) {
    return std::round(v * 100) / 100;
}

// Accepts 0 to 11 without a leading zero, so "01" is refused.
bool IsPaymentType(const std::string& t) {
    return t == "10" || t == "11" || (t.size() == 1 && t[0] >= '0' && t[0] <= '9');
}

// DDMMYY: the protocol's form of a date given to a report.
bool IsShortDate(const std::string& s) {
    return s.size() == 6 && AllDigits(s);
}

// The result is the 32 raw digest bytes, not hexadecimal text.
std::string Sha256(const std::string& d) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(d.data()), d.size(), md);
    return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

// The optional fields after a value: each starts with a marker of `markers`,
// in that order, at most once. False when the text breaks that rule.
bool SplitMarked(const std::string& s, const std::string& markers, std::string& head,
                 std::map<char, std::string>& opt) {
    // Without a marker, find_first_of gives npos and the whole text becomes the head. With the
    // markers "*,:!", "2.50*3,10%" splits into the head "2.50", '*' with "3" and ',' with "10%".
    // On failure opt may already hold some of the fields.
    std::size_t p = s.find_first_of(markers);
    head = s.substr(0, p);
    std::size_t last = 0;
    while (p != std::string::npos) {
        // The rank is the marker's place counted from 1, so it must rise from field to field:
        // "2.50,10%*3" has ranks 2 and 1 and fails, and so does a repeated marker.
        const std::size_t rank = markers.find(s[p]) + 1;
        if (rank <= last) return false;
        last = rank;
        const std::size_t next = s.find_first_of(markers, p + 1);
        opt[s[p]] = s.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1);
        p = next;
    }
    return true;
}

// The two parts go out together but are kept apart, so that a checksum fault can find the checksum
// at the end of Bytes even when raw data follows.
struct TAnswer {
    std::string Bytes;  // the answer frame
    std::string Raw;    // raw bytes after it
};

}  // namespace

// PingAnswer, StatusBytes, EndReceipt and Run use the state without locking, so the caller must
// hold Mutex. Pause and Wire lock Mutex themselves and must be called without it, since it is not
// recursive.
struct TFakeTremolPrinter::TImpl {
    mutable std::mutex Mutex;
    // Signalled by Stop to cut pauses short. JournalCond is separate and wakes the callers of
    // WaitCommand.
    std::condition_variable Cond;
    mutable std::condition_variable JournalCond;
    bool Stopping = false;
    TFakeTcpDevice* TcpDev = nullptr;
    int SessionConnection = 0;  // the connection whose login state is below
    bool LoggedIn = false;
    bool PasswordRefused = false;
    TFakeTremolState State;
    std::vector<TFakeTremolCommand> Journal;
    std::vector<TFakeTremolReceipt> Receipts;
    std::vector<std::string> Logins;
    std::vector<TTremolFault> Faults;
    // Affects the ping answer alone: a printer that reports itself busy still runs the commands it
    // gets.
    TSteady::time_point BusyUntil{};
    bool Mute = false;  // a ThenSilent fault applied
    int Pings = 0;
    int Baud = 0;
    std::size_t Sent = 0;
    std::string Received;

    // A sleep that Stop can end early. The wait releases Mutex, so tests can read or change the
    // state meanwhile.
    void Pause(std::chrono::microseconds d) {
        std::unique_lock lock(Mutex);
        Cond.wait_for(lock, d, [&] { return Stopping; });
    }
    // The time `bytes` take on the emulated serial line.
    void Wire(std::size_t bytes) {
        int baud;
        {
            std::lock_guard lock(Mutex);
            baud = Baud;
        }
        // A byte takes ten bits on the line, with its start and stop bits, and the result is in
        // microseconds: 7 bytes at 9600 baud take 7291. A rate of 0 means no delay.
        if (baud > 0) Pause(std::chrono::microseconds(static_cast<long long>(bytes * 1e7 / baud)));
    }

    unsigned char PingAnswer() const {
        // The conditions add up: busy with no paper gives 0x43. The base 0x40 sets these answers
        // apart from the ones given before login, which start at 0x50.
        unsigned char b = 0x40;
        if (TSteady::now() < BusyUntil) b |= 0x01;
        if (State.PaperOut) b |= 0x02;
        if (State.Overheated) b |= 0x04;
        if (State.NoDisplay) b |= 0x08;
        return b;
    }

    std::string StatusBytes() const {
        // The top bit is set in all seven bytes. An open receipt alone makes byte 2 0x82, and a
        // fiscalised printer has 0xE0 in byte 3. ExtraStatus is ORed in last, so a test can add
        // flags but not clear them.
        std::string s(7, static_cast<char>(0x80));
        auto set = [&](int byte, int bit) { s[byte] = static_cast<char>(s[byte] | (1 << bit)); };
        if (State.Overheated) set(0, 2);
        if (State.PaperOut) set(1, 0);
        if (State.NonFiscalOpen) set(2, 0);
        if (State.ReceiptOpen) set(2, 1);
        if (State.Fiscalised) set(3, 5);
        set(3, 6);  // fiscal memory produced
        for (int i = 0; i < 7; ++i) s[i] = static_cast<char>(s[i] | State.ExtraStatus[i]);
        return s;
    }

    void EndReceipt(bool cancelled) {
        TFakeTremolReceipt r = State.Current;
        r.Cancelled = cancelled;
        // A cancelled receipt uses up no number: after receipt 7, one that is cancelled leaves the
        // counter at 7 and the next completed one gets 8.
        if (!cancelled) r.Number = ++State.LastReceiptNum;
        Receipts.push_back(r);
        State.Current = {};
        State.ReceiptOpen = false;
    }

    // Runs one command on its data (code page bytes); the answer.
    TAnswer Run(unsigned char nbl, int cmd, const std::string& raw, bool& refused) {
        // Each command is checked in full before it changes anything, so a refused one leaves
        // State as it was. text and its fields are UTF-8, while raw keeps the wire's bytes for
        // layouts that count bytes. The caller passes refused as false; it is set by refuse alone.
        auto& s = State;
        const std::string text = kv::ConvertCodePage("UTF-8", kPage, raw);
        const auto f = Fields(text);
        const auto n = f.size();
        auto done = [&] { return TAnswer{Acknowledge(nbl, kNone, kNone), {}}; };
        auto refuse = [&](unsigned char ste1, unsigned char ste2) {
            refused = true;
            return TAnswer{Acknowledge(nbl, ste1, ste2), {}};
        };
        auto syntax = [&] { return refuse(kNone, kSyntax); };
        auto data = [&](const std::string& d) {
            return TAnswer{Packed(nbl, static_cast<unsigned char>(cmd),
                                  kv::ConvertCodePage(kPage, "UTF-8", d)),
                           {}};
        };
        // Checks the form only: one or two digits and a password of one to six bytes. The values
        // are not compared with a list of operators.
        auto operatorOk = [&] {
            return n >= 2 && f[0].size() <= 2 && AllDigits(f[0]) && !f[1].empty() &&
                   f[1].size() <= 6;
        };

        // This comes before the checks of the command itself, so without paper even a malformed or
        // unknown command is refused for the paper.
        if (!kReads.count(cmd)) {
            if (s.PaperOut) return refuse(kNoPaper, kIllegal);
            if (s.Overheated) return refuse(kHeadHot, kIllegal);
        }
        switch (cmd) {
            case 0x20:  // bytes, not text
                return TAnswer{Packed(nbl, 0x20, StatusBytes()), {}};
            case 0x21:
                return data(s.Version);
            case 0x60:
                return data(s.Serial + ";" + s.FMnum);
            case 0x61:
                return data(s.VATNum + ";" + s.FMnum + ";" + s.VATRegistration);
            case 0x68:
                return data(s.Date + " " + s.Time.substr(0, 5));
            case 0x48: {
                // DD-MM-YY HH:MM:SS
                const std::string& t = text;
                if (t.size() != 17 || t[2] != '-' || t[5] != '-' || t[8] != ' ' || t[11] != ':' ||
                    t[14] != ':')
                    return syntax();
                for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16})
                    if (t[i] < '0' || t[i] > '9') return syntax();
                // "31-12-25 23:59:58" is stored as the date "31-12-2025" and the time "23:59:58".
                // Command 0x68 gives the time back without its seconds.
                s.Date = t.substr(0, 6) + "20" + t.substr(6, 2);
                s.Time = t.substr(9);
                return done();
            }
            case 0x30:  // OperNum;OperPass;PrintType{'$'URN}
            case 0x3C:  // OperNum;OperPass;'1';BuyerVATNum{;...}
                if (s.ReceiptOpen || s.NonFiscalOpen) return refuse(kReceiptIsOpen, kIllegal);
                if (!operatorOk()) return syntax();
                // The count is tested first, so f[2] exists when it is read. The print type is
                // judged by its first character, and what follows it is not examined.
                if (cmd == 0x30 &&
                    (n != 3 || std::string("0248").find(f[2].substr(0, 1)) == std::string::npos))
                    return syntax();
                if (cmd == 0x3C && (n < 4 || f[2] != "1" || f[3].empty())) return syntax();
                s.ReceiptOpen = true;
                s.Current = {};
                return done();
            case 0x31: {
                // NamePLU[36];VAT;Price{'*'Qty}{','Percent}{':'Value}{'!'Dep}
                if (!s.ReceiptOpen) return refuse(kNone, kIllegal);
                if (!s.Current.Payments.empty()) return refuse(kPaidNotClosed, kIllegal);
                // The line is cut at byte positions, not with Fields, so a ';' inside the name
                // does no harm. The name fills bytes 0 to 35, the VAT letter is byte 37 and the
                // price starts at 39, hence at least 40 bytes. raw is used because a letter can
                // take several bytes in UTF-8.
                if (raw.size() < 40 || raw[36] != ';' || raw[38] != ';') return syntax();
                TFakeTremolSale sale;
                std::string name = raw.substr(0, 36);
                // Removes the padding. For a name of blanks, find_last_not_of gives npos, which
                // plus one is 0, so the name becomes empty.
                name.erase(name.find_last_not_of(' ') + 1);
                sale.Name = kv::ConvertCodePage("UTF-8", kPage, name);
                sale.Vat = raw[37];
                if (sale.Vat < 'A' || sale.Vat > 'F') return syntax();
                std::string price;
                std::map<char, std::string> opt;
                if (!SplitMarked(raw.substr(39), "*,:!", price, opt)) return syntax();
                if (!IsNumber(price, 1, 10, 2)) return syntax();
                sale.Price = Num(price);
                if (opt.count('*')) {
                    // IsNumber lets a minus through, so the quantity needs its own test. The price
                    // has none and may be negative.
                    if (!IsNumber(opt['*'], 1, 10, 3) || Num(opt['*']) < 0) return syntax();
                    sale.Quantity = Num(opt['*']);
                }
                // The percentage works on price times quantity, and the value is added afterwards:
                // 10.00 times 2 with -10% and 1.50 gives 20.00, then 18.00, then 19.50.
                double line = sale.Price * sale.Quantity;
                if (opt.count(',')) {
                    // The percent sign is optional and is removed for the check; Percent keeps the
                    // text as it was sent.
                    std::string p = opt[','];
                    if (!p.empty() && p.back() == '%') p.pop_back();
                    if (!IsNumber(p, 1, 7, 2)) return syntax();
                    sale.Percent = opt[','];
                    line += line * Num(p) / 100;
                }
                if (opt.count(':')) {
                    if (!IsNumber(opt[':'], 1, 8, 2)) return syntax();
                    sale.Value = opt[':'];
                    line += Num(opt[':']);
                }
                if (opt.count('!') && opt['!'].size() != 1) return syntax();
                s.Current.Sales.push_back(sale);
                s.Current.Total = Round2(s.Current.Total + line);
                return done();
            }
            case 0x33:    // OptionPrinting;OptionDisplay{':'Value}{','Percent}
            case 0x3E: {  // Type;OptionSubtotal{':'Value}{','Percent}
                if (!s.ReceiptOpen) return refuse(kNone, kIllegal);
                if (n != 2) return syntax();
                const std::string first = cmd == 0x33 ? "01" : "012";
                if (f[0].size() != 1 || first.find(f[0][0]) == std::string::npos) return syntax();
                std::string flag;
                std::map<char, std::string> opt;
                if (!SplitMarked(f[1], ":,", flag, opt) || (flag != "0" && flag != "1"))
                    return syntax();
                // Both adjustments start from the subtotal as it stood: on 100.00, a value of 5
                // and 10 percent give 115.00, not 115.50. The new total is written once both have
                // passed their checks.
                double total = s.Current.Total;
                if (opt.count(':')) {
                    if (!IsNumber(opt[':'], 1, 8, 2)) return syntax();
                    total += Num(opt[':']);
                }
                if (opt.count(',')) {
                    std::string p = opt[','];
                    if (!p.empty() && p.back() == '%') p.pop_back();
                    if (!IsNumber(p, 1, 7, 2)) return syntax();
                    total += s.Current.Total * Num(p) / 100;
                }
                // This command answers with the resulting subtotal, and without adjustments it is
                // a plain query. The other one exists for the adjustment, so it is refused without
                // one and gets a bare acknowledgement.
                if (cmd == 0x33) {
                    if (!opt.empty()) s.Current.Adjustments.push_back(text);
                    s.Current.Total = Round2(total);
                    return data(Fixed(s.Current.Total, 2));
                }
                if (opt.empty()) return syntax();
                s.Current.Adjustments.push_back(text);
                s.Current.Total = Round2(total);
                return done();
            }
            case 0x35: {
                // PaymentType;Amount{;PaymentName}; the amount '"' pays what is due.
                if (!s.ReceiptOpen) return refuse(kNone, kIllegal);
                if ((n != 2 && n != 3) || !IsPaymentType(f[0])) return syntax();
                TFakeTremolPayment p;
                p.Type = f[0];
                // With 12.40 to pay and 10.00 paid, the amount becomes 2.40; once everything is
                // paid it is 0, not negative. ExactSum lets a test tell this from the same amount
                // sent as a number.
                if (f[1] == "\"") {
                    p.ExactSum = true;
                    p.Amount = std::max(0.0, Round2(s.Current.Total - s.Current.Paid));
                } else if (IsNumber(f[1], 1, 10, 2) && Num(f[1]) >= 0) {
                    p.Amount = Num(f[1]);
                } else {
                    return syntax();
                }
                // An amount above what is due is accepted, and 0x72 reports the excess as change.
                // From the first payment on, 0x31 refuses further sales.
                s.Current.Payments.push_back(p);
                s.Current.Paid = Round2(s.Current.Paid + p.Amount);
                return done();
            }
            case 0x37:  // Text
                if (!s.ReceiptOpen && !s.NonFiscalOpen) return refuse(kNone, kIllegal);
                s.Printed.push_back(text);
                return done();
            case 0x38:
                if (!s.ReceiptOpen) return refuse(kNone, kIllegal);
                // Half a cent of tolerance absorbs the inexactness of doubles; a missing cent is
                // still refused, since 9.99 plus 0.005 stays below 10.00.
                if (s.Current.Paid + 0.005 < s.Current.Total) return refuse(kResidue, kIllegal);
                EndReceipt(false);
                return done();
            case 0x39:
                if (!s.ReceiptOpen) return refuse(kNone, kIllegal);
                EndReceipt(true);
                return done();
            case 0x3B: {
                // OperNum;OperPass;'0';Amount{'$'Availability}{;Text}
                if (s.ReceiptOpen) return refuse(kReceiptIsOpen, kIllegal);
                if (!operatorOk() || (n != 4 && n != 5) || f[2] != "0") return syntax();
                std::string amount;
                std::map<char, std::string> opt;
                if (!SplitMarked(f[3], "$", amount, opt) || !IsNumber(amount, 1, 10, 2))
                    return syntax();
                s.CashMoves.push_back(amount);
                return done();
            }
            case 0x71: {  // TotalReceiptCounter[6]
                char b[16];
                std::snprintf(b, sizeof b, "%06d", s.LastReceiptNum);
                return data(b);
            }
            case 0x72: {
                // IsOpen;SalesNumber;SubtotVAT0..2;ForbiddenVoid;VATinReceipt;
                // ReceiptFormat;InitiatedPayment;FinalizedPayment;PowerDown;
                // TypeReceipt;ChangeAmount;OptionChangeType;SubtotVAT3..7;
                // CurrentReceiptNumber
                const auto& c = s.Current;
                char sales[8], number[8];
                std::snprintf(sales, sizeof sales, "%03d", static_cast<int>(c.Sales.size()));
                // While a receipt is open this is the number EndReceipt will give it if it is
                // completed, one above the last.
                std::snprintf(number, sizeof number, "%06d",
                              s.LastReceiptNum + (s.ReceiptOpen ? 1 : 0));
                // The test for a payment above zero keeps a freshly opened receipt, whose total is
                // 0, from counting as paid.
                const bool paid = s.ReceiptOpen && c.Paid + 0.005 >= c.Total && c.Paid > 0;
                // One sale of 5.00 paid with 10.00 after receipt 41 gives
                // "1;001;5.00;0.00;0.00;0;0;0;1;1;0;0;5.00;0", then five times ";0.00" and
                // ";000042". The client reads the fields by position, so none may be left out.
                std::string out = std::string(s.ReceiptOpen ? "1" : "0") + ";" + sales + ";" +
                                  Fixed(c.Total, 2) + ";0.00;0.00;0;0;0;" +
                                  (c.Payments.empty() ? "0" : "1") + ";" + (paid ? "1" : "0") +
                                  ";0;0;" + Fixed(std::max(0.0, c.Paid - c.Total), 2) + ";0";
                for (int i = 3; i <= 7; ++i) out += ";0.00";
                return data(out + ";" + number);
            }
            case 0x2E:  // OperNum;OperPass{;'0';NonFiscalPrintType}
                // Fiscal and non-fiscal receipts exclude each other: both opening commands test
                // both flags.
                if (s.ReceiptOpen || s.NonFiscalOpen) return refuse(kReceiptIsOpen, kIllegal);
                if (!operatorOk() || (n != 2 && n != 4)) return syntax();
                if (n == 4 && (f[2] != "0" || (f[3] != "0" && f[3] != "1"))) return syntax();
                s.NonFiscalOpen = true;
                return done();
            case 0x2F:
                if (!s.NonFiscalOpen) return refuse(kNone, kIllegal);
                s.NonFiscalOpen = false;
                return done();
            case 0x7B:  // StartDate;EndDate as DDMMYY
                if (n != 2 || !IsShortDate(f[0]) || !IsShortDate(f[1])) return syntax();
                s.FMReports.push_back(text);
                return done();
            case 0x73:
            case 0x74:  // a date as DDMMYY -> a Z number
                if (n != 1 || !IsShortDate(f[0])) return syntax();
                return data(std::to_string(cmd == 0x73 ? s.FirstZFromDate : s.LastZFromDate));
            case 0x62: {
                std::string out;
                char b[16];
                for (std::size_t i = 0; i < s.Vat.size(); ++i) {
                    // Pads to five characters before the percent sign, so 9 becomes "09.00%".
                    std::snprintf(b, sizeof b, "%05.2f%%", s.Vat[i]);
                    out += (i ? ";" : "") + std::string(b);
                }
                return data(out);
            }
            case 0x42: {  // Password;four rates as ##.##
                if (n != 5) return syntax();
                // All four rates are checked before the first is stored, so one bad rate leaves
                // the old set whole. The password in f[0] is not compared.
                for (std::size_t i = 1; i < 5; ++i)
                    if (f[i].size() != 5 || f[i][2] != '.' || !AllDigits(f[i].substr(0, 2)) ||
                        !AllDigits(f[i].substr(3)))
                        return syntax();
                for (int i = 0; i < 4; ++i) s.Vat[i] = Num(f[i + 1]);
                return done();
            }
            case 0x69:
            case 0x49:
            case 0x6A:
            case 0x4B: {
                // Four commands share this code: 0x69 and 0x49 read and write a header line, 0x6A
                // and 0x4B a footer line. Lines are numbered from 1, so line '1' is element 0.
                const bool header = cmd == 0x69 || cmd == 0x49;
                const char last = header ? '8' : '3';
                if (n < 1 || f[0].size() != 1 || f[0][0] < '1' || f[0][0] > last) return syntax();
                auto& line = header ? s.Header[f[0][0] - '1'] : s.Footer[f[0][0] - '1'];
                if (cmd == 0x69 || cmd == 0x6A) return n == 1 ? data(f[0] + ";" + line) : syntax();
                if (n < 2) return syntax();
                // Taken from the text, not from f[1], so that a ';' within the line survives:
                // "2;A;B" stores "A;B". A changed header counts as not stored until 0x4A comes.
                line = text.substr(2);
                if (header) s.HeaderStored = false;
                return done();
            }
            case 0x4A:
                if (n != 1) return syntax();
                s.HeaderStored = true;
                return done();
            case 0x64: {
                std::string out;
                for (std::size_t i = 0; i < s.PaymentNames.size(); ++i)
                    out += (i ? ";" : "") + s.PaymentNames[i];
                return data(out);
            }
            case 0x44: {  // PaymentNum;Name{;Rate}
                if ((n != 2 && n != 3) || f[0].size() != 1 || f[0][0] < '1' || f[0][0] > '8')
                    return syntax();
                // The digit is the index itself, unlike the header lines, so the name at index 0
                // cannot be changed here.
                s.PaymentNames[f[0][0] - '0'] = f[1];
                return done();
            }
            case 0x41:
                // Password;VATNum;FMNum;VATRegistrationType, or Password;'2' to
                // confirm the registration.
                if (n == 2 && f[1] == "2") {
                    s.Confirmed = true;
                    return done();
                }
                if (n != 4 || (f[3] != "0" && f[3] != "1")) return syntax();
                s.VATNum = f[1];
                s.FMnum = f[2];
                s.VATRegistration = f[3];
                return done();
            case 0x43:  // the decimal point's position, written to fiscal memory
                ++s.DecimalPointChanges;
                return done();
            case 0x7C: {
                if (text == "X" || text == "Z") {
                    if (s.ReceiptOpen) return refuse(kReceiptIsOpen, kIllegal);
                    // Both reports are recorded, but X leaves the Z number as it is.
                    if (text == "Z") ++s.ZNumber;
                    s.Reports.push_back(text);
                    return done();
                }
                // The fiscal XML export: the answer ends with the length of the
                // raw bytes that follow it (the file, then its SHA-256).
                std::string bytes;
                if (n == 3 && f[0] == "JY" && f[1] == "Z" && f[2].size() == 4 && AllDigits(f[2])) {
                    // The four digits are read as a number, so "0012" looks up the entry with key
                    // 12; a number without data is refused as a syntax error.
                    auto it = s.ZData.find(std::atoi(f[2].c_str()));
                    if (it == s.ZData.end()) return syntax();
                    bytes = it->second;
                } else if (n == 6 && f[0] == "Jy" && f[1] == "Z" && f[2].size() == 4 &&
                           AllDigits(f[2]) && f[3].size() == 4 && AllDigits(f[3]) && f[4] == "1" &&
                           f[5].empty()) {
                    // The same data is given for whatever range is asked. The empty sixth field
                    // comes from the ';' that ends the command.
                    bytes = s.SummaryData;
                } else {
                    return syntax();
                }
                std::string digest = Sha256(bytes);
                // Changes the digest but not its size, so the announced length still fits and the
                // digest check alone can fail.
                if (s.CorruptDigest) digest[0] = static_cast<char>(digest[0] ^ 0x55);
                // A file of 1000 bytes is announced as 1032, the digest included. LengthOverride
                // replaces this text without changing what is sent.
                const std::string length =
                    s.LengthOverride.empty() ? std::to_string(bytes.size() + 32) : s.LengthOverride;
                std::string follow = bytes + digest;
                // Cuts the tail after the length has been fixed, so the client is left waiting for
                // bytes. The minimum keeps the unsigned subtraction from wrapping when SendShort
                // exceeds the data.
                follow.resize(follow.size() - std::min(follow.size(), s.SendShort));
                return TAnswer{Packed(nbl, 0x7C, raw + ";" + length), follow};
            }
            default:
                return refuse(kNone, kInvalidCommand);
        }
    }
};

TFakeTremolPrinter::TFakeTremolPrinter(TTransport transport)
    : FTransport(transport), FImpl(std::make_unique<TImpl>()) {
    if (transport == TTransport::Tcp) {
        auto tcp = std::make_unique<TFakeTcpDevice>();
        // A borrowed pointer, as FDevice owns the device. It stays null on a serial line, and that
        // is how the parser knows that no login is needed.
        FImpl->TcpDev = tcp.get();
        FDevice = std::move(tcp);
    } else {
        FDevice = std::make_unique<TFakeSerialDevice>();
    }
    TImpl* impl = FImpl.get();
    // Returns the number of bytes used, or 0 to be called again with more. There must be at least
    // one pending byte, since the first one is read straight away.
    FDevice->SetParser([impl](const TBytes& pending, TFakeDevice& fake) -> size_t {
        // The count rises before the bytes leave, so a test that has read an answer finds it
        // already counted. Mutex is locked here, so it must not be held by the caller.
        auto send = [&](const std::string& bytes) {
            {
                std::lock_guard lock(impl->Mutex);
                impl->Sent += bytes.size();
            }
            fake.Send(BytesOf(bytes));
        };
        auto received = [&](const std::string& bytes) {
            std::lock_guard lock(impl->Mutex);
            impl->Received += bytes;
        };
        const std::string buf(pending.begin(), pending.end());
        const auto first = static_cast<unsigned char>(buf[0]);

        // A network connection is served once it has given the password.
        if (impl->TcpDev) {
            std::unique_lock lock(impl->Mutex);
            const int connection = impl->TcpDev->Accepted();
            // A changed count of accepted connections means a new client, which has to log in
            // again whatever the previous one did.
            if (connection != impl->SessionConnection) {
                impl->SessionConnection = connection;
                impl->LoggedIn = false;
                impl->PasswordRefused = false;
            }
            if (!impl->LoggedIn) {
                if (first == kPingByte) {
                    ++impl->Pings;
                    impl->Received += buf[0];
                    // Another client holding the printer outranks a refused password, and 0x50
                    // means that a password is awaited.
                    const unsigned char b = impl->State.OtherClient ? 0x60
                                            : impl->PasswordRefused ? 0x70
                                                                    : 0x50;
                    lock.unlock();
                    send(std::string(1, static_cast<char>(b)));
                    return 1;
                }
                // The password ends with a line feed; until that comes, the bytes stay pending.
                const std::size_t lf = buf.find(static_cast<char>(kEnd));
                if (lf == std::string::npos) return 0;
                const std::string password = buf.substr(0, lf);
                impl->Received += buf.substr(0, lf + 1);
                impl->Logins.push_back(password);
                // While another client holds the printer, the password is logged but not judged.
                if (!impl->State.OtherClient) {
                    impl->LoggedIn = password == impl->State.Password;
                    impl->PasswordRefused = !impl->LoggedIn;
                }
                // The password gets no answer of its own. The client learns the outcome from its
                // next ping: 0x70 if it was refused, or an answer based on 0x40 from PingAnswer
                // once logged in.
                return lf + 1;
            }
        }

        {
            std::lock_guard lock(impl->Mutex);
            // A muted printer still records what it receives, but answers neither pings nor
            // commands until ClearFaults.
            if (impl->Mute) {
                impl->Received += buf;
                return buf.size();
            }
        }
        if (first == kPingByte) {
            unsigned char b;
            {
                std::lock_guard lock(impl->Mutex);
                ++impl->Pings;
                impl->Received += buf[0];
                b = impl->PingAnswer();
            }
            // One byte for the ping and one for its answer.
            impl->Wire(2);
            send(std::string(1, static_cast<char>(b)));
            return 1;
        }
        if (first == kGs) {
            if (buf.size() < 2) return 0;
            received(buf.substr(0, 2));
            if (buf[1] == 'M') {
                std::string answer;
                {
                    std::lock_guard lock(impl->Mutex);
                    answer = "M" + impl->State.Country + ";" + impl->State.Encoding;
                }
                impl->Wire(2 + answer.size() + 1);
                send(answer + static_cast<char>(kEnd));
            }
            // Two bytes are used up whatever the second one is; one other than 'M' gets no answer.
            return 2;
        }
        // Stray bytes are dropped singly and without an answer, so parsing picks up again at the
        // next byte that can start an item.
        if (first != kStx) {
            received(buf.substr(0, 1));
            return 1;
        }
        if (buf.size() < 2) return 0;
        const auto len = static_cast<unsigned char>(buf[1]);
        // The length counts itself, the number and the command, so it cannot be below 23h. Testing
        // it first also keeps the size below from being computed from a negative count.
        if (len < 0x23) {
            received(buf.substr(0, 2));
            send(std::string(1, static_cast<char>(kNakByte)));
            return 2;
        }
        // The four extra bytes are the STX, two checksum characters and the end byte. A length of
        // 23h gives 7 bytes and no data; 2Dh gives 17 bytes, 10 of them data.
        const std::size_t size = len - 0x20 + 4u;
        if (buf.size() < size) return 0;
        const std::string frame = buf.substr(0, size);
        received(frame);
        // LEN runs 23h..9Fh: at most 124 data bytes.
        if (len > 0x9F || static_cast<unsigned char>(frame.back()) != kEnd ||
            Checksum(frame.substr(1, size - 4)) != frame.substr(size - 3, 2)) {
            send(std::string(1, static_cast<char>(kNakByte)));
            return size;
        }
        const auto nbl = static_cast<unsigned char>(frame[2]);
        const int cmd = static_cast<unsigned char>(frame[3]);
        const std::string raw = frame.substr(4, size - 7);

        TTremolFault fault;
        bool faulted = false;
        {
            std::lock_guard lock(impl->Mutex);
            // The first fault that matches and has nothing left to skip is applied, and just that
            // one. With Skip 2 and Times 1 it hits the third matching command and is then removed.
            // It is copied before the erase, and the break keeps the erased iterator from being
            // used. A skipped fault lets later ones in the list have their turn.
            for (auto it = impl->Faults.begin(); it != impl->Faults.end(); ++it) {
                if (it->Cmd != -1 && it->Cmd != cmd) continue;
                if (it->Skip > 0) {
                    --it->Skip;
                    continue;
                }
                fault = *it;
                faulted = true;
                // Mutes what comes after this frame; the frame itself still gets its treatment
                // below.
                if (fault.ThenSilent) impl->Mute = true;
                if (--it->Times <= 0) impl->Faults.erase(it);
                break;
            }
        }
        const TTremolFaultKind kind = fault.Kind;
        impl->Wire(size);
        // Nak, Silence and an early Drop return before the command runs, so neither State nor
        // Journal shows it. Received holds the frame all the same.
        if (faulted && kind == TTremolFaultKind::Nak) {
            send(std::string(1, static_cast<char>(kNakByte)));
            return size;
        }
        if (faulted && kind == TTremolFaultKind::Silence) return size;
        if (faulted && kind == TTremolFaultKind::Drop && !fault.AfterRun) {
            fake.Disconnect();
            return size;
        }
        if (faulted && kind == TTremolFaultKind::Retry) {
            // Repeats the retry byte every 40 ms for RetryMs; the command then runs and is
            // answered as usual.
            const auto end = TSteady::now() + std::chrono::milliseconds(fault.RetryMs);
            while (TSteady::now() < end) {
                send(std::string(1, static_cast<char>(kRetryByte)));
                impl->Pause(std::chrono::milliseconds(40));
            }
        }
        TFakeTremolCommand entry;
        entry.Cmd = cmd;
        entry.Frame = frame;
        entry.Data = raw;
        entry.Fields = Fields(kv::ConvertCodePage("UTF-8", kPage, raw));
        TAnswer answer;
        {
            // The run, the journal entry and the PaperOut fault share one lock, so a test that
            // sees the entry also sees its effect on the state.
            std::lock_guard lock(impl->Mutex);
            bool refused = false;
            // A scripted error is journaled as refused, and the command is not run.
            if (faulted && kind == TTremolFaultKind::Error) {
                answer.Bytes = Acknowledge(nbl, fault.Ste1, fault.Ste2);
                refused = true;
            } else {
                answer = impl->Run(nbl, cmd, raw, refused);
            }
            entry.Refused = refused;
            impl->Journal.push_back(entry);
            // Set after the run, so this command still succeeds and the paper is missing from the
            // next one on.
            if (faulted && kind == TTremolFaultKind::PaperOut) impl->State.PaperOut = true;
        }
        // Sent before the answer goes out, so when WaitCommand returns, the client may still be
        // waiting for its reply.
        impl->JournalCond.notify_all();
        // From here on the command has taken effect. A late Drop or a Lost answer leaves the
        // client unsure whether it ran, which a repeated sale or payment would turn into a double
        // one.
        if (faulted && kind == TTremolFaultKind::Drop) {
            fake.Disconnect();
            return size;
        }
        if (faulted && kind == TTremolFaultKind::Lost) return size;
        if (faulted && kind == TTremolFaultKind::BadChecksum) {
            std::string& b = answer.Bytes;
            // The end byte is last, so this is the second checksum character; flipping its lowest
            // bit turns '0' into '1'.
            b[b.size() - 2] = static_cast<char>(b[b.size() - 2] ^ 0x01);
        }
        impl->Wire(answer.Bytes.size() + answer.Raw.size());
        send(answer.Bytes + answer.Raw);
        return size;
    });
}

TFakeTremolPrinter::~TFakeTremolPrinter() {
    Stop();
}

// The flag is set under Mutex so that a pause about to begin cannot miss the wake-up. Pauses end
// before the device is stopped, which spares it the wait for a long emulated transfer.
void TFakeTremolPrinter::Stop() {
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->Stopping = true;
    }
    FImpl->Cond.notify_all();
    if (FDevice) FDevice->Stop();
}

std::string TFakeTremolPrinter::SlavePath() const {
    // Gives an empty path on a TCP printer; Port() likewise gives 0 on a serial one.
    auto* s = dynamic_cast<TFakeSerialDevice*>(FDevice.get());
    return s ? s->SlavePath() : std::string();
}

std::uint16_t TFakeTremolPrinter::Port() const {
    auto* t = dynamic_cast<TFakeTcpDevice*>(FDevice.get());
    return t ? t->Port() : 0;
}

kv::TFiscalConnectionParams TFakeTremolPrinter::ConnectionParams() const {
    kv::TFiscalConnectionParams p;
    if (FTransport == TTransport::Tcp) {
        p.ConnType = kv::fctEthernet;
        p.IP = "127.0.0.1";
        p.TcpPort = Port();
    } else {
        p.ConnType = kv::fctSerial;
        p.ComPort = SlavePath();
        p.BaudRate = 115200;
    }
    // Taken from the state at the time of the call, so a password changed later through Update
    // needs a new set of parameters.
    p.Password = State().Password;
    p.AdminPassword = "9999";
    return p;
}

std::vector<TFakeTremolCommand> TFakeTremolPrinter::Journal() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Journal;
}

std::vector<int> TFakeTremolPrinter::JournalCommands() const {
    std::vector<int> out;
    for (const auto& c : Journal()) out.push_back(c.Cmd);
    return out;
}

bool TFakeTremolPrinter::WaitCommand(int ACmd, int ANth, int AMs) const {
    std::unique_lock lock(FImpl->Mutex);
    // Counts from the start of the journal, so commands that have already come, refused ones
    // included, are part of ANth. The result is false if the time runs out first.
    return FImpl->JournalCond.wait_for(lock, std::chrono::milliseconds(AMs), [&] {
        return std::count_if(FImpl->Journal.begin(), FImpl->Journal.end(),
                             [&](const TFakeTremolCommand& c) { return c.Cmd == ACmd; }) >= ANth;
    });
}

// The receipts, logins, sent byte count and printer state are kept. Waits for the nth command
// start counting afresh.
void TFakeTremolPrinter::ClearJournal() {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Journal.clear();
    FImpl->Received.clear();
    FImpl->Pings = 0;
}

std::vector<TFakeTremolReceipt> TFakeTremolPrinter::Receipts() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Receipts;
}

int TFakeTremolPrinter::Pings() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Pings;
}

std::vector<std::string> TFakeTremolPrinter::Logins() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Logins;
}

std::size_t TFakeTremolPrinter::SentByteCount() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Sent;
}

std::string TFakeTremolPrinter::ReceivedBytes() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Received;
}

void TFakeTremolPrinter::AddFault(const TTremolFault& fault) {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Faults.push_back(fault);
}

void TFakeTremolPrinter::ClearFaults() {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Faults.clear();
    // Also lets a printer silenced by ThenSilent answer again.
    FImpl->Mute = false;
}

void TFakeTremolPrinter::BusyFor(int ms) {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->BusyUntil = TSteady::now() + std::chrono::milliseconds(ms);
}

// Sets the emulated delay on either transport, apart from the rate given by ConnectionParams; 0
// turns it off.
void TFakeTremolPrinter::SetBaudRate(int baud) {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Baud = baud;
}

TFakeTremolState TFakeTremolPrinter::State() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->State;
}

// Runs the change under Mutex, so several fields change together between two commands. The
// function must not call this object's locking methods, such as State(), or it would block on the
// same mutex.
void TFakeTremolPrinter::Update(const std::function<void(TFakeTremolState&)>& change) {
    std::lock_guard lock(FImpl->Mutex);
    change(FImpl->State);
}

}  // namespace kvtest
