// Labels through a queue of a private print server: the raw path must deliver
// exactly the bytes of the network path, the drawn path a PDF of one page per
// label, and each refusal of the server its own text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fakes/FakeEscPosPrinter.h"
#include "peripherals/label/LabelDrawing.h"
#include "peripherals/label/LabelPrinter.h"
#include "support/CupsServer.h"
#include "support/PdfTools.h"

using namespace kv;

namespace {

using P = TLabelPrinterProtocol;

// One server and one printer for the whole suite: libcups reads CUPS_SERVER
// once per thread.
class LabelQueue : public ::testing::Test {
protected:
    // The printer is created first because its port goes into the device address of the queues.
    static void SetUpTestSuite() {
        Printer = std::make_unique<kvtest::TFakeEscPosPrinter>();
        Cups = std::make_unique<kvtest::TCupsServer>();
        // Leaves the queues and CUPS_SERVER unset; SetUp then decides for each test whether this
        // is a skip or a failure.
        if (!Cups->Start()) return;
        const std::string device = "socket://127.0.0.1:" + std::to_string(Printer->Port());
        // Both queues lead to the same printer. The second is told to reject jobs, so it exists
        // and can be found but does not accept work.
        Cups->AddRawQueue("etichete", device);
        Cups->AddRawQueue("respinge", device);
        Cups->RejectJobs("respinge");
        ::setenv("CUPS_SERVER", Cups->Socket().c_str(), 1);
    }
    static void TearDownTestSuite() {
        ::unsetenv("CUPS_SERVER");
        // The server goes before the printer, so the device its queues point to outlives it.
        Cups.reset();
        Printer.reset();
    }
    void SetUp() override {
        // A machine without a print server skips the tests, but a server that is available and has
        // a reason in Why makes them fail.
        if (!Cups->Available()) GTEST_SKIP() << "no print server installed";
        ASSERT_FALSE(Cups->Why().size()) << Cups->Why();
    }
    // The jobs the printer has received so far, once `count` have arrived.
    static std::vector<std::string> Received(size_t count) {
        // The count covers the whole suite, not the current test, because the printer is shared.
        // Callers therefore add the number of connections they found at their start. On a timeout
        // the failure is recorded with the server's log and the function still returns what has
        // arrived, so callers check the size before they rely on it or index past it.
        EXPECT_TRUE(Printer->WaitClosedConnections(count, 20000)) << Cups->ErrorLog();
        return Printer->Connections();
    }
    // Static, so that the tests share them; jobs of earlier tests stay in the printer's list.
    static std::unique_ptr<kvtest::TFakeEscPosPrinter> Printer;
    static std::unique_ptr<kvtest::TCupsServer> Cups;
};
std::unique_ptr<kvtest::TFakeEscPosPrinter> LabelQueue::Printer;
std::unique_ptr<kvtest::TCupsServer> LabelQueue::Cups;

TEST_F(LabelQueue, RawJobsArriveAsTheNetworkBytes) {
    TLabelExtraInfo extra;
    extra.ShopName = "Bacania \"La Ion\"";
    extra.Username = "ana";
    // Jobs of tests that ran earlier come first in the list, so this test's jobs start at this
    // index.
    const size_t before = Printer->Connections().size();
    const P protocols[] = {P::lppTSPL, P::lppTPCL};
    for (size_t i = 0; i < 2; ++i) {
        // The blanks around the queue name must be trimmed, and quantity 0 must give the same
        // bytes as quantity 1.
        const auto r = TLabelPrinter::PrintProductLabelsUSB(" etichete ", protocols[i], 2.5,
                                                            "\xC8\x98trudel cu mere", "9.99 Lei",
                                                            "1234567890128", extra, 0);
        EXPECT_TRUE(r.Success) << r.ErrorMsg;
        EXPECT_EQ(r.ErrorMsg, "");
        // One job at a time, so the arrival order is the print order.
        Received(before + i + 1);
    }
    const auto jobs = Received(before + 2);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(jobs[before + i], BuildLabelBytes(protocols[i], "\xC8\x98trudel cu mere",
                                                    "9.99 Lei", "1234567890128", extra, 1, 2.5))
            << "protocol " << i;
}

TEST_F(LabelQueue, RefusalsGiveTheirTexts) {
    // The cases fail at different stages: a blank name before a queue is looked for, an unknown or
    // malformed name when the queue is opened, and the rejecting queue when the job is started.
    struct Case {
        std::string queue;
        std::string text;  // the whole text, or its start when `prefix`
        bool prefix;
    } cases[] = {
        {"  ", "Numele imprimantei Windows (USB) nu este configurat (Baza de date -> Etichete).",
         false},
        {"lipsa",
         "Nu s-a putut deschide imprimanta Windows \"lipsa\" (verifica numele EXACT din Windows "
         "-> Dispozitive si imprimante, si ca e instalata/pornita).",
         false},
        // A name that is no plain queue name never reaches another resource.
        {"../jobs",
         "Nu s-a putut deschide imprimanta Windows \"../jobs\" (verifica numele EXACT din "
         "Windows -> Dispozitive si imprimante, si ca e instalata/pornita).",
         false},
        {"respinge", "Nu s-a putut porni tiparirea pe \"respinge\" (cod eroare Windows ", true},
    };
    for (const Case& c : cases) {
        const auto r = TLabelPrinter::PrintProductLabelsUSB(c.queue, P::lppZPL, 2, "Lapte",
                                                            "5.00 Lei", "", {}, 1);
        EXPECT_FALSE(r.Success) << c.queue;
        if (c.prefix) {
            // The error code depends on the print system, so the text is checked up to the code,
            // then for its closing characters.
            EXPECT_EQ(r.ErrorMsg.rfind(c.text, 0), 0u) << r.ErrorMsg;
            EXPECT_NE(r.ErrorMsg.find(")."), std::string::npos) << r.ErrorMsg;
            // Code 0 would mean that the cause of the refusal was lost on the way.
            EXPECT_EQ(r.ErrorMsg.find("cod eroare Windows 0)"), std::string::npos) << r.ErrorMsg;
        } else {
            EXPECT_EQ(r.ErrorMsg, c.text);
        }
    }
}

TEST_F(LabelQueue, DrawnLabelsArriveAsOnePdfPagePerLabel) {
    const size_t before = Printer->Connections().size();
    // Three labels of 50 by 30 mm. The name has diacritics and the barcode has blanks around it,
    // which the text read back from the PDF must no longer show.
    const auto r = TLabelPrinter::PrintProductLabelsGDI(
        "etichete", 50, 30, "Br\xC3\xA2nz\xC4\x83 de vaci", "12.40 Lei", " 5901234123457 ", 3);
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    const auto jobs = Received(before + 1);
    // The three labels must come as one job with three pages, not as three jobs.
    ASSERT_EQ(jobs.size(), before + 1);
    kvtest::TPdfProbe pdf(jobs[before], "label_queue_pages");
    const auto pages = pdf.Pages();
    ASSERT_EQ(pages.size(), 3u);
    for (const auto& page : pages) {
        // PDF sizes are in points, 72 to the inch of 25.4 mm, so 50 mm is about 141.7 and 30 mm
        // about 85.0. The tolerance leaves room for rounding to whole points.
        EXPECT_NEAR(page.Width, 50 / 25.4 * 72, 0.5);
        EXPECT_NEAR(page.Height, 30 / 25.4 * 72, 0.5);
    }
    const auto lines = kvtest::PdfLines(pdf.Text());
    EXPECT_TRUE(kvtest::HasLine(lines, "Branza de vaci")) << pdf.Text();
    EXPECT_TRUE(kvtest::HasLine(lines, "12.40 Lei")) << pdf.Text();
    EXPECT_TRUE(kvtest::HasLine(lines, "5901234123457")) << pdf.Text();

    // The drawn path looks the name up in the list of installed printers, so its refusal is worded
    // differently from that of the raw path.
    const auto missing =
        TLabelPrinter::PrintProductLabelsGDI("lipsa", 50, 30, "Lapte", "5 Lei", "", 1);
    EXPECT_FALSE(missing.Success);
    EXPECT_EQ(missing.ErrorMsg,
              "Imprimanta Windows \"lipsa\" nu a fost gasita in lista de imprimante instalate "
              "(verifica numele EXACT din Windows -> Dispozitive si imprimante).");
}

}  // namespace
