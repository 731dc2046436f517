/*
 * Answers the HTTP requests for the product catalogue by turning query parameters or a JSON body
 * into TSalesStore calls and the results into JSON. A handler first lets a guard check the
 * session, and for writes the method and body too; when a guard returns false the handler just
 * returns. Writes then run their checks from cheap to costly and change the store last, so a
 * refused request leaves the products as they were. The handlers share no state of their own: what
 * lasts between requests sits in the store and in the sessions object passed at registration.
 */
#include "salesapi/ProductRoutes.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/JsonReply.h"
#include "host/JsonText.h"
#include "host/ReplyEncoding.h"
#include "host/RouteHelpers.h"
#include "host/ServiceLog.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "salesapi/CatalogueRouteChecks.h"
#include "salesapi/LinkChecks.h"
#include "salesapi/SalesApiJson.h"
#include "salesapi/SessionChecks.h"
#include "stores/sales/SaleAmountCheck.h"
#include "stores/sales/SalesStore.h"
#include "stores/sales/maintenance/NomenclatoareBackupStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

inline constexpr int kCodeLength = 12;
// Both name limits count characters, not bytes. The refusal texts in ProductRefusal spell out 75
// and 6 as plain text, so a change here needs the same change there.
inline constexpr std::size_t kMaxName = 75;
inline constexpr std::size_t kMaxShortName = 6;
inline constexpr int kDefaultPage = 50;
inline constexpr int kMaxPage = 500;
// Passed as the row limit when the sale catalogue reads all products in one call; a catalogue
// larger than this would be cut off at a million rows.
inline constexpr int kWholeCatalogue = 1000000;

// The match is exact and case-sensitive, so "b" is not found. Empty text gives false as well,
// which is why ProductRefusal tests for an empty class before it calls this.
bool IsProductVatClass(const std::string& AClass) {
    for (const char* c : {"A", "B", "C", "D", "E", "F", "AlteTaxe", "Exempt"})
        if (AClass == c) return true;
    return false;
}

// ---- list

TJson ProductListJson(const TSalesProduct& p) {
    TJson j = kProductMap.Json(p);
    // This is one more store read per product, on top of the list query. The page limit in
    // HandleProducts keeps the number of these reads at 500 or fewer per request.
    j["preferenceIds"] = TSalesStore::GetProductPreferenceIDs(p.ID);
    return j;
}

void HandleProducts(const THttpRequest& request, THttpResponse& response, TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    const std::string search = ParamText(request, "search");
    const std::string vat = ParamText(request, "vatClass");
    // A filter missing from the query becomes -1, the same value HandleSalesCatalog passes when it
    // wants products of every category, section and type.
    const int32_t cat = ParamInt(request, "categoryId", -1);
    const int32_t sub = ParamInt(request, "subcategoryId", -1);
    const int32_t sec = ParamInt(request, "sectionId", -1);
    const int32_t type = ParamInt(request, "productTypeId", -1);
    const bool inactive = IncludeInactive(request);
    const int32_t offset = ParamInt(request, "offset", 0);
    int32_t limit = ParamInt(request, "limit", kDefaultPage);
    // A limit of 0 or below falls back to the default page instead of returning nothing, and a
    // large one is capped: 0 gives 50, 200 stays 200, 9999 gives 500.
    if (limit <= 0) limit = kDefaultPage;
    if (limit > kMaxPage) limit = kMaxPage;
    const auto rows =
        TSalesStore::GetAllProducts(search, cat, sub, sec, type, vat, inactive, offset, limit);
    TJson reply;
    reply["success"] = true;
    reply["items"] = ArrayOf(rows, ProductListJson);
    // Counts with the same filters as the rows but without offset and limit, so the client can
    // work out the pages: 120 matches at limit 50 give 50 items and a total of 120. A filter added
    // to one call must be added to the other.
    reply["total"] = TSalesStore::CountProducts(search, cat, sub, sec, type, vat, inactive);
    SendJsonDoc(response, 200, reply);
}

// ---- sale catalogue: a fixed number of reads whatever the number of
// products; the satellite rows are grouped by product before the products
// are written.

template <typename T>
TJson PlacementJson(const T& r) {
    TJson j;
    j["id"] = r.ID;
    // Written just for row types that have a CategoryID. For the others the branch is discarded at
    // compile time, which works because the test depends on the template parameter; in a plain
    // function the missing member would not compile.
    if constexpr (requires { r.CategoryID; }) j["categoryId"] = r.CategoryID;
    j["name"] = r.Name;
    j["ord"] = r.Ord;
    j["img"] = r.Img;
    j["color"] = r.Color;
    return j;
}

