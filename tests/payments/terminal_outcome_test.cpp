// Every card-terminal kind on its fake terminal, through the card routes and
// the real adapters: a sale the terminal has taken and then goes silent on,
// whose line is cut, or whose final answer comes damaged is answered as an
// unknown outcome (errorCode -3 with the warning to look at the terminal),
// never as "nothing reached the terminal" (-1) and never as an approval; a
// terminal that cannot be reached is answered -1. Where an adapter waits
// longer than the configured TimeoutSec, an approval that comes after
// TimeoutSec but within the adapter's wait is answered 200.
//
// The kinds not confirmed for payments are refused before their adapter in
// the service; here the manager's capability check is switched off for them,
// so their adapters are judged too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "fakes/FakeAimHypercom.h"
#include "fakes/FakeAimPcEcr.h"
#include "fakes/FakeDatecsPinpad.h"
#include "fakes/FakeGpe.h"
#include "fakes/FakeMellon.h"
#include "fakes/FakeMyPos.h"
#include "fakes/FakeMyPosK300.h"
#include "fakes/FakeNexo.h"
#include "fakes/FakeOderoPos.h"
#include "fakes/FakePaytenEftpos.h"
#include "fakes/FakePaytenEpay.h"
#include "fakes/FakeSmartPay.h"
#include "fakes/FakeTimTerminal.h"
#include "fakes/FakeVerifone.h"
#include "fakes/FakeViva.h"
#include "host/JsonReply.h"
#include "payments/CardPayments.h"
#include "payments/ProviderFactory.h"
#include "platform/Paths.h"
#include "platform/Timeouts.h"
#include "support/LateSender.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using namespace kv;
using namespace kvtest;

