/*
 * Answers the HTTP requests that show, clear, test or send raw bytes to the customer display, and
 * those for its configuration. RegisterDisplayRoutes binds the paths to handlers sharing one
 * context. An output handler checks the method and reads the body, then gives WithDisplay a
 * callback; WithDisplay finds the device, takes the lock, opens a new TCustomerDisplay for this
 * request and runs the callback, which sends the reply. No display object is kept between
 * requests, so the lock is what keeps two of them from driving the display together.
 */
#include "peripherals/display/DisplayRoutes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fiscal/FiscalDeviceLocks.h"
#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "peripherals/DeviceConfigRoute.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {

namespace {

constexpr const char* kNoDisplay =
    "Display negasit, neconfigurat, sau neactivat (vezi Configurari -> Device-uri atasate).";
constexpr const char* kBusy = "Display ocupat (timeout la asteptare).";
// The list in this text is written by hand and has to follow the names in the protocol table of
// DisplayFrames.cpp.
constexpr const char* kBadProtocol =
    "\"protocol\" invalid - vezi lista de protocoale suportate (EPSON ESC/POS, UTC Standard, UTC "
    "Enhanced, CD5220, Logic Control, AEDEX, DSP-800, EMAX, ADM788, LD220, RAW Text).";
constexpr const char* kBadAction =
    "\"action\" trebuie sa fie item, removed, total, subtotal, change, payment, buyer, alloc, "
    "remaining, waiting sau thankyou.";
constexpr const char* kNothingGiven = "Trebuie \"hex\" si/sau \"text\" in corpul cererii.";
constexpr const char* kNothingToSend = "Nimic de trimis - \"hex\" nu a produs niciun byte.";

// Pos accepts exactly these words and ShowScreen chooses by the same ones. A word added here but
// not there would show the thank-you screen, and kBadAction names them again for the client.
constexpr const char* kActions[] = {"item",      "removed", "total",   "subtotal",
                                    "change",    "payment", "buyer",   "alloc",
                                    "remaining", "waiting", "thankyou"};

// An amount as the display's fixed-point money: four decimals, a half going
// to the even digit. Values a fixed-point amount cannot hold are refused.
double ToCurrency(double value) {
    // The test for finite values is needed because a NaN compares false with the limit and would
    // pass. The exception leaves through Money and ShowScreen and becomes a 500 reply in
    // WithDisplay.
    if (!std::isfinite(value) || std::fabs(value) >= 922337203685477.0) {
        throw std::out_of_range("Suma in afara domeniului: " + fmt::format("{}", value));
    }
    // nearbyint follows the current rounding mode, by default a half to the even digit: 0.03125
    // gives 312.5, then 312, so 0.0312, while 0.09375 gives 937.5, then 938, so 0.0938.
    return std::nearbyint(value * 10000.0) / 10000.0;
}

double Money(const TJson& body, const char* key) {
    return ToCurrency(JsonNum(body, key, 0));
}

// One byte per character of a text sent as is: printable ASCII as itself,
// anything else (diacritics included) as a blank.
std::vector<uint8_t> PlainTextBytes(const std::string& text) {
    std::vector<uint8_t> out;
    // Goes by UTF-16 unit, so "é", two bytes in UTF-8, gives one blank. DisplayToAscii would give
    // 'e' instead.
    for (char16_t c : Utf8ToUtf16(text)) {
        out.push_back(c >= 32 && c <= 126 ? static_cast<uint8_t>(c) : uint8_t{0x20});
    }
    return out;
}

// Adds one of the two fields, never both; the callers set "success" themselves.
void AddOutcome(TJson& doc, const TDisplayResult& r) {
    if (r.Success)
        doc["bytesSent"] = r.BytesSent;
    else
        doc["errorMessage"] = r.ErrorMsg;
}

// The reply of the test and raw routes: the bytes and where they went.
TJson SentDoc(const TCustomerDisplay& display, const TDisplayDeviceConfig& cfg,
              const TDisplayResult& r) {
    TJson doc;
    doc["success"] = r.Success;
    doc["bytesHex"] = display.GetLastBytesHex();
    doc["protocol"] = DisplayProtocolToStr(cfg.Protocol);
    doc["portName"] = cfg.PortName;
    doc["baudRate"] = cfg.BaudRate;
    AddOutcome(doc, r);
    return doc;
}

// The texts and the three functions that HandleDeviceConfig needs for this device: read the
// current configuration, check a protocol name, write new values. They are matched by position, so
// their order matters.
const TDeviceConfigRoute kDeviceRoute{
    "protocol",
    "Niciun display configurat inca.",
    kBadProtocol,
    "Configurare display salvata cu succes.",
    [](TSharedSettings* settings, std::string& kind, std::string& port, std::int32_t& baud) {
        TDisplayDeviceConfig cfg;
        // The empty identifier is harmless, since TryFindRaw ignores it and returns the one
        // configured display.
        if (!TDisplayDeviceStore(settings).TryFindRaw("", cfg)) return false;
        kind = DisplayProtocolToStr(cfg.Protocol);
        port = cfg.PortName;
        baud = cfg.BaudRate;
        return true;
    },
    [](const std::string& kind) {
        TDisplayProtocol p{};
        return TryParseDisplayProtocol(kind, p);
    },
    [](const std::string& kind, const std::string& port, std::int32_t baud, TAppSettings& s) {
        TDisplayDeviceConfig cfg{kDisplayDeviceID, {}, port, baud};
        // The result is dropped: an unknown name would leave Protocol at its initial value,
        // cdEPSON, and store that. The kind must therefore have passed the check above before this
        // runs.
        TryParseDisplayProtocol(kind, cfg.Protocol);
        TDisplayDeviceStore::WriteToSettings(cfg, s);
    },
};

class TDisplayRoutes {
public:
    static void Test(const TPeripheralRoutesContext& ctx, const THttpRequest& req,
                     THttpResponse& resp) {
        if (!RequirePost(req, resp)) return;
        // The body may be missing or unreadable here, because the test needs no field from it;
        // Show, Pos and Raw stop when it cannot be parsed.
        const TJson body = ParseJsonObjectOrEmpty(ReadRequestBody(req));
        WithDisplay(ctx, resp, JsonStr(body, "deviceId"),
                    [&](TCustomerDisplay& display, const TDisplayDeviceConfig& cfg) {
                        const TDisplayResult r = display.TestDisplay();
                        // The status is 200 even when the test fails, so a client has to look at
                        // "success" and "errorMessage".
                        SendJsonDoc(resp, 200, SentDoc(display, cfg, r));
                    });
    }

