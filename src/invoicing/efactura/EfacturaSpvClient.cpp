/*
 * Talks to the tax administration's e-invoice service over HTTP: it uploads an invoice XML, asks
 * for the state of an upload, validates an XML, has one turned into a PDF and probes a URL. The
 * four invoice calls take the same path: test the input, send one request through Send, then check
 * the transport, the HTTP status and the body in that order, and the first failure leaves its text
 * in ErrorMsg. The index that an upload returns is what the state query takes later. Upload and
 * state query need an access token; validation and PDF conversion send none. No state is kept
 * between calls.
 */
#include "invoicing/efactura/EfacturaSpvClient.h"

#include <nlohmann/json.hpp>

#include "invoicing/efactura/EfacturaText.h"
#include "platform/HttpClient.h"
#include "platform/Text.h"

namespace kv {

namespace {

using TJson = nlohmann::ordered_json;

// Shared by the upload and the state query, the two calls that refuse to start without a token.
const char* kNoToken =
    "Nu exista token de acces eFactura salvat - autentifica-te mai intai la ANAF (Configurare API "
    "- ANAF/eFactura).";

// Every request of this code goes through here, so the trust setup is the same for all. A client
// is built for each call and nothing carries over to the next one. The caller must test both
// Success and Status of the result, as a completed exchange can still carry an HTTP error.
THttpResult Send(const std::string& method, const std::string& url, THttpHeaders headers,
                 const std::string& body, THttpWait connect, THttpWait answer) {
    THttpClientRequest request;
    request.Method = method;
    request.Url = url;
    request.Headers = std::move(headers);
    request.Body = body;
    request.ConnectWait = std::move(connect);
    request.AnswerWait = std::move(answer);
    // Must run before Perform, which gets the TLS settings as part of the request.
    EfacturaTrust(request.Tls);
    THttpClient client;
    return client.Perform(request);
}

// Any 2xx counts, so 204 passes while 302 and 404 do not.
bool IsOk(const THttpResult& r) {
    return r.Status >= 200 && r.Status <= 299;
}

// Joins with "; " between parts: {"a", "b"} gives "a; b", and an empty list gives "".
std::string JoinMessages(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}

// "message"/"errorMessage" of each object element, or the element as JSON.
std::vector<std::string> ObjectMessages(const TJson& array, const char* member) {
    // Anything but an array gives an empty list, and elements that are not objects are skipped, so
    // the result can be shorter than the array.
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const auto& element : array) {
        if (!element.is_object()) continue;
        const auto it = element.find(member);
        // The dump is compact and pure ASCII. The replace handler matters: by default dump throws
        // on invalid UTF-8.
        out.push_back(it != element.end() && it->is_string()
                          ? it->get<std::string>()
                          : element.dump(-1, ' ', true, TJson::error_handler_t::replace));
    }
    return out;
}

// Trimmed URL (or the default), one "/" and the trimmed standard.
std::string StandardUrl(const std::string& url, const std::string& fallback,
                        const std::string& standard) {
    // For example " host/x " with standard " S1 " gives "host/x/S1", and "host/x/" gives the same,
    // since a slash is added only where none ends the base.
    std::string base = Trim(url);
    if (base.empty()) base = fallback;
    // The empty test comes first because back() on an empty string is undefined; base is still
    // empty here if the fallback was empty too.
    if (base.empty() || base.back() != '/') base += '/';
    return base + Trim(standard);
}

}  // namespace