namespace {

// The sale's fate on the terminal's side.
enum class TFault {
    Silent,   // it takes the sale and says nothing more
    Cut,      // it takes the sale and the line goes
    Damaged,  // its final answer comes unreadable
    Late,     // it approves after TimeoutSec, within the adapter's wait
};

// How late a late approval comes: past the configured TimeoutSec (1 s), well
// within every adapter's own wait.
constexpr int kLateMs = 1500;

// There is no default branch, so a compiler can warn when a new fault is added without a name. The
// last return covers a value outside the enumeration.
const char* FaultName(TFault AFault) {
    switch (AFault) {
        case TFault::Silent:
            return "silent";
        case TFault::Cut:
            return "cut line";
        case TFault::Damaged:
            return "damaged final";
        case TFault::Late:
            return "late approval";
    }
    return "?";
}

// FreePort gives a port with no listener, so a connect there is refused and the sale can't have
// been sent.
std::uint16_t UnusedPort() {
    return static_cast<std::uint16_t>(FreePort());
}

// One terminal kind played by its fake.
class TTerminalRig {
public:
    // Rigs are held and destroyed through a pointer to this base, so the destructor must be
    // virtual for the fakes inside them to be torn down.
    virtual ~TTerminalRig() = default;
    // Points the settings at the fake.
    virtual void Configure(TProviderConfig& AConfig) = 0;
    // Points them at a terminal that is not there.
    virtual void ConfigureMissing(TProviderConfig& AConfig) = 0;
    // Scripts what the next sale meets.
    virtual void Arm(TFault AFault) = 0;
    // True once the fake holds the sale's request.
    virtual bool HasSale() = 0;
    // Called once it does: the line goes for a cut, a damaged answer comes
    // where the fake does not script one itself.
    virtual void AfterSale(TFault /*AFault*/) {}
};

// --- serial terminals --------------------------------------------------------

class TDatecsRig : public TTerminalRig {
public:
    void Configure(TProviderConfig& c) override {
        c.SerialPort = FFake.Port();
        c.BaudRate = 115200;
    }
    void ConfigureMissing(TProviderConfig& c) override { c.SerialPort = "/dev/kv-no-pinpad"; }
    // The fault is ignored here because the fake withholds its result in each case. What sets the
    // cases apart happens in AfterSale, and a silent terminal needs nothing further.
    void Arm(TFault) override {
        TFakeOutcome o;
        o.SendResult = false;
        FFake.QueueOutcome(o);
    }
    bool HasSale() override {
        // Other requests may come before the sale, so the list is searched. The size is checked
        // before the first byte is read, since a request may be too short to judge.
        for (const auto& r : FFake.Requests())
            if (r.size() >= 2 && r[0] == 0x01) return true;
        return false;
    }
    void AfterSale(TFault f) override {
        if (f == TFault::Cut) FFake.Device().Disconnect();
        if (f == TFault::Damaged) {
            TFakeCardTx tx;
            tx.Amount = 1234;
            tx.RRN = "RRN1";
            tx.AuthID = "AUTH1";
            const TBytes frame = TFakeDatecsPinpad::ResultEventFrame(tx);
            // The frame is a valid approval cut in half: it begins correctly and never ends. An
            // adapter that trusted the early fields would report an approval, which the test rules
            // out.
            FFake.Device().Send(TBytes(frame.begin(), frame.begin() + frame.size() / 2));
        }
    }

private:
    TFakeDatecsPinpad FFake;
};

class TK300Rig : public TTerminalRig {
public:
    void Configure(TProviderConfig& c) override { c.K300ComPort = FFake.Port(); }
    void ConfigureMissing(TProviderConfig& c) override { c.K300ComPort = "/dev/kv-no-k300"; }
    void Arm(TFault f) override {
        // Silence serves both the silent and the cut case, with the cut made later in AfterSale.
        // The late approval replaces the whole answer, and its "12.34" is the 1234 of the sale
        // written with decimals.
        TK300Answer a = TK300Answer::Silence();
        if (f == TFault::Damaged) a.Raw = {0x00, 0x20, 'S', 'T', 'A', 'G', 'E'};
        if (f == TFault::Late) {
            a = TFakeMyPosK300::Approval("12.34");
            a.DelayMs = kLateMs;
        }
        FFake.Queue("PURCHASE", a);
    }
    bool HasSale() override {
        for (const auto& m : FFake.Methods())
            if (m == "PURCHASE") return true;
        return false;
    }
    void AfterSale(TFault f) override {
        if (f == TFault::Cut) FFake.Device().Disconnect();
    }

private:
    TFakeMyPosK300 FFake;
};

class THypercomRig : public TTerminalRig {
public:
    void Configure(TProviderConfig& c) override { c.AimComPort = FFake.Port(); }
    void ConfigureMissing(TProviderConfig& c) override { c.AimComPort = "/dev/kv-no-aim"; }
    void Arm(TFault f) override {
        THcRun run;
        if (f == TFault::Damaged)
            run.BadLrc12 = 10;  // never once readable
        else
            run.Send12 = false;
        // The run is queued before the sale starts, because the fake plays it as soon as the
        // request comes. Silent and cut runs both withhold the final message, and AfterSale then
        // tells them apart.
        FFake.QueueRun(run);
    }
    bool HasSale() override {
        // rfind with position 0 matches only at the start of the message, so a MOL further inside
        // would not count as the sale.
        for (const auto& m : FFake.Messages())
            if (m.rfind("MOL", 0) == 0) return true;
        return false;
    }
    void AfterSale(TFault f) override {
        if (f == TFault::Cut) FFake.Device().Disconnect();
    }

private:
    TFakeAimHypercom FFake;
};

class TPcEcrRig : public TTerminalRig {
public:
    void Configure(TProviderConfig& c) override { c.AimComPort = FFake.Port(); }
    void ConfigureMissing(TProviderConfig& c) override { c.AimComPort = "/dev/kv-no-aim"; }
    void Arm(TFault f) override {
        TEcrRun run;
        // The proper final answer is withheld in each case. A damaged run sends its unreadable one
        // first and then nothing better, so the adapter can't recover by waiting.
        run.SendFinal = false;
        run.DamagedFirst = f == TFault::Damaged;
        FFake.QueueRun(run);
    }
    bool HasSale() override {
        for (const auto& r : FFake.Requests())
            if (r.Operation == "SALE") return true;
        return false;
    }
    void AfterSale(TFault f) override {
        if (f == TFault::Cut) FFake.Device().Disconnect();
    }

private:
    TFakeAimPcEcr FFake;
};

class TSmartPayRig : public TTerminalRig {
public:
    void Configure(TProviderConfig& c) override { c.NewlandPort = FFake.Port(); }
    void ConfigureMissing(TProviderConfig& c) override { c.NewlandPort = "/dev/kv-no-smartpay"; }
    void Arm(TFault f) override {
        TFakeSmartPayReply reply;
        if (f == TFault::Silent || f == TFault::Cut) reply.Silent = true;
        if (f == TFault::Damaged) reply.BadCrc = true;
        if (f == TFault::Late) reply.DelayMs = kLateMs;
        FFake.QueueReply(reply);
    }
    bool HasSale() override {
        // Only a command carrying the amount field A001 counts. The information command that may
        // go first has no amount, and taking it for the sale would cut the line too early.
        for (const auto& c : FFake.Commands())
            if (c.Has(0xA001)) return true;
        return false;
    }
    void AfterSale(TFault f) override {
        if (f == TFault::Cut) FFake.Unplug();
    }

private:
    TFakeSmartPay FFake;
};

class TEftposRig : public TTerminalRig {
public:
    void Configure(TProviderConfig& c) override { c.PeeComPort = FFake.SerialPort(); }
    void ConfigureMissing(TProviderConfig& c) override { c.PeeComPort = "/dev/kv-no-eftpos"; }
    void Arm(TFault f) override {
        // Both the first answer and its repeats are damaged. With a readable repeat the adapter
        // could rightly settle the sale, and the outcome would no longer be unknown.
        if (f == TFault::Damaged) {
            TFakePeeFrame bad;
            bad.Text = TFakePaytenEftpos::Approved("01", "000123");
            bad.BadLrc = true;
            bad.BadRepeats = 10;  // every repeat asked for is damaged too
            FFake.QueueScript({bad});
        } else if (f == TFault::Late) {
            TFakePeeFrame approval;
            approval.Text = TFakePaytenEftpos::Approved("01", "000123");
            approval.DelayMs = kLateMs;
            FFake.QueueScript({approval});
        } else {
            // An empty script leaves the fake with nothing to say after the request, which serves
            // the silent case and the cut one, where Hangup follows.
            FFake.QueueScript({});
        }
    }
    bool HasSale() override {
        for (const auto& r : FFake.Requests())
            if (r.StxCount == 2) return true;
        return false;
    }
    void AfterSale(TFault f) override {
        if (f == TFault::Cut) FFake.Hangup();
    }

private:
    TFakePaytenEftpos FFake;
};

class TVerifoneRig : public TTerminalRig {
public:
    void Configure(TProviderConfig& c) override {
        c.VerifonePort = FFake.Port();
        c.VerifoneBaud = 115200;
    }
    void ConfigureMissing(TProviderConfig& c) override { c.VerifonePort = "/dev/kv-no-verifone"; }
    void Arm(TFault f) override {
        TFakeVerifoneScript s;
        // Silent and cut share one script, and the cut adds its disconnect in AfterSale. The
        // damaged and late scripts do answer, so they must not be marked silent.
        s.Silent = f == TFault::Silent || f == TFault::Cut;
        // A reply whose length promises more than ever comes.
        if (f == TFault::Damaged) s.Raw = {0x02, 0x00, 0x40, '1', 0x00, 'R'};
        if (f == TFault::Late) s.DelayMs = kLateMs;
        FFake.QueueScript(s);
    }
    bool HasSale() override {
        for (auto c : FFake.Commands())
            if (c == '1') return true;
        return false;
    }
    void AfterSale(TFault f) override {
        if (f == TFault::Cut) FFake.Device().Disconnect();
    }

private:
    TFakeVerifone FFake;
};

// --- network terminals ---------------------------------------------------------

class TGpeRig : public TTerminalRig {
public:
    TGpeRig() : FFake(true) {}
    // With GPEUseTCP set, GPEPort holds the host address rather than a serial device, and the port
    // number goes in GPETcpPort.
    void Configure(TProviderConfig& c) override {
        c.GPEUseTCP = true;
        c.GPEPort = "127.0.0.1";
        c.GPETcpPort = FFake.TcpPort();
    }
    void ConfigureMissing(TProviderConfig& c) override {
        c.GPEUseTCP = true;
        c.GPEPort = "127.0.0.1";
        c.GPETcpPort = UnusedPort();
    }
    void Arm(TFault f) override {
        TFakeGpeReply reply;
        if (f == TFault::Late)
            reply.DelayMs = kLateMs;
        else
            reply.Silent = true;
        // A damaged answer is queued as silence too, since its broken piece is sent by AfterSale.
        // Without that silence the fake's own reply would come first and settle the sale.
        FFake.QueueReply(reply);
    }
    bool HasSale() override {
        for (const auto& r : FFake.Requests())
            if (r.Type == "00") return true;
        return false;
    }
    void AfterSale(TFault f) override {
        if (f == TFault::Cut) FFake.Hangup();
        // The reply's start marker and a piece of its header, then nothing.
        if (f == TFault::Damaged) FFake.SendRaw("\x02TERM0001 2024");
    }

private:
    TFakeGpe FFake;
};

class TEpayRig : public TTerminalRig {
public:
    TEpayRig() : FFake(true) {}
    void Configure(TProviderConfig& c) override {
        c.EpayHost = "127.0.0.1";
        c.EpayPort = FFake.TcpPort();
        c.EpayTerminalName = "T1";
    }
    void ConfigureMissing(TProviderConfig& c) override {
        c.EpayHost = "127.0.0.1";
        c.EpayPort = UnusedPort();
        c.EpayTerminalName = "T1";
    }
    void Arm(TFault f) override {
        TFakeEpayScript s;
        // The code 010 matches the sale's request, so the adapter takes this as the answer it
        // waits for and fails only on the absent fields.
        if (f == TFault::Damaged) s.Final = "010|1|2";  // a transaction reply without its fields
        FFake.QueueScript(s);
    }
    bool HasSale() override {
        // The prefix includes the terminal name set in Configure. If T1 changes there, it must
        // change here too, or the sale will never be noticed.
        for (const auto& r : FFake.Requests())
            if (r.rfind("T1|010|", 0) == 0) return true;
        return false;
    }
    void AfterSale(TFault f) override {
        if (f == TFault::Cut) FFake.Hangup();
    }

private:
    TFakePaytenEpay FFake;
};

class TMellonRig : public TTerminalRig {
public:
    TMellonRig() : FFake(true) {}
    void Configure(TProviderConfig& c) override {
        c.MellonHost = "127.0.0.1";
        c.MellonPort = FFake.TcpPort();
    }
    void ConfigureMissing(TProviderConfig& c) override {
        c.MellonHost = "127.0.0.1";
        c.MellonPort = UnusedPort();
    }
    void Arm(TFault f) override {
        TFakeMellonScript s;
        // The terminal acknowledges the sale in each case, so the adapter knows it was taken. Only
        // then does the result fail: an unreadable text when damaged, an empty one when silent or
        // cut. The drop is part of the script, so this rig needs no AfterSale.
        s.First = "A/OK";
        s.Result = f == TFault::Damaged ? "R/x" : "";
        s.DropAfterFirst = f == TFault::Cut;
        FFake.QueueScript(s);
    }
    bool HasSale() override {
        for (const auto& r : FFake.Requests())
            if (r.Text.find("A/") != std::string::npos) return true;
        return false;
    }

private:
    TFakeMellon FFake;
};

class TOderoRig : public TTerminalRig {
public:
    void Configure(TProviderConfig& c) override {
        c.OderoHost = "127.0.0.1";
        c.OderoPort = static_cast<std::uint16_t>(FFake.Port());
    }
    void ConfigureMissing(TProviderConfig& c) override {
        c.OderoHost = "127.0.0.1";
        c.OderoPort = UnusedPort();
    }
    // The whole fault is scripted into the payment's reply, so nothing is left for AfterSale to
    // do.
    void Arm(TFault f) override { FFake.SetPayment(FaultReply(f, TFakeOderoPos::Approved())); }
    bool HasSale() override { return FFake.Count("POST", "/command/payment") > 0; }