    static void Show(const TPeripheralRoutesContext& ctx, const THttpRequest& req,
                     THttpResponse& resp) {
        if (!RequirePost(req, resp)) return;
        TJson body;
        if (!ParseJsonObjectBody(req, resp, body)) return;
        const std::string line1 = JsonStr(body, "line1");
        const std::string line2 = JsonStr(body, "line2");
        const std::string align1 = JsonStr(body, "align1");
        const std::string align2 = JsonStr(body, "align2");
        WithDisplay(ctx, resp, JsonStr(body, "deviceId"),
                    [&](TCustomerDisplay& display, const TDisplayDeviceConfig&) {
                        // One alignment is enough to choose ShowAligned, and the row without one
                        // falls back to the left: "right" for align1 with no align2 puts row 1
                        // right and row 2 left. Without either, the lines go to ShowText as they
                        // are.
                        const TDisplayResult r =
                            align1.empty() && align2.empty()
                                ? display.ShowText(line1, line2)
                                : display.ShowAligned(line1, DisplayAlignFromText(align1), line2,
                                                      DisplayAlignFromText(align2));
                        TJson doc;
                        doc["success"] = r.Success;
                        doc["bytesHex"] = display.GetLastBytesHex();
                        AddOutcome(doc, r);
                        SendJsonDoc(resp, 200, doc);
                    });
    }

    static void Clear(const TPeripheralRoutesContext& ctx, const THttpRequest& req,
                      THttpResponse& resp) {
        if (!RequirePost(req, resp)) return;
        const TJson body = ParseJsonObjectOrEmpty(ReadRequestBody(req));
        WithDisplay(ctx, resp, JsonStr(body, "deviceId"),
                    [&](TCustomerDisplay& display, const TDisplayDeviceConfig&) {
                        const TDisplayResult r = display.ClearDisplay();
                        TJson doc;
                        doc["success"] = r.Success;
                        // AddOutcome is not used here because the reply to a clear carries no byte
                        // count.
                        if (!r.Success) doc["errorMessage"] = r.ErrorMsg;
                        SendJsonDoc(resp, 200, doc);
                    });
    }

