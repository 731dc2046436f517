// myPOS K300 (IPP): the packets against golden bytes, the outcome rules as a
// table, and the adapter against a fake terminal on a pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fakes/FakeMyPosK300.h"
#include "payments/mypos/MyPosK300Adapter.h"
#include "payments/mypos/MyPosK300Frames.h"
#include "platform/Timeouts.h"
#include "support/AwaitState.h"
#include "support/PayHooks.h"
#include "support/TempDir.h"

using namespace kv;
using kvtest::TFakeMyPosK300;
using kvtest::TK300Answer;
using kvtest::TPayHooks;

namespace {

using Clock = std::chrono::steady_clock;

// Checks the packets and outcome rules as plain functions first, then the adapter on a serial
// line. In the adapter tests a command is accepted by its return value and finishes later through
// the hooks, so a test waits for the result count before it reads a result, the last error or the
// requests. Answers are queued on the fake before the command that is to meet them. An accepted
// command ends in one result, however many packets it took.
std::string Text(const TIppBytes& b) {
    return std::string(b.begin(), b.end());
}

// An adapter connected to a fake, with short waits.
struct TK300Rig {
    // The fake comes first because the adapter's settings need its port; the adapter comes last
    // because it reports to the hooks.
    TFakeMyPosK300 Fake;
    TPayHooks Hooks;
    std::unique_ptr<TMyPosK300Adapter> Adapter;

