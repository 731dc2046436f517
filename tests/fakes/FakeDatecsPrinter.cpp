/*
 * Plays a fiscal printer on a pseudo-terminal or a loopback TCP port, so that host code can be
 * tested against its replies and its line failures. Bytes from the host reach Parse, which cuts
 * out one frame and waits out its wire time; Handle then picks a fault, runs Execute on the state,
 * journals the command and hands the reply to Write, which paces it. One mutex guards what the
 * tests and the parser share, and one condition variable announces new frames, journal entries,
 * finished answers and the stop. Execute, ExportCommand, TakeFault and StatusLocked expect that
 * mutex to be held, while Write and the sleeps take it themselves and must be called without it.
 */
#include "fakes/FakeDatecsPrinter.h"

#include "platform/Base64.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "fiscal/datecs/DatecsFiscal.h"
#include "fiscal/datecs/DatecsFrames.h"
#include "fiscal/datecs/DatecsXmlExport.h"
#include "support/FakeDevice.h"

namespace kvtest {
namespace dc = kv::datecs;

namespace {

// Rounds to cents before printing. Adding 0.0 turns a negative zero into a plain one, so an
// exactly paid receipt reports its change as "0.00" and not "-0.00".
std::string Money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::round(v * 100) / 100 + 0.0);
    return buf;
}