// The module price a product sells at: the general entry of the module,
// replaced by the entry of the requested processor; disabled entries count
// for nothing.
struct TModulePriceChoice {
    const TSalesProductModulePrice* General = nullptr;
    const TSalesProductModulePrice* Processor = nullptr;
    // Null when neither entry was set. HandleSalesCatalog creates a map element at the moment it
    // fills one of the two pointers, so a product found in its map has a non-null choice.
    const TSalesProductModulePrice* Chosen() const { return Processor ? Processor : General; }
};

void HandleSalesCatalog(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    const std::string module = ParamText(request, "module");
    // The module is checked before the nine table reads below, so a wrong name costs no database
    // work.
    if (!IsSaleModule(module)) return SendError(response, 400, 400, kSaleModuleText);
    const int32_t processor = ParamInt(request, "processorId", 0);

    const auto categories = TSalesStore::GetAllCategories(false);
    const auto subcategories = TSalesStore::GetAllSubcategories(-1, false);
    const auto sections = TSalesStore::GetAllSections(false);
    const auto products =
        TSalesStore::GetAllProducts("", -1, -1, -1, -1, "", false, 0, kWholeCatalogue);
    // Holds the entries of all modules, which the loop below filters; the price tiers on the next
    // line are already read for the requested module.
    const auto modulePrices = TSalesStore::GetAllProductModulePrices();
    const auto tiers = TSalesStore::GetAllProductPriceTiersForModule(module);
    const auto barcodes = TSalesStore::GetAllProductBarcodesFlat();
    const auto altNames = TSalesStore::GetAllProductAltNamesFlat();
    const auto prefs = TSalesStore::GetAllProductPreferenceLinksFlat();

    // The maps hold pointers into the vectors read above. Those vectors must stay alive and
    // unchanged until the reply is written, which is why they are const locals of this function.
    std::unordered_map<int32_t, TModulePriceChoice> prices;
    for (const auto& mp : modulePrices) {
        // Skipping a disabled entry here makes the next best price apply. If processor 3 has a
        // disabled entry and the module an enabled general one at 12.00, the product sells at
        // 12.00; with the processor entry enabled at 11.00 it sells at 11.00.
        if (!mp.Enabled || mp.Module != module) continue;
        if (mp.ProcessorID == 0)
            prices[mp.ProductID].General = &mp;
        else if (processor > 0 && mp.ProcessorID == processor)
            prices[mp.ProductID].Processor = &mp;
    }
    // Each product's satellite rows, in the order read.
    std::unordered_map<int32_t, std::vector<const TSalesProductPriceTier*>> tiersOf;
    std::unordered_map<int32_t, std::vector<const TSalesProductFlatStrRow*>> barcodesOf, altNamesOf;
    std::unordered_map<int32_t, std::vector<int32_t>> prefsOf;
    for (const auto& t : tiers) tiersOf[t.ProductID].push_back(&t);
    for (const auto& b : barcodes) barcodesOf[b.ProductID].push_back(&b);
    for (const auto& a : altNames) altNamesOf[a.ProductID].push_back(&a);
    for (const auto& l : prefs) prefsOf[l.ProductID].push_back(l.Value);
    // Uses find instead of operator[], which would insert an empty vector for each product without
    // rows and does not work on a const map. Null means the product has no such rows.
    const auto rowsOf = [](const auto& AMap, int32_t AProductID) {
        const auto it = AMap.find(AProductID);
        return it == AMap.end() ? nullptr : &it->second;
    };

    // A supermarket's till loads tens of thousands of products at every
    // start: the reply is written out product by product instead of being
    // built as a document of some million values first.
    constexpr std::size_t kBytesPerProduct = 700;
    // The size passed grows with the catalogue: 20,000 products give 14,000,000 bytes. It is an
    // estimate per product, with no effect on the content.
    TJsonText out(products.size() * kBytesPerProduct);
    out.BeginObject();
    out.Key("success").Bool(true);
    // The three grouping lists are built as documents and inserted as ready JSON text. Raw text
    // has to be a complete JSON value, which DumpJson supplies; product fields go through the
    // typed writers instead.
    out.Key("categories").Raw(DumpJson(ArrayOf(categories, PlacementJson<TSalesCategory>)));
    out.Key("subcategories")
        .Raw(DumpJson(ArrayOf(subcategories, PlacementJson<TSalesSubcategory>)));
    out.Key("sections").Raw(DumpJson(ArrayOf(sections, PlacementJson<TSalesSection>)));
    out.Key("products").BeginArray();
    // Each Begin call in this loop needs its End call on every path, because the text is written
    // straight out and nothing rebuilds the structure afterwards.
    for (const auto& p : products) {
        const auto choice = prices.find(p.ID);
        const TSalesProductModulePrice* mp =
            choice == prices.end() ? nullptr : choice->second.Chosen();
        out.BeginObject();
        out.Key("id").Int(p.ID);
        out.Key("code").String(p.Code);
        out.Key("name").String(p.Name);
        out.Key("name2").String(p.Name2);
        out.Key("shortName").String(p.ShortName);
        out.Key("unitMeasure").String(p.UnitMeasure);
        out.Key("unitId").Int(p.UnitID);
        out.Key("categoryId").Int(p.CategoryID);
        out.Key("subcategoryId").Int(p.SubcategoryID);
        out.Key("sectionId").Int(p.SectionID);
        out.Key("section2Id").Int(p.Section2ID);
        out.Key("basePrice").Number(p.Price);
        // Without a usable module entry the product's own price is sent, so "price" is filled in
        // either way. The client has to read "moduleEnabled" to know whether the module really has
        // an entry: base 10.00 and no entry give price 10.00 and moduleEnabled false.
        out.Key("price").Number(mp ? mp->Price : p.Price);
        out.Key("moduleEnabled").Bool(mp != nullptr);
        // The view avoids copying the discount text for each product. It points into modulePrices,
        // which outlives the loop.
        out.Key("discountType").String(mp ? std::string_view(mp->DiscountType) : "");
        out.Key("discountValue").Number(mp ? mp->DiscountValue : 0.0);
        out.Key("vatClass").String(p.VatClass);
        out.Key("internalCode").String(p.InternalCode);
        out.Key("skuCode").String(p.SkuCode);
        out.Key("pluCode").String(p.PluCode);
        out.Key("scaleEnabled").Bool(p.ScaleEnabled);
        out.Key("isFavorite").Bool(p.IsFavorite);
        out.Key("isSpecial").Bool(p.IsSpecial);
        out.Key("displayOrder").Int(p.DisplayOrder);
        out.Key("img").String(p.Img);
        out.Key("color").String(p.Color);
        out.Key("productTypeId").Int(p.ProductTypeID);
        out.Key("sgrProductId").Int(p.SgrProductID);
        out.Key("priceTiers").BeginArray();
        // A product without rows still gets its key with an empty array, so the client finds the
        // same members on each product. The three lists below follow the same pattern.
        if (const auto* rows = rowsOf(tiersOf, p.ID))
            for (const auto* t : *rows) {
                out.BeginObject();
                out.Key("minQuantity").Number(t->MinQuantity);
                out.Key("price").Number(t->Price);
                out.EndObject();
            }
        out.EndArray();
        out.Key("barcodes").BeginArray();
        if (const auto* rows = rowsOf(barcodesOf, p.ID))
            for (const auto* b : *rows) out.String(b->Value);
        out.EndArray();
        out.Key("altNames").BeginArray();
        if (const auto* rows = rowsOf(altNamesOf, p.ID))
            for (const auto* a : *rows) out.String(a->Value);
        out.EndArray();
        out.Key("preferenceIds").BeginArray();
        if (const auto* rows = rowsOf(prefsOf, p.ID))
            for (const int32_t id : *rows) out.Int(id);
        out.EndArray();
        out.EndObject();
    }
    out.EndArray();
    out.EndObject();
    SendRevalidatedJson(request, response, out.Take());
}

