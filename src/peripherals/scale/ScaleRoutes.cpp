/*
 * Wires two routes to the shared helpers. "/scale/device" hands its request to HandleDeviceConfig,
 * with kDeviceRoute supplying the scale's messages and callbacks. "/scale/read" goes through
 * TScaleRoutes::Read: look up the configuration, take the device lock, let OpenScale connect a
 * reader, ask it once for the weight and reply in JSON. Each step that fails sends its own status
 * and ends the request, so later steps may count on the earlier ones.
 */
#include "peripherals/scale/ScaleRoutes.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "fiscal/FiscalDeviceLocks.h"
#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "peripherals/DeviceConfigRoute.h"
#include "platform/Timeouts.h"

namespace kv {

namespace {

constexpr const char* kNoScale =
    "Cantar negasit, neconfigurat, sau neactivat (vezi Configurari -> Device-uri atasate).";
constexpr const char* kBusy = "Cantar ocupat (timeout la asteptare).";
constexpr const char* kBadModel =
    "\"model\" invalid - vezi lista de modele suportate (Generic AutoSend, Generic Request, "
    "Generic Request [5], Generic Request [ENQ,DC1], Digi protocol 2, CAS CI-200A/201A, A&D).";
constexpr const char* kNoWeight =
    "Nu s-a putut citi greutatea de pe cantar (verificati conexiunea, modelul configurat, sau "
    "stabilitatea greutatii).";

// The values are positional and must keep the field order of TDeviceConfigRoute. The callbacks
// load the stored configuration, check a model name and write a new configuration into the
// settings.
const TDeviceConfigRoute kDeviceRoute{
    "model",
    "Niciun cantar configurat inca.",
    kBadModel,
    "Configurare cantar salvata cu succes.",
    [](TSharedSettings* settings, std::string& kind, std::string& port, std::int32_t& baud) {
        TScaleDeviceConfig cfg;
        // When nothing is found, the three output arguments stay as the caller passed them.
        if (!TScaleDeviceStore(settings).TryFindRaw("", cfg)) return false;
        kind = ScaleModelToStr(cfg.Model);
        port = cfg.PortName;
        baud = cfg.BaudRate;
        return true;
    },
    [](const std::string& kind) {
        TScaleModel m{};
        return TryParseScaleModel(kind, m);
    },
    [](const std::string& kind, const std::string& port, std::int32_t baud, TAppSettings& s) {
        TScaleDeviceConfig cfg{kScaleDeviceID, {}, port, baud};
        // The parse result is not looked at here, so the name must already have passed the
        // checking callback above.
        TryParseScaleModel(kind, cfg.Model);
        TScaleDeviceStore::WriteToSettings(cfg, s);
    },
};

class TScaleRoutes {
public:
    static void Read(const TPeripheralRoutesContext& ctx, const THttpRequest& req,
                     THttpResponse& resp) {
        if (!RequirePost(req, resp)) return;
        const TJson body = ParseJsonObjectOrEmpty(ReadRequestBody(req));
        TScaleDeviceConfig cfg;
        // Looked up before the lock is taken, so a request for an unknown scale gets its 400
        // without waiting behind a reading in progress.
        if (!TScaleDeviceStore(ctx.SettingsNow()).TryFind(JsonStr(body, "deviceId"), cfg)) {
            SendError(resp, 400, 400, kNoScale);
            return;
        }
        // The lock is named by the constant, not by the request's "deviceId", so all readings
        // through this route queue on the same lock.
        TFiscalDeviceLockGuard guard(kScaleDeviceID,
                                     static_cast<std::uint32_t>(TimeoutMs("scale.lock", 10000)));
        if (!guard) {
            SendError(resp, 503, 503, kBusy);
            return;
        }
        // Declared after the guard: the reader is disconnected and freed
        // before the lock is released.
        std::unique_ptr<TScaleReader> reader;
        try {
            std::string error;
            if (!OpenScale(cfg, reader, error)) {
                SendFailure(resp, 502, error);
                return;
            }
            const double weight = reader->RequestWeight();
            // -1 is the marker RequestWeight returns for a failed reading, so the exact comparison
            // is intended. Other values, zero included, are sent as a weight.
            if (weight == -1) {
                SendFailure(resp, 502, kNoWeight);
                return;
            }
            TJson doc;
            doc["success"] = true;
            doc["weightKg"] = weight;
            SendJsonDoc(resp, 200, doc);
        } catch (const std::exception& e) {
            SendFailure(resp, 500, std::string("Eroare interna: ") + e.what());
        }
        reader.reset();
    }
};

}  // namespace

// The reader is built in a local pointer and handed over only once it is connected, so each
// failing path, an exception included, leaves AReader empty and frees the half-made reader.
bool OpenScale(const TScaleDeviceConfig& ACfg, std::unique_ptr<TScaleReader>& AReader,
               std::string& AError) {
    AReader.reset();
    AError.clear();
    try {
        auto reader = std::make_unique<TScaleReader>();
        // The model comes first because it also sets the mode, request command and terminator;
        // port and speed must be in place before Connect.
        reader->SetScaleModel(ACfg.Model);
        reader->CommPort = ACfg.PortName;
        reader->BaudRate = ACfg.BaudRate;
        reader->Timeout = TimeoutMs("scale.timeout", 3000);
        reader->Connect();
        // Connect reports device trouble through OnError instead of throwing, so the connection
        // state has to be asked for.
        if (!reader->IsConnected()) {
            AError = "Nu s-a putut conecta la cantar pe portul " + ACfg.PortName + ".";
            return false;
        }
        AReader = std::move(reader);
        return true;
    } catch (const std::exception& e) {
        AError = std::string("Eroare la conectare: ") + e.what();
        return false;
    }
}

void RegisterScaleRoutes(TRouteTable& ARoutes, TPeripheralRoutesContext AContext) {
    // The routes share one copy of the context for the life of the table.
    const auto ctx = std::make_shared<const TPeripheralRoutesContext>(std::move(AContext));
    // Capturing the shared pointer by value keeps the context alive after this function returns.
    ARoutes.Add("/scale/device", [ctx](const THttpRequest& q, THttpResponse& r) {
        HandleDeviceConfig(kDeviceRoute, *ctx, q, r);
    });
    ARoutes.Add("/scale/read",
                [ctx](const THttpRequest& q, THttpResponse& r) { TScaleRoutes::Read(*ctx, q, r); });
}

}  // namespace kv