// Accepts a number only if it fills the whole field: "12.5" passes, while "12,5", "12.5x" and an
// empty field fail. The decimal point does not depend on the locale. After a failure out may
// already hold the part that was read.
bool Num(const std::string& s, double& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Same rule for integers: "2.0" fails because reading stops at the point, and a value too large
// for int fails through ec.
bool Whole(const std::string& s, int& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// A field that was not sent reads as empty, so commands with optional trailing fields need no size
// check of their own.
std::string F(const std::vector<std::string>& f, std::size_t i) {
    return i < f.size() ? f[i] : std::string();
}

// An error reply is the code as its first field and nothing else. Successful replies start with
// "0", which is how Handle gets the code for the journal.
std::string Err(int code) {
    return std::to_string(code) + "\t";
}

}  // namespace

// State shared by the test's thread and the parser. FrameStart is the exception to the locking:
// Parse alone uses it. Tcp is set once, before the parser is installed.
struct TFakeDatecsPrinter::TImpl {
    mutable std::mutex Mutex;
    std::condition_variable Cond;
    bool Stopping = false;
    TFakeDatecsState State;
    std::vector<TFakeDatecsCommand> Journal;
    std::vector<TDatecsFault> Faults;
    bool Unplugged = false;  // an Unplugged fault fired: no frame is answered
    int Frames = 0;
    // Zero or less turns the pacing off, so requests are handled and replies sent without any wire
    // time.
    int Baud = 0;
    // Sequence number and command of the last frame that got a built reply. Handle compares them
    // with the next frame to recognise a repeat.
    bool HaveLast = false;
    std::uint8_t LastSeq = 0;
    int LastCmd = -1;
    std::string LastReply;  // the whole last reply frame
    // Command 128 selection.
    bool Selected = false;
    // True until the selection's name and size have been read; the reads after that return its
    // contents.
    bool FirstRead = true;
    std::string SelName;
    std::string SelBytes;
    std::size_t SelPos = 0;
    kv::TDatecsCodePage CodePage;

    bool Tcp = false;
    std::size_t BytesSent = 0;
    // The line's busy spans: from the first byte of each request seen to the
    // last byte of its answer handed over (wire time plus this fake's own
    // lateness in waking up); the rest of a caller's time is the peer's.
    std::optional<std::chrono::steady_clock::time_point> FrameStart;
    // Gets one entry for each frame counted in Frames, answered or not. WaitAnswered depends on
    // the two staying in step.
    std::vector<TFakeDatecsPrinter::TLineSpan> Spans;

    // Sleeps unless the printer stops meanwhile.
    void SleepUntil(std::chrono::steady_clock::time_point until) {
        // Waiting on Cond instead of plainly sleeping lets Stop cut the pause short. Other
        // notifications arrive here too, and the predicate sends the wait back to sleep after
        // them.
        std::unique_lock lock(Mutex);
        Cond.wait_until(lock, until, [&] { return Stopping; });
    }
    void Sleep(int ms) {
        if (ms > 0) SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
    }

    // Counts a frame and wakes those who wait on the count.
    void CountFrame() {
        {
            std::lock_guard lock(Mutex);
            Frames++;
        }
        Cond.notify_all();
    }

    // Waits for the state pred tells of; timeoutMs < 0 has no limit.
    template <class TPred>
    bool WaitOn(int timeoutMs, TPred pred) {
        // The predicate runs with the mutex held, so it can read the fields directly but must not
        // call a method that locks. With a limit, the result is the predicate's value when time
        // runs out.
        std::unique_lock lock(Mutex);
        if (timeoutMs < 0) {
            Cond.wait(lock, pred);
            return true;
        }
        return Cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
    }

    int BaudNow() const {
        std::lock_guard lock(Mutex);
        return Baud;
    }

    // Time the bytes take on the wire at the emulated speed (10 bits a byte).
    std::chrono::microseconds Wire(std::size_t bytes, int baud) const {
        // For example, 12 bytes at 115200 baud take 12 * 10 * 1e6 / 115200, cut to 1041
        // microseconds.
        if (baud <= 0) return std::chrono::microseconds(0);
        return std::chrono::microseconds(static_cast<long long>(bytes * 10.0 * 1e6 / baud));
    }

    // Counts the whole reply before the first byte leaves, so a host that has read the reply finds
    // it in SentByteCount. The speed is read once, and a change during a reply applies from the
    // next one.
    void Write(TFakeDevice& dev, const std::string& bytes) {
        {
            std::lock_guard lock(Mutex);
            BytesSent += bytes.size();
        }
        const int baud = BaudNow();
        const auto start = std::chrono::steady_clock::now();
        if (baud <= 0 || Tcp) {
            // A socket delivers a reply in one piece; small timed pieces would
            // only meet the peers' delayed acknowledgements.
            if (baud > 0) SleepUntil(start + Wire(bytes.size(), baud));
            dev.Send(BytesOf(bytes));
            return;
        }
        // A serial line: about a millisecond of bytes at a time, each piece
        // handed over when its last byte would be out.
        const std::size_t chunk = std::max<std::size_t>(1, static_cast<std::size_t>(baud) / 10000);
        // At 115200 baud a piece is 11 bytes, due every 954 microseconds or so; below 10000 baud
        // it is one byte. Each deadline is counted from the start of the reply, not from the piece
        // before, so late wake-ups do not add up.
        for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
            std::size_t n = std::min(chunk, bytes.size() - pos);
            SleepUntil(start + Wire(pos + n, baud));
            dev.Send(BytesOf(std::string_view(bytes).substr(pos, n)));
        }
    }

    // Flags are only ever added to the base bytes, so ExtraStatus can raise a bit but not clear
    // one. An open fiscal receipt without paper gives 0x80 | 0x08 | 0x01 = 0x89 in the third byte.
    dc::TStatusBytes StatusLocked() const {
        dc::TStatusBytes s{0x80, 0x80, 0x80, 0x80, 0x86, 0x88, 0x80, 0x80};
        if (State.FiscalOpen) s[2] |= 0x08;
        if (State.NonFiscalOpen) s[2] |= 0x20;
        if (State.PaperOut) s[2] |= 0x01;
        if (State.CoverOpen) s[0] |= 0x40;
        if (State.Over24Hours) s[1] |= 0x04;
        for (int i = 0; i < 8; ++i) s[i] |= State.ExtraStatus[i];
        return s;
    }

    // The size listed is the real length of each document. An override replaces the whole text,
    // and the documents then play no part in it.
    std::string Manifest() const {
        if (State.UseManifestOverride) return State.ManifestOverride;
        std::string m = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<list>\n";
        for (const auto& d : State.Documents)
            m += "  <file name=\"" + d.Name + "\" saveas=\"" + d.SaveAs + "\" size=\"" +
                 std::to_string(d.Bytes.size()) + "\"/>\n";
        return m + "</list>\n";
    }

    // Works in two stages: option "0" selects the manifest (three fields or more) or a named
    // document (two fields), and option "1" reads the selection piece by piece. The first read
    // gives name and size, the next ones Base64 data, and a bare "0" marks the end.
    std::string ExportCommand(const std::vector<std::string>& f) {
        const std::string option = F(f, 0);
        if (option == "0" && f.size() >= 3) {
            int a = 0, b = 0;
            std::string manifest;
            // Both ends of the range are inclusive. If either is not a whole number, the manifest
            // lists every document instead of failing.
            if (Whole(f[1], a) && Whole(f[2], b)) {
                TFakeDatecsState copy = State;
                copy.Documents.clear();
                for (const auto& d : State.Documents)
                    if (d.ZNumber >= a && d.ZNumber <= b) copy.Documents.push_back(d);
                // Manifest reads State.Documents, so the filtered list is swapped in for the call
                // and the full one swapped back right after. The mutex is held throughout, and no
                // test can see the shortened list.
                std::swap(copy.Documents, State.Documents);
                manifest = Manifest();
                std::swap(copy.Documents, State.Documents);
            } else {
                manifest = Manifest();
            }
            // A new selection restarts the reading from the name and size. SelBytes is a copy, so
            // documents added or changed later do not affect a download under way.
            Selected = true;
            FirstRead = true;
            SelName = "manifest.xml";
            SelBytes = manifest;
            SelPos = 0;
            return "0\t";
        }
        if (option == "0" && f.size() == 2) {
            for (const auto& d : State.Documents) {
                if (d.Name == f[1]) {
                    Selected = true;
                    FirstRead = true;
                    SelName = d.Name;
                    SelBytes = d.Bytes;
                    SelPos = 0;
                    return "0\t";
                }
            }
            // A name that is not found also drops the earlier selection, so a read that follows
            // fails too instead of returning the previous document.
            Selected = false;
            return Err(kErrNoSelection);
        }
        if (option == "1") {
            if (!Selected) return Err(kErrNoSelection);
            // AnnouncedSize replaces only the size told to the host. The bytes delivered stay the
            // same, which lets a test announce a size that does not match them.
            if (FirstRead) {
                FirstRead = false;
                return "0\t" + SelName + "\t" +
                       (State.AnnouncedSize.empty() ? std::to_string(SelBytes.size())
                                                    : State.AnnouncedSize) +
                       "\t";
            }
            // The selection stays in place at its end, so further reads keep returning the same
            // empty answer until something else is selected.
            if (SelPos >= SelBytes.size()) return "0\t";
            // ChunkBytes counts raw bytes, before Base64 makes them longer. A 10-byte document
            // with ChunkBytes 4 comes as 4, 4 and 2 bytes, then the empty answer. It must be above
            // zero for SelPos to move on.
            std::string part = SelBytes.substr(SelPos, State.ChunkBytes);
            SelPos += part.size();
            return "0\t" + kv::Base64Encode(part) + "\t";
        }
        return Err(kErrBadData);
    }

    // Books a paid receipt into the day's figures and clears it for the next one. Command 60 does
    // its own clearing instead, because a cancelled receipt must reach neither the turnover nor
    // the cash.
    void CloseReceiptTotals() {
        for (int i = 0; i < 8; ++i) State.DailyTurnover[i] += State.ReceiptTurnover[i];
        // Change is given out of the cash. For a total of 10.00 paid with 6.00 by another means
        // and 5.00 in cash, the change is 1.00 and the drawer gains 4.00. The max keeps a payment
        // short by a rounding error from adding cash.
        State.Cash += State.ReceiptCashPaid - std::max(0.0, State.ReceiptPaid - State.ReceiptTotal);
        State.FiscalOpen = false;
        State.ReceiptTotal = State.ReceiptPaid = State.ReceiptCashPaid = 0;
        State.ReceiptTurnover = {};
        State.ReceiptTexts.clear();
        State.ReceiptItems = 0;
        State.Printed.push_back(std::move(State.ReceiptLines));
        // A moved-from vector has no guaranteed contents, so it is cleared explicitly before the
        // next receipt uses it.
        State.ReceiptLines.clear();
    }

    // Commands that print something: none goes through while the printer
    // cannot print.
    static bool Prints(int cmd) {
        for (int c : {38, 39, 42, 48, 49, 51, 53, 54, 56, 60, 69, 70})
            if (c == cmd) return true;
        return false;
    }

    // Runs one command on the state; returns the reply data.
    std::string Execute(int cmd, const std::vector<std::string>& f) {
        // Each case checks its fields and the receipt state before it changes anything, so a
        // command answered with an error leaves State as it was. Keep that order when adding a
        // command, since tests compare the state after a refusal.
        auto& s = State;
        if ((s.PaperOut || s.CoverOpen) && Prints(cmd)) return Err(kErrPrinterNotReady);
        // Only opening a new fiscal receipt is blocked; one already open can still be sold on,
        // paid and closed.
        if (s.Over24Hours && cmd == 48) return Err(kErrZRequired);
        switch (cmd) {
            case 74:
                return "0\t";
            case 76:
                // SlipCounter moves only when a receipt closes, so while one is open the number it
                // is going to get is reported, one above the counter.
                return "0\t" + std::string(s.FiscalOpen ? "1" : "0") + "\t" +
                       std::to_string(s.FiscalOpen ? s.SlipCounter + 1 : s.SlipCounter) + "\t" +
                       std::to_string(s.ReceiptItems) + "\t" + Money(s.ReceiptTotal) + "\t" +
                       Money(s.ReceiptPaid) + "\t";
            case 90:
                return "0\t" + s.Model + "\t" + s.FwRev + "\t" + s.FwDate + "\t" + s.FwTime +
                       "\tA1B2\t0\t" + s.Serial + "\t";
            case 99:
                return "0\t" + s.TaxNumber + "\t";
            case 123:
                return "0\t" + s.Serial + "\t" + s.FiscalNumber + "\tH1\tH2\t" + s.TaxNumber + "\t";
            case 62:
                return "0\t" + s.DateTime + "\t";
            case 61:
                // Only the length is checked; the text is stored and later returned by command 62
                // exactly as it came.
                if (F(f, 0).size() != 17) return Err(kErrBadData);
                s.DateTime = F(f, 0);
                return "0\t";
            case 48: {
                if (s.FiscalOpen || s.NonFiscalOpen) return Err(kErrReceiptOpen);
                if (f.size() != 5) return Err(kErrBadData);
                s.FiscalOpen = true;
                s.ReceiptLines.clear();
                return "0\t" + std::to_string(s.SlipCounter + 1) + "\t" +
                       std::to_string(s.ZCounter + 1) + "\t";
            }
            case 49: {
                if (!s.FiscalOpen) return Err(kErrNoReceipt);
                // Once a payment has been taken, nothing more can be sold on this receipt.
                if (s.ReceiptPaid > 0) return Err(kErrNotPaid);
                if (f.size() != 8) return Err(kErrBadData);
                int vat = 0;
                double price = 0, qty = 0;
                // The group is sent as 1 to 8 and used below as index 0 to 7, so the range check
                // also protects the turnover array.
                if (!Whole(f[1], vat) || vat < 1 || vat > 8 || !Num(f[2], price) || !Num(f[3], qty))
                    return Err(kErrBadData);
                // The line is rounded to cents before its adjustment, and a percentage is rounded
                // again. For 2.50 * 3 = 7.50 with kind "2" and value 10, round(75) / 100 = 0.75 is
                // taken off, leaving 6.75. Kinds "3" and "4" add or subtract an amount as it
                // stands.
                double line = std::round(price * qty * 100) / 100;
                double dv = 0;
                if (!f[4].empty()) {
                    if (!Num(f[5], dv)) return Err(kErrBadData);
                    if (f[4] == "1") line += std::round(line * dv) / 100;
                    if (f[4] == "2") line -= std::round(line * dv) / 100;
                    if (f[4] == "3") line += dv;
                    if (f[4] == "4") line -= dv;
                }
                s.ReceiptTotal += line;
                s.ReceiptTurnover[vat - 1] += line;
                s.ReceiptItems++;
                s.ReceiptLines.push_back(f[0]);
                return "0\t" + std::to_string(s.SlipCounter + 1) + "\t";
            }
            case 51: {
                if (!s.FiscalOpen) return Err(kErrNoReceipt);
                double dv = 0;
                if (!F(f, 2).empty()) {
                    if (!Num(F(f, 3), dv)) return Err(kErrBadData);
                    const std::string t = f[2];
                    // Kinds are the same as for a sale line, but a percentage here applies to the
                    // whole receipt so far.
                    double delta =
                        t == "1" || t == "2" ? std::round(s.ReceiptTotal * dv) / 100 : dv;
                    if (t == "2" || t == "4") delta = -delta;
                    // Spread over the VAT groups in proportion, as the device does.
                    if (s.ReceiptTotal != 0)
                        for (auto& g : s.ReceiptTurnover) g += delta * g / s.ReceiptTotal;
                    // The total changes last because the shares above divide by the old one. With
                    // groups of 20.00 and 10.00 and a delta of -3.00, the groups become 18.00 and
                    // 9.00 and the total 27.00.
                    s.ReceiptTotal += delta;
                }
                return "0\t" + std::to_string(s.SlipCounter + 1) + "\t" +
                       Money(s.ReceiptTotal - s.ReceiptPaid) + "\t";
            }
            case 53: {
                if (!s.FiscalOpen) return Err(kErrNoReceipt);
                int code = 0;
                double amount = 0;
                if (!Whole(F(f, 0), code) || code < 0 || code > 9 || !Num(F(f, 1), amount))
                    return Err(kErrBadData);
                s.ReceiptPaid += amount;
                // Code 0 is the only one that counts as cash; the other codes settle the receipt
                // without touching the drawer.
                if (code == 0) s.ReceiptCashPaid += amount;
                double left = s.ReceiptTotal - s.ReceiptPaid;
                // The margin is under half a cent and absorbs the errors of summing doubles. "D"
                // carries what is still owed and "R" the change: 10.00 paid on 7.50 gives "R" with
                // 2.50.
                if (left > 0.004) return "0\tD\t" + Money(left) + "\t";
                return "0\tR\t" + Money(-left) + "\t";
            }
            case 54:
                if (!s.FiscalOpen) return Err(kErrNoReceipt);
                s.ReceiptTexts.push_back(F(f, 0));
                return "0\t";
            case 56: {
                if (!s.FiscalOpen) return Err(kErrNoReceipt);
                // Same margin as in the payment, so a receipt answered with "R" can also be
                // closed. A receipt with a total of zero closes without a payment.
                if (s.ReceiptPaid + 0.004 < s.ReceiptTotal) return Err(kErrNotPaid);
                s.SlipCounter++;
                s.DocCounter++;
                CloseReceiptTotals();
                return "0\t" + std::to_string(s.DocCounter) + "\t" +
                       std::to_string(s.ZCounter + 1) + "\t" + std::to_string(s.SlipCounter) + "\t";
            }
            case 60:
                if (!s.FiscalOpen) return Err(kErrNoReceipt);
                // A cancelled receipt uses up a document number but no slip number. Its payments
                // are forgotten and its lines do not get into Printed.
                s.FiscalOpen = false;
                s.ReceiptTotal = s.ReceiptPaid = s.ReceiptCashPaid = 0;
                s.ReceiptTurnover = {};
                s.ReceiptTexts.clear();
                s.ReceiptItems = 0;
                s.ReceiptLines.clear();
                s.DocCounter++;
                return "0\t";
            case 38:
                if (s.FiscalOpen || s.NonFiscalOpen) return Err(kErrReceiptOpen);
                s.NonFiscalOpen = true;
                s.NonFiscalTexts.clear();
                // Announces the number the document will have; the counter itself moves when
                // command 39 closes it.
                return "0\t" + std::to_string(s.DocCounter + 1) + "\t";
            case 42:
                if (!s.NonFiscalOpen) return Err(kErrNoReceipt);
                s.NonFiscalTexts.push_back(F(f, 0));
                return "0\t";
            case 39:
                if (!s.NonFiscalOpen) return Err(kErrNoReceipt);
                s.NonFiscalOpen = false;
                s.DocCounter++;
                return "0\t" + std::to_string(s.DocCounter) + "\t";
            case 69: {
                const std::string type = F(f, 0);
                if (type != "X" && type != "Z") return Err(kErrBadData);
                if (s.FiscalOpen || s.NonFiscalOpen) return Err(kErrReceiptOpen);
                // A Z report takes the next number, while an X report shows the last one used and
                // changes only the document counter.
                int number = s.ZCounter + 1;
                std::string out = "0\t" + std::to_string(type == "Z" ? number : s.ZCounter) + "\t";
                // The turnover must be written out before the Z branch sets it to zero.
                for (double t : s.DailyTurnover) out += Money(t) + "\t";
                s.DocCounter++;
                if (type == "Z") {
                    s.ZCounter = number;
                    s.DailyTurnover = {};
                    char name[32];
                    // Each Z report leaves a document that command 128 can export; report 7
                    // becomes "Z0007.p7b".
                    std::snprintf(name, sizeof name, "Z%04d.p7b", number);
                    s.Documents.push_back(
                        {name, name, number, "Z report " + std::to_string(number) + " signed\n"});
                }
                return out;
            }
            case 70: {
                double amount = 0;
                if ((F(f, 0) != "0" && F(f, 0) != "1") || !Num(F(f, 1), amount))
                    return Err(kErrBadData);
                if (s.FiscalOpen || s.NonFiscalOpen) return Err(kErrReceiptOpen);
                if (F(f, 0) == "1") {
                    // The margin lets the exact balance be taken out even if the sum of doubles
                    // falls slightly short of it.
                    if (amount > s.Cash + 0.004) return Err(kErrCash);
                    s.Cash -= amount;
                    s.CashOut += amount;
                } else {
                    s.Cash += amount;
                    s.CashIn += amount;
                }
                s.DocCounter++;
                return "0\t" + Money(s.Cash) + "\t" + Money(s.CashIn) + "\t" + Money(s.CashOut) +
                       "\t";
            }
            case 50: {
                std::string out = "0\t" + std::to_string(s.VatChangesLeft) + "\t";
                for (double r : s.VatRates) out += Money(r) + "\t";
                return out + "0.00\t0.00\t0.00\t";
            }
            case 83: {
                if (f.size() != 5) return Err(kErrBadData);
                if (s.VatChangesLeft <= 0) return Err(kErrNoChanges);
                // The rates are read into a local array first, so a bad fifth field leaves the old
                // rates and the remaining changes alone.
                std::array<double, 5> r{};
                for (int i = 0; i < 5; ++i)
                    if (!Num(f[i], r[i])) return Err(kErrBadData);
                s.VatRates = r;
                s.VatChangesLeft--;
                return "0\t" + std::to_string(s.VatChangesLeft) + "\t";
            }
            case 43: {
                const std::string op = F(f, 0);
                if (op == "I")
                    return "0\t" + std::to_string(s.HeaderChanges) + "\t" +
                           std::to_string(s.MaxHeaderChanges) + "\t" +
                           std::to_string(s.HeaderLines) + "\t";
                if (op == "R") {
                    int line = 0;
                    if (!Whole(F(f, 1), line) || line < 1 || line > 10) return Err(kErrBadData);
                    return "0\t" + s.Header[line - 1] + "\t";
                }
                // "W" alone commits and must be tested before the longer form, which only stages a
                // line. Ten lines staged and then committed therefore cost one header change, not
                // ten. Staged lines stay in PendingHeader and are part of the next commit as well.
                if (op == "W" && f.size() == 1) {
                    if (s.HeaderChanges >= s.MaxHeaderChanges) return Err(kErrNoChanges);
                    s.Header = s.PendingHeader;
                    s.HeaderChanges++;
                    return "0\t";
                }
                if (op == "W") {
                    int line = 0;
                    if (!Whole(F(f, 1), line) || line < 1 || line > 10) return Err(kErrBadData);
                    s.PendingHeader[line - 1] = F(f, 2);
                    return "0\t";
                }
                return Err(kErrBadData);
            }
            case 255: {
                const std::string name = F(f, 0);
                // Stays -1 when no index is sent, which is what the names without an index
                // require. Header and Footer count from 0 to 9 here, unlike command 43, which
                // counts header lines from 1 to 10.
                int index = -1;
                if (!F(f, 1).empty() && !Whole(f[1], index)) return Err(kErrBadData);
                // An empty third field means a read, so this command cannot set a value to empty.
                const bool write = !F(f, 2).empty();
                std::string* slot = nullptr;
                if (name == "Footer" && index >= 0 && index < 10) slot = &s.Footer[index];
                // Written directly, without staging and without using up a header change. A later
                // commit through command 43 replaces it with the staged header.
                if (name == "Header" && index >= 0 && index < 10) slot = &s.Header[index];
                if (name == "PayNamePgmbl" && index < 0) slot = &s.PayNamePgmbl;
                if (name == "PrintColumns" && index < 0) slot = &s.PrintColumns;
                if (!slot) return Err(kErrBadData);
                if (!write) return "0\t" + *slot + "\t";
                *slot = f[2];
                return "0\t";
            }
            case 128:
                return ExportCommand(f);
            default:
                return Err(kErrUnknownCommand);
        }
    }

    // Finds the fault for a frame of cmd and uses it up.
    bool TakeFault(int cmd, TDatecsFault& out) {
        // The first fault that fits wins, in the order they were added. With Skip 1 and Times 2,
        // the first matching frame passes and the next two are hit. A frame lowers Skip on each
        // matching fault it passes on the way, so several faults for one command count down
        // together.
        for (auto it = Faults.begin(); it != Faults.end(); ++it) {
            if (it->Cmd != -1 && it->Cmd != cmd) continue;
            if (it->Skip > 0) {
                it->Skip--;
                continue;
            }
            out = *it;
            // Erasing invalidates the iterator, which is why the fault was copied to out first and
            // the loop ends here.
            if (--it->Times <= 0) Faults.erase(it);
            return true;
        }
        return false;
    }

    // Runs in two phases: under the lock the fault is chosen, the command executed and the reply
    // built; then, without the lock, the reply is sent in the way the fault asks. Sending may
    // sleep for long, and tests must be able to read the state meanwhile.
    void Handle(const dc::TDatecsFrame& req, TFakeDevice& dev) {
        TDatecsFault fault;
        bool hasFault;
        std::string frame, stale;
        // Counted before anything can return early, so that silent and unplugged frames show up in
        // FramesReceived too.
        CountFrame();
        {
            std::lock_guard lock(Mutex);
            if (Unplugged) return;
            hasFault = TakeFault(req.Cmd, fault);
            if (hasFault && fault.Kind == TDatecsFaultKind::Unplugged) Unplugged = true;
            // The command is neither run nor journaled here, and the last reply stays as it was. A
            // retry of the same frame is then carried out as new.
            if (hasFault && (fault.Kind == TDatecsFaultKind::Silence || Unplugged)) return;
        }
        // Refused before execution, so the host's repeat of the frame still runs the command for
        // the first time.
        if (hasFault && fault.Kind == TDatecsFaultKind::Nak) {
            Write(dev, std::string(1, static_cast<char>(dc::kNak)));
            return;
        }
        {
            std::lock_guard lock(Mutex);
            // Must be saved before LastReply is overwritten below; it is what StaleReply sends
            // ahead of the real answer.
            stale = LastReply;
            // A frame with the sequence number and command of the last one is taken as a resend:
            // it gets the stored reply and is neither run nor journaled. A sale whose reply was
            // lost is thus not booked twice. The data is not compared.
            const bool repeat = HaveLast && req.Seq == LastSeq && req.Cmd == LastCmd;
            const bool replaced = hasFault && (fault.Kind == TDatecsFaultKind::ErrorCode ||
                                               fault.Kind == TDatecsFaultKind::Reply);
            if (repeat && !replaced) {
                frame = LastReply;
            } else {
                std::vector<std::string> fields = dc::SplitFields(CodePage.FromDevice(req.Data));
                std::string data;
                // These two faults answer in place of the command, so the state does not change.
                // The reply is still stored, and a resend with the same sequence number gets it
                // again.
                if (hasFault && fault.Kind == TDatecsFaultKind::ErrorCode)
                    data = Err(fault.Code);
                else if (hasFault && fault.Kind == TDatecsFaultKind::Reply)
                    data = fault.ReplyData;
                else
                    data = Execute(req.Cmd, fields);
                // The journal keeps the reply's first field as the result, or -1 when a fault's
                // reply text does not start with a whole number.
                int code = 0;
                auto first = dc::SplitFields(data);
                if (first.empty() || !Whole(first[0], code)) code = -1;
                Journal.push_back({req.Seq, req.Cmd, fields, code});
                // Built after Execute, so the status bytes already show what the command did, such
                // as a receipt just opened.
                frame =
                    dc::BuildReplyFrame(req.Seq, req.Cmd, CodePage.ToDevice(data), StatusLocked());
                HaveLast = true;
                LastSeq = req.Seq;
                LastCmd = req.Cmd;
                LastReply = frame;
            }
        }
        // Waiters wake once the command is journaled, before its reply is sent. A test that needs
        // the reply to be through calls WaitAnswered as well.
        Cond.notify_all();
        if (!hasFault) {
            Write(dev, frame);
            return;
        }
        // From here on the command has been carried out, and the fault changes only how its reply
        // travels.
        switch (fault.Kind) {
            case TDatecsFaultKind::SynBurst:
                for (int i = 0; i < fault.SynCount; ++i) {
                    Write(dev, std::string(1, static_cast<char>(dc::kSyn)));
                    Sleep(fault.SynIntervalMs);
                }
                Write(dev, frame);
                break;
            case TDatecsFaultKind::BadBcc: {
                std::string bad = frame;
                // The byte before the last is moved to the next value within 0x30 to 0x3F,
                // wrapping at the top: 0x35 becomes 0x36 and 0x3F becomes 0x30. The frame keeps
                // its length and shape, and only the checksum is wrong.
                char& digit = bad[bad.size() - 2];
                digit = static_cast<char>(0x30 + ((digit - 0x30 + 1) & 0x0F));
                Write(dev, bad);
                break;
            }
            case TDatecsFaultKind::Partial: {
                std::size_t n = std::min(fault.PartialBytes, frame.size());
                Write(dev, frame.substr(0, n));
                // A negative pause means the rest never comes; zero sends it straight after the
                // first part.
                if (fault.PauseMs >= 0) {
                    Sleep(fault.PauseMs);
                    Write(dev, frame.substr(n));
                }
                break;
            }
            case TDatecsFaultKind::Delay:
                Sleep(fault.PauseMs);
                Write(dev, frame);
                break;
            case TDatecsFaultKind::StaleReply:
                // Before the first stored reply there is nothing stale to send, and the host gets
                // just the real one.
                if (!stale.empty()) Write(dev, stale);
                Write(dev, frame);
                break;
            // The command ran and its reply is stored, so the host's resend is answered from
            // LastReply.
            case TDatecsFaultKind::Lost:
                break;
            // ErrorCode and Reply arrive here: their effect is already inside the frame, which
            // goes out normally.
            default:
                Write(dev, frame);
                break;
        }
    }

    // Returns how many pending bytes were used up, with 0 meaning that the frame is not complete
    // yet. FrameStart is set at the first call that sees bytes and kept across such returns, so
    // the wire time is counted from the first byte.
    std::size_t Parse(const TBytes& pending, TFakeDevice& dev) {
        if (!FrameStart) FrameStart = std::chrono::steady_clock::now();
        std::size_t skip = 0;
        while (skip < pending.size() && pending[skip] != dc::kPreamble) ++skip;
        if (skip > 0) {
            // Only the noise is consumed, and the clock restarts so that its arrival does not
            // count as part of the next request.
            FrameStart.reset();
            return skip;  // line noise
        }
        std::string_view buf(reinterpret_cast<const char*>(pending.data()), pending.size());
        std::size_t need = dc::RequestFrameLength(buf);
        if (need == 0 || buf.size() < need) return 0;
        dc::TDatecsFrame req;
        // The device has the frame once its last byte is through the line;
        // the line carried the bytes from the first one's arrival on.
        const int baud = BaudNow();
        if (baud > 0) SleepUntil(*FrameStart + Wire(need, baud));
        // A frame that fails its check is counted and refused, but it reaches neither the faults
        // nor the journal.
        if (!dc::ParseRequestFrame(buf, req)) {
            CountFrame();
            Write(dev, std::string(1, static_cast<char>(dc::kNak)));
        } else {
            Handle(req, dev);
        }
        {
            std::lock_guard lock(Mutex);
            // Added even when nothing was answered, because WaitAnswered expects a span for every
            // counted frame.
            Spans.push_back({*FrameStart, std::chrono::steady_clock::now()});
            FrameStart.reset();
        }
        Cond.notify_all();
        return need;
    }
};