    static void Pos(const TPeripheralRoutesContext& ctx, const THttpRequest& req,
                    THttpResponse& resp) {
        if (!RequirePost(req, resp)) return;
        TJson body;
        if (!ParseJsonObjectBody(req, resp, body)) return;
        const std::string action = LowerAscii(JsonStr(body, "action"));
        // Checked before WithDisplay, so an unknown action is refused without waiting for the lock
        // or opening the port. The word is in lower case by now, so "TOTAL" passes too.
        if (std::find(std::begin(kActions), std::end(kActions), action) == std::end(kActions)) {
            SendError(resp, 400, 400, kBadAction);
            return;
        }
        WithDisplay(ctx, resp, JsonStr(body, "deviceId"),
                    [&](TCustomerDisplay& display, const TDisplayDeviceConfig&) {
                        const TDisplayResult r = ShowScreen(display, action, body);
                        TJson doc;
                        doc["success"] = r.Success;
                        AddOutcome(doc, r);
                        SendJsonDoc(resp, 200, doc);
                    });
    }

    // Maps an action to its screen, with 1 as the fallback for a quantity and 0 for an amount. It
    // relies on Pos having checked the action: the last return stands for "thankyou" but would
    // also take an unknown word. It runs inside the callback of WithDisplay, so an amount refused
    // by ToCurrency is still answered.
    static TDisplayResult ShowScreen(TCustomerDisplay& d, const std::string& action,
                                     const TJson& b) {
        if (action == "item")
            return d.ShowPOSItem(JsonStr(b, "itemName"), JsonNum(b, "quantity", 1),
                                 Money(b, "price"), Money(b, "value"));
        if (action == "removed")
            return d.ShowPOSRemovedItem(JsonStr(b, "itemName"), JsonNum(b, "quantity", 1));
        if (action == "total") return d.ShowPOSTotal(Money(b, "total"));
        if (action == "subtotal") return d.ShowPOSSubtotal(Money(b, "subtotal"));
        if (action == "change") return d.ShowPOSChange(Money(b, "change"));
        if (action == "payment") return d.ShowPOSTender(Money(b, "received"));
        if (action == "buyer") return d.ShowPOSBuyer(JsonStr(b, "cui"), JsonStr(b, "denumire"));
        if (action == "alloc")
            return d.ShowPOSTenderAllocation(JsonStr(b, "itemName"), Money(b, "value"),
                                             Money(b, "remaining"));
        if (action == "remaining") return d.ShowPOSTenderRemaining(Money(b, "remaining"));
        if (action == "waiting") return d.ShowPOSWaiting();
        return d.ShowPOSThankYou();
    }

    static void Raw(const TPeripheralRoutesContext& ctx, const THttpRequest& req,
                    THttpResponse& resp) {
        if (!RequirePost(req, resp)) return;
        TJson body;
        if (!ParseJsonObjectBody(req, resp, body)) return;
        const std::string hex = JsonStr(body, "hex");
        const std::string text = JsonStr(body, "text");
        // The two fields are tested differently on purpose: blanks in "hex" carry no bytes, while
        // a "text" of one blank is a valid byte 20 to send.
        const bool hasHex = !IsBlankControl(hex);
        if (!hasHex && text.empty()) {
            SendError(resp, 400, 400, kNothingGiven);
            return;
        }
        WithDisplay(ctx, resp, JsonStr(body, "deviceId"),
                    [&](TCustomerDisplay& display, const TDisplayDeviceConfig& cfg) {
                        std::vector<uint8_t> bytes;
                        // The hexadecimal bytes go first and the text follows, so a command can
                        // precede its text. An exception from the conversion is answered by
                        // WithDisplay with 500.
                        if (hasHex) bytes = TCustomerDisplay::HexStringToBytes(hex);
                        const std::vector<uint8_t> plain = PlainTextBytes(text);
                        bytes.insert(bytes.end(), plain.begin(), plain.end());
                        // "hex" can be more than blanks and still give no bytes, so the combined
                        // result is tested again before sending.
                        if (bytes.empty()) {
                            SendFailure(resp, 400, kNothingToSend);
                            return;
                        }
                        const TDisplayResult r = display.SendRawBytes(bytes);
                        SendJsonDoc(resp, 200, SentDoc(display, cfg, r));
                    });
    }

private:
    // The shared steps of the output routes: find the configuration, take the
    // device lock, open the display, run AOp (which answers), then close the
    // display and release the lock, in that order, on every path.
    template <class F>
    static void WithDisplay(const TPeripheralRoutesContext& ctx, THttpResponse& resp,
                            const std::string& deviceId, F op) {
        TDisplayDeviceConfig cfg;
        // The configuration is looked up before the lock, so a missing display is reported at
        // once. SettingsNow is asked on each request, and a null pointer from it counts as no
        // display configured.
        if (!TDisplayDeviceStore(ctx.SettingsNow()).TryFind(deviceId, cfg)) {
            SendError(resp, 400, 400, kNoDisplay);
            return;
        }
        // The lock is taken under the fixed identifier, not under deviceId, so requests that name
        // different devices still wait for each other. The wait is 10000 unless a "display.lock"
        // value replaces it.
        TFiscalDeviceLockGuard guard(kDisplayDeviceID,
                                     static_cast<std::uint32_t>(TimeoutMs("display.lock", 10000)));
        if (!guard) {
            SendError(resp, 503, 503, kBusy);
            return;
        }
        // Declared after guard on purpose: locals are destroyed in reverse order, so the early
        // return after a failed opening also lets go of the display before the lock.
        std::unique_ptr<TCustomerDisplay> display;
        try {
            std::string error;
            if (!OpenCustomerDisplay(cfg, display, error)) {
                SendFailure(resp, 502, error);
                return;
            }
            op(*display, cfg);
        } catch (const std::exception& e) {
            // Reached when op throws, in which case this is the reply. The display is still open
            // here and is closed by the reset below.
            SendFailure(resp, 500, std::string("Eroare interna: ") + e.what());
        }
        // Closes the display while guard still holds the lock, so the next request cannot open the
        // port too early.
        display.reset();
    }
};

}  // namespace