// ---- bulk VAT change

std::string Percent2(double AValue) {
    // Gives two decimals for the messages and the log, so 19 reads "19.00". A value too long for
    // the buffer is cut by snprintf, not written past its end.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", AValue);
    return buf;
}

// Joins with a comma and a space between codes: "A" and "C" give "A, C", and an empty list gives
// empty text.
std::string JoinCodes(const std::vector<std::string>& ACodes) {
    std::string out;
    for (const auto& c : ACodes) out += (out.empty() ? "" : ", ") + c;
    return out;
}

// Moves products from every code with the old percentage to the single active code with the new
// one. The steps are ordered so that each refusal, including a failed backup, comes before the one
// call that changes products.
void HandleBulkVat(const THttpRequest& request, THttpResponse& response, TSaleSessions& sessions) {
    TSaleSession session;
    // This form of the guard also fills in the session, needed for the super-user test below and
    // for the user name in the log.
    if (!RequireSaleSession(sessions, request, response, session)) return;
    // The super-user's own login: an account whose role is "Super-user" does
    // not change the VAT of the whole catalogue.
    if (!session.IsSuperUser)
        return SendError(response, 403, 403,
                         "Doar utilizatorii super_user pot modifica in masa cota de TVA la "
                         "produse.");
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // The default is -1 because 0 is a valid VAT percentage; a missing member has to differ from
    // an explicit 0.
    const double oldPct = JsonNum(body, "oldVatPercent", -1);
    const double newPct = JsonNum(body, "newVatPercent", -1);
    if (oldPct < 0)
        return SendError(response, 400, 400,
                         "\"oldVatPercent\" (cota veche, in procente) este obligatorie.");
    if (newPct < 0)
        return SendError(response, 400, 400,
                         "\"newVatPercent\" (cota noua, in procente) este obligatorie.");
    // Compares with a tolerance because both values are floating point: 19 and 19.0005 count as
    // the same rate, 19 and 19.01 as different ones.
    if (std::fabs(oldPct - newPct) <= 0.001)
        return SendError(response, 400, 400,
                         "Cota veche si cota noua sunt identice - nu e nimic de modificat.");
    // Inactive codes are included on the old side, since products may still carry a code that has
    // been switched off. The new side below accepts active codes alone.
    const auto oldCodes = TSalesStore::GetTvaDFiscalCodesByProcent(oldPct, false);
    if (oldCodes.empty())
        return SendError(response, 400, 400,
                         "Nu exista niciun cod TVA (nici macar inactiv) cu procentul vechi de " +
                             Percent2(oldPct) + "% in nomenclator - nu am ce cauta la produse.");
    const auto newCodes = TSalesStore::GetTvaDFiscalCodesByProcent(newPct, true);
    if (newCodes.empty())
        return SendError(response, 400, 400,
                         "Cota noua de " + Percent2(newPct) +
                             "% nu exista ca si cod ACTIV in nomenclatorul de cote TVA. Adauga "
                             "sau reactiveaza mai intai o cota cu acest procent in Nomenclatoare "
                             "-> Cote TVA, apoi reia operatia.");
    // The update writes one code to the products, so the percentage must lead to exactly one. If
    // both A and C are active at 21%, the request is refused and the message names "A, C".
    if (newCodes.size() > 1)
        return SendError(response, 400, 400,
                         "Procentul nou de " + Percent2(newPct) +
                             "% este ambiguu - exista mai multe coduri ACTIVE cu acest procent (" +
                             JoinCodes(newCodes) +
                             "). Dezactiveaza-le pe toate in afara de unul singur in "
                             "Nomenclatoare -> Cote TVA, apoi reia operatia.");
    // A reference into newCodes, which must therefore stay unchanged until the reply is sent. The
    // two checks above guarantee that it has exactly one element.
    const std::string& newCode = newCodes.front();

    // No product is touched unless the backup is complete.
    const std::string folder = TPaths::File("Backups");
    MakeDirs(folder);
    std::string stamp = nommaint::StampMs();
    // Puts an underscore after the eighth character of the stamp. std::string::insert throws when
    // the position lies past the end, so the stamp needs at least eight characters.
    stamp.insert(8, "_");
    const std::string fileName = "prevat_bulkupdate_" + stamp + ".sqlite3";
    const std::string path = folder + "/" + fileName;
    std::string error;
    if (!NomenclatoareBackupStore::BackupNomenclatoare(path, error)) {
        // Removes whatever a failed backup left at this path, so that a partial file is not later
        // taken for a usable copy.
        nommaint::RemoveQuietly(path);
        return SendError(response, 500, 500,
                         "Modificarea cotei de TVA a fost OPRITA: backup-ul nomenclatoarelor a "
                         "esuat (" +
                             error + "). Niciun produs nu a fost modificat.");
    }
    const int count = TSalesStore::BulkUpdateProductsVatByCodes(oldCodes, newCode);
    // Logged after the update so that the line can carry the real count. It records the full
    // backup path, while the reply gives the client just the file name.
    ServiceLog("[Nomenclatoare] Modificare in masa cota TVA: " + Percent2(oldPct) +
               "% (cod/coduri " + JoinCodes(oldCodes) + ") -> " + Percent2(newPct) + "% (cod " +
               newCode + ") (" + std::to_string(count) + " produse), backup: " + path +
               ", user: " + session.Username);
    TJson reply;
    reply["success"] = true;
    reply["updatedCount"] = count;
    reply["oldVatCodes"] = JoinCodes(oldCodes);
    reply["newVatCode"] = newCode;
    reply["backupFile"] = fileName;
    SendJsonDoc(response, 200, reply);
}

