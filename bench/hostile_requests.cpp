// What requests of a client that means harm cost the running service, with
// their goals:
//  - CPU: a body of wide or deep JSON (one huge array of objects, one object
//    of many names, arrays nested as deep as allowed), as large as the route
//    takes (256 KiB), read before any guard: answered within 100 ms of its
//    last byte, counted as the processor time the service spends on it (the
//    wall time is printed beside it: on a shared machine it holds the waits
//    for a processor too).
//    The same shapes parsed in process: 4 MiB of each read within 1 s (the
//    quadratic reader before took 9 s for 390 KB of empty objects and 45 s
//    for one object of 200,000 names); the time for 1 MiB beside it.
//  - memory: 16 bodies of 60 MiB sent at once to a JSON route leave the
//    service's peak resident memory under 300 MB.
//  - the restore bomb (a backup whose column computes 300 MB per row):
//    refused within 1 s, nothing copied.
//  - a WebSocket message of 10 MiB (the largest the hub takes) of one object
//    of 750,000 names, sent before the session registers: the ping behind it
//    answered within 3 s (a message is read whole before the next one).
//
//   bench_hostile_requests
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/RouteHelpers.h"
#include "stores/sales/SalesStoreUsers.h"
#include "stores/sqlite/SqliteDb.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using Clock = std::chrono::steady_clock;
using kvtest::TRawConnection;

namespace {

double Ms(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// VmHWM or VmRSS of a process, in MB.
double StatusMb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field) + 1)) / 1024;
    return -1;
}

bool Check(bool ok, const char* what) {
    std::printf("  %s %s\n", ok ? "PASS" : "FAIL", what);
    return ok;
}

std::string Wide(size_t bytes) {
    std::string s = "{\"lines\":[";
    while (s.size() < bytes - 4) s += "{},";
    return s + "{}]}";
}

std::string Names(size_t bytes) {
    std::string s = "{";
    for (int i = 0; s.size() < bytes - 16; ++i) s += "\"k" + std::to_string(i) + "\":0,";
    return s + "\"end\":0}";
}

std::string Deep(size_t bytes) {
    const std::string one = std::string(62, '[') + std::string(62, ']');
    std::string s = "{\"lines\":[";
    while (s.size() + one.size() + 4 < bytes) s += one + ",";
    return s + "[]]}";
}

// The processor time all live threads of a process have had, in ms (each
// thread's own count, to the nanosecond).
double ProcessCpuMs(pid_t pid) {
    double ns = 0;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(t.path() / "schedstat");
        double run = 0;
        if (in >> run) ns += run;
    }
    return ns / 1e6;
}

struct TCost {
    double WallMs = -1;  // from the body's last byte to the reply
    double CpuMs = -1;   // what the service's threads worked meanwhile
    int Status = 0;
};

// One request on a connection of its own, measured while the connection
// (and so its thread) still lives.
TCost ReplyAfterBody(pid_t pid, int port, const std::string& path, const std::string& body) {
    TCost cost;
    TRawConnection c;
    if (!c.Connect(port)) return cost;
    const std::string head =
        "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    if (!c.Send(head)) return cost;
    const double cpu0 = ProcessCpuMs(pid);
    if (!c.Send(body)) return cost;
    const auto sent = Clock::now();
    const std::string reply = c.ReadUntil("}", 120000);
    cost.WallMs = Ms(sent);
    cost.CpuMs = ProcessCpuMs(pid) - cpu0;
    if (reply.size() > 12) cost.Status = std::atoi(reply.substr(9, 3).c_str());
    return cost;
}

}  // namespace

