/*
 * Serves the settings routes from tables that pair a JSON member with its storage key, kind and
 * GET default. GroupHandler turns one table into a route: AnswerGroup walks it to build the GET
 * reply and StoreGroup walks it to write a POST. The logoff pair has its own handler because it is
 * checked for a minimum and kept as a number. Each handler begins with SettingsChecks and returns
 * at once when a check fails, the reply being already written. Adding a plain setting therefore
 * means adding a row to a table, not writing a handler.
 */
#include "salesapi/SettingsRoutes.h"

#include <charconv>
#include <vector>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "salesapi/CatalogueRouteChecks.h"
#include "salesapi/SessionChecks.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

// Decides the JSON type in both directions: a Switch travels as a Boolean and is kept as "1" or
// "0", a Text travels and is kept as a string.
enum class TSettingKind { Switch, Text };

// One member of a group. A read-only member is answered by GET and never
// written by POST (another part of the system keeps it up to date).
struct TSettingMember {
    const char* Member;
    const char* Key;
    TSettingKind Kind;
    const char* Default;  // the GET default, used only when the key has no row
    // Rows that leave this out are writable; the four anaf rows set it to true and so are skipped
    // by StoreGroup.
    bool ReadOnly = false;
};

// Short names that keep the tables below readable; S is also what AnswerGroup and StoreGroup
// compare a row's kind with.
constexpr auto S = TSettingKind::Switch;
constexpr auto T = TSettingKind::Text;

const std::vector<TSettingMember> kSaleMembers = {
    {"categoryFirst", "sale_category_first", S, "1"},
    {"disableNameSearch", "sale_disable_name_search", S, "0"},
    {"block24hFromFirstReceipt", "sale_block_24h_from_first_receipt", S, "0"},
    {"printBankTxOnFiscalReceipt", "sale_print_banktx_on_fiscal_receipt", S, "0"},
    {"marketUseScale", "market_use_scale", S, "0"},
    {"marketUseCustomerDisplay", "market_use_customer_display", S, "0"},
    {"marketUseOssKds", "market_use_osskds", S, "0"},
    {"marketAllowPendingOrders", "market_allow_pending_orders", S, "0"},
    {"colorSection", "market_color_section", T, ""},
    {"colorCategory", "market_color_category", T, ""},
    {"colorSubcategory", "market_color_subcategory", T, ""},
    {"colorProduct", "market_color_product", T, ""},
};

const std::vector<TSettingMember> kReportMembers = {
    {"printSoldProductsOnClose", "reports_print_sold_products_on_close", S, "0"},
    {"printModuleBreakdownOnClose", "reports_print_module_breakdown_on_close", S, "0"},
    {"printInvoicesAndCuiReceiptsOnClose", "reports_print_invoices_and_cui_receipts_on_close", S,
     "0"},
    {"bankPosEofOnClose", "reports_bankpos_eof_on_close", S, "0"},
    {"blockZCloseWithOpenOrders", "reports_block_z_close_with_open_orders", S, "0"},
};

// The member has the same JSON name as in the restaurant group but another key, so the two
// settings are independent.
const std::vector<TSettingMember> kDeliveryMembers = {
    {"autoSgrMarcaj", "delivery_auto_sgr_marcaj", S, "0"},
};

const std::vector<TSettingMember> kRestaurantMembers = {
    {"autoSgrMarcaj", "restaurant_auto_sgr_marcaj", S, "0"},
};

// The one group registered with a write right. Its "tara" row is the only text here with a
// non-empty GET default.
const std::vector<TSettingMember> kCompanyMembers = {
    {"cui", "company_cui", T, ""},
    {"tara", "company_tara", T, "Romania"},
    {"denumire", "company_denumire", T, ""},
    {"adresa", "company_adresa", T, ""},
    {"judetId", "company_judet_id", T, ""},
    {"localitateId", "company_localitate_id", T, ""},
    {"administrator", "company_administrator", T, ""},
    {"nrRegCom", "company_nr_reg_com", T, ""},
    {"platitorTva", "company_platitor_tva", T, ""},
    {"iban1", "company_iban1", T, ""},
    {"banca1", "company_banca1", T, ""},
    {"iban2", "company_iban2", T, ""},
    {"banca2", "company_banca2", T, ""},
    {"anafRadiata", "company_anaf_radiata", S, "0", true},
    {"anafInactiva", "company_anaf_inactiva", S, "0", true},
    {"anafStare", "company_anaf_stare", T, "", true},
    {"anafDataIesireInactivitate", "company_anaf_data_iesire_inactivitate", T, "", true},
    {"workpointAdresa", "company_workpoint_adresa", T, ""},
    {"workpointJudet", "company_workpoint_judet", T, ""},
    {"workpointLocalitate", "company_workpoint_localitate", T, ""},
    {"workpointTelefon", "company_workpoint_telefon", T, ""},
    {"invoiceNoteProcentTva", "company_invoice_note_procent_tva", T, ""},
    {"invoiceNoteObservatii", "company_invoice_note_observatii", T, ""},
};

constexpr const char* kLogoffEnabledKey = "logoff_auto_enabled";
constexpr const char* kLogoffSecondsKey = "logoff_auto_seconds";
constexpr int kLogoffDefaultSeconds = 120;
// Enforced only while automatic logoff is being switched on; the refusal text spells out the same
// 10, so change both together.
constexpr int kLogoffMinSeconds = 10;

// Every route: a signed-in user, then GET or POST.
bool SettingsChecks(const THttpRequest& request, THttpResponse& response, TSaleSessions& sessions) {
    return RequireSaleSession(sessions, request, response) &&
           RequireMethods(request, response, "GET", "POST");
}