    // Earlier overrides are cleared before new ones are set, and all are in place before the
    // adapter exists. AFinalMs is the wait for a final reply: short for tests of silence, long
    // where something else has to end the command.
    explicit TK300Rig(int AFinalMs = 3000) {
        ClearTimeoutsForTests();
        SetTimeoutForTests("k300.final", AFinalMs);
        SetTimeoutForTests("k300.eod.final", 1000);
        SetTimeoutForTests("k300.ping", 1000);
        SetTimeoutForTests("k300.info", 1000);
        SetTimeoutForTests("k300.header.lo", 300);
        TProviderConfig cfg;
        cfg.K300ComPort = Fake.Port();
        Adapter = std::make_unique<TMyPosK300Adapter>(cfg);
        Hooks.Attach(*Adapter);
        EXPECT_TRUE(Adapter->Connect()) << Adapter->GetLastError();
    }
    // The adapter is dropped while the fake, the hooks and the short waits are all still there for
    // a command that may be running.
    ~TK300Rig() {
        Adapter.reset();
        ClearTimeoutsForTests();
    }
};

TEST(MyPosK300Frames, PingPacketAndMessageIdMatchTheGoldenLayout) {
    // The second argument fills the first group, the first argument the second group, and the last
    // group is the first times the third: 1 * 0x10 = 0x10, in twelve hex digits.
    const std::string sid = MyPosK300Sid(1, 0x0012ABCD, 0x10);
    EXPECT_EQ(sid, "0012abcd-0001-a5a4-1001-000000000010");
    const TIppBytes packet = MyPosK300Packet(MyPosK300Body("PING", sid, {}));
    // The length counts its own two bytes: 91 of text and 2 of length give 93, or 0x5D.
    ASSERT_EQ(packet.size(), 93u);
    EXPECT_EQ(packet[0], 0x00);
    EXPECT_EQ(packet[1], 0x5D);
    EXPECT_EQ(Text(packet).substr(2),
              "PROTOCOL=IPP\r\nVERSION=200\r\nMETHOD=PING\r\nSID=" + sid + "\r\nLANG=EN\r\n");
    // Groups are minimum widths: a large product widens the last one.
    const std::string wide = MyPosK300Sid(0x12345, 1, 0x100000000ULL);
    // 0x12345 * 0x100000000 needs 13 digits, and none is cut off.
    EXPECT_EQ(wide.substr(0, 15), "00000001-12345-");
    EXPECT_EQ(wide.substr(wide.rfind('-') + 1), "1234500000000");

    // Amounts come in hundredths and go out with two decimals, so 5 becomes 0.05. An empty
    // currency falls back to 946.
    EXPECT_EQ(MyPosK300PurchaseFields(1234, ""),
              (TIppLines{"AMOUNT=12.34", "CURRENCY=946", "FIXED_PINPAD=1"}));
    EXPECT_EQ(MyPosK300PurchaseFields(5, "978"),
              (TIppLines{"AMOUNT=0.05", "CURRENCY=978", "FIXED_PINPAD=1"}));
}

TEST(MyPosK300Frames, ReplyLinesAndFieldLookup) {
    // Lines end at LF with or without CR, blank ones are dropped and outer spaces trimmed. Only
    // the first equals sign splits key from value, which keeps "a=b" whole.
    const TIppLines lines = MyPosK300Lines("STAGE=5\r\n\r\n  status=0  \nRRN=\nRRN=9\r\nX=a=b");
    EXPECT_EQ(lines, (TIppLines{"STAGE=5", "status=0", "RRN=", "RRN=9", "X=a=b"}));
    EXPECT_EQ(MyPosK300Field(lines, "STATUS"), "0");  // key without regard to case
    EXPECT_EQ(MyPosK300Field(lines, "RRN"), "");      // the first line counts
    EXPECT_EQ(MyPosK300Field(lines, "X"), "a=b");
    EXPECT_EQ(MyPosK300Field(lines, "ST"), "");  // a key is whole
    // The third argument is a second key, tried when the first gives nothing.
    EXPECT_EQ(MyPosK300Field(lines, "MISSING", "X"), "a=b");
}

TEST(MyPosK300Frames, OutcomeRules) {
    struct TCase {
        TIppLines Reply;
        std::int32_t Result;
        std::string Code, Reason, Ref;
        std::int64_t Amount;
    };
    // Approval takes both STATUS=0 and APPROVAL=00; STATUS=0 alone is a decline. The terminal's
    // own reason wins over the built-in text. An amount that is missing or unreadable, such as
    // "abc", falls back to the 999 asked for, and a decimal comma is read like a point, so "1,25"
    // is 125.
    const TCase cases[] = {
        {{"STATUS=0", "APPROVAL=00", "STAN=000457", "AMOUNT=12.34"},
         0,
         "",
         "",
         "STAN=000457",
         1234},
        {{"STATUS=0"}, 1, "0", "Refuzat STATUS=0", "myPOS-K300", 999},
        {{"STATUS=0", "APPROVAL=05", "DECLINED_REASON1=Do not honour"},
         1,
         "0",
         "Do not honour",
         "myPOS-K300",
         999},
        {{"STATUS=3"},
         1,
         "3",
         "Terminal nu este in ECR Mode sau comanda neacceptata",
         "myPOS-K300",
         999},
        {{"STATUS=13", "AMOUNT=abc"},
         1,
         "13",
         "Tranzactie anulata (timeout sau anulare pe terminal)",
         "myPOS-K300",
         999},
        {{"STATUS=20"}, 1, "20", "End of Day necesar", "myPOS-K300", 999},
        {{"STATUS=7", "AMOUNT=1,25"}, 1, "7", "Refuzat STATUS=7", "myPOS-K300", 125},
    };
    for (const auto& c : cases) {
        // The merchant number goes in and out: a reply without one leaves the remembered value and
        // uses it in the result.
        std::string mid = "OLD";
        TPayResult r = MyPosK300Result(c.Reply, 999, mid, "TID9");
        EXPECT_EQ(r.Result, c.Result) << c.Reply[0];
        EXPECT_EQ(r.ErrorCode, c.Result == 0 ? 0 : -6);
        EXPECT_EQ(r.DeclineCode, c.Code);
        EXPECT_EQ(r.DeclineReason, c.Reason);
        EXPECT_EQ(r.ProviderRef, c.Ref);
        EXPECT_EQ(r.Amount, c.Amount) << c.Reply.back();
        EXPECT_EQ(r.MerchantID, "OLD");
        EXPECT_EQ(r.TerminalID, "TID9");
    }
    std::string mid = "OLD";
    // A reply that names the merchant updates the remembered number. The empty AUTH_CODE counts as
    // missing, so AUTHORIZATION_CODE is used.
    TPayResult r = MyPosK300Result({"STATUS=0", "APPROVAL=00", "MERCHANT_ID=M1",
                                    "AUTH_CODE=", "AUTHORIZATION_CODE=X9", "PAN=4111"},
                                   1, mid, "");
    EXPECT_EQ(mid, "M1");
    EXPECT_EQ(r.MerchantID, "M1");
    EXPECT_EQ(r.AuthID, "X9");
    EXPECT_EQ(r.MaskedPAN, "4111");
}

TEST(MyPosK300Adapter, PurchaseThenVoidOfTheLastTransaction) {
    TK300Rig rig;
    ASSERT_TRUE(rig.Adapter->Purchase(1234));
    // Purchase only starts the command; reading the result without this wait would race the reply.
    ASSERT_TRUE(rig.Hooks.WaitResults(1));
    TPayResult r = rig.Hooks.LastResult();
    EXPECT_EQ(r.Result, kPayApproved);
    EXPECT_EQ(r.RRN, "612345678901");
    EXPECT_EQ(r.AuthID, "A1B2C3");
    EXPECT_EQ(r.MaskedPAN, "537541******1234");
    EXPECT_EQ(r.Amount, 1234);
    EXPECT_EQ(r.ProviderRef, "STAN=000457");
    EXPECT_EQ(r.MerchantID, "M-00077");
    auto reqs = rig.Fake.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method, "PURCHASE");
    EXPECT_EQ(reqs[0].Field("AMOUNT"), "12.34");
    EXPECT_EQ(reqs[0].Field("CURRENCY"), "946");
    const std::string sid = reqs[0].Field("SID");
    EXPECT_EQ(sid.size(), 36u);
    // The first and last groups change from run to run, so only the fixed middle, which starts
    // after nine characters, is compared.
    EXPECT_EQ(sid.substr(9), "0001-a5a4-1001-" + sid.substr(24));
    // The progress packet is logged and does not count as the result, although it too says
    // STATUS=0.
    EXPECT_TRUE(rig.Hooks.Logged("[K300] RX STAGE=1 STATUS=0 TIMEOUT=60"));

