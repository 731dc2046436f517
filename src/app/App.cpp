// Composition root: the only place that knows every subsystem. It parses the
// command line, and for the service builds the route table from each
// subsystem's registration and fills the server's start/stop hooks.
//
// Adding a subsystem: one line in "routes" calling its Register...Routes, and
// its steps in "hooks" (see TServerHooks in host/KestrovaServer.h for the
// order in which the server runs them).
#include "app/App.h"
#include "app/DesktopModule.h"

#include <memory>

#include "fiscal/BNRExchangeRate.h"
#include "fiscal/FiscalDeviceStore.h"
#include "fiscal/FiscalJobs.h"
#include "fiscal/FiscalReceiptEngine.h"
#include "fiscal/FiscalReceiptQueue.h"
#include "fiscal/FiscalReceiptStore.h"
#include "fiscal/FiscalRoutes.h"
#include "host/KestrovaServer.h"
#include "host/ServerRoutes.h"
#include "host/ServiceHost.h"
#include "invoicing/EfacturaInvoiceRoutes.h"
#include "invoicing/EfacturaSettingsRoutes.h"
#include "invoicing/InvoiceRoutes.h"
#include "invoicing/ZReportPdfBuilder.h"
#include "invoicing/efactura/EfacturaAuth.h"
#include "kitchen/KdsRoutes.h"
#include "kitchen/KitchenDispatch.h"
#include "kitchen/OssKioskRoutes.h"
#include "kitchen/WebSocketHub.h"
#include "kitchen/WebSocketMessages.h"
#include "kitchen/delivery/DeliveryRoutes.h"
#include "kitchen/delivery/GlovoIntegration.h"
#include "payments/CardPayments.h"
#include "payments/ProviderCatalog.h"
#include "peripherals/billnote/BillNoteRoutes.h"
#include "peripherals/display/DisplayRoutes.h"
#include "peripherals/label/LabelRoutes.h"
#include "peripherals/scale/ScaleRoutes.h"
#include "platform/Paths.h"
#include "salesapi/CatalogueRoutes.h"
#include "salesapi/ClientRoutes.h"
#include "salesapi/ImageUploadRoutes.h"
#include "salesapi/KeyRoutes.h"
#include "salesapi/MaintenanceRoutes.h"
#include "salesapi/MasterListRoutes.h"
#include "salesapi/ProductCodeRoutes.h"
#include "salesapi/ProductRoutes.h"
#include "salesapi/ProductSubListRoutes.h"
#include "salesapi/ReceiptSpool.h"
#include "salesapi/RefDataRoutes.h"
#include "salesapi/SaleSessionRoutes.h"
#include "salesapi/SaleUserRoutes.h"
#include "salesapi/SalesApiRoutes.h"
#include "salesapi/SettingsRoutes.h"
#include "salesapi/SupplierRoutes.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sales/maintenance/NomenclatoareImportStore.h"
#include "stores/sessions/SaleGuards.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {

namespace {

// What the composition root builds for one service run and hands to the
// floors: it lives on RunApp's stack, so it outlives the server object, whose
// hooks reach it until the last process-end step.
class TServiceParts {
public:
    // The service run, with these parts composing its server.
    int Run(int argc, char** argv);

private:
    void Compose(TKestrovaServer& server);
    void RegisterRoutes(TKestrovaServer& server);
    void FillHooks(TKestrovaServer& server);

    // The run and its stop channel, which the restart route uses.
    TServiceRun FRun;

