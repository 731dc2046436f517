#include "fakes/FakeTremolPrinter.h"

#include <openssl/sha.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/CodePageConverter.h"
#include "support/FakeDevice.h"

namespace kvtest {
namespace {

using TSteady = std::chrono::steady_clock;

// The protocol's bytes, as the description gives them.
constexpr unsigned char STX = 0x02, ETX = 0x0A, ACK = 0x06, NAK = 0x15, RETRY = 0x0E, PING = 0x09,
                        READY = 0x40, BUSY = 0x41, OK = 0x30;
// Error bytes the fake answers with.
constexpr unsigned char kSyntax = 0x35, kIllegal = 0x32, kPassword = 0x34, kNotPaid = 0x36,
                        kNoReceipt = 0x37, kUnknown = 0x31;

std::string Cs(const std::string& body) {
    unsigned char x = 0;
    for (unsigned char c : body) x ^= c;
    return {static_cast<char>(0x30 + (x >> 4)), static_cast<char>(0x30 + (x & 15))};
}

std::string DataFrame(unsigned char nbl, unsigned char cmd, const std::string& data) {
    std::string body;
    body += static_cast<char>(0x23 + data.size());
    body += static_cast<char>(nbl);
    body += static_cast<char>(cmd);
    body += data;
    return static_cast<char>(STX) + body + Cs(body) + static_cast<char>(ETX);
}

std::string AckFrame(unsigned char nbl, unsigned char e1, unsigned char e2) {
    const std::string body{static_cast<char>(nbl), static_cast<char>(e1), static_cast<char>(e2)};
    return static_cast<char>(ACK) + body + Cs(body) + static_cast<char>(ETX);
}

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    std::size_t a = 0;
    for (std::size_t p; (p = s.find(';', a)) != std::string::npos; a = p + 1)
        out.push_back(s.substr(a, p - a));
    out.push_back(s.substr(a));
    return out;
}

std::string At(const std::vector<std::string>& f, std::size_t i) {
    return i < f.size() ? f[i] : std::string();
}

double Dbl(const std::string& s) {
    return s.empty() ? 0.0 : std::strtod(s.c_str(), nullptr);
}

std::string Money(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", std::round(v * 100) / 100 + 0.0);
    return b;
}

std::string Sha256(const std::string& d) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(d.data()), d.size(), md);
    return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

struct TAnswer {
    std::string Bytes;  // the answer frame
    std::string Raw;    // raw bytes after it
};

}  // namespace

struct TFakeTremolPrinter::TImpl {
    mutable std::mutex Mutex;
    std::condition_variable Cond;
    bool Stopping = false;
    bool Tcp = false;
    TFakeTcpDevice* TcpDev = nullptr;
    int AuthedConnection = 0;
    TFakeTremolState State;
    std::vector<TFakeTremolCommand> Journal;
    std::vector<TFakeTremolReceipt> Receipts;
    std::vector<TTremolFault> Faults;
    TSteady::time_point BusyUntil{};
    int Pings = 0;
    int Baud = 0;
    std::size_t Sent = 0;
    std::string Received;