// ---- save

// The save body, read and checked whole before anything is written.
struct TProductSave {
    // Below 1 means a new product; from 1 up it names the product to overwrite.
    int32_t ID = 0;
    TSalesProductInput In;
};

// False when an element of "preferenceIds" is no JSON number; a member that
// is no array means no preferences.
bool ReadPreferenceIDs(const TJson& body, std::vector<int32_t>& AOut) {
    AOut.clear();
    const TJson* ids = JsonMember(body, "preferenceIds");
    // A missing member and one of another type both leave the list empty and still count as a
    // successful read.
    if (!ids || !ids->is_array()) return true;
    for (const auto& v : *ids) {
        if (!v.is_number()) return false;
        const double d = v.get<double>();
        // The range is tested before the cast because converting an out-of-range double to int32_t
        // is undefined behaviour. Writing it as a negated condition also refuses NaN, for which
        // both comparisons are false. Fractions pass and are cut toward zero, so 3.7 becomes 3.
        if (!(d >= INT32_MIN && d <= INT32_MAX)) return false;
        AOut.push_back(static_cast<int32_t>(d));
    }
    return true;
}

// Each member missing from the body takes its default, so a save replaces the whole product and is
// no partial change: a body with just "id" and "name" carries price 0 and active true. Code and
// UnitMeasure are not read here; HandleProductsSave fills them in, so a client cannot set them.
bool ReadProductSave(const TJson& body, TProductSave& AOut) {
    TSalesProductInput& in = AOut.In;
    AOut.ID = JsonInt(body, "id", 0);
    in.Name = JsonStr(body, "name");
    in.Name2 = JsonStr(body, "name2");
    in.ShortName = JsonStr(body, "shortName");
    in.UnitID = JsonInt(body, "unitId", 0);
    in.ProductTypeID = JsonInt(body, "productTypeId", 0);
    in.CategoryID = JsonInt(body, "categoryId", 0);
    in.SubcategoryID = JsonInt(body, "subcategoryId", 0);
    in.SectionID = JsonInt(body, "sectionId", 0);
    in.Section2ID = JsonInt(body, "section2Id", 0);
    in.Price = JsonNum(body, "price", 0);
    in.VatClass = JsonStr(body, "vatClass");
    in.InternalCode = JsonStr(body, "internalCode");
    in.SkuCode = JsonStr(body, "skuCode");
    in.PluCode = JsonStr(body, "pluCode");
    in.ScaleEnabled = JsonBool(body, "scaleEnabled", false);
    in.LabelPrintEnabled = JsonBool(body, "labelPrintEnabled", false);
    in.CpvID = JsonInt(body, "cpvId", 0);
    in.NcID = JsonInt(body, "ncId", 0);
    in.SgrProductID = JsonInt(body, "sgrProductId", 0);
    in.GestiuneEnabled = JsonBool(body, "gestiuneEnabled", false);
    in.GestiuneProductID = JsonInt(body, "gestiuneProductId", 0);
    in.DisplayOrder = JsonInt(body, "displayOrder", 0);
    in.IsFavorite = JsonBool(body, "isFavorite", false);
    in.IsSpecial = JsonBool(body, "isSpecial", false);
    in.Img = JsonStr(body, "img");
    in.Color = JsonStr(body, "color");
    in.Active = JsonBool(body, "active", true);
    return ReadPreferenceIDs(body, in.PreferenceIDs);
}