    // The peer's own faults: no answer, a dropped connection, a body cut short.
    static TFakeHttpReply FaultReply(TFault f, const std::string& ABody) {
        TFakeHttpReply r = TFakeHttpPeer::Json(200, ABody);
        if (f == TFault::Silent) r.NoAnswer = true;
        if (f == TFault::Cut) r.CloseAtOnce = true;
        if (f == TFault::Damaged) r.CutBodyAfter = 12;
        return r;
    }

private:
    TFakeOderoPos FFake;
};

class TMyPosRig : public TTerminalRig {
public:
    void Configure(TProviderConfig& c) override {
        c.MyPOSHost = "127.0.0.1";
        c.MyPOSPort = static_cast<std::uint16_t>(FFake.Port());
    }
    void ConfigureMissing(TProviderConfig& c) override {
        c.MyPOSHost = "127.0.0.1";
        c.MyPOSPort = UnusedPort();
    }
    void Arm(TFault f) override {
        // A late approval is made by pending answers to the adapter's polls instead of a delayed
        // reply. For a silent or cut fault the start request itself gets no answer: the terminal
        // has it, so the adapter may not claim that nothing was sent.
        if (f == TFault::Late) {
            FFake.SetPayment(kPendingPolls, TFakeMyPos::Approved(1234));
        } else if (f == TFault::Damaged) {
            // Taken; every answer to the question for its result is garbled.
            FFake.Script("GET", "/payment/result", {TFakeHttpPeer::Json(200, "{\"stat")});
        } else {
            FFake.Script("POST", "/payment/purchase",
                         {TOderoRig::FaultReply(f, R"({"status":"STARTED"})")});
        }
    }
    bool HasSale() override { return FFake.Count("POST", "/payment/purchase") > 0; }
    // With the 300 ms poll set in SetUp, five pending answers take about 1500 ms: past the
    // TimeoutSec of 1 s and within the 3000 ms the adapter waits.
    static constexpr int kPendingPolls = 5;

private:
    TFakeMyPos FFake;
};

class TVivaRig : public TTerminalRig {
public:
    void Configure(TProviderConfig& c) override {
        c.VivaHost = "127.0.0.1";
        c.VivaPort = static_cast<std::uint16_t>(FFake.Port());
    }
    void ConfigureMissing(TProviderConfig& c) override {
        c.VivaHost = "127.0.0.1";
        c.VivaPort = UnusedPort();
    }
    void Arm(TFault f) override {
        if (f == TFault::Late) {
            // The session is pending for five polls and then approved. The damaged case gives zero
            // pending polls, so the broken text is the first result the adapter sees.
            FFake.SetSession("S-7", TMyPosRig::kPendingPolls, TFakeViva::Approved("S-7", 1234));
        } else if (f == TFault::Damaged) {
            FFake.SetSession("S-7", 0, "{\"stat");
        } else {
            // The fault hits the request that opens the session, so the adapter is left without a
            // session id to ask about, though the terminal holds the sale.
            FFake.Script("POST", "/sessions", {TOderoRig::FaultReply(f, R"({"sessionId":"S-7"})")});
        }
    }
    bool HasSale() override { return FFake.Count("POST", "/sessions") > 0; }

private:
    TFakeViva FFake;
};

class TNexoRig : public TTerminalRig {
public:
    void Configure(TProviderConfig& c) override {
        c.NexoHost = "127.0.0.1";
        c.NexoPort = static_cast<std::uint16_t>(FFake.Port());
        c.NexoPOIID = "POI-1";
    }
    void ConfigureMissing(TProviderConfig& c) override {
        c.NexoHost = "127.0.0.1";
        c.NexoPort = UnusedPort();
    }
    void Arm(TFault f) override {
        if (f == TFault::Late)
            FFake.AnswerLater(TMyPosRig::kPendingPolls, TFakeNexo::Success("12.34"));
        else if (f == TFault::Damaged)
            FFake.AnswerNow("{\"SaleToPOIResponse\":{\"PaymentRes");
        else
            FFake.AnswerFault(TOderoRig::FaultReply(f, "{}"));
    }
    // Only messages of the Payment kind count, so status questions sent while the adapter polls
    // are not taken for a sale.
    bool HasSale() override { return !FFake.Messages("Payment").empty(); }

private:
    TFakeNexo FFake;
};

class TTimRig : public TTerminalRig {
public:
    TTimRig() {
        // The callback answers everything but the sale with success, so the adapter gets as far as
        // sending it. For a silent or cut fault the sale gets no answer here, and the cut follows
        // in AfterSale.
        FFake.OnMessage([this](const std::string& m, TFakeTimTerminal& t) {
            if (m.find("\"requestType\":\"transaction\"") == std::string::npos) {
                t.SendText(R"({"resultCode":0})");  // login, logout, diagnosis
                return;
            }
            if (FFault == TFault::Damaged) t.SendText("{\"resultCo");
            if (FFault == TFault::Late)  // the cardholder takes a while with the PIN
                FLate.After(kLateMs, [&t] {
                    t.SendText(R"({"resultCode":0,"authorisationCode":"A1","amount":"1234"})");
                });
        });
    }
    void Configure(TProviderConfig& c) override {
        c.TIMHost = "127.0.0.1";
        c.TIMPort = FFake.Port();
        c.TIMWorkstationID = "ECR1";
    }
    void ConfigureMissing(TProviderConfig& c) override {
        c.TIMHost = "127.0.0.1";
        c.TIMPort = UnusedPort();
        c.TIMWorkstationID = "ECR1";
    }
    void Arm(TFault f) override { FFault = f; }
    bool HasSale() override {
        for (const auto& m : FFake.Messages())
            if (m.find("\"requestType\":\"transaction\"") != std::string::npos) return true;
        return false;
    }
    void AfterSale(TFault f) override {
        if (f == TFault::Cut) FFake.Drop();
    }

private:
    // The test sets the fault while the fake's callback reads it, possibly on another thread,
    // hence the atomic. It is declared before the fake, so it still exists while the fake is being
    // destroyed.
    std::atomic<TFault> FFault{TFault::Silent};
    TFakeTimTerminal FFake;
    kvtest::TLateSender FLate;  // stopped before the terminal goes
};

// Make builds a new rig on each call, so no queued reply or recorded request carries over from one
// fault to the next.
struct TKind {
    const char* Name;
    TPayProvider Provider;
    std::function<std::unique_ptr<TTerminalRig>()> Make;
};

// GoogleTest finds this by argument lookup and prints the kind's name for a parameter, where it
// would otherwise dump the bytes of the structure.
void PrintTo(const TKind& AKind, std::ostream* AOut) {
    *AOut << AKind.Name;
}

// The lambda makes the concrete rig, and std::function converts the pointer to the base type, so
// one table can hold every kind.
template <class TRig>
TKind Kind(const char* AName, TPayProvider AProvider) {
    return {AName, AProvider, [] { return std::make_unique<TRig>(); }};
}

class TerminalOutcomeTest : public ::testing::TestWithParam<TKind> {
protected:
    void SetUp() override {
        // Files the card side keeps under its home go to a temporary directory, away from the
        // machine's real ones.
        TPaths::SetHomeForTests(Home.Path());
        // Every wait of the adapters shortened; the replies' waits (about 3 s)
        // stay above the configured TimeoutSec (1 s), as the terminals' own
        // waits do in a shop.
        for (const auto& [name, ms] : std::initializer_list<std::pair<const char*, int>>{
                 {"card.lock", 300},
                 {"card.result.margin", 1000},
                 {"card.tcp.connect", 2000},
                 {"card.http.connect", 2000},
                 {"card.http.transfer", 3000},
                 {"card.mypos.poll", 300},
                 {"card.mypos.wait", 3000},
                 {"card.viva.poll", 300},
                 {"card.viva.wait", 3000},
                 {"card.nexo.poll", 300},
                 {"card.nexo.wait", 3000},
                 {"datecs.reply", 3000},
                 {"k300.final", 3000},
                 {"k300.eod.final", 500},
                 {"aim.hypercom.ack", 300},
                 {"aim.hypercom.initiate", 3000},
                 {"aim.hypercom.result", 3000},
                 {"aim.pcecr.ack", 1000},
                 {"aim.pcecr.final", 3000},
                 {"aim.pcecr.state", 500},
                 {"smartpay.reply", 3000},
                 {"smartpay.info.reply", 1000},
                 {"smartpay.idle", 0},
                 {"smartpay.enq.reply", 50},
                 {"smartpay.ack", 300},
                 {"smartpay.byte", 500},
                 {"gpe.t0", 1000},
                 {"gpe.t1", 3000},
                 {"gpe.repeat.pause", 100},
                 {"gpe.tcp.connect", 2000},
                 {"epay.reply", 3000},
                 {"pee.ack", 500},
                 {"pee.window", 3000},
                 {"mellon.echo", 2000},
                 {"mellon.first", 2000},
                 {"mellon.result", 3000},
                 {"mellon.tcp.receive", 3000},
                 {"verifone.reply", 3000},
                 {"verifone.short.reply", 1000},
                 {"verifone.reader.turn", 100},
                 {"tim.connect", 2000},
                 {"tim.handshake", 2000},
                 {"tim.reply", 3000},
             })
            SetTimeoutForTests(name, ms);
    }
    // The card side is torn down first, while the short waits still apply. Clearing them earlier
    // could leave an adapter stopping on its long default waits.
    void TearDown() override {
        Card.reset();
        ClearTimeoutsForTests();
    }