TFakeDatecsPrinter::TFakeDatecsPrinter(TTransport transport)
    : FTransport(transport), FImpl(std::make_unique<TImpl>()) {
    FImpl->Tcp = transport == TTransport::Tcp;
    if (transport == TTransport::Pty)
        FDevice = std::make_unique<TFakeSerialDevice>();
    else
        FDevice = std::make_unique<TFakeTcpDevice>();
    // The parser keeps a bare pointer to TImpl, so the device has to be stopped before FImpl is
    // destroyed; the destructor does this through Stop.
    TImpl* impl = FImpl.get();
    FDevice->SetParser(
        [impl](const TBytes& pending, TFakeDevice& dev) { return impl->Parse(pending, dev); });
}

TFakeDatecsPrinter::~TFakeDatecsPrinter() {
    Stop();
}

void TFakeDatecsPrinter::Stop() {
    {
        // The flag is raised before the device is stopped, so a Parse that is pacing a reply or
        // sitting in a fault's pause wakes at once instead of holding up the stop. Later sleeps
        // return immediately, and the rest of a reply goes out unpaced.
        std::lock_guard lock(FImpl->Mutex);
        FImpl->Stopping = true;
    }
    FImpl->Cond.notify_all();
    if (FDevice) FDevice->Stop();
}