// Builds the reply from the table, read-only members included, with one GetSetting call per row.
void AnswerGroup(THttpResponse& response, const std::vector<TSettingMember>& members) {
    TJson reply;
    reply["success"] = true;
    for (const TSettingMember& m : members) {
        const std::string value = TSalesStore::GetSetting(m.Key, m.Default);
        // Only the exact text "1" reads as true; "0", an empty text or "true" all give false.
        if (m.Kind == S)
            reply[m.Member] = value == "1";
        else
            reply[m.Member] = value;
    }
    SendJsonDoc(response, 200, reply);
}

// Every writable member is written on every POST: one left out resets its key
// to the default (a text to empty, whatever its GET default), so the console
// always sends the whole group.
void StoreGroup(const TJson& body, const std::vector<TSettingMember>& members) {
    for (const TSettingMember& m : members) {
        if (m.ReadOnly) continue;
        if (m.Kind == S) {
            // Default is text, so it is compared with "1" to get a Boolean: "categoryFirst" left
            // out gives true and stores "1", while "marketUseScale" left out stores "0".
            const bool on = JsonBool(body, m.Member, std::string(m.Default) == "1");
            TSalesStore::SetSetting(m.Key, on ? "1" : "0");
        } else {
            // No default is passed: a POST without "tara" stores an empty text, and since the key
            // then has a row, the next GET answers "" and not "Romania".
            TSalesStore::SetSetting(m.Key, JsonStrOnly(body, m.Member));
        }
    }
}

// A group whose writing needs the catalogue right (the super-user always has
// it); any signed-in user still reads it.
THttpHandler GroupHandler(TSaleSessions& sessions, const std::vector<TSettingMember>& members,
                          bool AWriteNeedsRight = false) {
    // The lambda keeps references to the table and the sessions, so both must outlive the route
    // table. The tables do, being namespace-scope constants; never pass a temporary vector here.
    return [&members, AWriteNeedsRight, &sessions](const THttpRequest& request,
                                                   THttpResponse& response) {
        if (!SettingsChecks(request, response, sessions)) return;
        if (request.Method == "GET") return AnswerGroup(response, members);
        // Placed after the GET branch so that reading stays open to operators without the right,
        // and before parsing so that a refused request changes nothing.
        if (AWriteNeedsRight && !RequireProductAdmin(sessions, request, response)) return;
        TJson body;
        if (!ParseJsonObjectBody(request, response, body)) return;
        StoreGroup(body, members);
        SendJsonDoc(response, 200, TJson{{"success", true}});
    };
}

void HandleSettingsGeneral(const THttpRequest& request, THttpResponse& response,
                           TSaleSessions& sessions) {
    if (!SettingsChecks(request, response, sessions)) return;
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// A stored text that is no whole decimal number in the range of int reads as
// the default.
int StoredSeconds(const std::string& text) {
    // from_chars takes no leading blanks and no plus sign, and stops at the first character that
    // is no digit. "90" gives 90; "90s" stops at the "s", so ptr is not end and the result is 120.
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return kLogoffDefaultSeconds;
    return value;
}

void HandleSettingsLogoff(const THttpRequest& request, THttpResponse& response,
                          TSaleSessions& sessions) {
    if (!SettingsChecks(request, response, sessions)) return;
    if (request.Method == "GET") {
        TJson reply;
        reply["success"] = true;
        reply["enabled"] = TSalesStore::GetSetting(kLogoffEnabledKey, "0") == "1";
        // The fallback is passed as text because settings are texts; a missing row thus takes the
        // same path through StoredSeconds as a stored one and gives 120.
        reply["seconds"] = StoredSeconds(
            TSalesStore::GetSetting(kLogoffSecondsKey, std::to_string(kLogoffDefaultSeconds)));
        return SendJsonDoc(response, 200, reply);
    }
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const bool enabled = JsonBool(body, "enabled", false);
    const int seconds = JsonInt(body, "seconds", kLogoffDefaultSeconds);
    // The minimum matters only when enabling: enabled with 9 is refused, enabled with 10 is
    // stored, and disabled with 5 is stored as "5".
    if (enabled && seconds < kLogoffMinSeconds)
        return SendError(response, 400, 400,
                         "Numarul de secunde pentru logoff automat trebuie sa fie de cel putin "
                         "10.");
    // Both keys are written after the check, so a refused request leaves the earlier pair as it
    // was.
    TSalesStore::SetSetting(kLogoffEnabledKey, enabled ? "1" : "0");
    TSalesStore::SetSetting(kLogoffSecondsKey, std::to_string(seconds));
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

}  // namespace

// The handlers keep using sessions after this returns, so it must live as long as the routes do.
void RegisterSettingsRoutes(TRouteTable& routes, TSaleSessions& sessions) {
    routes.Add("/sale/settings/general", WithSessions(sessions, HandleSettingsGeneral));
    routes.Add("/sale/settings/sale", GroupHandler(sessions, kSaleMembers));
    routes.Add("/sale/settings/reports", GroupHandler(sessions, kReportMembers));
    routes.Add("/sale/settings/logoff", WithSessions(sessions, HandleSettingsLogoff));
    routes.Add("/sale/settings/delivery", GroupHandler(sessions, kDeliveryMembers));
    routes.Add("/sale/settings/restaurant", GroupHandler(sessions, kRestaurantMembers));
    // The company data are printed on every invoice and sent to the tax
    // service: a cashier does not change (or empty) them.
    routes.Add("/sale/settings/company", GroupHandler(sessions, kCompanyMembers, true));
}

}  // namespace kv
