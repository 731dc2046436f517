// The server object of the service: the listeners and the dispatcher, and the
// ordered start and stop of the whole hub.
//
// The server core knows no other subsystem. Every start or stop step that
// belongs to another subsystem is a hook that the composition root
// (src/app/App.cpp) fills: each slot is a list, so two subsystems may share a
// step (the fiscal and the peripheral device stores both take the settings).
// Start runs the slots in the order of the fields below; the first hook that
// throws ends the start, the error goes to the caller, and Stop() undoes what
// had started. Stop hooks must do nothing when their part does not run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/AppSettings.h"
#include "host/Dispatcher.h"
#include "host/OpsJournal.h"
#include "host/RouteTable.h"

namespace kv {

class THttpServer;

using TStartHook = std::function<void(TSharedSettings& settings, const TLogFn& log)>;
using TStopHook = std::function<void(const TLogFn& log)>;

struct TServerHooks {
    // ---- start, in this order ----
    // The payment manager gets the configured provider (adapter made, not connected).
    std::vector<TStartHook> StartPaymentManager;
    // Device configuration stores get the settings (fiscal, display, scale) and
    // the fiscal processor its read-status-per-line switch.
    std::vector<TStartHook> InitDeviceStores;
    // The EUR exchange-rate thread.
    std::vector<TStartHook> StartEurRate;
    // Fiscal request journal, queue worker, resume of pending jobs.
    std::vector<TStartHook> OpenFiscalJournal;
    // Sales database open and migrated; logs its two "[Baza vanzari] " lines.
    std::vector<TStartHook> OpenSalesDb;
    // Replay of the receipt spool.
    std::vector<TStartHook> ReplaySpool;
    //   (the operations journal starts here: the server's own step)
    // The e-Factura token thread.
    std::vector<TStartHook> StartEFactura;
    // The order-display store.
    std::vector<TStartHook> OpenOssKds;
    // Missing reference tables filled from their script.
    std::vector<TStartHook> FillRefData;
    //   (the listeners bind here, then the start line is logged)
    // Background work held until the service serves, so that it does not
    // lengthen the start (the EUR rate's first reading).
    std::vector<TStartHook> Serving;

    // The running provider's display name, for the start line.
    std::function<std::string()> ProviderName;
    // The display name of the provider the settings name, for the service's
    // "Config:" line logged before the start (ProviderName is used when empty).
    std::function<std::string(const TAppSettings&)> ProviderNameOf;
    // The start-up terminal connect, 2000 ms after the listeners opened, on a
    // thread the server joins at stop. Skipped when ConnectTerminal is empty.
    std::function<bool()> IsTerminalConnected;
    std::function<bool()> ConnectTerminal;

    // "/ws/osskds" and "/ws/sale".
    TWebSocketHook WebSocketUpgrade;

    // ---- stop, in this order ----
    // Kitchen dispatches still running; the stop waits up to 6 s for them.
    std::function<int()> KitchenDispatchesInFlight;
    // After that wait: printer waits still running are aborted, the
    // dispatch threads joined.
    std::vector<TStopHook> EndKitchenDispatches;
    //   (the listeners close here, then the operations journal stops)
    std::vector<TStopHook> DisconnectCardTerminal;
    std::vector<TStopHook> StopFiscalQueue;
    std::vector<TStopHook> StopEurRate;
    std::vector<TStopHook> StopEFactura;
    // Process clean-up after the server stopped (shared write connection,
    // WebSocket registries, ...), run once by the service host at its end.
    std::vector<TStopHook> AtProcessEnd;
};

class TKestrovaServer {
public:
    TKestrovaServer();
    ~TKestrovaServer();
    TKestrovaServer(const TKestrovaServer&) = delete;
    TKestrovaServer& operator=(const TKestrovaServer&) = delete;

    // The routes, filled by every subsystem's Register...Routes before Start.
    TRouteTable& Routes() { return FRoutes; }
    TServerHooks& Hooks() { return FHooks; }

    // Brings the hub up; throws the first step's error (see the file comment).
    // Called once.
    void Start(TSharedSettings& settings);
    // Takes the hub down; the second call does nothing and logs nothing.
    void Stop();
    bool IsRunning() const;

    // The settings given to Start; nullptr before.
    TSharedSettings* Settings() const { return FSettings; }
    // The operations journal, for the routes that write business events: it
    // runs from the start step after the spool's replay until the listeners
    // closed, and outlives the routes.
    TOpsJournal& OpsJournal() { return FOpsJournal; }

    // Every log line of the server and of its route handlers passes here.
    void Log(const std::string& line) const;
    bool EnableLogs() const { return FEnableLogs.load(); }
    void SetEnableLogs(bool on) { FEnableLogs = on; }
    void SetOnLog(TLogFn onLog) { FOnLog = std::move(onLog); }
    // The one line of every request goes here when set (the service queues
    // it without waiting for the disk), else to the log above. Set before Start.
    void SetOnRequestLog(TLogFn onRequestLog) { FOnRequestLog = std::move(onRequestLog); }
    // The log sink bound to this server, for hooks and handlers.
    TLogFn LogFn() const {
        return [this](const std::string& line) { Log(line); };
    }

    // The dispatcher entry (the listener calls it for every request).
    bool HandleCommand(const THttpRequest& request, THttpResponse& response,
                       TUpgradeContext* connection) const;

private:
    void StartupTerminalConnect();
    void RunStopHooks(const std::vector<TStopHook>& hooks);

    TRouteTable FRoutes;
    TServerHooks FHooks;
    TSharedSettings* FSettings = nullptr;
    std::atomic<bool> FEnableLogs{false};
    TLogFn FOnLog;
    TLogFn FOnRequestLog;
    // Before the listeners, so that it is still there while they close.
    TOpsJournal FOpsJournal;
    std::unique_ptr<TDispatcher> FDispatcher;
    std::unique_ptr<THttpServer> FServer;
    std::atomic<bool> FStarted{false};

    std::thread FConnectThread;
    std::mutex FConnectMutex;
    std::condition_variable FConnectWake;
    bool FConnectCancel = false;
};

}  // namespace kv
