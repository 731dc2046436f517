// AIM pcECR: frames, TLVs and outcomes against golden bytes and tables, the
// adapter against a fake terminal on a pseudo-terminal, and its keep-alive.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/FakeAimPcEcr.h"
#include "payments/aim/AimPcEcrAdapter.h"
#include "payments/aim/AimPcEcrFrames.h"
#include "platform/Timeouts.h"
#include "support/PayHooks.h"

using namespace kv;
using kvtest::TEcrRun;
using kvtest::TEcrStateMode;
using kvtest::TFakeAimPcEcr;
using kvtest::TPayHooks;

namespace {

using Clock = std::chrono::steady_clock;

// Joins a fake terminal, a hook recorder and a connected adapter. By default the keep-alive is
// off, so no pings mix with the requests a test counts, and the fake answers the state query.
// Tests that do not need the merchant data choose another mode.
struct TEcrRig {
    TFakeAimPcEcr Fake;
    TPayHooks Hooks;
    std::unique_ptr<TAimPcEcrAdapter> Adapter;

    explicit TEcrRig(bool AKeepAlive = false, TEcrStateMode AMode = TEcrStateMode::Answer) {
        ClearTimeoutsForTests();
        SetTimeoutForTests("aim.pcecr.ack", 300);
        // The final wait is longer than the ACK wait but still short, because several tests let it
        // run out. A test that needs another value sets it after the rig is built, since this
        // constructor would overwrite it.
        SetTimeoutForTests("aim.pcecr.final", 800);
        SetTimeoutForTests("aim.pcecr.state", 300);
        SetTimeoutForTests("aim.pcecr.keepalive", 100);
        SetTimeoutForTests("aim.pcecr.keepalive.answer", 300);
        // Connect sends a state query itself, so the fake's mode must be chosen before it.
        Fake.SetStateMode(AMode);
        TProviderConfig cfg;
        cfg.AimComPort = Fake.Port();
        cfg.AimKeepAliveEnabled = AKeepAlive;
        Adapter = std::make_unique<TAimPcEcrAdapter>(cfg);
        Hooks.Attach(*Adapter);
        EXPECT_TRUE(Adapter->Connect()) << Adapter->GetLastError();
    }
    ~TEcrRig() {
        // Destroys the adapter, and with it a running keep-alive, before the overrides go and
        // while the fake and hooks it uses are still there.
        Adapter.reset();
        ClearTimeoutsForTests();
    }
};

// Builds a sale from the inside out: TLV payload, inner message, outer frame. Each TLV has a 4
// byte tag, a 4 byte length and the value, with the high byte first. The four TLVs take 12 + 16 +
// 16 + 12 = 56 bytes, and with the 7 byte head and the closing 0x13 the inner message is 64 bytes
// long.
TEST(AimPcEcrFrames, GoldenSaleFrameAndCrc) {
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xBB3D is the published check value of CRC-16/ARC for the digits 1 to 9, so this fixes the
    // polynomial, the bit order and the start value independently of the frames.
    EXPECT_EQ(Crc16Arc(check, sizeof check), 0xBB3D);

    const TEcrBytes payload = PcEcrSalePayload(0x0102030405060708LL, 1234, PcEcrCurrency("946"));
    const TEcrBytes inner = PcEcrDataInner(0x2E, kEcrRequestTransaction, payload);
    const TEcrBytes head = {0x0B, 0x00, 0x2E, 0x00, 0x00, 0x01, 0x01};
    // Guards the comparison below, which would read past the end of a shorter inner message.
    ASSERT_GT(inner.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), inner.begin()));
    TEcrBytes expected = head;
    // The amount 1234 ends in 0x04D2 and the currency 946 in 0x03B2. The amount and the CRN take 8
    // bytes, the currency 4.
    const TEcrBytes tlvs = {0, 0, 0xA0, 0x00, 0, 0, 0, 4, 'S', 'A', 'L',  'E',                    //
                            0, 0, 0xA0, 0x01, 0, 0, 0, 8, 1,   2,   3,    4,   5, 6, 7,    8,     //
                            0, 0, 0xA0, 0x02, 0, 0, 0, 8, 0,   0,   0,    0,   0, 0, 0x04, 0xD2,  //
                            0, 0, 0xA0, 0x03, 0, 0, 0, 4, 0,   0,   0x03, 0xB2};
    expected.insert(expected.end(), tlvs.begin(), tlvs.end());
    expected.push_back(0x13);
    EXPECT_EQ(inner, expected);

    const TEcrBytes frame = PcEcrOuterFrame(inner);
    // The length field counts the inner message and the two CRC bytes, but not the four byte
    // header. For 64 inner bytes it is 66, or 0x0042, so the control byte, the XOR of both halves,
    // is 0x42 and the whole frame has 70 bytes.
    const size_t len = inner.size() + 2;
    ASSERT_EQ(frame.size(), inner.size() + 6);
    EXPECT_EQ(frame[0], 0x12);
    EXPECT_EQ(frame[1], len >> 8);
    EXPECT_EQ(frame[2], len & 0xFF);
    EXPECT_EQ(frame[3], frame[1] ^ frame[2]);
    // The CRC covers the inner message alone, without the outer header, and is sent high byte
    // first.
    const std::uint16_t crc = Crc16Arc(inner.data(), inner.size());
    EXPECT_EQ(frame[frame.size() - 2], crc >> 8);
    EXPECT_EQ(frame.back(), crc & 0xFF);

    // An ACK repeats the sequence number of the message it confirms, here 0x2E. The sixth byte
    // tells the kinds apart: 1 for data, 2 for an ACK and 5 for a keep-alive.
    EXPECT_EQ(PcEcrAckInner(inner), (TEcrBytes{0x0B, 0x00, 0x2E, 0, 0, 2, 0x13}));
    EXPECT_EQ(PcEcrKeepAliveInner(), (TEcrBytes{0x0B, 0, 0, 0, 0, 5, 0, 0x13}));
    // An empty or alphabetic currency falls back to 946. Only the numeric form selects another
    // one, so "EUR" does not give 978.
    EXPECT_EQ(PcEcrCurrency(""), 946u);
    EXPECT_EQ(PcEcrCurrency("EUR"), 946u);
    EXPECT_EQ(PcEcrCurrency("978"), 978u);
    // The control byte is checked against 0x00 ^ 0x10 = 0x10, so 0x11 fails. The next two headers
    // have a matching control byte and fail on the length: 0x3000 is 12288, and a length of 2
    // would hold the CRC and no message.
    EXPECT_EQ(PcEcrHeaderError(0x00, 0x10, 0x11),
              "Frame invalid: byte de control lungime nu corespunde");
    EXPECT_EQ(PcEcrHeaderError(0x30, 0x00, 0x30), "Frame invalid: lungime absurda (12288)");
    EXPECT_EQ(PcEcrHeaderError(0x00, 0x02, 0x02), "Frame invalid: lungime absurda (2)");
}