    void Sleep(int ms) {
        std::unique_lock lock(Mutex);
        Cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return Stopping; });
    }
    void Wire(std::size_t bytes) {
        int baud;
        {
            std::lock_guard lock(Mutex);
            baud = Baud;
        }
        if (baud > 0) {
            std::unique_lock lock(Mutex);
            Cond.wait_for(lock,
                          std::chrono::microseconds(static_cast<long long>(bytes * 1e7 / baud)),
                          [&] { return Stopping; });
        }
    }

    std::string StatusBytes() const {
        std::string s(7, static_cast<char>(0x80));
        auto set = [&](int byte, int bit) { s[byte] = static_cast<char>(s[byte] | (1 << bit)); };
        if (State.NonFiscalOpen) set(2, 0);
        if (State.ReceiptOpen) set(2, 1);
        if (State.Fiscalised) set(3, 5);
        set(3, 6);  // fiscal memory produced
        for (int i = 0; i < 7; ++i) s[i] = static_cast<char>(s[i] | State.ExtraStatus[i]);
        return s;
    }

    TFakeTremolReceipt CloseCurrent(bool cancelled) {
        TFakeTremolReceipt r = State.Current;
        r.Cancelled = cancelled;
        if (!cancelled) {
            r.Number = ++State.LastReceiptNum;
            ++State.TotalReceipts;
        }
        Receipts.push_back(r);
        State.Current = {};
        State.ReceiptOpen = false;
        return r;
    }

    // Runs one command; the answer (with "ack" error bytes when refused).
    TAnswer Run(unsigned char nbl, int cmd, const std::vector<std::string>& f,
                const std::string& raw, bool& refused) {
        auto& s = State;
        auto ok = [&] { return TAnswer{AckFrame(nbl, OK, OK), {}}; };
        auto err = [&](unsigned char e2) {
            refused = true;
            return TAnswer{AckFrame(nbl, OK, e2), {}};
        };
        auto data = [&](const std::string& d) {
            return TAnswer{DataFrame(nbl, static_cast<unsigned char>(cmd),
                                     kv::ConvertCodePage("CP1250", "UTF-8", d)),
                           {}};
        };
        auto sell = [&](double sign) {
            if (!s.ReceiptOpen) return err(kNoReceipt);
            if (f.size() < 4 || At(f, 1).size() != 1 || At(f, 1)[0] < 'A' || At(f, 1)[0] > 'F')
                return err(kSyntax);
            double price = Dbl(f[2]), qty = Dbl(f[3]);
            double line = price * qty;
            if (!At(f, 4).empty()) line += line * Dbl(f[4]) / 100;
            if (!At(f, 5).empty()) line += Dbl(f[5]);
            (void)sign;
            s.Current.Sales.push_back({f[0], f[1][0], price, qty});
            s.Current.Total += line;
            return ok();
        };
        switch (cmd) {
            case 0x7E:
                if (At(f, 0) != s.Password) return err(kPassword);
                AuthedConnection = TcpDev ? TcpDev->Accepted() : 0;
                return ok();
            case 0x20:
                return TAnswer{DataFrame(nbl, 0x20, StatusBytes()), {}};
            case 0x21:
                return data(s.Version);
            case 0x60:
                return data(s.Serial);
            case 0x61:
                return data(s.VATNum + ";" + s.FMnum + ";" + s.VATRegistration);
            case 0x68:
                return data(s.DateTime);
            case 0x48:
                if (At(f, 0).size() != 19) return err(kSyntax);
                s.DateTime = f[0];
                return ok();
            case 0x30:
            case 0x3C:
                if (s.ReceiptOpen || s.NonFiscalOpen) return err(kIllegal);
                if (At(f, 0).empty()) return err(kSyntax);
                s.ReceiptOpen = true;
                s.Current = {};
                return ok();
            case 0x31:
                return sell(1);
            case 0x34:
                return sell(-1);
            case 0x32:
                if (!s.ReceiptOpen) return err(kNoReceipt);
                if (!At(f, 2).empty()) s.Current.Total += Dbl(f[2]);
                if (!At(f, 3).empty()) s.Current.Total += s.Current.Total * Dbl(f[3]) / 100;
                return data(Money(s.Current.Total));
            case 0x33:
                if (!s.ReceiptOpen) return err(kNoReceipt);
                return data(Money(s.Current.Total));
            case 0x35:
                if (!s.ReceiptOpen) return err(kNoReceipt);
                if (At(f, 0).size() != 1 || At(f, 0)[0] < '0' || At(f, 0)[0] > '9')
                    return err(kSyntax);
                s.Current.Paid += Dbl(At(f, 1));
                return ok();
            case 0x36:
                if (!s.ReceiptOpen) return err(kNoReceipt);
                s.Current.Paid = std::max(s.Current.Paid, s.Current.Total);
                return ok();
            case 0x37:
                if (s.NonFiscalOpen || s.ReceiptOpen) {
                    s.Printed.push_back(At(f, 0));
                    return ok();
                }
                return err(kNoReceipt);
            case 0x38:
                if (!s.ReceiptOpen) return err(kNoReceipt);
                if (s.Current.Paid + 0.005 < s.Current.Total) return err(kNotPaid);
                CloseCurrent(false);
                return ok();
            case 0x39:
                if (!s.ReceiptOpen) return err(kNoReceipt);
                CloseCurrent(true);
                return ok();
            case 0x71:
                return data(std::to_string(s.LastReceiptNum) + ";" +
                            std::to_string(s.TotalReceipts));
            case 0x2E:
                if (s.ReceiptOpen || s.NonFiscalOpen) return err(kIllegal);
                s.NonFiscalOpen = true;
                return ok();
            case 0x2F:
                if (!s.NonFiscalOpen) return err(kIllegal);
                s.NonFiscalOpen = false;
                return ok();
            case 0x3B:
                if (s.ReceiptOpen) return err(kIllegal);
                return ok();
            case 0x7D:
                if (s.ReceiptOpen) return err(kIllegal);
                if (At(f, 0) == "Z")
                    ++s.ZNumber;
                else if (At(f, 0) != "X")
                    return err(kSyntax);
                s.Reports.push_back(f[0]);
                return ok();
            case 0x7B:
                return ok();
            case 0x73:
                return data(std::to_string(s.FirstZFromDate));
            case 0x74:
                return data(std::to_string(s.LastZFromDate));
            case 0x62: {
                std::string out;
                for (std::size_t i = 0; i < s.Vat.size(); ++i)
                    out += (i ? ";" : "") + Money(s.Vat[i]);
                return data(out);
            }
            case 0x42:
                if (f.size() != 5) return err(kSyntax);
                for (int i = 0; i < 4; ++i) s.Vat[i] = Dbl(f[i + 1]);
                return ok();
            case 0x69: {
                const int i = At(f, 0).size() == 1 ? At(f, 0)[0] - '1' : -1;
                if (i < 0 || i > 7) return err(kSyntax);
                return data(f[0] + ";" + s.Header[i]);
            }
            case 0x49: {
                const int i = At(f, 0).size() == 1 ? At(f, 0)[0] - '1' : -1;
                if (i < 0 || i > 7) return err(kSyntax);
                s.Header[i] = At(f, 1);
                s.HeaderStored = false;
                return ok();
            }
            case 0x4A:
                s.HeaderStored = true;
                return ok();
            case 0x6A: {
                const int i = At(f, 0).size() == 1 ? At(f, 0)[0] - '1' : -1;
                if (i < 0 || i > 2) return err(kSyntax);
                return data(f[0] + ";" + s.Footer[i]);
            }
            case 0x4B: {
                const int i = At(f, 0).size() == 1 ? At(f, 0)[0] - '1' : -1;
                if (i < 0 || i > 2) return err(kSyntax);
                s.Footer[i] = At(f, 1);
                return ok();
            }
            case 0x64: {
                std::string out;
                for (std::size_t i = 0; i < 9; ++i) out += (i ? ";" : "") + s.PaymentNames[i];
                return data(out);
            }
            case 0x44: {
                const int i = At(f, 0).size() == 1 ? At(f, 0)[0] - '0' : -1;
                if (i < 1 || i > 8) return err(kSyntax);
                s.PaymentNames[i] = At(f, 1);
                return ok();
            }
            case 0x41:
                s.VATNum = At(f, 1);
                s.FMnum = At(f, 2);
                s.VATRegistration = At(f, 3);
                return ok();
            case 0x43:
                s.Confirmed = true;
                return ok();
            case 0x7C: {
                // The raw command texts of the fiscal XML export.
                std::string bytes;
                if (At(f, 0) == "JY" && At(f, 1) == "Z" && f.size() == 3) {
                    auto it = s.ZData.find(std::atoi(f[2].c_str()));
                    if (f[2].size() != 4 || it == s.ZData.end()) return err(kSyntax);
                    bytes = it->second;
                } else if (At(f, 0) == "Jy" && At(f, 1) == "Z" && f.size() == 6 && f[5].empty() &&
                           At(f, 2).size() == 4 && At(f, 3).size() == 4 && At(f, 4) == "1") {
                    bytes = s.SummaryData;
                } else {
                    return err(kSyntax);
                }
                std::string digest = Sha256(bytes);
                if (s.CorruptDigest) digest[0] = static_cast<char>(digest[0] ^ 0x55);
                const std::string len =
                    s.LengthOverride.empty() ? std::to_string(bytes.size() + 32) : s.LengthOverride;
                std::string rawOut = bytes + digest;
                rawOut.resize(rawOut.size() - std::min(rawOut.size(), s.SendShort));
                return TAnswer{DataFrame(nbl, 0x7C, raw + ";" + len), rawOut};
            }
            default:
                return err(kUnknown);
        }
    }
};