    ASSERT_TRUE(rig.Adapter->VoidLastTransaction());
    ASSERT_TRUE(rig.Hooks.WaitResults(2));
    reqs = rig.Fake.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].Method, "REFUND");
    // The refund names the sale by the RRN and STAN of its approval, so the void depends on the
    // purchase result having been kept.
    EXPECT_EQ(reqs[1].Field("ORIG_TRAN_ID"), "612345678901");
    EXPECT_EQ(reqs[1].Field("ORIG_STAN"), "000457");
    // The second group counts the adapter's messages: 1 for the purchase, 2 for the refund.
    EXPECT_EQ(reqs[1].Field("SID").substr(9, 4), "0002");
    EXPECT_EQ(rig.Fake.BadRequests(), 0);
}

TEST(MyPosK300Adapter, TipAndCashbackAreChargedWithTheAmountAndBadAmountsAreRefused) {
    TK300Rig rig;
    // One charge covers both parts: 1000 + 5000 is sent as 60.00, and 1000 + 250 as 12.50.
    ASSERT_TRUE(rig.Adapter->PurchaseWithCashback(1000, 5000));
    ASSERT_TRUE(rig.Hooks.WaitResults(1));
    ASSERT_TRUE(rig.Adapter->PurchaseWithTip(1000, 250));
    ASSERT_TRUE(rig.Hooks.WaitResults(2));
    auto reqs = rig.Fake.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].Field("AMOUNT"), "60.00");
    EXPECT_EQ(reqs[1].Field("AMOUNT"), "12.50");

    EXPECT_FALSE(rig.Adapter->Purchase(-1));
    EXPECT_EQ(rig.Adapter->GetLastError(), "Suma in afara domeniului acceptat de terminal");
    // The sum would overflow 64 bits, so it has to be refused before it can wrap into a plausible
    // amount.
    EXPECT_FALSE(rig.Adapter->PurchaseWithCashback(INT64_MAX, 1));
    EXPECT_EQ(rig.Adapter->GetLastError(), "Suma in afara domeniului acceptat de terminal");
    EXPECT_EQ(rig.Fake.Requests().size(), 2u);
    EXPECT_EQ(rig.Hooks.ResultCount(), 2u);
    // The line keeps its order: a refused request sent late would come
    // before the next one.
    ASSERT_TRUE(rig.Adapter->Purchase(300));
    ASSERT_TRUE(rig.Hooks.WaitResults(3));
    reqs = rig.Fake.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].Field("AMOUNT"), "3.00");
    EXPECT_EQ(rig.Hooks.ResultCount(), 3u);
}