// The checks of a save in the order they are told to the operator; empty
// when the product may be written.
std::string ProductRefusal(const TProductSave& s) {
    const TSalesProductInput& in = s.In;
    // A name with nothing left after trimming counts as missing. Trimming serves this test alone;
    // the input keeps the text as sent.
    if (TrimControl(in.Name).empty()) return "\"name\" este obligatoriu.";
    // Lengths are counted in UTF-8 characters, so 75 letters of two bytes each pass although they
    // take 150 bytes.
    if (Utf8CharCount(in.Name) > kMaxName) return "\"name\" poate avea maxim 75 de caractere.";
    if (Utf8CharCount(in.Name2) > kMaxName) return "\"name2\" poate avea maxim 75 de caractere.";
    if (Utf8CharCount(in.ShortName) > kMaxShortName)
        return "\"shortName\" (denumire scurta) poate avea maxim 6 caractere.";
    if (!in.VatClass.empty() && !IsProductVatClass(in.VatClass))
        return "\"vatClass\" trebuie sa fie una din: A, B, C, D, E, AlteTaxe, Exempt.";
    if (const std::string refusal = TSaleAmountCheck().Amount("price", in.Price).Refusal();
        !refusal.empty())
        return refusal;
    // Asks for a subcategory just when the chosen category has some, so a category without any can
    // be saved on its own. The store is read last in the condition, after the two number tests
    // have passed.
    if (in.CategoryID > 0 && in.SubcategoryID < 1 &&
        !TSalesStore::GetAllSubcategories(in.CategoryID, false).empty())
        return "Categoria selectata are subcategorii - trebuie sa selectezi o subcategorie.";
    if (in.GestiuneEnabled && in.GestiuneProductID < 1)
        return "Asocierea de gestiune este activata, dar nu a fost selectat niciun produs.";
    // Self-links can be tested only for a product that already has an id. Without this guard a new
    // product, with ID 0 and no deposit product, would match 0 == 0 below and be refused.
    if (s.ID >= 1) {
        if (in.GestiuneEnabled && in.GestiuneProductID == s.ID)
            return "Un produs nu se poate asocia la el insusi pentru gestiune.";
        if (in.SgrProductID == s.ID)
            return "Un produs nu se poate asocia la el insusi ca produs SGR.";
    }
    return {};
}