    // The card side of the service, with the kind's adapter pointed where
    // the rig says.
    void Start(TTerminalRig& ARig, bool AMissing) {
        // The previous card side is destroyed before the settings change, since it was started
        // with a pointer to them and its routes refer to it. A test that loops over faults calls
        // Start repeatedly, so this matters on every pass after the first.
        Card.reset();
        TAppSettings s;
        s.Provider = GetParam().Provider;
        // One second is deliberately shorter than the adapters' reply waits of about three, which
        // leaves room for an approval between the two.
        s.TimeoutSec = 1;
        s.PosConnectTimeoutSec = 5;
        if (AMissing)
            ARig.ConfigureMissing(s.ProvConfig);
        else
            ARig.Configure(s.ProvConfig);
        Settings.Set(s);
        Card = std::make_unique<TCardPayments>([](const std::string&) {});
        // A new table drops the handlers bound to the card object just destroyed. Calling one of
        // those would use freed memory.
        Routes = TRouteTable();
        RegisterCardRoutes(Routes, *Card);
        Card->Start(&Settings);
        // The kinds not confirmed for payments reach their adapter too.
        Card->Manager().SkipFlagCheck = true;
    }

    // Calls the route's handler directly on the caller's thread, with no HTTP server between.
    // Start must have registered the route first, because the result of Find is used unchecked.
    THttpResponse Purchase() {
        THttpRequest q;
        q.Method = "POST";
        q.Document = q.PathLower = "/purchase";
        q.Body = R"({"amount":1234,"reference":"R-1"})";
        THttpResponse r;
        (*Routes.Find("/purchase"))(q, r);
        return r;
    }