// The search first has to step over the SALE entry by its length to reach 0xA004, and an absent
// tag is reported as not found.
TEST(AimPcEcrFrames, FindTlvStaysInsideTheList) {
    TEcrBytes list;
    PcEcrAddText(list, 0xA000, "SALE");
    PcEcrAddNumber(list, 0xA004, 1, 4);
    TEcrBytes v;
    ASSERT_TRUE(FindTlv(list, 0xA004, v));
    EXPECT_EQ(v, (TEcrBytes{0, 0, 0, 1}));
    EXPECT_FALSE(FindTlv(list, 0xA007, v));
    struct TCase {
        const char* Name;
        TEcrBytes List;
    };
    // Each list fails at another point of the walk: the value's extent, the upper tag bytes, the 8
    // byte entry header, and a length far larger than the list.
    const TCase broken[] = {
        {"value past the end", {0, 0, 0xA0, 0x04, 0, 0, 0, 9, 1}},
        {"a zero byte not zero", {0, 1, 0xA0, 0x04, 0, 0, 0, 1, 1}},
        {"fewer than 8 bytes", {0, 0, 0xA0, 0x04, 0, 0, 0}},
        {"length of 65535", {0, 0, 0xA0, 0x04, 0, 0, 0xFF, 0xFF}},
    };
    for (const auto& c : broken) EXPECT_FALSE(FindTlv(c.List, 0xA004, v)) << c.Name;
}