// STATUS 4 moves on to the next name, and the first name that is accepted ends the search. With
// four refusals the fifth name succeeds; with six the list is used up and one error result is
// given.
TEST(MyPosK300Adapter, EndOfDayTriesTheNamesInTurn) {
    struct TCase {
        int Refusals;  // names answered with STATUS 4 before one answers 0
        bool Ok;
    };
    for (const TCase c : {TCase{4, true}, TCase{6, false}, TCase{0, true}}) {
        TK300Rig rig;
        const auto& names = MyPosK300EodMethods();
        for (int i = 0; i < c.Refusals; ++i)
            rig.Fake.Queue(names[static_cast<size_t>(i)], TK300Answer::Final({"STATUS=4"}));
        // True even in the row that fails: it says the command was started, and the outcome
        // follows in the result.
        ASSERT_TRUE(rig.Adapter->EndOfDay());
        ASSERT_TRUE(rig.Hooks.WaitResults(1));
        TPayResult r = rig.Hooks.LastResult();
        const size_t tried = c.Ok ? static_cast<size_t>(c.Refusals) + 1 : 6;
        // Compares order as well as number, so a name skipped or tried twice would show.
        EXPECT_EQ(rig.Fake.Methods(),
                  std::vector<std::string>(names.begin(), names.begin() + tried));
        for (const auto& req : rig.Fake.Requests()) {
            EXPECT_EQ(req.Field("CURRENCY"), "946");
            EXPECT_EQ(req.Field("FIXED_PINPAD"), "1");
        }
        if (c.Ok) {
            EXPECT_EQ(r.Result, kPayApproved) << c.Refusals;
        } else {
            EXPECT_EQ(r.Result, kPayError);
            EXPECT_EQ(r.ErrorCode, -6);
            EXPECT_EQ(rig.Adapter->GetLastError(), "EOD esuat - metoda necunoscuta");
        }
    }
}

// The caller sees one purchase: neither the first STATUS 20 nor the end of day in between is
// reported as a result.
TEST(MyPosK300Adapter, Status20RunsTheEndOfDayAndResendsThePurchaseOnce) {
    TK300Rig rig;
    rig.Fake.Queue("PURCHASE", TK300Answer::Final({"STATUS=20"}));
    ASSERT_TRUE(rig.Adapter->Purchase(700));
    ASSERT_TRUE(rig.Hooks.WaitResults(1));
    EXPECT_EQ(rig.Hooks.LastResult().Result, kPayApproved);
    EXPECT_EQ(rig.Fake.Methods(), (std::vector<std::string>{"PURCHASE", "END_OF_DAY", "PURCHASE"}));

    // A second STATUS 20 after the end of day is a decline, not a loop.
    rig.Fake.Queue("PURCHASE", TK300Answer::Final({"STATUS=20"}));
    rig.Fake.Queue("PURCHASE", TK300Answer::Final({"STATUS=20"}));
    ASSERT_TRUE(rig.Adapter->Purchase(700));
    ASSERT_TRUE(rig.Hooks.WaitResults(2));
    EXPECT_EQ(rig.Hooks.LastResult().DeclineReason, "End of Day necesar");
    // Three requests from the first sale and three from the second: purchase, end of day, purchase
    // again.
    EXPECT_EQ(rig.Fake.Methods().size(), 6u);
    EXPECT_EQ(rig.Hooks.ResultCount(), 2u);
}