// Empty on TCP, just as Port is 0 on a pseudo-terminal, so a test can ask either way without
// knowing the transport.
std::string TFakeDatecsPrinter::SlavePath() const {
    auto* serial = dynamic_cast<TFakeSerialDevice*>(FDevice.get());
    return serial ? serial->SlavePath() : std::string();
}

std::uint16_t TFakeDatecsPrinter::Port() const {
    auto* tcp = dynamic_cast<TFakeTcpDevice*>(FDevice.get());
    return tcp ? tcp->Port() : 0;
}

kv::TFiscalConnectionParams TFakeDatecsPrinter::ConnectionParams() const {
    kv::TFiscalConnectionParams p;
    if (FTransport == TTransport::Pty) {
        p.ConnType = kv::fctSerial;
        p.ComPort = SlavePath();
        // The speed given to the host has no effect on this side: replies are paced only after
        // SetBaudRate, which keeps ordinary tests fast.
        p.BaudRate = 115200;
    } else {
        p.ConnType = kv::fctEthernet;
        p.IP = "127.0.0.1";
        p.TcpPort = Port();
    }
    return p;
}

// Applies the same settings as ConnectionParams directly to a link.
void TFakeDatecsPrinter::Configure(kv::TDatecsLink& link) const {
    if (FTransport == TTransport::Pty) {
        link.SetConnType(kv::TDatecsConnType::dctSerial);
        link.SetCommPort(SlavePath());
        link.SetBaudRate(115200);
    } else {
        link.SetConnType(kv::TDatecsConnType::dctTCP);
        link.SetIPAddress("127.0.0.1");
        link.SetTcpPort(Port());
    }
}