// Ignores letter case, and an empty or unknown word means left, so a mistyped alignment does not
// fail the request.
TDisplayAlign DisplayAlignFromText(const std::string& AText) {
    const std::string t = LowerAscii(AText);
    if (t == "center") return TDisplayAlign::daCenter;
    if (t == "right") return TDisplayAlign::daRight;
    return TDisplayAlign::daLeft;
}

bool OpenCustomerDisplay(const TDisplayDeviceConfig& ACfg,
                         std::unique_ptr<TCustomerDisplay>& ADisplay, std::string& AError) {
    // A display the caller still holds is released before the new connection is tried, and an old
    // error text cannot survive a success.
    ADisplay.reset();
    AError.clear();
    try {
        // Built in a local and handed over after Connect succeeds, so on false ADisplay is empty
        // and AError has the reason. Port, baud rate and protocol are set before Connect.
        // Exceptions derived from std::exception become a false return as well.
        auto display = std::make_unique<TCustomerDisplay>();
        display->SetPortName(ACfg.PortName);
        display->SetBaudRate(ACfg.BaudRate);
        display->SetProtocol(ACfg.Protocol);
        if (!display->Connect()) {
            AError = "Nu s-a putut conecta la display pe portul " + ACfg.PortName + ".";
            return false;
        }
        ADisplay = std::move(display);
        return true;
    } catch (const std::exception& e) {
        AError = std::string("Eroare la conectare: ") + e.what();
        return false;
    }
}

void RegisterDisplayRoutes(TRouteTable& ARoutes, TPeripheralRoutesContext AContext) {
    // The routes share one copy of the context for the life of the table.
    const auto ctx = std::make_shared<const TPeripheralRoutesContext>(std::move(AContext));
    using THandler = void (*)(const TPeripheralRoutesContext&, const THttpRequest&, THttpResponse&);
    auto with = [&ctx](THandler handler) -> THttpHandler {
        // Copies the shared pointer into the handler. The outer lambda has ctx by reference, which
        // is good only until this function returns, while the handlers stay in the table and are
        // called later.
        return [ctx, handler](const THttpRequest& q, THttpResponse& r) { handler(*ctx, q, r); };
    };
    ARoutes.Add("/display/device", [ctx](const THttpRequest& q, THttpResponse& r) {
        HandleDeviceConfig(kDeviceRoute, *ctx, q, r);
    });
    ARoutes.Add("/display/test", with(&TDisplayRoutes::Test));
    ARoutes.Add("/display/show", with(&TDisplayRoutes::Show));
    ARoutes.Add("/display/clear", with(&TDisplayRoutes::Clear));
    ARoutes.Add("/display/pos", with(&TDisplayRoutes::Pos));
    ARoutes.Add("/display/raw", with(&TDisplayRoutes::Raw));
}

}  // namespace kv
