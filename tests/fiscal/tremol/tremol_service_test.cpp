#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/FakeTremolPrinter.h"
#include "support/ServiceProcess.h"

namespace {

using kvtest::TFakeTremolPrinter;
using kvtest::TServiceOptions;
using kvtest::TServiceProcess;
using kvtest::TTremolFault;
using kvtest::TTremolFaultKind;

// The service with its fiscal device set to the fake Tremol printer on a
// pseudo-terminal.
struct TTremolServiceRig {
    // AAnswerMs: how long the service waits for the printer's answer.
    explicit TTremolServiceRig(int AAnswerMs = 800) {
        TServiceOptions opt;
        opt.Ini["Fiscal"]["Vendor"] = "Tremol";
        opt.Ini["Fiscal"]["ConnType"] = "Serial";
        opt.Ini["Fiscal"]["ComPort"] = Printer.SlavePath();
        opt.Ini["Fiscal"]["BaudRate"] = "115200";
        opt.Ini["Fiscal"]["AdminPassword"] = "9999";
        opt.Ini["Fiscal"]["DefaultOperatorNum"] = "1";
        opt.Ini["Fiscal"]["DefaultOperatorPassword"] = "0000";
        opt.Ini["Fiscal"]["EurRateFeedUrl"] = "http://127.0.0.1:9/nbrfxrates.xml";
        opt.Env = {{"KESTROVA_TIMEOUTS", "fiscal.tremol.answer=" + std::to_string(AAnswerMs) +
                                             ",fiscal.tremol.connect.retry=5,"
                                             "fiscal.tremol.status.retry.serial=5"}};
        Svc = std::make_unique<TServiceProcess>(opt);
    }
    TFakeTremolPrinter Printer{TFakeTremolPrinter::TTransport::Pty};
    std::unique_ptr<TServiceProcess> Svc;

    int Count(int cmd) const {
        int n = 0;
        for (int c : Printer.JournalCommands()) n += c == cmd;
        return n;
    }
    // The sale lines of each receipt printed (closed, not voided), and how
    // many were voided.
    std::vector<std::vector<std::string>> Printed() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& r : Printer.Receipts()) {
            if (r.Cancelled) continue;
            out.emplace_back();
            for (const auto& sale : r.Sales) out.back().push_back(sale.Name);
        }
        return out;
    }
    int Voided() const {
        int n = 0;
        for (const auto& r : Printer.Receipts()) n += r.Cancelled;
        return n;
    }
};

std::string Receipt() {
    return R"({"idCasaMarcat":"1","operator":{"num":1,"password":"0000"},)"
           R"("items":[{"name":"Paine","price":3.5,"quantity":2,"vatClass":"B"},)"
           R"({"name":"Lapte","price":5,"quantity":1,"vatClass":"A"}],)"
           R"("payments":[{"type":"cash","amount":20}]})";
}

