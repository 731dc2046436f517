/*
 * Turns a typed fiscal code into one POST to the ANAF VAT service and copies the first company of
 * the JSON answer into the caller's struct. The steps run in a fixed sequence and the first that
 * fails leaves through Fail, so no company field is filled from an answer that did not pass the
 * checks. No state is kept between calls.
 */
#include "invoicing/AnafLookup.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "invoicing/efactura/EfacturaText.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/Text.h"
#include "stores/sales/SalesStore.h"

namespace kv {

namespace {

using TJson = nlohmann::ordered_json;

// Returns false in every case, so the lookup can record the error and leave in one statement.
bool Fail(TAnafCompanyInfo& info, std::string message, bool connectivity) {
    info.ErrorMsg = std::move(message);
    info.IsConnectivityError = connectivity;
    return false;
}

// A member that is missing, null or the text "true" counts as false; the type check comes before
// get<bool>, which throws on other types.
bool BoolMember(const TJson& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool AnafLookupCompany(const std::string& code, TAnafCompanyInfo& info) {
    // Clears what an earlier lookup left, so `code` must not refer to a string inside `info`.
    info = TAnafCompanyInfo{};
    info.CUI = code;
    std::string digits = Trim(code);
    if (UpperAscii(digits).starts_with("RO")) digits = Trim(digits.substr(2));
    int32_t number = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole text must be one int32: "RO 123" is "123" by now and passes, "12a" stops before
    // its end, and 2147483648 is out of range.
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size())
        return Fail(info, "CUI invalid - trebuie sa fie numeric.", false);

    TJson query = TJson::object();
    query["cui"] = number;
    query["data"] = FormatDate(TClock::Now());
    THttpClientRequest request;
    request.Method = "POST";
    request.Url = Trim(TSalesStore::GetSetting("api_anaf_tva_url", ""));
    if (request.Url.empty()) request.Url = kAnafDefaultTvaUrl;
    request.Headers = {{"Content-Type", "application/json"}};
    // The body is a list holding this one query, so only element 0 of "found" is read below.
    request.Body = TJson::array({query}).dump();
    request.ConnectWait = {"anaf.lookup.connect", 8000};
    request.AnswerWait = {"anaf.lookup.answer", 12000};
    EfacturaTrust(request.Tls);
    THttpClient client;
    const THttpResult reply = client.Perform(request);
    if (!reply.Success) return Fail(info, "Eroare comunicare cu ANAF: " + reply.ErrorMsg, true);
    if (reply.Status < 200 || reply.Status > 299)
        return Fail(info, "ANAF a raspuns cu eroare HTTP " + std::to_string(reply.Status), true);
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    const TJson body = TJson::parse(reply.Body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return Fail(info, "Raspuns ANAF invalid (nu e JSON).", true);
    const auto found = body.find("found");
    if (found == body.end() || !found->is_array() || found->empty())
        return Fail(info, "CUI negasit la ANAF - verifica daca e corect.", false);
    const TJson& element = (*found)[0];
    if (!element.is_object() || !element.contains("date_generale") ||
        !element["date_generale"].is_object())
        return Fail(info, "Raspuns ANAF neasteptat - lipseste \"date_generale\".", false);
    const TJson& general = element["date_generale"];
    info.Denumire = JsonTextMember(general, "denumire");
    info.Adresa = JsonTextMember(general, "adresa");
    info.NrRegCom = JsonTextMember(general, "nrRegCom");
    info.StareInreg = JsonTextMember(general, "stare_inregistrare");
    // A substring test on the upper-cased text, so the word counts in either case and inside a
    // longer status.
    info.EsteRadiata = UpperAscii(info.StareInreg).find("RADIAT") != std::string::npos;
    if (const auto inactive = element.find("stare_inactiv");
        inactive != element.end() && inactive->is_object()) {
        info.EsteInactiva = BoolMember(*inactive, "statusInactivi");
        info.DataInactivare = JsonTextMember(*inactive, "dataInactivare");
        info.DataIesireInactivitate = JsonTextMember(*inactive, "dataRadiere");
    }
    if (const auto vat = element.find("inregistrare_scop_Tva");
        vat != element.end() && vat->is_object())
        info.EstePlatitorTva = BoolMember(*vat, "scpTVA");
    info.Found = true;
    return true;
}

}  // namespace kv