// The terminal's result field decides the outcome, and 0 counts as a decline just like 2. The
// terminal's own text is preferred as the reason, with the response code as the fallback, and an
// approval keeps the reason empty even when a text such as APROBAT came with it.
TEST(AimPcEcrFrames, FinalResponseOutcomes) {
    struct TCase {
        int Result;
        std::string Message, Reason;
        std::int32_t Expected;
    };
    const TCase cases[] = {
        {1, "", "", kPayApproved},
        {1, "APROBAT", "", kPayApproved},
        {2, "", "Refuzat, cod=51", kPayDeclined},
        {2, "Fonduri insuficiente", "Fonduri insuficiente", kPayDeclined},
        {0, "", "Refuzat, cod=51", kPayDeclined},
    };
    for (const auto& c : cases) {
        TEcrRun run;
        run.Result = c.Result;
        run.Message = c.Message;
        run.Code = c.Result == 1 ? "00" : "51";
        TPayResult r;
        ASSERT_TRUE(PcEcrToPayResult(TFakeAimPcEcr::Final("SALE", run, "165465"), 1234, r));
        EXPECT_EQ(r.Result, c.Expected) << c.Result << c.Message;
        EXPECT_EQ(r.ErrorCode, c.Expected == kPayApproved ? 0 : -6);
        EXPECT_EQ(r.DeclineReason, c.Reason) << c.Result << c.Message;
        EXPECT_EQ(r.ReceiptNumber, "165465");
        EXPECT_EQ(r.RRN, "RRN165465");
        EXPECT_EQ(r.ProviderRef, "AIM-pcECR RRN=RRN165465");
        EXPECT_EQ(r.MerchantID, "MID-PC-9");
        EXPECT_EQ(r.STAN, "000321");
        EXPECT_EQ(r.BatchNumber, "12");
        EXPECT_EQ(r.Amount, 1234);
    }
    TEcrRun none;
    // With -1 the fake's final carries no result field. The mapping then returns false instead of
    // guessing an outcome.
    none.Result = -1;
    TPayResult r;
    EXPECT_FALSE(PcEcrToPayResult(TFakeAimPcEcr::Final("SALE", none, "1"), 1, r));

    // The CRN: the top bit cleared, never 0, never negative.
    const std::uint8_t allOnes[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::uint8_t minimum[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t zero[8] = {};
    // Clearing the top bit of all ones leaves 0x7FFFFFFFFFFFFFFF. Clearing it from 0x80 followed
    // by zeros leaves 0, which is replaced by 1.
    EXPECT_EQ(PcEcrCrnFrom(allOnes), INT64_MAX);
    EXPECT_EQ(PcEcrCrnFrom(minimum), 1);
    EXPECT_EQ(PcEcrCrnFrom(zero), 1);
}

// Follows one session: the state query made by Connect, a sale with progress messages, voids by
// receipt number and by CRN, and a settlement. The sale's CRN links the steps, because a void
// names the original transaction by it.
TEST(AimPcEcrAdapter, SaleWithProgressThenVoidByReceiptNumber) {
    TEcrRig rig;
    ASSERT_TRUE(rig.Fake.WaitRequests(1));
    EXPECT_EQ(rig.Fake.Requests()[0].Operation, "GET_STATE");
    // The sequence starts at 46 with the state query, so the sale that follows carries 47.
    EXPECT_EQ(rig.Fake.Requests()[0].Seq, 46);
    EXPECT_EQ(rig.Fake.Requests()[0].RequestKind, 5);
    TTerminalInfo info;
    ASSERT_TRUE(rig.Adapter->GetTerminalInfo(info));
    EXPECT_EQ(info.MerchantID, "MID-PC-9");
    EXPECT_EQ(info.TerminalID, "TID-PC-1");

    TEcrRun run;
    run.Infos = {{"Introduceti cardul", "Asteptare card"}, {"PIN", "Introduceti PIN"}};
    // A final for a different operation comes before the sale's own. The adapter has to
    // acknowledge it but must not take it as the answer, so just one result is raised.
    run.OtherOperationFirst = true;
    run.Receipt = "165465";
    rig.Fake.QueueRun(run);
    ASSERT_TRUE(rig.Adapter->Purchase(1234)) << rig.Adapter->GetLastError();
    ASSERT_EQ(rig.Hooks.ResultCount(), 1u);
    TPayResult r = rig.Hooks.LastResult();
    EXPECT_EQ(r.Result, kPayApproved);
    EXPECT_EQ(r.ReceiptNumber, "165465");
    EXPECT_EQ(r.MaskedPAN, "411111******1111");
    const auto statuses = rig.Hooks.Statuses();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], "AIM pcECR: SALE 12.34");
    EXPECT_EQ(statuses[1], "AIM pcECR: Introduceti cardul - Asteptare card");
    EXPECT_EQ(statuses[2], "AIM pcECR: PIN - Introduceti PIN");
    auto reqs = rig.Fake.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].Seq, 47);
    EXPECT_EQ(reqs[1].Amount, 1234);
    EXPECT_EQ(reqs[1].Currency, 946);
    EXPECT_GT(reqs[1].Crn, 0);
    EXPECT_EQ(rig.Adapter->LastCRN(), reqs[1].Crn);
    // Every frame of the terminal acknowledged: the state answer, two INFO
    // frames, the other operation's final and the sale's.
    ASSERT_TRUE(rig.Fake.WaitHostAcks(5));
    EXPECT_EQ(rig.Fake.BadFrames(), 0);

    // The receipt number is trimmed and looked up among this session's sales, and the request then
    // carries the CRN stored for it. The third argument plays no part when the receipt is found.
    ASSERT_TRUE(rig.Adapter->VoidPurchase(1234, " 165465 ", "ignored"));
    reqs = rig.Fake.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].Operation, "VOID");
    EXPECT_EQ(reqs[2].Crn, reqs[1].Crn);
    EXPECT_TRUE(reqs[2].VoidFlag);

    // Nine digits or more: the CRN itself.
    ASSERT_TRUE(rig.Adapter->VoidPurchase(100, "123456789", ""));
    EXPECT_EQ(rig.Fake.Requests()[3].Crn, 123456789);
    // Neither a known receipt nor a number long enough to be a CRN, so the call fails before a
    // request is sent.
    EXPECT_FALSE(rig.Adapter->VoidPurchase(100, "abc", ""));
    EXPECT_EQ(rig.Adapter->GetLastError(),
              "Nu gasesc tranzactia - introduceti nr. de chitanta din aceasta sesiune (ex: "
              "165465) sau CRN-ul direct.");

    ASSERT_TRUE(rig.Adapter->EndOfDay());
    EXPECT_EQ(rig.Fake.Requests().back().Operation, "SETTLE");
    // The void by CRN 123456789 did not replace the remembered value either, so it is still the
    // one of the sale.
    EXPECT_EQ(rig.Adapter->LastCRN(), reqs[1].Crn);  // a settlement's CRN is not kept
}