TEST(TremolService, ReceiptsFaultsAndTheirResolutionZReportAndExport) {
    TTremolServiceRig rig;
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();

    auto r = rig.Svc->Post("/fiscal/receipt", Receipt());
    ASSERT_EQ(r.Status, 200) << r.Body << rig.Svc->Diagnostics();
    EXPECT_EQ(r.Json()["vendor"], "Tremol");
    EXPECT_EQ(r.Json()["slipNumber"], 1);
    ASSERT_EQ(rig.Printer.Receipts().size(), 1u);

    // A step refused, or not carried out and unanswered, at each point of
    // the receipt leaves the job blocked; continue finishes the open receipt,
    // cancel voids it. Either way the device ends with no open receipt and no
    // receipt or sale twice.
    struct Case {
        const char* name;
        TTremolFault fault;
    };
    const Case cases[] = {
        {"after open", {TTremolFaultKind::Silence, 0x31}},
        {"after the first sale", {TTremolFaultKind::Error, 0x31, 1}},
        {"after the last sale", {TTremolFaultKind::Silence, 0x33}},
        {"at payment", {TTremolFaultKind::Silence, 0x35}},
        {"at close", {TTremolFaultKind::Error, 0x38}},
    };
    for (const auto& c : cases) {
        for (const std::string action : {"continue", "cancel"}) {
            const std::string what = std::string(c.name) + " / " + action;
            const auto before = rig.Printer.Receipts().size();
            rig.Printer.AddFault(c.fault);
            r = rig.Svc->Post("/fiscal/receipt", Receipt());
            EXPECT_NE(r.Status, 200) << what;
            ASSERT_TRUE(r.Json().is_object()) << what << r.Body;
            EXPECT_EQ(r.Json().value("blocked", false), true) << what << r.Body;
            const std::string id = r.Json().value("id", "");
            ASSERT_FALSE(id.empty()) << what << r.Body;
            EXPECT_EQ(rig.Svc->Get("/fiscal/receipt/status/" + id).Json()["status"], "blocked")
                << what;
            EXPECT_TRUE(rig.Printer.State().ReceiptOpen) << what;

            // A new receipt is refused while the job is blocked.
            auto refused = rig.Svc->Post("/fiscal/receipt", Receipt());
            EXPECT_NE(refused.Status, 200) << what;

            r = rig.Svc->Post("/fiscal/queue",
                              R"({"action":")" + action + R"(","id":")" + id + "\"}");
            EXPECT_EQ(r.Status, 200) << what << r.Body;
            const auto st = rig.Printer.State();
            EXPECT_FALSE(st.ReceiptOpen) << what;
            const auto receipts = rig.Printer.Receipts();
            // The printer shows how far the receipt got: the continuation
            // goes on with the same receipt, nothing voided.
            ASSERT_EQ(receipts.size(), before + 1) << what;
            const auto& last = receipts.back();
            EXPECT_EQ(last.Cancelled, action == "cancel") << what;
            if (action == "continue") {
                ASSERT_EQ(last.Sales.size(), 2u) << what;
                EXPECT_EQ(last.Sales[0].Name, "Paine");
                EXPECT_EQ(last.Sales[1].Name, "Lapte");
                EXPECT_NEAR(last.Paid, 20, 1e-9) << what;
            }
            EXPECT_NE(rig.Svc->Get("/fiscal/receipt/status/" + id).Json()["status"], "blocked")
                << what;
        }
    }
    // The close ran but its answer was lost: the last receipt number, one
    // past the number read before the receipt opened, shows it printed, and
    // the job completes on its own with that number; nothing is sent again.
    {
        const auto before = rig.Printer.Receipts().size();
        rig.Printer.AddFault({TTremolFaultKind::BadChecksum, 0x38});
        r = rig.Svc->Post("/fiscal/receipt", Receipt());
        EXPECT_EQ(r.Status, 200) << r.Body;
        EXPECT_EQ(r.Json()["confirmedByDevice"], true) << r.Body;
        EXPECT_EQ(r.Json()["slipNumber"], rig.Printer.State().LastReceiptNum) << r.Body;
        const std::string id = r.Json().value("id", "");
        EXPECT_EQ(rig.Svc->Get("/fiscal/receipt/status/" + id).Json()["status"], "completed");
        EXPECT_EQ(rig.Printer.Receipts().size(), before + 1);
        EXPECT_FALSE(rig.Printer.State().ReceiptOpen);
    }
    // Receipt numbers never repeat.
    std::map<int, int> numbers;
    for (const auto& rc : rig.Printer.Receipts()) {
        if (rc.Cancelled) continue;
        EXPECT_EQ(++numbers[rc.Number], 1) << rc.Number;
    }

    r = rig.Svc->Post("/fiscal/report", R"({"idCasaMarcat":"1","type":"z"})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(rig.Printer.State().ZNumber, 1);
    rig.Printer.Update([](auto& s) {
        s.ZData[1] = "<Z nr=\"1\"/>";
        s.SummaryData = "<S/>";
    });
    r = rig.Svc->Post("/fiscal/export", R"({"startZ":1,"endZ":1})");
    ASSERT_EQ(r.Status, 200) << r.Body.substr(0, 300);
    EXPECT_EQ(r.Header("Content-Type"), "application/zip");
    EXPECT_EQ(r.Header("Content-Disposition")
                  .rfind("attachment; filename=\"ZT100200_50100200 XML "
                         "EXP Z1-Z1 ",
                         0),
              0u)
        << r.Header("Content-Disposition");
    EXPECT_EQ(r.Body.substr(0, 2), "PK");
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

// The paper runs out after the first sale: the job is blocked with the
// printer's own sentence while the printer stays reachable, a continue
// before the roll is changed leaves it so, and the continue after it prints
// the receipt, each line once.
TEST(TremolService, PaperOutDuringAReceiptBlocksTheJobUntilPaperIsLoaded) {
    TTremolServiceRig rig;
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
    rig.Printer.AddFault({TTremolFaultKind::PaperOut, 0x31});

    auto r = rig.Svc->Post("/fiscal/receipt", Receipt());
    ASSERT_EQ(r.Json().value("blocked", false), true) << r.Body;
    const std::string reason = r.Json().value("blockReason", "");
    EXPECT_NE(reason.find("Lipsa hartie (stare 42)"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("Nu s-a putut conecta"), std::string::npos) << reason;
    const std::string id = r.Json().value("id", "");
    ASSERT_FALSE(id.empty()) << r.Body;
    EXPECT_EQ(rig.Printer.State().Current.Sales.size(), 1u);

    // The printer answers and says why it waits.
    auto st = rig.Svc->Get("/fiscal/status");
    ASSERT_EQ(st.Status, 200) << st.Body;
    EXPECT_EQ(st.Json()["status"]["paperOut"], true) << st.Body;
    EXPECT_EQ(st.Json()["status"]["fiscalReceiptOpen"], true) << st.Body;
    EXPECT_EQ(st.Json().value("interventionReason", ""), "Necesita interventie: lipsa hartie.");

    r = rig.Svc->Post("/fiscal/queue", R"({"action":"continue","id":")" + id + "\"}");
    EXPECT_NE(r.Status, 200) << r.Body;
    EXPECT_NE(r.Body.find("Lipsa hartie (stare 42)"), std::string::npos) << r.Body;
    EXPECT_EQ(rig.Svc->Get("/fiscal/receipt/status/" + id).Json()["status"], "blocked");
    EXPECT_EQ(rig.Printer.State().Current.Sales.size(), 1u);

    rig.Printer.Update([](auto& s) { s.PaperOut = false; });
    r = rig.Svc->Post("/fiscal/queue", R"({"action":"continue","id":")" + id + "\"}");
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(rig.Svc->Get("/fiscal/receipt/status/" + id).Json()["status"], "completed");
    // The printer refused the second sale, so the continuation sells it on
    // the same receipt: nothing voided, nothing printed again.
    const auto receipts = rig.Printer.Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    const auto& printed = receipts.back();
    EXPECT_FALSE(printed.Cancelled);
    ASSERT_EQ(printed.Sales.size(), 2u);
    EXPECT_EQ(printed.Sales[0].Name, "Paine");
    EXPECT_EQ(printed.Sales[1].Name, "Lapte");
    ASSERT_EQ(printed.Payments.size(), 1u);
    EXPECT_NEAR(printed.Paid, 20, 1e-9);
    EXPECT_FALSE(rig.Printer.State().ReceiptOpen);
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

// The second sale of a receipt is carried out but its answer is lost. The
// printer's account shows it sold, so the receipt goes on after it: at once
// when the printer answers, or by the continuation once it answers again.
// Either way each line is sold once, on one receipt, and nothing is voided.
TEST(TremolService, TheSecondSaleSoldWithItsAnswerLostIsNotSoldAgain) {
    TTremolServiceRig rig;
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent until the operator" : "answering again");
        rig.Printer.ClearJournal();
        const auto before = rig.Printed().size();
        TTremolFault lost{TTremolFaultKind::Lost, 0x31, 1};
        lost.ThenSilent = silent;
        rig.Printer.AddFault(lost);
        auto r = rig.Svc->Post("/fiscal/receipt", Receipt());
        const std::string id = r.Json().value("id", "");
        if (silent) {
            EXPECT_EQ(r.Status, 409) << r.Body;
            EXPECT_TRUE(rig.Printer.State().ReceiptOpen);
            rig.Printer.ClearFaults();
            r = rig.Svc->Post("/fiscal/queue", R"({"action":"continue","id":")" + id + "\"}");
        }
        EXPECT_EQ(r.Status, 200) << r.Body;
        EXPECT_EQ(rig.Svc->Get("/fiscal/receipt/status/" + id).Json()["status"], "completed");
        const auto printed = rig.Printed();
        ASSERT_EQ(printed.size(), before + 1);
        EXPECT_EQ(printed.back(), (std::vector<std::string>{"Paine", "Lapte"}));
        EXPECT_EQ(rig.Count(0x31), 2);
        EXPECT_EQ(rig.Voided(), 0);
    }
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

}  // namespace