// Decides by the type's name, not by a fixed id, so renaming the "SGR" row changes the result. An
// id that is not in the list, such as 0 for no type, gives false.
bool IsDepositType(int32_t AProductTypeID) {
    for (const auto& t : TSalesStore::GetAllProductTypes(true))
        if (t.ID == AProductTypeID) return t.Name == "SGR";
    return false;
}

void HandleProductsSave(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions) {
    TJson body;
    if (!RequireProductAdminPost(sessions, request, response, body)) return;
    TProductSave s;
    // The whole body, preferences included, is read before any check or
    // write, so a bad element stores nothing.
    if (!ReadProductSave(body, s)) return SendError(response, 400, 400, kJsonInvalidText);
    const std::string refusal = ProductRefusal(s);
    if (!refusal.empty()) return SendError(response, 400, 400, refusal);
    TSalesProductInput& in = s.In;
    // Runs after ProductRefusal, which lets an empty class through so that it can get its default
    // here.
    if (in.VatClass.empty()) in.VatClass = "B";
    // A deposit product is special whatever the body says. The special mark is also what makes the
    // module price and price tier routes refuse discounts and quantity tiers.
    if (IsDepositType(in.ProductTypeID)) in.IsSpecial = true;

    // Stays default-constructed for a new product; the unit step below reads it in both cases.
    TSalesProduct stored;
    if (s.ID >= 1) {
        stored = TSalesStore::TryGetProductByID(s.ID);
        if (!stored.Found) return SendError(response, 404, 404, "Produsul nu a fost gasit.");
        // The stored code is carried over, so an update cannot change it. Without this line the
        // update would pass an empty code to the store.
        in.Code = stored.Code;
    } else {
        in.Code = TSalesStore::GenerateUniqueCode("products", kCodeLength);
    }
    in.UnitMeasure = stored.UnitMeasure;  // empty for a new product
    // A unit that is found sets the text to its current name. With no unit, or an unknown id, the
    // product keeps its stored unit text and UnitID is 0 or lower, so an unknown unit does not
    // block the save as other unknown links do.
    if (in.UnitID >= 1) {
        const TSalesUnitOfMeasure unit = TSalesStore::TryGetUnitOfMeasureByID(in.UnitID);
        if (unit.Found)
            in.UnitMeasure = unit.Name;
        else
            in.UnitID = 0;
    }
    // The unit was resolved above; any other link must name a row, or the
    // database would refuse the write with a bare foreign-key failure.
    const std::string missing = MissingRowRefusal(
        "Produsul nu poate fi salvat",
        {{TSalesLinkTable::Categories, in.CategoryID, "categoria"},
         {TSalesLinkTable::Subcategories, in.SubcategoryID, "subcategoria"},
         {TSalesLinkTable::Sections, in.SectionID, "sectia"},
         {TSalesLinkTable::Sections, in.Section2ID, "sectia a doua"},
         {TSalesLinkTable::ProductTypes, in.ProductTypeID, "tipul de produs"},
         {TSalesLinkTable::CoduriCPV, in.CpvID, "codul CPV"},
         {TSalesLinkTable::CoduriNC, in.NcID, "codul NC"},
         {TSalesLinkTable::Products, in.SgrProductID, "produsul SGR"},
         {TSalesLinkTable::Products, in.GestiuneProductID, "produsul de gestiune"}});
    // The last refusal before the product is written; both the create and the update below rely on
    // it.
    if (!missing.empty()) return SendError(response, 400, 400, missing);
    if (s.ID < 1) return SendSaved(response, TSalesStore::CreateProduct(in));
    TSalesStore::UpdateProduct(s.ID, in);
    SendSaved(response, s.ID);
}