// Separates two kinds of false. A decline is an answer from the terminal and raises a result,
// while a missing ACK, a missing final or a final without a result field leaves the outcome
// unknown and sets just the error text. A damaged frame ahead of the final must not spoil the
// sale.
TEST(AimPcEcrAdapter, DeclinesAndFailuresBeforeTheFinal) {
    struct TCase {
        const char* Name;
        TEcrRun Run;
        bool Raised;
        std::string Error;
    };
    TEcrRun declined, declinedText, noAck, noFinal, noResult, damaged;
    declined.Result = 2;
    declined.Code = "05";
    declinedText.Result = 2;
    declinedText.Message = "Card expirat";
    noAck.Ack = false;
    noFinal.SendFinal = false;
    noResult.Result = -1;
    damaged.DamagedFirst = true;
    const TCase cases[] = {
        {"declined", declined, true, "Refuzat, cod=05"},
        {"declined with a text", declinedText, true, "Card expirat"},
        {"no ACK", noAck, false, "Timeout asteptand ACK de la terminal"},
        {"no final", noFinal, false, "Timeout asteptand raspunsul final al tranzactiei"},
        {"no result", noResult, false, "Raspunsul tranzactiei nu contine TAG_RESULT"},
        {"damaged frame then the final", damaged, true, ""},
    };
    for (const auto& c : cases) {
        TEcrRig rig(false, TEcrStateMode::AckOnly);
        rig.Fake.QueueRun(c.Run);
        const bool ok = rig.Adapter->Purchase(500);
        EXPECT_EQ(ok, c.Error.empty()) << c.Name;
        EXPECT_EQ(rig.Hooks.ResultCount(), c.Raised ? 1u : 0u) << c.Name;
        if (!c.Error.empty()) {
            EXPECT_EQ(rig.Adapter->GetLastError(), c.Error) << c.Name;
        }
        // Raised rows without an error text are approvals, so the decline fields are checked just
        // for the others.
        if (c.Raised && !c.Error.empty()) {
            EXPECT_EQ(rig.Hooks.LastResult().Result, kPayDeclined);
            EXPECT_EQ(rig.Hooks.LastResult().ErrorCode, -6);
        }
    }
}