// Scans the text for name= followed by a quoted value, without parsing the XML, and returns the
// values in text order. With name "a", the text a="x" A='y' gives x and y. Values are returned as
// written, so entities are not decoded.
std::vector<std::string> ExtractAllXmlAttrs(const std::string& text, const std::string& name) {
    std::vector<std::string> values;
    // Names match in any ASCII case, but values are cut from the original text to keep their case.
    // The positions found in the lowered copy are used on the original, so lowering must not
    // change the length.
    const std::string lower = LowerAscii(text);
    const std::string needle = LowerAscii(name) + "=";
    std::size_t from = 0;
    for (;;) {
        const auto at = lower.find(needle, from);
        if (at == std::string::npos) break;
        const auto q = at + needle.size();
        if (q >= text.size() || (text[q] != '"' && text[q] != '\'')) {
            // No quote follows the equals sign, so this hit is no attribute value; the search goes
            // on behind it.
            from = q;
            continue;
        }
        // The value ends at the same kind of quote that opened it, so a='it "is"' keeps its inner
        // double quotes.
        const auto close = text.find(text[q], q + 1);
        // An unclosed value ends the scan; the values found so far are still returned.
        if (close == std::string::npos) break;
        values.push_back(text.substr(q + 1, close - q - 1));
        from = close + 1;
    }
    return values;
}

// Looks at the first match only: if it is unquoted or unclosed the result is "", even when a later
// one is well formed. A missing attribute and an empty value both give "", and the callers treat
// them alike.
std::string ExtractXmlAttr(const std::string& text, const std::string& name) {
    const std::string lower = LowerAscii(text);
    const std::string needle = LowerAscii(name) + "=";
    const auto at = lower.find(needle);
    if (at == std::string::npos) return "";
    const auto q = at + needle.size();
    if (q >= text.size() || (text[q] != '"' && text[q] != '\'')) return "";
    const auto close = text.find(text[q], q + 1);
    return close == std::string::npos ? "" : text.substr(q + 1, close - q - 1);
}

// Success needs three things: a 2xx status, ExecutionStatus "0" and a non-blank upload index. An
// HTTP 200 alone is not enough, because a rejection is reported inside the body.
TEfacturaUploadResult EfacturaUpload(const std::string& xml, const std::string& sellerCif,
                                     const std::string& uploadUrl, const std::string& accessToken) {
    TEfacturaUploadResult r;
    // The first missing input decides the message, and an empty ErrorMsg afterwards is the sign
    // that the request may be sent.
    if (Trim(xml).empty())
        r.ErrorMsg = "XML-ul de incarcat este gol.";
    else if (Trim(accessToken).empty())
        r.ErrorMsg = kNoToken;
    else if (Trim(uploadUrl).empty())
        r.ErrorMsg = "URL-ul de incarcare eFactura nu este configurat.";
    else if (Trim(sellerCif).empty())
        r.ErrorMsg =
            "CUI-ul firmei (Configurari -> Facturare) nu este configurat - obligatoriu la "
            "incarcarea in SPV.";
    if (!r.ErrorMsg.empty()) return r;
    const THttpResult reply =
        Send("POST", Trim(uploadUrl) + "?standard=UBL&cif=" + UrlEncode(Trim(sellerCif)),
             {{"Content-Type", "text/plain"}, {"Authorization", "Bearer " + accessToken}}, xml,
             {"efactura.upload.connect", 15000}, {"efactura.upload.answer", 30000});
    if (!reply.Success) {
        r.ErrorMsg = "Eroare comunicare cu ANAF (incarcare eFactura): " + reply.ErrorMsg;
        return r;
    }
    // The shortened text serves error messages only; the attributes below are read from the whole
    // body.
    const std::string head = Utf8Prefix(reply.Body, 1000);
    if (!IsOk(reply)) {
        r.ErrorMsg = "ANAF a raspuns cu eroare HTTP " + std::to_string(reply.Status) +
                     " la incarcarea eFactura. Raspuns (primele 1000 caractere): " + head;
        return r;
    }
    // Read before the status is judged, so the index may be filled in a result whose Success is
    // false.
    r.IndexIncarcare = ExtractXmlAttr(reply.Body, "index_incarcare");
    const std::string status = ExtractXmlAttr(reply.Body, "ExecutionStatus");
    if (status.empty()) {
        r.ErrorMsg =
            "Raspuns ANAF neasteptat - lipseste \"ExecutionStatus\". Raspuns brut (primele 1000 "
            "caractere): " +
            head;
    } else if (status != "0") {
        // All errorMessage attributes are joined into one text; only when there are none does the
        // raw answer stand in.
        const auto messages = ExtractAllXmlAttrs(reply.Body, "errorMessage");
        r.ErrorMsg = !messages.empty()
                         ? JoinMessages(messages)
                         : "ANAF a respins fisierul la incarcare (ExecutionStatus=" + status +
                               "). Raspuns brut (primele 1000 caractere): " + head;
    } else if (Trim(r.IndexIncarcare).empty()) {
        r.ErrorMsg =
            "ANAF a acceptat fisierul (ExecutionStatus=0) dar raspunsul nu contine "
            "\"index_incarcare\". "
            "Raspuns brut (primele 1000 caractere): " +
            head;
    } else {
        r.Success = true;
    }
    return r;
}