    // A sale the terminal takes and then meets AFault.
    THttpResponse SaleMeeting(TTerminalRig& ARig, TFault AFault) {
        // The order matters: the adapter is pointed at the fake and the fault is armed before the
        // purchase starts, or the sale could meet the fake's default answer.
        Start(ARig, false);
        ARig.Arm(AFault);
        // The purchase blocks until the adapter gives its verdict, so it runs on another thread
        // while this one watches the fake and breaks the line at the right moment.
        auto reply = std::async(std::launch::async, [this] { return Purchase(); });
        // Until the fake holds the sale, or the route has answered without
        // it ever getting there.
        bool answered = false;
        // Looks every 10 ms. Watching the reply as well keeps the loop from running forever when
        // the route answers without sending the sale.
        while (!ARig.HasSale() && !answered)
            answered = reply.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
        // An EXPECT and not an ASSERT, because ASSERT can't be used in a function that returns a
        // value. It also lets the reply be collected below.
        EXPECT_TRUE(ARig.HasSale()) << "the terminal never got the sale";
        // Once the route has answered, the fault can no longer affect the result, so it is left
        // out.
        if (!answered) ARig.AfterSale(AFault);
        return reply.get();
    }

    // Members are destroyed in reverse order, so the card side goes before the settings it points
    // to, and the temporary home goes last.
    TTempDir Home;
    TSharedSettings Settings;
    std::unique_ptr<TCardPayments> Card;
    TRouteTable Routes;
};

TEST_P(TerminalOutcomeTest, SaleTakenThenSilentCutOrDamagedIsAnsweredUnknown) {
    for (TFault fault : {TFault::Silent, TFault::Cut, TFault::Damaged}) {
        SCOPED_TRACE(FaultName(fault));
        // A new rig for each fault: after a cut the old fake's line is gone and can't serve
        // another sale.
        auto rig = GetParam().Make();
        const THttpResponse r = SaleMeeting(*rig, fault);
        // A plain refusal is answered 402 as well, so the status alone doesn't tell the two apart.
        // The code -3 and the warning do.
        EXPECT_EQ(r.Status, 402) << r.Body;
        const auto j = nlohmann::json::parse(r.Body);
        EXPECT_EQ(j["success"], false);
        EXPECT_EQ(j["status"], "error");
        EXPECT_EQ(j["errorCode"], -3) << r.Body;
        // The message must begin with the warning. Comparing only the start leaves an adapter free
        // to add its own detail after it.
        EXPECT_EQ(j["errorMessage"].get<std::string>().rfind(kUnknownOutcomeText, 0), 0u) << r.Body;
        EXPECT_EQ(j["reference"], "R-1");
    }
}

TEST_P(TerminalOutcomeTest, UnreachableTerminalIsAnsweredNotSent) {
    auto rig = GetParam().Make();
    Start(*rig, true);
    const THttpResponse r = Purchase();
    EXPECT_EQ(r.Status, 402) << r.Body;
    const auto j = nlohmann::json::parse(r.Body);
    EXPECT_EQ(j["errorCode"], -1) << r.Body;
    // Here the warning may not appear anywhere in the message, so the whole text is searched.
    // Sending the cashier to look at a terminal that never got the sale would mislead.
    EXPECT_EQ(j["errorMessage"].get<std::string>().find(kUnknownOutcomeText), std::string::npos)
        << r.Body;
}

// GoogleTest builds the test name from this, so the names in the tables must be unique and hold
// only letters, digits and underscores.
std::string KindName(const ::testing::TestParamInfo<TKind>& AInfo) {
    return AInfo.param.Name;
}

// A new kind needs a rig and a line here, and then it gets both the unknown-outcome test and the
// unreachable one.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, TerminalOutcomeTest,
    ::testing::Values(
        Kind<TDatecsRig>("Datecs", ppDatecs), Kind<TMyPosRig>("MyPos", ppMyPOS),
        Kind<TK300Rig>("MyPosK300", ppMyPOSK300), Kind<TVivaRig>("Viva", ppViva),
        Kind<TNexoRig>("Nexo", ppNexo), Kind<TTimRig>("IngenicoTim", ppIngenicoTIM),
        Kind<TVerifoneRig>("Verifone", ppVerifone), Kind<TSmartPayRig>("SmartPay", ppSmartPay),
        Kind<TGpeRig>("Gpe", ppGPE), Kind<THypercomRig>("AimHypercom", ppAimHypercom),
        Kind<TPcEcrRig>("AimPcEcr", ppAimPcEcr), Kind<TEpayRig>("PaytenEpay", ppPaytenEpay),
        Kind<TEftposRig>("PaytenEftpos", ppPaytenEftpos), Kind<TOderoRig>("OderoPos", ppOderoPos),
        Kind<TMellonRig>("Mellon", ppMellon)),
    KindName);

