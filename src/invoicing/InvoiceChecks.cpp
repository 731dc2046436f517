/*
 * Prepares an invoice input for the e-invoice and decides whether it may be issued. Both steps
 * answer with a text: empty when all is well, otherwise a Romanian sentence telling the operator
 * what to correct and where. CompleteInvoiceInput fills in the buyer's country and city and the
 * unit codes of the lines from the stored records; InvoiceRefusal then checks the seller, the
 * buyer, the remarks, the item names and the VAT classes, and stops at the first problem.
 * Completion has to come first, because the buyer and VAT checks read the country and city it
 * sets. Settings and reference data are read from the stores at each call, and only constant
 * tables are kept here.
 */
#include "invoicing/InvoiceChecks.h"

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

#include "invoicing/EfacturaXmlBuilder.h"
#include "invoicing/InvoiceFigures.h"
#include "platform/Text.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sales/SalesStore.h"

namespace kv {
namespace {

// The lengths the national rules allow, in characters.
constexpr size_t kMaxNote = 300;       // a note of the invoice
constexpr size_t kMaxItemName = 100;   // an item's name
constexpr size_t kMaxPartyName = 200;  // a party's name
constexpr size_t kMaxStreet = 150;     // an address line
constexpr size_t kMaxCity = 50;        // a city
constexpr size_t kMaxReason = 100;     // a ground of VAT exemption
// Only its length is used here; it has to match the text that BuildEfacturaInvoiceXml puts before
// the note.
constexpr const char* kVatNotePrefix = "Procent TVA: ";

// The member states of the European Union, as ISO 3166-1 alpha-2 codes.
const std::vector<std::string>& EuCountries() {
    // Greece stands under its ISO code GR, not under the EL that its VAT numbers begin with.
    // Romania is listed as well, so callers that mean another member state must rule it out
    // themselves.
    static const std::vector<std::string> k = {
        "AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "FR", "GR", "HR", "HU",
        "IE", "IT", "LT", "LU", "LV", "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK"};
    return k;
}

// The grounds of exemption the e-invoice may name (the VATEX code list).
bool IsVatexCode(const std::string& ACode) {
    // The match is exact, case included: a code typed in lower case is not found. The caller trims
    // it beforehand.
    static const std::vector<std::string> k = {
        "VATEX-EU-79-C",    "VATEX-EU-132",    "VATEX-EU-132-1A",  "VATEX-EU-132-1B",
        "VATEX-EU-132-1C",  "VATEX-EU-132-1D", "VATEX-EU-132-1E",  "VATEX-EU-132-1F",
        "VATEX-EU-132-1G",  "VATEX-EU-132-1H", "VATEX-EU-132-1I",  "VATEX-EU-132-1J",
        "VATEX-EU-132-1K",  "VATEX-EU-132-1L", "VATEX-EU-132-1M",  "VATEX-EU-132-1N",
        "VATEX-EU-132-1O",  "VATEX-EU-132-1P", "VATEX-EU-132-1Q",  "VATEX-EU-143",
        "VATEX-EU-143-1A",  "VATEX-EU-143-1B", "VATEX-EU-143-1C",  "VATEX-EU-143-1D",
        "VATEX-EU-143-1E",  "VATEX-EU-143-1F", "VATEX-EU-143-1FA", "VATEX-EU-143-1G",
        "VATEX-EU-143-1H",  "VATEX-EU-143-1I", "VATEX-EU-143-1J",  "VATEX-EU-143-1K",
        "VATEX-EU-143-1L",  "VATEX-EU-309",    "VATEX-EU-148",     "VATEX-EU-148-A",
        "VATEX-EU-148-B",   "VATEX-EU-148-C",  "VATEX-EU-148-D",   "VATEX-EU-148-E",
        "VATEX-EU-148-F",   "VATEX-EU-148-G",  "VATEX-EU-151",     "VATEX-EU-151-1A",
        "VATEX-EU-151-1AA", "VATEX-EU-151-1B", "VATEX-EU-151-1C",  "VATEX-EU-151-1D",
        "VATEX-EU-151-1E",  "VATEX-EU-G",      "VATEX-EU-O",       "VATEX-EU-IC",
        "VATEX-EU-AE",      "VATEX-EU-D",      "VATEX-EU-F",       "VATEX-EU-I",
        "VATEX-EU-J"};
    return std::find(k.begin(), k.end(), ACode) != k.end();
}

std::string Setting(const char* AKey) {
    return TSalesStore::GetSetting(AKey, "");
}

// Counts characters and not bytes, since the limits are in characters: "Ș" takes two bytes in
// UTF-8 but counts once. Outer blanks are left out, as the builder trims them too.
size_t Chars(const std::string& AText) {
    return Utf8Length(TrimControl(AText));
}

std::string Quoted(const std::string& AText) {
    return "\"" + AText + "\"";
}

std::string TooLong(const std::string& AWhat, size_t ALimit, size_t AHas) {
    return AWhat + " poate avea cel mult " + std::to_string(ALimit) + " de caractere (are " +
           std::to_string(AHas) + ").";
}

// A Bucharest address names one of the six sectors as its locality.
bool IsBucharestSector(const std::string& AJudetAbreviere, const std::string& ALocalitate) {
    // Uses the builder's own normalisation, so what passes here is what the document will show.
    // "Sector 3" becomes "SECTOR3" and passes; a plain city name comes back unchanged and fails
    // the test of form.
    const std::string city = NormalizeBucharestSector(AJudetAbreviere, ALocalitate);
    return city.size() == 7 && StartsWith(city, "SECTOR") && city[6] >= '1' && city[6] <= '6';
}

// The place of a Romanian party: its county, its locality, and in Bucharest
// the sector. AWho names the party, AJudetField and ALocalitateField the
// fields to fix.
std::string RomanianPlaceRefusal(int32_t AJudetID, int32_t ALocalitateID, const std::string& AWho,
                                 const std::string& AJudetField,
                                 const std::string& ALocalitateField) {
    // The county is settled first, because the locality is looked up in that county's list.
    const std::string judet = TRefDataStore::GetJudetAbreviere(AJudetID);
    if (TrimControl(judet).empty())
        return AWho + " din Romania are nevoie de judet: completati " + AJudetField + ".";
    const std::string localitate = LocalitateName(AJudetID, ALocalitateID);
    // Stands before the test for an empty locality on purpose: in Bucharest a missing locality
    // fails here too, and the operator is asked for a sector and not just for any locality.
    if (UpperAscii(TrimControl(judet)) == "B" && !IsBucharestSector(judet, localitate))
        return AWho + " din Bucuresti are nevoie de sector: alegeti sectorul (Sectorul 1 - 6) in " +
               ALocalitateField + ".";
    if (TrimControl(localitate).empty())
        return AWho + " din Romania are nevoie de localitate: completati " + ALocalitateField + ".";
    return "";
}

// Presence is checked before length, so the operator hears of missing company data first. Each
// message quotes the settings key to be corrected.
std::string SellerRefusal() {
    const std::string payer = Setting("company_platitor_tva");
    // Only the exact words "da" and "nu" are accepted. CompanyIsVatPayer reads everything but "da"
    // as no, so a setting never filled in would otherwise pass for a firm outside VAT.
    if (payer != "da" && payer != "nu")
        return "Completati in datele firmei daca firma este platitoare de TVA "
               "(\"company_platitor_tva\": da sau nu).";
    if (IsBlankControl(Setting("company_denumire")))
        return "Completati denumirea firmei (\"company_denumire\") in datele firmei.";
    if (IsBlankControl(Setting("company_cui")))
        return "Completati codul fiscal al firmei (\"company_cui\") in datele firmei.";
    const std::string place = RomanianPlaceRefusal(
        CompanySettingId("company_judet_id"), CompanySettingId("company_localitate_id"), "Firma",
        "\"company_judet_id\" in datele firmei", "\"company_localitate_id\" in datele firmei");
    if (!place.empty()) return place;
    // Pairs each free-text setting with its limit; a further setting to be measured needs only a
    // row here.
    const struct {
        const char* Key;
        size_t Limit;
    } lengths[] = {{"company_denumire", kMaxPartyName},
                   {"company_adresa", kMaxStreet},
                   {"company_invoice_note_observatii", kMaxNote}};
    for (const auto& l : lengths) {
        const size_t has = Chars(Setting(l.Key));
        if (has > l.Limit) return TooLong(Quoted(l.Key), l.Limit, has);
    }
    const std::string vatNote = TrimControl(Setting("company_invoice_note_procent_tva"));
    if (!vatNote.empty()) {
        // The prefix is part of the note and uses up its room: 300 less the 13 characters of
        // "Procent TVA: " leaves 287 for the setting.
        const size_t limit = kMaxNote - Utf8Length(kVatNotePrefix);
        if (Utf8Length(vatNote) > limit)
            return TooLong("\"company_invoice_note_procent_tva\"", limit, Utf8Length(vatNote));
    }
    return "";
}

std::string BuyerRefusal(const TSalesInvoiceInput& AInput) {
    std::string name = AInput.BuyerDenumire;
    // With no name typed, the client's name is measured instead. A name missing in both places has
    // length 0 and is not refused here; the builder then writes "Client".
    if (IsBlankControl(name) && AInput.ClientID > 0)
        name = TSalesStore::TryGetClientByID(AInput.ClientID).Name;
    if (Chars(name) > kMaxPartyName)
        return TooLong("Denumirea cumparatorului (\"buyerDenumire\")", kMaxPartyName, Chars(name));
    if (Chars(AInput.BuyerAddress) > kMaxStreet)
        return TooLong("Adresa cumparatorului (\"buyerAddress\")", kMaxStreet,
                       Chars(AInput.BuyerAddress));
    // An empty country stands for Romania, as CompleteInvoiceInput leaves it. Such a buyer needs a
    // county and a locality from the reference lists, and the checks below, for a city typed
    // freely, do not concern it.
    if (AInput.BuyerCountry.empty())
        return RomanianPlaceRefusal(AInput.BuyerJudetID, AInput.BuyerLocalitateID, "Cumparatorul",
                                    "\"buyerJudetId\" (sau judetul din fisa clientului)",
                                    "\"buyerLocalitateId\" (sau localitatea din fisa clientului)");
    if (IsBlankControl(AInput.BuyerCity))
        return "Cumparatorul din strainatate are nevoie de oras: completati \"city\" in fisa "
               "clientului.";
    if (Chars(AInput.BuyerCity) > kMaxCity)
        return TooLong("Orasul cumparatorului (\"city\" in fisa clientului)", kMaxCity,
                       Chars(AInput.BuyerCity));
    return "";
}

// Compares exactly, so the code must be in upper case and trimmed, as CompleteInvoiceInput stores
// it.
bool IsEuCountry(const std::string& ACountry) {
    const auto& eu = EuCountries();
    return std::find(eu.begin(), eu.end(), ACountry) != eu.end();
}

// The VAT classes of the lines, for a seller that charges VAT.
std::string VatClassRefusal(const TSalesInvoiceInput& AInput) {
    // Category -> (class, exemption code) of the first line of that
    // category: a category other than "S" and "Z" has one ground of
    // exemption per invoice.
    std::map<std::string, std::pair<std::string, std::string>> grounds;
    // The first class of category "O" and the first of any other category, kept as typed for the
    // message. They are compared only after the loop, so the order of the lines does not matter.
    std::string notSubjectClass, otherClass;
    for (size_t i = 0; i < AInput.Lines.size(); ++i) {
        const std::string& vatClass = AInput.Lines[i].VatClass;
        const std::string line = " de pe linia " + std::to_string(i + 1);
        const TSalesTvaRate rate = TSalesStore::TryGetTvaRateByDFiscal(vatClass);
        if (!rate.Found)
            return "Cota TVA " + Quoted(vatClass) + line +
                   " nu exista in nomenclatorul cotelor TVA (\"vatClass\").";
        std::string category = UpperAscii(TrimControl(rate.CategorieEfactura));
        // A rate above 0 without a category can only be the standard one, so 19 percent counts as
        // "S". At 0 percent several categories would fit, so the operator is asked to choose.
        if (category.empty() && rate.Procent > 0) category = "S";
        if (category.empty())
            return "Cota TVA " + Quoted(vatClass) + " (" + FormatPercent2(rate.Procent) +
                   "%) nu are categorie e-Factura: alegeti in nomenclatorul cotelor TVA "
                   "categoria Z, E, AE, K, G sau O.";
        if (category == "S" || category == "Z") {
            // These two carry no ground of exemption, so the checks below are skipped, but they
            // still count as a class that cannot stand beside "O".
            otherClass = otherClass.empty() ? vatClass : otherClass;
            continue;
        }
        const std::string code = TrimControl(rate.CodMotivScutire);
        // The code is optional: a blank one passes, and only a code that was filled in must be on
        // the list.
        if (!code.empty() && !IsVatexCode(code))
            return "Codul motivului de scutire al cotei TVA " + Quoted(vatClass) + " (" +
                   Quoted(code) + ") nu este un cod VATEX al e-Factura (\"codMotivScutire\").";
        if (Chars(rate.MotivScutire) > kMaxReason)
            return TooLong(
                "Motivul de scutire al cotei TVA " + Quoted(vatClass) + " (\"motivScutire\")",
                kMaxReason, Chars(rate.MotivScutire));
        const auto [it, fresh] = grounds.emplace(category, std::make_pair(vatClass, code));
        if (!fresh && it->second.second != code)
            return "Cotele TVA " + Quoted(it->second.first) + " si " + Quoted(vatClass) +
                   " au aceeasi categorie e-Factura (" + category +
                   ") cu motive de scutire diferite: o factura poate avea un singur motiv pe "
                   "categorie.";
        if (category == "O")
            notSubjectClass = notSubjectClass.empty() ? vatClass : notSubjectClass;
        else
            otherClass = otherClass.empty() ? vatClass : otherClass;
        // The empty country is what rules out a buyer from Romania: the list of member states
        // contains RO, but completion stores Romania as an empty country.
        if (category == "K" && (!AInput.BuyerIsVatPayer || IsBlankControl(AInput.BuyerCUI) ||
                                AInput.BuyerCountry.empty() || !IsEuCountry(AInput.BuyerCountry)))
            return "Cota TVA " + Quoted(vatClass) +
                   " (livrare intracomunitara, K) cere un cumparator platitor de TVA dintr-un "
                   "alt stat membru UE, cu codul de TVA completat (\"buyerCUI\", "
                   "\"buyerIsVatPayer\", \"country\" in fisa clientului).";
    }
    // An invoice with items outside VAT may hold no other category, not even a zero-rated one, so
    // one line of each kind is enough to refuse it.
    if (!notSubjectClass.empty() && !otherClass.empty())
        return "Cota TVA " + Quoted(notSubjectClass) +
               " (neimpozabil, O) nu poate sta pe aceeasi factura cu alte cote (" +
               Quoted(otherClass) + ").";
    return "";
}

// Lines are numbered from 1 in the message, as in the document. A blank name passes, since the
// builder writes "Produs" for it.
std::string LineRefusal(const TSalesInvoiceInput& AInput) {
    for (size_t i = 0; i < AInput.Lines.size(); ++i) {
        const TSalesInvoiceLineInput& l = AInput.Lines[i];
        const size_t has = Chars(l.ProductName);
        if (has > kMaxItemName)
            return TooLong("Denumirea produsului de pe linia " + std::to_string(i + 1) +
                               " (\"productName\"; se corecteaza in nomenclatorul de produse)",
                           kMaxItemName, has);
    }
    return "";
}

bool SameText(const std::string& A, const std::string& B) {
    return UpperAscii(TrimControl(A)) == UpperAscii(TrimControl(B));
}

}  // namespace

bool CompanyIsVatPayer() {
    return Setting("company_platitor_tva") == "da";
}

// The value is read as 64 bits and checked against the 32-bit range before it is narrowed, so
// "3000000000" gives 0 and not a wrapped number. Text that is no number gives 0 as well, which
// LocalitateName treats as no choice.
int32_t CompanySettingId(const char* AKey) {
    int64_t v = 0;
    if (!ParseInt64(Trim(Setting(AKey)), v) || v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int32_t>(v);
}

// The name is searched only among the localities of the given county, so an ID that belongs to
// another county gives "", as an ID of 0 does.
std::string LocalitateName(int32_t AJudetID, int32_t ALocalitateID) {
    if (AJudetID <= 0 || ALocalitateID <= 0) return "";
    for (const auto& [id, name] : TRefDataStore::GetLocalitatiByJudet(AJudetID))
        if (id == ALocalitateID) return name;
    return "";
}

// Changes AInput in place. When it returns a refusal, the buyer and the lines before the refused
// one have already been filled in, so the input should not be taken as complete.
std::string CompleteInvoiceInput(TSalesInvoiceInput& AInput) {
    // Whatever the caller put in these two fields is dropped: they come from the client's record
    // alone, and stay empty for a buyer without a record or from Romania.
    AInput.BuyerCountry.clear();
    AInput.BuyerCity.clear();
    if (AInput.ClientID > 0) {
        const TSalesClient client = TSalesStore::TryGetClientByID(AInput.ClientID);
        const std::string country = UpperAscii(TrimControl(client.Country));
        if (client.Found && !country.empty() && country != "RO") {
            // Counties and localities are Romania's: a buyer abroad has none.
            AInput.BuyerCountry = country;
            AInput.BuyerCity = TrimControl(client.City);
            AInput.BuyerJudetID = 0;
            AInput.BuyerLocalitateID = 0;
        }
    }

    // Read once for all lines. The pointer "found" below points into this list, so the list must
    // not change while the lines are handled.
    const std::vector<TSalesUnitOfMeasure> units = TSalesStore::GetAllUnitsOfMeasure(true);
    for (size_t i = 0; i < AInput.Lines.size(); ++i) {
        TSalesInvoiceLineInput& l = AInput.Lines[i];
        if (l.ProductID > 0) {
            const TSalesProduct product = TSalesStore::TryGetProductByID(l.ProductID);
            // The unit of the product record goes before the one named on the line, but only when
            // it has an e-invoice code. In every other case the line falls through to the search
            // by name below.
            if (product.Found && product.UnitID > 0) {
                const TSalesUnitOfMeasure unit =
                    TSalesStore::TryGetUnitOfMeasureByID(product.UnitID);
                if (unit.Found && !IsBlankControl(unit.EfacturaCode)) {
                    l.UnitEfacturaCode = TrimControl(unit.EfacturaCode);
                    // Only the code is set on this path; the unit's name on the line stays as it
                    // was given.
                    continue;
                }
            }
        }
        // The unit the line names, by its name or its e-invoice code; a line
        // without one is a piece, shown by the name of the piece unit.
        const bool none = IsBlankControl(l.UnitMeasure);
        const TSalesUnitOfMeasure* found = nullptr;
        for (const TSalesUnitOfMeasure& u : units) {
            // A line without a unit looks for the code H87 only; a line with one may match by name
            // or by code, whatever the case of its ASCII letters, so "BUC" finds "buc".
            const bool match =
                none ? SameText(u.EfacturaCode, "H87")
                     : SameText(u.Name, l.UnitMeasure) || SameText(u.EfacturaCode, l.UnitMeasure);
            // A match without an e-invoice code is passed over and the search goes on, so a later
            // unit can still serve. The first usable one wins.
            if (match && !IsBlankControl(u.EfacturaCode)) {
                found = &u;
                break;
            }
        }
        if (found) {
            l.UnitEfacturaCode = TrimControl(found->EfacturaCode);
            if (none) l.UnitMeasure = found->Name;
        } else if (none) {
            // The list holds no piece unit, so the code is set by itself and the line's unit name
            // stays blank.
            l.UnitEfacturaCode = "H87";
        } else {
            return "Unitatea de masura " + Quoted(l.UnitMeasure) + " de pe linia " +
                   std::to_string(i + 1) +
                   " nu se afla in nomenclatorul unitatilor de masura (nume sau cod e-Factura, "
                   "\"unitMeasure\").";
        }
    }
    return "";
}

// The first refusal found is returned and later checks are skipped, so an operator with several
// problems meets them one at a time.
std::string InvoiceRefusal(const TSalesInvoiceInput& AInput) {
    std::string refusal = SellerRefusal();
    if (refusal.empty()) refusal = BuyerRefusal(AInput);
    if (refusal.empty()) {
        const size_t has = Chars(AInput.Observatii);
        if (has > kMaxNote)
            refusal = TooLong("Observatiile facturii (\"observatii\")", kMaxNote, has);
    }
    if (refusal.empty()) refusal = LineRefusal(AInput);
    // Comes after SellerRefusal, which has made sure that the setting is "da" or "nu". For a
    // seller outside VAT the classes of the lines are not checked at all, not even for being
    // known.
    if (refusal.empty() && CompanyIsVatPayer()) refusal = VatClassRefusal(AInput);
    return refusal;
}

}  // namespace kv