TFakeTremolPrinter::TFakeTremolPrinter(TTransport transport)
    : FTransport(transport), FImpl(std::make_unique<TImpl>()) {
    if (transport == TTransport::Tcp) {
        auto tcp = std::make_unique<TFakeTcpDevice>();
        FImpl->Tcp = true;
        FImpl->TcpDev = tcp.get();
        FDevice = std::move(tcp);
    } else {
        FDevice = std::make_unique<TFakeSerialDevice>();
    }
    TImpl* impl = FImpl.get();
    FDevice->SetParser([impl](const TBytes& pending, TFakeDevice& fake) -> size_t {
        auto send = [&](const TBytes& bytes) {
            {
                std::lock_guard lock(impl->Mutex);
                impl->Sent += bytes.size();
            }
            fake.Send(bytes);
        };
        const std::string buf(pending.begin(), pending.end());
        const auto b0 = static_cast<unsigned char>(buf[0]);
        if (b0 == PING) {
            bool busy;
            {
                std::lock_guard lock(impl->Mutex);
                ++impl->Pings;
                impl->Received += buf[0];
                busy = TSteady::now() < impl->BusyUntil;
            }
            impl->Wire(2);
            send({busy ? BUSY : READY});
            return 1;
        }
        if (b0 != STX) {
            std::lock_guard lock(impl->Mutex);
            impl->Received += buf[0];
            return 1;
        }
        if (buf.size() < 2) return 0;
        const std::size_t size = static_cast<unsigned char>(buf[1]) >= 0x23
                                     ? static_cast<unsigned char>(buf[1]) - 0x20 + 4
                                     : 1;
        if (buf.size() < size) return 0;
        const std::string frame = buf.substr(0, size);
        {
            std::lock_guard lock(impl->Mutex);
            impl->Received += frame;
        }
        if (size < 7 || static_cast<unsigned char>(frame.back()) != ETX ||
            Cs(frame.substr(1, size - 4)) != frame.substr(size - 3, 2)) {
            send({NAK});
            return size;
        }
        const auto nbl = static_cast<unsigned char>(frame[2]);
        const int cmd = static_cast<unsigned char>(frame[3]);
        const std::string raw = frame.substr(4, size - 7);

        TTremolFault fault;
        bool faulted = false;
        TAnswer answer;
        {
            std::lock_guard lock(impl->Mutex);
            for (auto it = impl->Faults.begin(); it != impl->Faults.end(); ++it) {
                if (it->Cmd != -1 && it->Cmd != cmd) continue;
                if (it->Skip > 0) {
                    --it->Skip;
                    continue;
                }
                fault = *it;
                faulted = true;
                if (--it->Times <= 0) impl->Faults.erase(it);
                break;
            }
        }
        impl->Wire(size);
        if (faulted && fault.Kind == TTremolFaultKind::Nak) {
            send({NAK});
            return size;
        }
        if (faulted && fault.Kind == TTremolFaultKind::Silence) return size;
        if (faulted && fault.Kind == TTremolFaultKind::Drop && !fault.AfterRun) {
            fake.Disconnect();
            return size;
        }
        if (faulted && fault.Kind == TTremolFaultKind::Retry) {
            const auto end = TSteady::now() + std::chrono::milliseconds(fault.RetryMs);
            while (TSteady::now() < end) {
                send({RETRY});
                impl->Sleep(40);
            }
        }
        TFakeTremolCommand entry;
        entry.Cmd = cmd;
        entry.Data = raw;
        const std::string text = kv::ConvertCodePage("UTF-8", "CP1250", raw);
        entry.Fields = Split(text);
        {
            std::lock_guard lock(impl->Mutex);
            bool refused = false;
            if (faulted && fault.Kind == TTremolFaultKind::Error) {
                answer.Bytes = AckFrame(nbl, fault.Ste1, fault.Ste2);
                refused = true;
            } else if (impl->Tcp && cmd != 0x7E &&
                       impl->AuthedConnection != impl->TcpDev->Accepted()) {
                answer.Bytes = AckFrame(nbl, OK, kPassword);
                refused = true;
            } else {
                answer = impl->Run(nbl, cmd, entry.Fields, text, refused);
            }
            entry.Refused = refused;
            impl->Journal.push_back(entry);
        }
        if (faulted && fault.Kind == TTremolFaultKind::Drop) {
            fake.Disconnect();
            return size;
        }
        if (faulted && fault.Kind == TTremolFaultKind::BadChecksum) {
            std::string& b = answer.Bytes;
            b[b.size() - 2] = static_cast<char>(b[b.size() - 2] ^ 0x01);
        }
        impl->Wire(answer.Bytes.size() + answer.Raw.size());
        send(BytesOf(answer.Bytes + answer.Raw));
        return size;
    });
}

TFakeTremolPrinter::~TFakeTremolPrinter() {
    Stop();
}

void TFakeTremolPrinter::Stop() {
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->Stopping = true;
    }
    FImpl->Cond.notify_all();
    if (FDevice) FDevice->Stop();
}

std::string TFakeTremolPrinter::SlavePath() const {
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
}

void TFakeTremolPrinter::BusyFor(int ms) {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->BusyUntil = TSteady::now() + std::chrono::milliseconds(ms);
}

void TFakeTremolPrinter::SetBaudRate(int baud) {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Baud = baud;
}

TFakeTremolState TFakeTremolPrinter::State() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->State;
}

void TFakeTremolPrinter::Update(const std::function<void(TFakeTremolState&)>& change) {
    std::lock_guard lock(FImpl->Mutex);
    change(FImpl->State);
}

}  // namespace kvtest