// Success here means that a state was read, not that the invoice was accepted. A "nok" state
// returns Success true with the service's messages in ErrorMsg, so callers must look at Stare as
// well.
TEfacturaVerifyResult EfacturaVerifyStatus(const std::string& uploadIndex,
                                           const std::string& accessToken,
                                           const std::string& stateUrl) {
    TEfacturaVerifyResult r;
    if (Trim(uploadIndex).empty())
        r.ErrorMsg = "Indexul de incarcare (SPV) nu este completat.";
    else if (Trim(accessToken).empty())
        r.ErrorMsg = kNoToken;
    if (!r.ErrorMsg.empty()) return r;
    std::string base = Trim(stateUrl);
    if (base.empty()) base = kEfacturaDefaultStareMesajUrl;
    const THttpResult reply =
        Send("GET", base + "?id_incarcare=" + UrlEncode(Trim(uploadIndex)),
             {{"Authorization", "Bearer " + accessToken}}, "", {"efactura.state.connect", 12000},
             {"efactura.state.answer", 20000});
    if (!reply.Success) {
        r.ErrorMsg = "Eroare comunicare cu ANAF (verificare stare eFactura): " + reply.ErrorMsg;
        return r;
    }
    const std::string head = Utf8Prefix(reply.Body, 500);
    if (!IsOk(reply)) {
        r.ErrorMsg = "ANAF a raspuns cu eroare HTTP " + std::to_string(reply.Status) +
                     " la verificarea starii eFactura. Raspuns (primele 500 caractere): " + head;
        return r;
    }
    // With exceptions switched off, a body that is not JSON comes back as a discarded value, which
    // leads to the XML reading further down.
    const TJson body = TJson::parse(reply.Body, nullptr, false);
    if (!body.is_discarded() && body.is_object()) {
        r.Stare = JsonTextMember(body, "stare");
        r.IdDescarcare = JsonTextMember(body, "id_descarcare");
        if (!r.Stare.empty()) {
            // The body is const, and operator[] on a const object must not be given a missing key,
            // so contains has to come first.
            if (LowerAscii(r.Stare) == "nok" && body.contains("errors"))
                r.ErrorMsg = JoinMessages(ObjectMessages(body["errors"], "errorMessage"));
            r.Success = true;
            return r;
        }
        // A JSON object without a state is a failure: its own "eroare" text is preferred, then the
        // start of the body.
        r.ErrorMsg = JsonTextMember(body, "eroare");
        if (r.ErrorMsg.empty())
            r.ErrorMsg =
                "Raspuns ANAF neasteptat - lipseste campul \"stare\". Raspuns brut (primele 500 "
                "caractere): " +
                Utf8Prefix(body.dump(-1, ' ', true, TJson::error_handler_t::replace), 500);
        return r;
    }
    // Reached when the body is not a JSON object; the same fields are then looked up as XML
    // attributes.
    r.Stare = ExtractXmlAttr(reply.Body, "stare");
    if (r.Stare.empty()) {
        r.ErrorMsg =
            "Raspuns ANAF invalid la verificarea starii eFactura (nici JSON, nici XML cu atributul "
            "\"stare\"). "
            "Raspuns (primele 500 caractere): " +
            head;
        return r;
    }
    r.IdDescarcare = ExtractXmlAttr(reply.Body, "id_descarcare");
    if (LowerAscii(r.Stare) == "nok")
        r.ErrorMsg = JoinMessages(ExtractAllXmlAttrs(reply.Body, "errorMessage"));
    r.Success = true;
    return r;
}