std::vector<TFakeDatecsCommand> TFakeDatecsPrinter::Journal() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Journal;
}

std::vector<int> TFakeDatecsPrinter::JournalCommands() const {
    std::lock_guard lock(FImpl->Mutex);
    std::vector<int> out;
    for (const auto& c : FImpl->Journal) out.push_back(c.Cmd);
    return out;
}

// Frames, Spans and the last reply are kept, so WaitAnswered still works and a resend is still
// recognised after clearing.
void TFakeDatecsPrinter::ClearJournal() {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Journal.clear();
}

int TFakeDatecsPrinter::FramesReceived() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Frames;
}

std::string TFakeDatecsPrinter::ReceivedBytes() const {
    TBytes b = FDevice->Received();
    return std::string(b.begin(), b.end());
}

std::size_t TFakeDatecsPrinter::SentByteCount() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->BytesSent;
}

// Covers finished answers only; a frame still being answered adds nothing until its span is
// stored.
double TFakeDatecsPrinter::LineBusyMs() const {
    std::lock_guard lock(FImpl->Mutex);
    std::chrono::steady_clock::duration busy{};
    for (const auto& span : FImpl->Spans) busy += span.Last - span.First;
    return std::chrono::duration<double, std::milli>(busy).count();
}

std::vector<TFakeDatecsPrinter::TLineSpan> TFakeDatecsPrinter::LineSpans() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Spans;
}

