/*
 * Starts and stops the hub in a fixed order and passes requests to the dispatcher. Start runs the
 * subsystem hooks, builds the dispatcher, opens the listeners and then leaves the first terminal
 * connect to a thread of its own. Stop waits for kitchen dispatches, closes the listeners, joins
 * that thread and ends the journal before the remaining stop hooks run. An atomic started flag
 * pairs the two calls, and the destructor calls Stop as well.
 */
#include "host/KestrovaServer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "host/HttpServer.h"
#include "host/JsonReply.h"
#include "host/ServiceLog.h"
#include "platform/Timeouts.h"

namespace kv {

TKestrovaServer::TKestrovaServer() = default;

TKestrovaServer::~TKestrovaServer() {
    Stop();
}

void TKestrovaServer::Log(const std::string& line) const {
    // The switch is atomic and read for each line, so logging can be turned on or off while the
    // server runs.
    if (FEnableLogs.load() && FOnLog) FOnLog(line);
}

bool TKestrovaServer::IsRunning() const {
    return FServer && FServer->IsActive();
}

bool TKestrovaServer::HandleCommand(const THttpRequest& request, THttpResponse& response,
                                    TUpgradeContext* connection) const {
    // The dispatcher exists only once Start has got past its hooks; until then a call is answered
    // with 503. Stop does not reset it.
    if (!FDispatcher) {
        SendError(response, 503, 503, "Serverul nu este pornit.");
        return false;
    }
    return FDispatcher->HandleCommand(request, response, connection);
}

namespace {
std::string ListenUrl(const char* scheme, int port) {
    return std::string(scheme) + "://0.0.0.0:" + std::to_string(port);
}

std::uint16_t CheckedPort(int port, const char* name) {
    // Checked before the narrowing cast, which would otherwise turn 65537 into port 1.
    if (port < 1 || port > 65535)
        throw std::runtime_error(std::string("Port invalid in setari (") + name +
                                 "): " + std::to_string(port));
    return static_cast<std::uint16_t>(port);
}
}  // namespace

void TKestrovaServer::Start(TSharedSettings& settings) {
    // The flag is set before the first step and stays set when a later one throws, so Stop still
    // does its work after a failed start.
    if (FStarted.exchange(true))
        throw std::logic_error("TKestrovaServer::Start apelat de doua ori");
    // Only the address is kept, so the settings object must outlive its use through Settings().
    FSettings = &settings;
    const TLogFn log = LogFn();
    auto run = [&](const std::vector<TStartHook>& hooks) {
        for (const auto& hook : hooks)
            if (hook) hook(settings, log);
    };

    run(FHooks.StartPaymentManager);
    run(FHooks.InitDeviceStores);
    run(FHooks.StartEurRate);
    run(FHooks.OpenFiscalJournal);
    run(FHooks.OpenSalesDb);
    run(FHooks.ReplaySpool);
    FOpsJournal.Start(log);
    run(FHooks.StartEFactura);
    run(FHooks.OpenOssKds);
    run(FHooks.FillRefData);

    // Listeners.
    const TAppSettings s = settings.Get();
    std::vector<TListenerSpec> listeners;
    std::shared_ptr<boost::asio::ssl::context> tls;
    const std::uint16_t mainPort = CheckedPort(s.ServerPort, "Port");
    if (s.UseHTTPS) {
        const std::uint16_t plainPort = CheckedPort(s.HTTPPort, "HTTPPort");
        tls = MakeServerTlsContext(s.CertFile, s.KeyFile, s.CAFile);
        listeners.push_back({"0.0.0.0", mainPort, true});
        listeners.push_back({"0.0.0.0", plainPort, false});
    } else {
        listeners.push_back({"0.0.0.0", mainPort, false});
    }
    TLogFn requestLog;
    // Whether a request log exists is decided once, here; the lambda then follows the log switch
    // line by line.
    if (FOnRequestLog)
        requestLog = [this](const std::string& line) {
            if (FEnableLogs.load()) FOnRequestLog(line);
        };
    // Built before the listeners open, since their callback reaches it through HandleCommand.
    FDispatcher =
        std::make_unique<TDispatcher>(FRoutes, log, FHooks.WebSocketUpgrade, std::move(requestLog),
                                      TRemoteAccess(s.AllowedOrigins, s.RemoteApiKey));
    FServer = std::make_unique<THttpServer>(
        [this](THttpRequest& request, THttpResponse& response, TUpgradeContext& connection) {
            return HandleCommand(request, response, &connection);
        },
        log, [this](const std::string& pathLower) { return FRoutes.MaxBody(pathLower); });
    // Zero or a negative setting becomes a limit of 1.
    FServer->SetPeerLimit(static_cast<size_t>(std::max(1, s.MaxConnectionsPerPeer)));
    // Widened before multiplying, because 2048 MB is 2147483648 bytes, one more than a 32-bit int
    // holds. A negative setting counts as 0.
    SetServiceLogMaxBytes(static_cast<std::uint64_t>(std::max(0, s.LogMaxMB)) * 1024 * 1024);
    FServer->Start(listeners, tls);

    const std::string provider = FHooks.ProviderName ? FHooks.ProviderName() : std::string();
    if (s.UseHTTPS)
        Log("Kestrova server pornit  " + ListenUrl("https", s.ServerPort) + "  +  " +
            ListenUrl("http", s.HTTPPort) + " (paralel)  [" + provider + "]");
    else
        Log("Kestrova server pornit  " + ListenUrl("http", s.ServerPort) + "  [" + provider + "]");
    run(FHooks.Serving);

    if (FHooks.ConnectTerminal) {
        // Set before the thread exists, so no lock is needed here.
        FConnectCancel = false;
        FConnectThread = std::thread([this] { StartupTerminalConnect(); });
    }
}

void TKestrovaServer::StartupTerminalConnect() {
    {
        // The 2 s pause ends early when the server stops meanwhile.
        std::unique_lock lock(FConnectMutex);
        // True means a stop was requested, and the thread ends without connecting. When the pause
        // runs out with no stop, the result is false and the connect goes ahead.
        if (FConnectWake.wait_for(lock, Timeout("server.terminal.startdelay", 2000),
                                  [this] { return FConnectCancel; }))
            return;
    }
    // An exception leaving a thread function would terminate the process, so a failed connect is
    // only logged.
    try {
        if (FHooks.IsTerminalConnected && FHooks.IsTerminalConnected()) return;
        Log("Conectare initiala la terminal...");
        if (FHooks.ConnectTerminal())
            Log("Terminal conectat OK la pornire.");
        else
            Log("Terminal indisponibil la pornire - se va reconecta la primul request.");
    } catch (const std::exception&) {
        Log("Terminal indisponibil la pornire - se va reconecta la primul request.");
    }
}

void TKestrovaServer::RunStopHooks(const std::vector<TStopHook>& hooks) {
    const TLogFn log = LogFn();
    for (const auto& hook : hooks) {
        if (!hook) continue;
        // One failing stop step must not keep the others from running.
        try {
            hook(log);
        } catch (const std::exception& e) {
            Log(std::string("EXCEPTIE la oprire: ") + e.what());
        }
    }
}

void TKestrovaServer::Stop() {
    // Returns at once for a server that was never started or is already stopped, which lets the
    // destructor call it every time.
    if (!FStarted.exchange(false)) return;

    if (FHooks.KitchenDispatchesInFlight) {
        const int limit = TimeoutMs("server.kds.stopwait", 6000);
        int waited = 0;
        // Polls in 50 ms steps, so the default limit of 6000 allows 120 rounds. Only the sleeps
        // are counted, and reaching the limit does not hold up the rest of the stop.
        while (FHooks.KitchenDispatchesInFlight() > 0 && waited < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            waited += 50;
        }
        if (FHooks.KitchenDispatchesInFlight() > 0)
            Log("[KDS] Oprire: exista inca trimiteri in lucru dupa 6 secunde de asteptare.");
    }
    RunStopHooks(FHooks.EndKitchenDispatches);

    // The listeners close before the operations journal stops: a request
    // still being served finishes (and journals its entry) before the
    // journal goes away.
    if (FServer && FServer->IsActive()) {
        FServer->Stop();
        Log("Server oprit.");
    }
    if (FConnectThread.joinable()) {
        {
            std::lock_guard lock(FConnectMutex);
            // Changed under the mutex so that the wake-up cannot fall between the thread's check
            // of the flag and its wait.
            FConnectCancel = true;
        }
        FConnectWake.notify_all();
        // Cancelling only shortens the pause: a connect already running is waited for. The join
        // comes before the terminal is disconnected, so that this thread cannot connect it again
        // afterwards.
        FConnectThread.join();
    }
    FOpsJournal.Stop();

    RunStopHooks(FHooks.DisconnectCardTerminal);
    RunStopHooks(FHooks.StopFiscalQueue);
    RunStopHooks(FHooks.StopEurRate);
    RunStopHooks(FHooks.StopEFactura);
}

}  // namespace kv