// ---- dependency check and delete

void HandleDeleteCheck(const THttpRequest& request, THttpResponse& response,
                       TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    const int32_t id = ParamInt(request, "id", 0);
    if (id < 1) return SendError(response, 400, 400, "\"id\" invalid.");
    TJson reply;
    reply["success"] = true;
    // Asks the same question HandleProductsDelete asks, so the client can offer a replacement
    // product first. The answer can be outdated by then, and the delete therefore checks again.
    reply["hasDependencies"] = TSalesStore::CheckProductHasDependencies(id);
    SendJsonDoc(response, 200, reply);
}

// With no replacement, a product that has dependencies is deleted logically. With a replacement,
// or without dependencies, it is deleted physically. Product 5 with dependencies and no target
// ends as "logical"; with target 9 it ends as "physical".
void HandleProductsDelete(const THttpRequest& request, THttpResponse& response,
                          TSaleSessions& sessions) {
    TJson body;
    if (!RequireProductAdminPost(sessions, request, response, body)) return;
    const int32_t id = JsonInt(body, "id", 0);
    const int32_t target = JsonInt(body, "reassignToProductId", 0);
    if (id < 1) return SendError(response, 400, 400, "\"id\" invalid.");
    if (target > 0 && target == id)
        return SendError(response, 400, 400, "Un produs nu se poate realoca pe el insusi.");
    std::string kind = "physical";
    if (target <= 0 && TSalesStore::CheckProductHasDependencies(id)) {
        TSalesStore::DeleteProductLogic(id);
        kind = "logical";
    } else {
        // A negative target is passed as 0, the value for no replacement. The two not-found
        // results answer and return inside the switch, so the success reply below is reached after
        // a real deletion.
        switch (TSalesStore::DeleteProductPhysical(id, target > 0 ? target : 0)) {
            case TProductDeleteResult::Deleted:
                break;
            case TProductDeleteResult::NotFound:
                return SendError(response, 404, 404, "Produsul nu a fost gasit.");
            case TProductDeleteResult::TargetNotFound:
                return SendError(
                    response, 400, 400,
                    "Produsul inlocuitor (id " + std::to_string(target) + ") nu a fost gasit.");
        }
    }
    TJson reply;
    reply["success"] = true;
    reply["deletedType"] = kind;
    SendJsonDoc(response, 200, reply);
}

}  // namespace

// Access differs by route: the list, the sale catalogue and the dependency check need a signed-in
// session, save and delete go through RequireProductAdminPost, and the bulk VAT change needs the
// super-user login.
void RegisterProductRoutes(TRouteTable& routes, TSaleSessions& sessions) {
    routes.Add("/sale/products", WithSessions(sessions, HandleProducts));
    routes.Add("/sale/products/salescatalog", WithSessions(sessions, HandleSalesCatalog));
    routes.Add("/sale/products/bulkvat", WithSessions(sessions, HandleBulkVat));
    routes.Add("/sale/products/save", WithSessions(sessions, HandleProductsSave));
    routes.Add("/sale/products/deletecheck", WithSessions(sessions, HandleDeleteCheck));
    routes.Add("/sale/products/delete", WithSessions(sessions, HandleProductsDelete));
}

}  // namespace kv