// The kinds whose adapter may wait for the terminal longer than TimeoutSec:
// those that report the sale from a thread of their own, and one that runs
// the whole exchange on the caller's thread.
class LateApprovalTest : public TerminalOutcomeTest {};

// The approval comes about 1500 ms after the sale, so TimeoutSec has already passed at 1000 ms.
// Answering by that limit would report a paid sale as unknown.
TEST_P(LateApprovalTest, ApprovalAfterTimeoutSecWithinTheAdaptersWaitIsAnswered200) {
    auto rig = GetParam().Make();
    const THttpResponse r = SaleMeeting(*rig, TFault::Late);
    EXPECT_EQ(r.Status, 200) << r.Body;
    const auto j = nlohmann::json::parse(r.Body);
    EXPECT_EQ(j["status"], "approved");
    EXPECT_EQ(j["errorCode"], 0);
}

// The kinds left out have rigs that script no delayed approval: most stay silent for Late, and the
// Odero one would approve at once. Adding one here means teaching its rig the delay first.
INSTANTIATE_TEST_SUITE_P(
    OwnThreadKinds, LateApprovalTest,
    ::testing::Values(Kind<TMyPosRig>("MyPos", ppMyPOS), Kind<TK300Rig>("MyPosK300", ppMyPOSK300),
                      Kind<TVivaRig>("Viva", ppViva), Kind<TNexoRig>("Nexo", ppNexo),
                      Kind<TTimRig>("IngenicoTim", ppIngenicoTIM),
                      Kind<TVerifoneRig>("Verifone", ppVerifone),
                      Kind<TSmartPayRig>("SmartPay", ppSmartPay), Kind<TGpeRig>("Gpe", ppGPE),
                      Kind<TEftposRig>("PaytenEftpos", ppPaytenEftpos)),
    KindName);

}  // namespace
