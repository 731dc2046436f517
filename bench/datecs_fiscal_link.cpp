// Time per Datecs fiscal command against the fake printer, with and without a
// line-speed emulation, beside the wire time the bytes alone need. What is
// left over is what the hub (and the fake) add to the line's own time.
#include <chrono>
#include <cstdio>
#include <string>

#include "fakes/FakeDatecsPrinter.h"
#include "fiscal/datecs/DatecsFiscal.h"

namespace {
using namespace kv;
using kvtest::TFakeDatecsPrinter;
using Clock = std::chrono::steady_clock;

double WireMs(std::size_t bytes, int baud) {
    return baud > 0 ? bytes * 10.0 * 1000.0 / baud : 0;
}

void Run(TFakeDatecsPrinter::TTransport transport, int baud) {
    TFakeDatecsPrinter printer(transport);
    printer.SetBaudRate(baud);
    TDatecsFiscal driver;
    printer.Configure(driver);
    driver.Connect();
    if (!driver.IsConnected()) {
        std::printf("connect failed\n");
        return;
    }
    const char* name = transport == TFakeDatecsPrinter::TTransport::Pty ? "pty" : "tcp";

    // Status: 16 bytes out, 27 back.
    const int n = baud > 0 && baud < 20000 ? 40 : 200;
    std::string reply;
    int code = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) driver.SendCommand(74, "", reply, code);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
    double wire = WireMs(16 + 27, baud);
    std::printf("%-4s baud %7d  status      %8.3f ms/command  wire %7.3f ms  added %7.3f ms\n",
                name, baud, ms, wire, ms - wire);

    // A receipt: open, 10 sales, subtotal, payment, close.
    const int receipts = baud > 0 && baud < 20000 ? 3 : 20;
    std::size_t before = printer.ReceivedBytes().size() + printer.SentByteCount();
    t0 = Clock::now();
    for (int r = 0; r < receipts; ++r) {
        driver.OpenFiscalReceipt(1, "0000", 1, "");
        for (int i = 0; i < 10; ++i)
            driver.SellPLU("Produs de test " + std::to_string(i), TDatecsVATClass::dvA, 3.5, 1,
                           "buc", 1, 0, false);
        driver.ApplySubtotalDiscount(-1, false);
        double change = 0;
        driver.Payment(TDatecsPaymentType::dpCash, 100, change);
        driver.CloseFiscalReceipt();
    }
    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / receipts;
    std::size_t moved =
        (printer.ReceivedBytes().size() + printer.SentByteCount() - before) / receipts;
    wire = WireMs(moved, baud);
    std::printf("%-4s baud %7d  receipt     %8.3f ms/receipt  wire %7.3f ms  added %7.3f ms\n",
                name, baud, ms, wire, ms - wire);
}

}  // namespace

int main() {
    for (auto t : {TFakeDatecsPrinter::TTransport::Pty, TFakeDatecsPrinter::TTransport::Tcp})
        for (int baud : {0, 115200, 9600}) Run(t, baud);
    return 0;
}