// The state query on connecting is optional: a terminal that merely acknowledges it, or stays
// silent, still counts as connected. The merchant ID is then empty, and the log line tells which
// of the three cases occurred.
TEST(AimPcEcrAdapter, StateQueryAnsweredOrNotLeavesTheAdapterConnected) {
    for (auto mode : {TEcrStateMode::Answer, TEcrStateMode::AckOnly, TEcrStateMode::Silent}) {
        TEcrRig rig(false, mode);
        EXPECT_TRUE(rig.Adapter->IsConnected());
        TTerminalInfo info;
        EXPECT_TRUE(rig.Adapter->GetTerminalInfo(info));
        EXPECT_EQ(info.ModelName, "AIM pcECR (psECR raw)");
        EXPECT_EQ(info.MerchantID, mode == TEcrStateMode::Answer ? "MID-PC-9" : "");
        const char* line = mode == TEcrStateMode::Answer    ? "GET_STATE contine date"
                           : mode == TEcrStateMode::AckOnly ? "Niciun raspuns cu payload"
                                                            : "GET_STATE: ACK neprimit";
        EXPECT_TRUE(rig.Hooks.Logged(line)) << line;
    }
}

// Covers two properties of a long session: a late final is not matched to the next sale, and the
// one byte sequence number goes from 255 to 0.
TEST(AimPcEcrAdapter, AStaleFinalIsNotTheNextSalesAnswerAndTheSequenceWraps) {
    TEcrRig rig(false, TEcrStateMode::AckOnly);
    TEcrRun silent;
    silent.SendFinal = false;
    rig.Fake.QueueRun(silent);
    EXPECT_FALSE(rig.Adapter->Purchase(100));
    // The abandoned sale's approval arrives late.
    TEcrRun late;
    const kvtest::TBytes lateFrame =
        TFakeAimPcEcr::DataFrame(200, TFakeAimPcEcr::Final("SALE", late, "1"));
    rig.Fake.SendRaw(lateFrame);
    // The late approval must already be waiting on the line before the next sale starts, or the
    // test would not exercise leftover input.
    rig.Fake.Device().WaitUnread(lateFrame.size());
    TEcrRun declined;
    declined.Result = 2;
    declined.Code = "51";
    rig.Fake.QueueRun(declined);
    EXPECT_FALSE(rig.Adapter->Purchase(200));
    ASSERT_EQ(rig.Hooks.ResultCount(), 1u);
    EXPECT_EQ(rig.Hooks.LastResult().Result, kPayDeclined);

    // 3 requests so far (state query and two sales); the 211th carries 0.
    for (int i = 3; i < 210; ++i) ASSERT_TRUE(rig.Adapter->EndOfDay()) << i;
    ASSERT_TRUE(rig.Adapter->EndOfDay());
    auto reqs = rig.Fake.Requests();
    ASSERT_EQ(reqs.size(), 211u);
    EXPECT_EQ(reqs[209].Seq, 255);
    EXPECT_EQ(reqs[210].Seq, 0);
}