    // The card-payment side of the service. It logs straight to the service
    // log, so it may outlive the server object; it is freed at the process end.
    std::unique_ptr<TCardPayments> FCardPayments;
    // The order-display store, opened by the service's start (OpenOssKds).
    // Declared before the hub, which serves its orders to the displays.
    TOssKdsStore FOssKds{TOssKdsStore::DefaultOptions()};
    // The kitchen's WebSocket hub: the live connections and the requests to
    // the sale stations. Declared before the dispatch, which announces on it.
    TWsHub FWsHub{FOssKds};
    // The kitchen dispatch: its threads end with the server (EndKitchenDispatches).
    std::unique_ptr<TKitchenDispatcher> FKitchenDispatcher;
    // The fiscal register, read from the server's settings once it runs; the
    // queue, its routes and the VAT read-back reach the printer through it.
    std::unique_ptr<TFiscalDeviceStore> FFiscalDevices;
    // The fiscal request journal (opened with the service, OpenFiscalJournal)
    // and the EUR rate the receipts are checked against (its thread ends with
    // the service, StopEurRate): the queue hands both to the jobs and routes.
    TFiscalReceiptStore FFiscalJournal;
    TBNRExchangeRate FEurRate;
    // The fiscal receipt queue: its worker ends with the service (StopFiscalQueue).
    std::unique_ptr<TFiscalReceiptQueue> FFiscalQueue;
    // The e-invoice token thread: it ends with the service (StopEFactura).
    TEfacturaTokenManager FEfacturaTokens;
    // The invoices whose e-invoice upload is under way.
    TEfacturaUploads FEfacturaUploads;
    // The receipt spool's replays (at start and after saved receipts).
    TReceiptSpool FReceiptSpool;
    // The nomenclature import from an external database: one at a time.
    TNomenclatoareImportStore FNomenclatureImport;
    // The sale stations' sessions, checked by every floor's routes; the
    // super-user's password is an installation setting. A service restart
    // ends every session.
    TSaleSessions FSessions;
    // Who besides the loopback caller may administer the server and its
    // devices: an administrator's sale session.
    TAdminSessionCheck FAdminSession = [this](const THttpRequest& request) {
        return HasAdminSaleSession(FSessions, request);
    };
};

void TServiceParts::RegisterRoutes(TKestrovaServer& server) {
    TRouteTable& routes = server.Routes();
    // ---- routes ----
    RegisterServerRoutes(routes, server, FRun, FAdminSession);
    RegisterSaleSessionRoutes(routes, FSessions);
    RegisterSettingsRoutes(routes, FSessions);
    RegisterKeyRoutes(routes, FSessions);
    RegisterSupplierRoutes(routes, FSessions);
    RegisterClientRoutes(routes, FSessions);
    RegisterSaleUserRoutes(routes, FSessions);
    RegisterRefDataRoutes(routes, FSessions);
    RegisterMaintenanceRoutes(routes, FNomenclatureImport, &FOssKds, FSessions);
    RegisterCatalogueRoutes(routes, FOssKds, FSessions);
    RegisterProductCodeRoutes(routes, FSessions);
    FFiscalDevices = std::make_unique<TFiscalDeviceStore>([&server] { return server.Settings(); });
    RegisterMasterListRoutes(routes, FSessions, FFiscalDevices.get());
    RegisterProductRoutes(routes, FSessions);
    RegisterProductSubListRoutes(routes, FSessions);
    RegisterImageUploadRoutes(routes, FSessions);
    FCardPayments = std::make_unique<TCardPayments>();
    RegisterCardRoutes(routes, *FCardPayments);
    FFiscalQueue = std::make_unique<TFiscalReceiptQueue>(*FFiscalDevices, FFiscalJournal, FEurRate,
                                                         RunFiscalReceipt);
    RegisterFiscalRoutes(
        routes, *FFiscalQueue,
        {[&server] { return server.Settings(); }, server.LogFn(),
         [this](std::string& error) { return FCardPayments->EndOfDayUnderCardLock(error); },
         [](const std::string& key, const std::string& def) {
             return TSalesStore::GetSetting(key, def);
         },
         FAdminSession},
        FSessions);
    RegisterKdsPageRoutes(routes);
    RegisterKdsRoutes(
        routes, FOssKds, FWsHub.Connections,
        [this](const std::string& orderNumber, const std::vector<TOssKdsNewLine>& lines,
               std::string& orderID, const TKitchenTicketMeta& meta) {
            return FKitchenDispatcher->SendKdsSectionOrder(orderNumber, lines, orderID, meta);
        },
        server.LogFn(), FAdminSession, FSessions);
    RegisterOssKioskRoutes(routes, FWsHub.Connections, FSessions);
    RegisterDeliveryPlatformRoutes(routes, GlovoBaseAddressesFromIni(TPaths::IniFile()), FSessions);
    RegisterDeliveryOrderRoutes(
        routes, [this] { return FKitchenDispatcher.get(); }, FSessions);
    RegisterDisplayRoutes(
        routes, {[&server] { return server.Settings(); }, TPaths::IniFile, FAdminSession});
    RegisterScaleRoutes(routes,
                        {[&server] { return server.Settings(); }, TPaths::IniFile, FAdminSession});
    RegisterLabelRoutes(routes, server.LogFn(), FSessions);
    RegisterBillNoteRoutes(routes, FOssKds, server.LogFn(), FSessions);
    RegisterInvoiceRoutes(routes, server.LogFn(), FSessions);
    RegisterEfacturaInvoiceRoutes(routes, FEfacturaUploads, FSessions);
    RegisterEfacturaSettingsRoutes(
        routes, FEfacturaTokens, server.LogFn(), [this] { return FRun.Running(); }, FSessions);
    TSalesApiServices salesApi;
    salesApi.Log = server.LogFn();
    // The dispatcher is made with the hooks; a sale reaches it only while the
    // server runs.
    salesApi.DispatchSoldLines = [this](int32_t orderNr, const TSalesReceiptInput& input) {
        if (FKitchenDispatcher) FKitchenDispatcher->TryCreateKdsOrderForSoldLines(orderNr, input);
    };
    salesApi.AutoPrintProductLabels = [log = server.LogFn()](int32_t productID, int32_t orderNr,
                                                             const std::string& username,
                                                             double quantity) {
        AutoPrintProductLabels(productID, orderNr, username, quantity, log);
    };
    salesApi.SendKdsOrder = [this](const std::string& orderName,
                                   const std::vector<TSalesReceiptLineInput>& lines,
                                   const TKitchenTicketMeta& meta) {
        return FKitchenDispatcher && FKitchenDispatcher->SendKdsOrder(orderName, lines, meta);
    };
    salesApi.BuildCashDispositionPdf = [](const TCashMovement& m, const std::string& supplier,
                                          const std::string& client) {
        return BuildCashDispositionPdf(m, supplier, client);
    };
    salesApi.BuildZReportPdf = [](const TZClosingReport& report, bool soldProducts, bool invoices) {
        return BuildZReportPdf(report, soldProducts, invoices);
    };
    salesApi.Spool = &FReceiptSpool;
    salesApi.OpsJournal = &server.OpsJournal();
    salesApi.Hub = &FWsHub;
    salesApi.OrderDisplays = &FOssKds;
    RegisterSalesApiRoutes(routes, salesApi, FSessions);
}

void TServiceParts::FillHooks(TKestrovaServer& server) {
    TServerHooks& hooks = server.Hooks();
    (void)hooks;
    // ---- hooks ----
    hooks.StartPaymentManager.push_back(
        [this](TSharedSettings& settings, const TLogFn&) { FCardPayments->Start(&settings); });
    hooks.ProviderName = [this] { return PayProviderName(FCardPayments->Manager().Provider()); };
    hooks.ProviderNameOf = [](const TAppSettings& s) { return PayProviderName(s.Provider); };
    hooks.IsTerminalConnected = [this] { return FCardPayments->Manager().IsConnected(); };
    hooks.ConnectTerminal = [this] { return FCardPayments->StartupConnect(); };
    hooks.DisconnectCardTerminal.push_back([this](const TLogFn&) { FCardPayments->Stop(); });
    hooks.AtProcessEnd.push_back([this](const TLogFn&) { FCardPayments.reset(); });
    hooks.StartEurRate.push_back([this](TSharedSettings&, const TLogFn& log) {
        FEurRate.Start(TBNRExchangeRate::DefaultCachePath(), log,
                       TBNRExchangeRate::FeedUrlFromIni(TPaths::IniFile()),
                       /*AHoldFirstReading=*/true);
    });
    // Its first reading opens libcurl, resolves and connects: not while the
    // service is still starting.
    hooks.Serving.push_back(
        [this](TSharedSettings&, const TLogFn&) { FEurRate.ReleaseFirstReading(); });
    hooks.StopEurRate.push_back([this](const TLogFn&) { FEurRate.Stop(); });
    hooks.OpenFiscalJournal.push_back([this](TSharedSettings&, const TLogFn& log) {
        // Jobs cut off by the end of the last run are settled before the queue starts.
        FFiscalJournal.Init(TPaths::FiscalDbFile());
        MarkInterruptedFiscalJobs(FFiscalJournal, log);
    });
    hooks.OpenFiscalJournal.push_back([this](TSharedSettings& settings, const TLogFn& log) {
        StartFiscalQueueService(*FFiscalQueue, settings.Get().FiscalAutoResumeOnStartup, log);
    });
    hooks.StopFiscalQueue.push_back([this](const TLogFn&) { FFiscalQueue->StopWorker(); });
    hooks.OpenSalesDb.push_back(
        [](TSharedSettings&, const TLogFn& log) { TSalesStore::OpenForService(log); });
    hooks.AtProcessEnd.push_back([](const TLogFn&) { TSalesDb::ResetWriteConnection(); });
    hooks.ReplaySpool.push_back(
        [this](TSharedSettings&, const TLogFn& log) { FReceiptSpool.Replay(log); });
    hooks.StartEFactura.push_back(
        [this](TSharedSettings&, const TLogFn& log) { FEfacturaTokens.Start(log); });
    hooks.StopEFactura.push_back([this](const TLogFn&) { FEfacturaTokens.Stop(); });
    hooks.OpenOssKds.push_back([this](TSharedSettings&, const TLogFn&) { FOssKds.Open(); });
    hooks.WebSocketUpgrade = [this](const THttpRequest& request, THttpResponse& response,
                                    TUpgradeContext* connection, const TLogFn& log) {
        return WsHandleUpgrade(FWsHub, request, response, connection, log);
    };
    FKitchenDispatcher = std::make_unique<TKitchenDispatcher>(FWsHub, server.LogFn());
    hooks.KitchenDispatchesInFlight = [this] { return FKitchenDispatcher->InFlight(); };
    hooks.EndKitchenDispatches.push_back([this](const TLogFn&) { FKitchenDispatcher->Shutdown(); });
    hooks.AtProcessEnd.push_back([this](const TLogFn&) {
        FKitchenDispatcher.reset();
        FWsHub.Requests.Shutdown();
        // The hub's log sink was the server's, which is gone.
        FWsHub.Connections.SetLogSink(nullptr);
    });
    hooks.FillRefData.push_back([](TSharedSettings&, const TLogFn& log) {
        // The reference tables live in the sales database, opened by an earlier step.
        if (TSalesDb::DBPath().empty()) return;
        TRefDataStore::AutoPopulateIfMissing(log);
    });
}

void TServiceParts::Compose(TKestrovaServer& server) {
    FSessions.SetSuperUserPasswordHash(
        TSalesStore::ReadSuperUserPasswordHashFromIni(TPaths::IniFile()));
    RegisterRoutes(server);
    FillHooks(server);
}

int TServiceParts::Run(int argc, char** argv) {
    return FRun.Run(argc, argv, [this](TKestrovaServer& server) { Compose(server); });
}

}  // namespace

int RunApp(int argc, char** argv) {
    if (auto code = HandleServiceSwitches(argc, argv)) return *code;
    if (HasServiceSwitch(argc, argv)) {
        TServiceParts parts;
        return parts.Run(argc, argv);
    }
    return RunDesktopModule(argc, argv);
}

}  // namespace kv