TEST(MyPosK300Adapter, BrokenRepliesEndTheCommandWithAnErrorResult) {
    struct TCase {
        const char* Name;
        TK300Answer Answer;
        std::string Error;
    };
    TK300Answer cut;
    // The header announces 0x0020, 32 bytes with its own two, so 30 are still due when only five
    // arrive.
    cut.Raw = {0x00, 0x20, 'S', 'T', 'A', 'G', 'E'};
    TK300Answer one;
    // A length below 2 cannot even cover the header, so it is refused without waiting for a body.
    one.Raw = {0x00, 0x01};
    TK300Answer big;
    big.Raw = {0xFD, 0xE9};  // 65001
    TK300Answer progressOnly;
    // A progress packet only starts another wait for a header, which then runs out.
    progressOnly.Packets.push_back({"STAGE=1", "STATUS=0"});
    const TCase cases[] = {
        {"silence", TK300Answer::Silence(), "Timeout header HI"},
        {"cut body", cut, "Timeout body IPP (30 bytes)"},
        {"length 1", one, "Lungime IPP invalida: 1"},
        {"length 65001", big, "Lungime IPP invalida: 65001"},
        {"progress only", progressOnly, "Timeout header HI"},
    };
    for (const auto& c : cases) {
        // A new rig for each case keeps leftover bytes of one broken reply from being read as the
        // start of the next.
        TK300Rig rig(400);
        rig.Fake.Queue("PURCHASE", c.Answer);
        ASSERT_TRUE(rig.Adapter->Purchase(100));
        ASSERT_TRUE(rig.Hooks.WaitResults(1)) << c.Name;
        TPayResult r = rig.Hooks.LastResult();
        EXPECT_EQ(r.Result, kPayError) << c.Name;
        // An error of the exchange is -3, apart from the -6 of a decline: the terminal never gave
        // its decision.
        EXPECT_EQ(r.ErrorCode, -3) << c.Name;
        EXPECT_EQ(rig.Adapter->GetLastError(), c.Error) << c.Name;
        // A bad or absent reply does not close the port; only a lost line does.
        EXPECT_TRUE(rig.Adapter->IsConnected()) << c.Name;
    }
}

TEST(MyPosK300Adapter, ANewCommandAbortsTheRunningOneAtOnce) {
    // The wait is ten minutes here, so returning at all within a few shows it
    // was not waited out: no bound races the machine.
    TK300Rig rig(600000);
    rig.Fake.Queue("PURCHASE", TK300Answer::Silence());
    ASSERT_TRUE(rig.Adapter->Purchase(100));
    // Makes sure the first purchase is on the line and waiting, so the second really interrupts a
    // running command.
    ASSERT_TRUE(rig.Fake.WaitRequests(1));
    const auto start = Clock::now();
    ASSERT_TRUE(rig.Adapter->Purchase(200));
    ASSERT_TRUE(rig.Hooks.WaitResults(2));
    EXPECT_LT(Clock::now() - start, kvtest::kLongestWait);
    auto results = rig.Hooks.Results();
    // The aborted command still gets its result, and before the new one's, so results pair with
    // commands in order.
    EXPECT_EQ(results[0].Result, kPayError);
    EXPECT_EQ(results[0].RawResponse, "Anulat de utilizator");
    EXPECT_EQ(results[1].Result, kPayApproved);
    EXPECT_EQ(results[1].Amount, 200);
}

TEST(MyPosK300Adapter, ProbesWhileACommandRunsAnswerBusyAndSendNothing) {
    TK300Rig rig(60000);
    TTerminalInfo info;
    ASSERT_TRUE(rig.Adapter->GetTerminalInfo(info)) << rig.Adapter->GetLastError();
    EXPECT_EQ(info.TerminalID, "K300T01");
    EXPECT_EQ(info.SerialNumber, "K3SN0042");
    EXPECT_EQ(info.FirmwareVer, "3.1.7");
    EXPECT_EQ(info.ModelName, "K300");
    EXPECT_EQ(rig.Adapter->CachedTID(), "K300T01");
    ASSERT_TRUE(rig.Adapter->TestConnection());
    EXPECT_TRUE(rig.Hooks.Logged("SDK: myPOS K300 PING OK"));
    // TestConnection sent the newest request, so this is the method to expect from the probe at
    // the end.
    const std::string probe = rig.Fake.Requests().back().Method;

    rig.Fake.Queue("PURCHASE", TK300Answer::Silence());
    ASSERT_TRUE(rig.Adapter->Purchase(100));
    // Connecting sends nothing; the terminal info took two requests, the connection test one, and
    // the purchase is the fourth.
    ASSERT_TRUE(rig.Fake.WaitRequests(4));
    const std::string busy = "Terminalul POS bancar este ocupat cu o alta tranzactie in curs.";
    EXPECT_FALSE(rig.Adapter->TestConnection());
    EXPECT_EQ(rig.Adapter->GetLastError(), busy);
    EXPECT_FALSE(rig.Adapter->GetTerminalInfo(info));
    EXPECT_EQ(rig.Adapter->GetLastError(), busy);
    EXPECT_EQ(rig.Fake.Requests().size(), 4u);

    // The reply the command waits for still reaches it.
    rig.Fake.Device().Send(
        TFakeMyPosK300::Packet({"STAGE=5", "STATUS=0", "APPROVAL=00", "RRN=1", "AMOUNT=1.00"}));
    ASSERT_TRUE(rig.Hooks.WaitResults(1));
    EXPECT_EQ(rig.Hooks.LastResult().Result, kPayApproved);
    const auto before = rig.Fake.Requests();
    EXPECT_TRUE(rig.Adapter->TestConnection());
    // The probes refused while busy sent nothing, not even late: the next
    // request on the line is this probe's own.
    const auto after = rig.Fake.Requests();
    ASSERT_EQ(before.size(), 4u);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[3].Method, "PURCHASE");
    EXPECT_EQ(after[4].Method, probe);
}