// Takes the keep-alive through its states: answered pings, cycles skipped while a transaction
// holds the port, an unanswered ping, and a stop in the middle of a long wait.
TEST(AimPcEcrAdapter, KeepAlivePingsWhileIdleSkipsDuringATransactionAndStopsQuickly) {
    TEcrRig rig(true);
    EXPECT_TRUE(rig.Adapter->KeepAliveRunning());
    // The log gives the configured interval of 10 seconds, although the override makes the pings
    // come every 100 ms here.
    EXPECT_TRUE(rig.Hooks.Logged("Keep-alive activ, interval=10s"));
    ASSERT_TRUE(rig.Fake.WaitKeepAlives(2));
    ASSERT_TRUE(rig.Hooks.WaitLog("Keep-alive: raspuns OK (8 bytes)"));

    // A transaction that holds the port longer than an interval.
    TEcrRun slow;
    slow.SendFinal = false;
    rig.Fake.QueueRun(slow);
    // With a final wait of 600 ms and an interval of 100 ms, several cycles fall due while the
    // sale holds the port, so at least one has to be skipped.
    SetTimeoutForTests("aim.pcecr.final", 600);
    EXPECT_FALSE(rig.Adapter->Purchase(100));
    EXPECT_TRUE(rig.Hooks.Logged("Keep-alive: sarit peste acest ciclu (port ocupat)"));

    rig.Fake.SetAnswerKeepAlive(false);
    ASSERT_TRUE(rig.Hooks.WaitLog("Keep-alive: fara raspuns"));
    // Wait for an idle moment between pings, then stop.
    rig.Fake.SetAnswerKeepAlive(true);
    const int before = rig.Fake.KeepAlives();
    ASSERT_TRUE(rig.Fake.WaitKeepAlives(before + 1));
    ASSERT_TRUE(rig.Hooks.WaitLog("Keep-alive: raspuns OK"));
    // From here the interval is ten minutes, so a stop that returns at all
    // within a few did not wait it out: no bound races the machine.
    SetTimeoutForTests("aim.pcecr.keepalive", 600000);
    rig.Adapter->SetConnectionOptions({true, 10});
    // Confirms that the keep-alive is running again under the long interval, since otherwise
    // Disconnect would have nothing to stop and the time check would prove nothing.
    ASSERT_TRUE(rig.Adapter->KeepAliveRunning());
    const auto start = Clock::now();
    rig.Adapter->Disconnect();
    EXPECT_LT(Clock::now() - start, std::chrono::minutes(5));
    EXPECT_FALSE(rig.Adapter->KeepAliveRunning());
}

// Cuts the line during a sale, then asks the disconnected adapter for the remaining operations to
// see which ones still answer and with what error.
TEST(AimPcEcrAdapter, AHungUpLineAndTheSerialFamilyAnswers) {
    TEcrRig rig(false, TEcrStateMode::AckOnly);
    // An INFO frame and no final: the host's ACK of the INFO shows it is
    // waiting for the final response when the line goes.
    TEcrRun silent;
    silent.Infos = {{"Introduceti cardul", "Asteptare card"}};
    silent.SendFinal = false;
    rig.Fake.QueueRun(silent);
    // Raised from the rig's 800 ms so that the wait does not run out before the other thread has
    // cut the line.
    SetTimeoutForTests("aim.pcecr.final", 10000);
    std::thread hang([&] {
        // AckOnly matters here: an answered state query would already have earned a host ACK, and
        // the wait would end before the sale had begun.
        rig.Fake.WaitHostAcks(1);
        rig.Fake.Device().Disconnect();
    });
    EXPECT_FALSE(rig.Adapter->Purchase(100));
    hang.join();
    EXPECT_FALSE(rig.Adapter->IsConnected());
    EXPECT_EQ(rig.Hooks.ResultCount(), 0u);
    EXPECT_FALSE(rig.Adapter->TestConnection());
    EXPECT_EQ(rig.Adapter->GetLastError(), "Nu este conectat");

    TTransRecordArray recs;
    // The report call succeeds even without a connection, while the calls after it return false.
    EXPECT_TRUE(rig.Adapter->GetTransactionReport(0, recs));
    TTransRecord rec;
    EXPECT_FALSE(rig.Adapter->GetLastTransactionInfo(rec));
    EXPECT_FALSE(rig.Adapter->VoidLastTransaction());
    // The refusal names the unsupported operation and not the lost connection.
    EXPECT_FALSE(rig.Adapter->Authorization(1));
    EXPECT_EQ(rig.Adapter->GetLastError(),
              "Preauthorization neimplementat inca (fara captura reala de referinta)");
}

}  // namespace