// Two separate answers: Success says that the service gave a JSON object, Valid gives its verdict.
// An invalid invoice therefore returns Success true, Valid false and the reasons in Messages.
TEfacturaXmlValidateResult EfacturaValidateXml(const std::string& xml, const std::string& standard,
                                               const std::string& validationUrl) {
    TEfacturaXmlValidateResult r;
    if (Trim(xml).empty()) {
        r.ErrorMsg = "XML-ul de validat este gol.";
        return r;
    }
    const THttpResult reply =
        Send("POST", StandardUrl(validationUrl, kEfacturaDefaultValidareUrl, standard),
             {{"Content-Type", "text/plain"}}, xml, {"efactura.validate.connect", 12000},
             {"efactura.validate.answer", 20000});
    if (!reply.Success) {
        r.ErrorMsg = "Eroare comunicare cu ANAF (validare eFactura): " + reply.ErrorMsg;
        return r;
    }
    const std::string head = Utf8Prefix(reply.Body, 500);
    if (!IsOk(reply)) {
        r.ErrorMsg = "ANAF a raspuns cu eroare HTTP " + std::to_string(reply.Status) +
                     " la validarea eFactura. Raspuns (primele 500 caractere): " + head;
        return r;
    }
    const TJson body = TJson::parse(reply.Body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        r.ErrorMsg =
            "Raspuns ANAF invalid la validarea eFactura (nu e JSON). Raspuns (primele 500 "
            "caractere): " +
            head;
        return r;
    }
    r.TraceId = JsonTextMember(body, "trace_id");
    // Only "ok", in any letter case, is valid; a missing or different state counts as not valid.
    r.Valid = LowerAscii(JsonTextMember(body, "stare")) == "ok";
    if (body.contains("Messages")) r.Messages = ObjectMessages(body["Messages"], "message");
    r.Success = true;
    return r;
}

TEfacturaPdfTransformResult EfacturaTransformToPdf(const std::string& xml,
                                                   const std::string& standard,
                                                   const std::string& conversionUrl) {
    TEfacturaPdfTransformResult r;
    if (Trim(xml).empty()) {
        r.ErrorMsg = "XML-ul de transformat este gol.";
        return r;
    }
    const THttpResult reply =
        Send("POST", StandardUrl(conversionUrl, kEfacturaDefaultTransformareUrl, standard),
             {{"Content-Type", "text/plain"}}, xml, {"efactura.transform.connect", 15000},
             {"efactura.transform.answer", 30000});
    if (!reply.Success) {
        r.ErrorMsg = "Eroare comunicare cu ANAF (transformare eFactura in PDF): " + reply.ErrorMsg;
        return r;
    }
    const std::string head = Utf8Prefix(reply.Body, 1000);
    if (!IsOk(reply)) {
        r.ErrorMsg = "ANAF a raspuns cu eroare HTTP " + std::to_string(reply.Status) +
                     " la transformarea eFactura in PDF. Raspuns (primele 1000 caractere): " + head;
        return r;
    }
    // A 2xx answer may hold something other than a PDF, so the first five bytes decide. Otherwise
    // the start of the answer goes into the error text and PdfBytes is not set.
    if (reply.Body.size() >= 5 && reply.Body.starts_with("%PDF-")) {
        r.PdfBytes = reply.Body;
        r.Success = true;
        return r;
    }
    r.ErrorMsg =
        "ANAF nu a generat un PDF valid (raspunsul primit nu contine un PDF - probabil XML-ul "
        "facturii nu "
        "trece validarea). Raspuns (primele 1000 caractere): " +
        head;
    return r;
}

// Reports whether the exchange itself succeeded. The HTTP status is not looked at here, and the
// error text is dropped.
bool EfacturaUrlReachable(const std::string& url) {
    if (Trim(url).empty()) return false;
    return Send("GET", url, {}, "", {"efactura.probe.connect", 5000},
                {"efactura.probe.answer", 5000})
        .Success;
}

}  // namespace kv