// A hang-up ends the running command with an error and drops the connection, but the same adapter
// can connect again by the same path.
TEST(MyPosK300Adapter, AHungUpLineLeavesItUnconnectedAndTheNextConnectReopens) {
    kvtest::TTempDir dir;
    // Each fake gets its own device, so the settings name a link that can be pointed at the second
    // one later.
    const std::string link = dir.File("k300-port");
    auto fake = std::make_unique<TFakeMyPosK300>();
    std::filesystem::create_symlink(fake->Port(), link);
    // Long enough that the hang-up, and not the end of the wait, is what finishes the purchase.
    SetTimeoutForTests("k300.final", 60000);
    TProviderConfig cfg;
    cfg.SerialPort = link;  // K300ComPort empty: the common port
    TPayHooks hooks;        // outlives the adapter, whose end still logs
    TMyPosK300Adapter adapter(cfg);
    hooks.Attach(adapter);
    ASSERT_TRUE(adapter.Connect()) << adapter.GetLastError();
    fake->Queue("PURCHASE", TK300Answer::Silence());
    ASSERT_TRUE(adapter.Purchase(100));
    ASSERT_TRUE(fake->WaitRequests(1));
    fake->Device().Disconnect();
    // The state is read only after the result, since the loss is noticed while the command is
    // waiting.
    ASSERT_TRUE(hooks.WaitResults(1));
    EXPECT_EQ(hooks.LastResult().Result, kPayError);
    EXPECT_FALSE(adapter.IsConnected());

    auto second = std::make_unique<TFakeMyPosK300>();
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second->Port(), link);
    ASSERT_TRUE(adapter.Connect()) << adapter.GetLastError();
    ASSERT_TRUE(adapter.Purchase(300));
    ASSERT_TRUE(hooks.WaitResults(2));
    EXPECT_EQ(hooks.LastResult().Result, kPayApproved);
    // Closes the line while the long wait is still set; this test has no rig to clear the
    // overrides for it.
    adapter.Disconnect();
    ClearTimeoutsForTests();
}

TEST(MyPosK300Adapter, NotConnectedAndNoPort) {
    TProviderConfig cfg;
    TPayHooks hooks;
    TMyPosK300Adapter adapter(cfg);
    hooks.Attach(adapter);
    EXPECT_FALSE(adapter.Connect());
    EXPECT_EQ(adapter.GetLastError(), "Nu e configurat portul COM pentru myPOS K300");
    EXPECT_FALSE(adapter.Purchase(100));
    EXPECT_EQ(adapter.GetLastError(), "Nu este conectat");
    // The missing earlier transaction is reported before the missing connection, though both are
    // true here.
    EXPECT_FALSE(adapter.VoidLastTransaction());
    EXPECT_EQ(adapter.GetLastError(), "Nu exista o tranzactie anterioara");
    cfg.K300ComPort = "/nonexistent/tty";
    TMyPosK300Adapter missing(cfg);
    EXPECT_FALSE(missing.Connect());
    // The system's error number is part of the text; 2 is ENOENT, no such file.
    EXPECT_EQ(missing.GetLastError(), "Nu pot deschide /nonexistent/tty (err=2)");
    // A command refused at once gives its answer by the return value alone, with no result to wait
    // for.
    EXPECT_EQ(hooks.ResultCount(), 0u);
}

}  // namespace
