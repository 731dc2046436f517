// The UBL 2.1 invoice document of one stored invoice, as the national
// e-invoicing service takes it: an EN 16931 invoice under the Romanian CIUS
// with the PEPPOL billing profile. A pure function: no settings, no database,
// no clock. The text is one line without indentation; numbers are written
// the same in every locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "stores/sales/parties/SalesInvoiceRecords.h"

namespace kv {

inline constexpr const char* kEfacturaCustomizationId =
    "urn:cen.eu:en16931:2017#compliant#urn:efactura.mfinante.ro:CIUS-RO:1.0.1";
inline constexpr const char* kEfacturaProfileId = "urn:fdc:peppol.eu:2017:poacc:billing:01:1.0";

struct TEfacturaXmlSeller {
    std::string Denumire;
    std::string Cui;
    bool PlatitorTva = false;
    std::string Adresa;
    std::string LocalitateNume;
    std::string JudetAbreviere;
    std::string Telefon;
    std::string Email;
    std::string NrRegCom;
    std::string Iban1;
    std::string Banca1;  // carried, not written
    std::string Iban2;
    std::string Banca2;  // carried, not written
};

struct TEfacturaXmlBuyer {
    std::string Denumire;
    std::string Cui;
    bool PlatitorTva = false;
    std::string Adresa;
    std::string LocalitateNume;  // outside Romania: the city
    std::string JudetAbreviere;  // Romania only
    std::string Tara;            // ISO 3166-1 alpha-2; "" for Romania
};

// APaymentMeansCode (may be empty) replaces the seller's IBANs as payment
// means; AVatRateNote and ARemarksNote become notes when not blank.
std::string BuildEfacturaInvoiceXml(const TSalesInvoice& AInvoice,
                                    const std::vector<TSalesInvoiceLine>& ALines,
                                    const TEfacturaXmlSeller& ASeller,
                                    const TEfacturaXmlBuyer& ABuyer,
                                    const std::string& APaymentMeansCode,
                                    const std::string& AVatRateNote,
                                    const std::string& ARemarksNote);

// ---- the parts of the document ----

// "&", "<", ">", the double quote and the apostrophe as entities; characters
// that XML 1.0 does not allow (control characters other than tab, CR and LF,
// U+FFFE and U+FFFF) are dropped, so the document always parses.
std::string XmlEscape(std::string_view AText);
// "0.00": two decimals, rounded half away from zero on the decimal value
// (0.125 -> 0.13, 1.005 -> 1.01).
std::string FormatAmount2(double AValue);
// "0.###": up to three decimals, no trailing zeros.
std::string FormatQuantity3(double AValue);
// "0.##": up to two decimals, no trailing zeros.
std::string FormatPercent2(double AValue);

// A category "S" (any case) with a percent of 0 or less is zero rated: "Z".
std::string EffectiveVatCategory(const std::string& ACategory, double APercent);
// "RO-" and the trimmed, upper-cased county abbreviation ("RO-B" for
// Bucharest); "" for none.
std::string CountrySubentityCode(std::string_view AJudetAbreviere);
// In Bucharest (county "B") a city naming a sector 1 to 6 ("Sector 3",
// "Sectorul 3", "BUCUREȘTI SECTORUL 3") becomes "SECTOR3"; anything else is
// kept as given.
std::string NormalizeBucharestSector(std::string_view AJudetAbreviere, std::string_view ACity);
// The inside of cac:Party. AVatPayer writes the VAT identifier (the prefix of
// the party's country and the code without any typed prefix). The county
// and Bucharest's sectors belong to Romanian addresses only.
std::string BuildPartyXml(const std::string& AName, const std::string& ACompanyCode,
                          const std::string& AStreet, const std::string& ACity,
                          const std::string& AJudetAbreviere, const std::string& ATelephone,
                          const std::string& AEmail, const std::string& ARegistrationNumber,
                          bool AVatPayer, const std::string& ACountry = "RO");
// AElementName is "cac:TaxCategory" (the VAT breakdown) or
// "cac:ClassifiedTaxCategory" (a line). A line of category "O" (not subject
// to VAT) carries no rate at all; the breakdown writes 0. "S" and "Z" carry
// no exemption reason.
std::string BuildTaxCategoryXml(const std::string& AElementName, const std::string& ACategory,
                                const std::string& AReasonCode, const std::string& AReasonText,
                                double APercent);
// Credit transfer (code 30) to the IBAN without its blanks; "" for no IBAN.
std::string BuildIbanPaymentMeansXml(const std::string& AIban);
// "" for no code.
std::string BuildCodePaymentMeansXml(const std::string& ACode);

}  // namespace kv