int main() {
    bool ok = true;
    // ---- in process: linear in the size
    std::printf("JSON read in process (ms; goal: 4 MiB within 1000 ms):\n");
    for (auto make : {Wide, Names, Deep}) {
        double t[2];
        size_t sizes[2] = {1u << 20, 4u << 20};
        for (int i = 0; i < 2; ++i) {
            const std::string text = make(sizes[i]);
            t[i] = 1e9;
            for (int run = 0; run < 5; ++run) {  // the best of five: the machine is shared
                kv::TJson j;
                const auto t0 = Clock::now();
                kv::ParseJsonText(text, j);
                t[i] = std::min(t[i], Ms(t0));
            }
        }
        const char* name = make == Wide ? "wide array" : make == Names ? "many names" : "deep";
        std::printf("  %-11s 1 MiB %.1f, 4 MiB %.1f\n", name, t[0], t[1]);
        ok &= Check(t[1] < 1000, "4 MiB within 1 s");
    }

    kvtest::TServiceOptions opt;
    opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = kv::SaleUserPasswordHash("root-pass");
    kvtest::TServiceProcess svc(opt);
    if (!svc.Start()) {
        std::printf("service did not start:\n%s\n", svc.Diagnostics().c_str());
        return 1;
    }

    // ---- CPU through the service
    std::printf(
        "Bodies read before any guard (/fiscal/receipt, 256 KiB): reply after the body, and the "
        "service's processor time for it (goal: 100 ms; the wall time also holds the waits of a "
        "shared machine):\n");
    for (auto make : {Wide, Names, Deep}) {
        const std::string body = make((256u << 10) - 64);
        TCost best;
        for (int run = 0; run < 3; ++run) {  // the best of three
            const TCost c = ReplyAfterBody(svc.Pid(), svc.Port(), "/fiscal/receipt", body);
            if (best.CpuMs < 0 || (c.CpuMs >= 0 && c.CpuMs < best.CpuMs)) best = c;
        }
        const char* name = make == Wide ? "wide array" : make == Names ? "many names" : "deep";
        std::printf("  %-11s %d, wall %.1f ms, processor %.1f ms\n", name, best.Status, best.WallMs,
                    best.CpuMs);
        ok &= Check(best.Status != 0 && best.CpuMs >= 0 && best.CpuMs < 100, "within 100 ms");
    }
    {
        const TCost c = ReplyAfterBody(svc.Pid(), svc.Port(), "/sale/logout", Wide(390u << 10));
        std::printf("  /sale/logout, 390 KiB: %d, wall %.1f ms, processor %.1f ms\n", c.Status,
                    c.WallMs, c.CpuMs);
        ok &= Check(c.Status == 413, "refused");
    }

    // ---- memory
    std::printf("16 bodies of 60 MiB at once to /sale/logout:\n");
    {
        const double before = StatusMb(svc.Pid(), "VmHWM:");
        std::atomic<int> refused{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 16; ++i)
            clients.emplace_back([&] {
                TRawConnection c;
                if (!c.Connect(svc.Port())) return;
                const std::string chunk(1u << 20, 'x');
                c.Send("POST /sale/logout HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                       std::to_string(60u << 20) + "\r\n\r\n");
                for (int k = 0; k < 60; ++k) {
                    pollfd p{c.Fd(), POLLIN, 0};
                    if (::poll(&p, 1, 0) > 0 || !c.Send(chunk)) break;
                }
                if (c.ReadUntil("}", 60000).find(" 413 ") != std::string::npos) ++refused;
            });
        for (auto& t : clients) t.join();
        const double peak = StatusMb(svc.Pid(), "VmHWM:");
        std::printf("  refused %d of 16; peak resident %.1f MB (%.1f before)\n", refused.load(),
                    peak, before);
        ok &= Check(refused == 16 && peak < 300, "all refused, peak under 300 MB");
    }

    // ---- the restore bomb
    std::printf("The restore bomb (apply of a backup computing 300 MB a row):\n");
    {
        const auto login =
            svc.Post("/sale/login", R"({"username":"super_user","password":"root-pass"})");
        const kvtest::THeaderList root = {{"X-Sale-Token", login.Json().value("token", "")}};
        kvtest::TTempDir dir;
        const std::string bomb = dir.File("bomb.sqlite3");
        {
            kv::TSqliteConnection sales(svc.Home() + "/kestrova_sales.sqlite3");
            auto st = sales.Prepare("SELECT name FROM pragma_table_info('product_types')");
            std::vector<std::string> cols;
            while (st.Step()) cols.push_back(st.Text(0));
            std::string columns;
            for (size_t i = 0; i + 1 < cols.size(); ++i) columns += cols[i] + ", ";
            columns += cols.back() + " BLOB GENERATED ALWAYS AS (zeroblob(300000000)) VIRTUAL";
            kv::TSqliteConnection f(bomb);
            f.Exec("CREATE TABLE product_types (" + columns + "); INSERT INTO product_types (" +
                   cols[0] + ") VALUES (1), (2), (3), (4), (5), (6), (7), (8)");
        }
        svc.Post("/sale/nomenclatoare/restore/inspect", "x", root);  // makes Temp/
        const std::string token = "0123ABCD-0000-4000-8000-00000000abcd";
        std::filesystem::copy_file(bomb, svc.Home() + "/Temp/nombackup_in_" + token + ".sqlite3");
        const auto dbBefore = std::filesystem::file_size(svc.Home() + "/kestrova_sales.sqlite3");
        const auto t0 = Clock::now();
        const auto r = svc.Post("/sale/nomenclatoare/restore/apply",
                                R"({"token":")" + token + R"(","group":"tipuriprodus"})", root);
        const double ms = Ms(t0);
        const auto dbAfter = std::filesystem::file_size(svc.Home() + "/kestrova_sales.sqlite3");
        std::printf("  %d in %.1f ms, database %ju -> %ju bytes\n", r.Status, ms,
                    static_cast<std::uintmax_t>(dbBefore), static_cast<std::uintmax_t>(dbAfter));
        ok &= Check(r.Json().value("success", true) == false && ms < 1000 && dbAfter == dbBefore,
                    "refused within 1 s, nothing copied");
    }

    // ---- a WebSocket message of a million names before registering
    std::printf("A 10 MiB WebSocket message of many names, then a ping:\n");
    {
        TRawConnection c;
        c.Connect(svc.Port());
        c.Send(
            "GET /ws/osskds HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: "
            "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
            "13\r\n\r\n");
        c.ReadUntil("\r\n\r\n", 10000);
        auto frame = [](int opcode, const std::string& payload) {
            std::string f(1, static_cast<char>(0x80 | opcode));
            const std::uint64_t n = payload.size();
            f += static_cast<char>(0x80 | 127);
            for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xFF);
            f += std::string(4, '\0');  // a zero mask
            return f + payload;
        };
        const std::string names = Names(10485760 - 64);
        // A ping has no extended length: its two bytes, the empty mask.
        c.Send(frame(1, names) + std::string("\x89\x80\0\0\0\0", 6));
        const auto sent = Clock::now();
        const std::string pong = c.ReadUntil("\x8a", 120000);
        const double ms = Ms(sent);
        std::printf("  %s after %.1f ms\n",
                    pong.find('\x8a') != std::string::npos ? "pong" : "no pong", ms);
        if (pong.find('\x8a') == std::string::npos) {
            const std::string log = svc.LogText();
            std::printf("%s\n", log.substr(log.size() > 2000 ? log.size() - 2000 : 0).c_str());
        }
        ok &= Check(pong.find('\x8a') != std::string::npos && ms < 3000, "within 3 s");
    }

    svc.Stop();
    std::printf("%s\n", ok ? "all goals met" : "GOALS MISSED");
    return ok ? 0 : 1;
}