// Counts the entries since the last ClearJournal. Resends and refused frames are not journaled and
// do not count.
bool TFakeDatecsPrinter::WaitCommand(int cmd, int count, int timeoutMs) {
    return FImpl->WaitOn(timeoutMs, [&] {
        return std::count_if(FImpl->Journal.begin(), FImpl->Journal.end(),
                             [&](const TFakeDatecsCommand& c) { return c.Cmd == cmd; }) >= count;
    });
}

bool TFakeDatecsPrinter::WaitJournalSize(std::size_t size, int timeoutMs) {
    return FImpl->WaitOn(timeoutMs, [&] { return FImpl->Journal.size() >= size; });
}

void TFakeDatecsPrinter::WaitAnswered() {
    // Every frame counted has its span once its answer (or its silence) is
    // through; a frame being answered has been counted but has no span yet.
    FImpl->WaitOn(kNoLimit, [&] { return FImpl->Spans.size() >= std::size_t(FImpl->Frames); });
}

void TFakeDatecsPrinter::AddFault(const TDatecsFault& fault) {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Faults.push_back(fault);
}

void TFakeDatecsPrinter::ClearFaults() {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Faults.clear();
    // Also plugs the printer back in; otherwise an Unplugged fault that had fired would keep it
    // silent for good.
    FImpl->Unplugged = false;
}

// Goes straight to the device, so these bytes are neither paced nor included in SentByteCount or
// the line spans.
void TFakeDatecsPrinter::SendUnsolicited(const std::string& bytes) {
    FDevice->Send(BytesOf(bytes));
}

void TFakeDatecsPrinter::SetBaudRate(int baud) {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Baud = baud;
}

TFakeDatecsState TFakeDatecsPrinter::State() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->State;
}

// The change runs under the mutex and so falls between two commands, never inside one. It must not
// call methods of this class that lock, such as State or AddFault, because the mutex is not
// recursive.
void TFakeDatecsPrinter::Update(const std::function<void(TFakeDatecsState&)>& change) {
    std::lock_guard lock(FImpl->Mutex);
    change(FImpl->State);
}

// The range filter of the manifest goes by zNumber, not by the name. If two documents share a
// name, command 128 selects the one added first.
void TFakeDatecsPrinter::AddDocument(const std::string& name, const std::string& saveAs,
                                     int zNumber, const std::string& bytes) {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->State.Documents.push_back({name, saveAs, zNumber, bytes});
}

}  // namespace kvtest
