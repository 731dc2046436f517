/*
 * Writes one stored invoice as e-invoice XML by appending strings, with no XML library and no tree
 * to check the result. BuildEfacturaInvoiceXml has InvoiceFigures work out the amounts in whole
 * cents, scans the lines for VAT categories that change the rest of the document, and then appends
 * the blocks in the sequence the UBL schema fixes. The party, tax category, payment and delivery
 * blocks come from helpers that return finished fragments, or an empty string where a block is to
 * be left out. Totals, VAT groups and lines are all read from the same figures, so none of them is
 * added up a second time here. Nothing is kept between calls.
 */
#include "invoicing/EfacturaXmlBuilder.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "invoicing/InvoiceFigures.h"
#include "invoicing/VatCode.h"
#include "platform/Text.h"

namespace kv {
namespace {

// |AValue| rounded half away from zero to ADecimals places, worked on its
// shortest decimal form so that 1.005 is read as the 1.005 that was typed and
// not as the binary 1.00499999...; the sign is written only before a
// non-zero result. Not a number or infinite values read as 0.
std::string RoundedDecimal(double AValue, int ADecimals) {
    // to_chars would write "inf" or "nan" for such a value, and the digit steps below can only
    // work on digits and one point.
    if (!std::isfinite(AValue)) AValue = 0;
    // The longest fixed form of a double is that of a tiny value near 1e-308, some 330 characters,
    // so 400 always suffice and the error code of to_chars need not be looked at.
    char buf[400];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, std::fabs(AValue), std::chars_format::fixed);
    const std::string text(buf, res.ptr);
    const size_t dot = text.find('.');
    std::string digits = dot == std::string::npos ? text : text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    // The first digit to be dropped decides alone: 1.005 at two places has the fraction "005",
    // whose third digit is 5, so it goes up. This must be read before the resize below cuts that
    // digit off.
    const bool up = fraction.size() > static_cast<size_t>(ADecimals) && fraction[ADecimals] >= '5';
    // Cuts a long fraction and pads a short one: at two places "005" becomes "00" and "5" becomes
    // "50".
    fraction.resize(ADecimals, '0');
    // Whole part and fraction become one run of digits so that a carry can cross the decimal
    // point. 9.995 at two places is "999" with a round-up, which turns into "1000" and is split
    // again as "10.00".
    digits += fraction;
    if (up) {
        size_t i = digits.size();
        while (i > 0) {
            --i;
            if (digits[i] == '9') {
                digits[i] = '0';
                // Every digit was a 9, so the carry needs a new leading digit; the loop ends here
                // because i is 0.
                if (i == 0) digits.insert(digits.begin(), '1');
            } else {
                ++digits[i];
                break;
            }
        }
    }
    // Counted from the end, because the carry may have made the whole part one digit longer.
    const size_t intLen = digits.size() - ADecimals;
    std::string out = digits.substr(0, intLen);
    if (ADecimals > 0) out += "." + digits.substr(intLen);
    // Tested on the rounded digits, not on AValue: -0.004 at two places leaves "000" and is
    // written "0.00", without a sign.
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    if (AValue < 0 && !zero) out.insert(out.begin(), '-');
    return out;
}

// Only digits after a decimal point may go: without the first test "100" would shrink to "1". The
// point itself stops the loop, so "2.500" gives "2.5" and "3.000" gives "3." and then "3".
std::string WithoutTrailingZeros(std::string AText) {
    if (AText.find('.') == std::string::npos) return AText;
    while (AText.back() == '0') AText.pop_back();
    if (AText.back() == '.') AText.pop_back();
    return AText;
}

// ACode must be an upper-case letter, as its lower-case form is computed from it. Blanks around
// the category are ignored, while an empty or a longer category matches no code.
bool IsCategory(const std::string& ACategory, char ACode) {
    const std::string c = TrimControl(ACategory);
    return c.size() == 1 && (c[0] == ACode || c[0] == ACode - 'A' + 'a');
}

// <name>escaped value</name>
std::string Element(const char* AName, const std::string& AValue) {
    return std::string("<") + AName + ">" + XmlEscape(AValue) + "</" + AName + ">";
}

// The amount arrives as whole cents, so no double is rounded at this point. UBL wants the currency
// as an attribute on every amount.
std::string AmountElement(const char* AName, const std::string& ACurrency, int64_t ACents) {
    return std::string("<") + AName + " currencyID=\"" + ACurrency + "\">" + CentsText(ACents) +
           "</" + AName + ">";
}

// An empty country means Romania, which is how a buyer from Romania reaches the builder.
std::string PartyCountry(const std::string& ACountry) {
    const std::string country = UpperAscii(TrimControl(ACountry));
    return country.empty() ? "RO" : country;
}

// Goods supplied to another member state are delivered to the buyer's
// address, on the day of the invoice. A delivery address must name a
// subdivision of its country; the client record keeps none of a place abroad,
// so its city stands for it.
std::string DeliveryXml(const std::string& ADate, const TEfacturaXmlBuyer& ABuyer) {
    // A blank street or city is written as "-", so that none of the address elements stands empty.
    const std::string street = TrimControl(ABuyer.Adresa);
    std::string city = TrimControl(ABuyer.LocalitateNume);
    if (city.empty()) city = "-";
    return "<cac:Delivery>" + Element("cbc:ActualDeliveryDate", ADate) +
           "<cac:DeliveryLocation><cac:Address>" +
           Element("cbc:StreetName", street.empty() ? "-" : street) +
           Element("cbc:CityName", city) + Element("cbc:CountrySubentity", city) + "<cac:Country>" +
           Element("cbc:IdentificationCode", PartyCountry(ABuyer.Tara)) +
           "</cac:Country></cac:Address></cac:DeliveryLocation></cac:Delivery>";
}

}  // namespace

// Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above, so letters
// such as "Ș" pass unchanged. Forbidden characters are dropped first and the entities written
// afterwards.
std::string XmlEscape(std::string_view AText) {
    std::string allowed;
    allowed.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(AText[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are no XML characters.
        if (c == 0xEF && i + 2 < AText.size() && static_cast<unsigned char>(AText[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(AText[i + 2]) & 0xFE) == 0xBE) {
            // The mask 0xFE lets one test cover both last bytes, BE and BF. These two steps and
            // the loop's own one pass over all three bytes.
            i += 2;
            continue;
        }
        allowed += static_cast<char>(c);
    }
    // The markup entities, then the apostrophe (after "&", so it is not
    // escaped twice).
    std::string out;
    for (char c : HtmlEscape(allowed)) {
        if (c == '\'')
            out += "&apos;";
        else
            out += c;
    }
    return out;
}

std::string FormatAmount2(double AValue) {
    return RoundedDecimal(AValue, 2);
}

// 1.2345 is written "1.235", and 2 goes through "2.000" to "2".
std::string FormatQuantity3(double AValue) {
    return WithoutTrailingZeros(RoundedDecimal(AValue, 3));
}

// A rate of 9.5 goes through "9.50" to "9.5", and 19 is written "19".
std::string FormatPercent2(double AValue) {
    return WithoutTrailingZeros(RoundedDecimal(AValue, 2));
}

// A standard-rated category needs a rate above zero, so "S" at 0 percent could not stand. Any
// other category comes back exactly as given, with its case and blanks.
std::string EffectiveVatCategory(const std::string& ACategory, double APercent) {
    if (IsCategory(ACategory, 'S') && APercent <= 0) return "Z";
    return ACategory;
}

std::string CountrySubentityCode(std::string_view AJudetAbreviere) {
    // The code list is upper case: a county typed "b" is still Bucharest.
    const std::string judet = UpperAscii(TrimControl(AJudetAbreviere));
    // Without this test a missing county would come out as a bare "RO-".
    return judet.empty() ? "" : "RO-" + judet;
}

std::string NormalizeBucharestSector(std::string_view AJudetAbreviere, std::string_view ACity) {
    // Each way out that finds no sector returns this untouched copy; trimming and upper case serve
    // the comparison only.
    const std::string city(ACity);
    if (UpperAscii(TrimControl(AJudetAbreviere)) != "B") return city;
    const std::string upper = UpperAscii(TrimControl(city));
    // The reference data names the sectors "BUCUREȘTI SECTORUL n": the word
    // may follow the city's first blank as well as open it.
    const size_t blank = upper.find(' ');
    // The second test looks at what follows the first blank, so a name with the city in front is
    // recognised by its second word.
    const bool sector = StartsWith(upper, "SECTOR") ||
                        (blank != std::string::npos &&
                         StartsWith(TrimControl(std::string_view(upper).substr(blank)), "SECTOR"));
    if (!sector) return city;
    std::string digits;
    for (char c : upper)
        if (c >= '0' && c <= '9') digits += c;
    // At most two digits are let through, which keeps atoi well within range. "SECTOR 03" gives 3
    // and is accepted, "SECTOR 12" falls to the range test below, and a text with no digit or with
    // more than two is kept as given.
    if (digits.empty() || digits.size() > 2) return city;
    const int n = std::atoi(digits.c_str());
    if (n < 1 || n > 6) return city;
    return "SECTOR" + std::to_string(n);
}

// All values are trimmed first, so a field of blanks counts as missing and its optional element is
// left out. The blocks follow the UBL order of name, address, tax scheme, legal entity and
// contact, and must keep it when one is added.
std::string BuildPartyXml(const std::string& AName, const std::string& ACompanyCode,
                          const std::string& AStreet, const std::string& ACity,
                          const std::string& AJudetAbreviere, const std::string& ATelephone,
                          const std::string& AEmail, const std::string& ARegistrationNumber,
                          bool AVatPayer, const std::string& ACountry) {
    const std::string country = PartyCountry(ACountry);
    const bool romania = country == "RO";
    std::string name = TrimControl(AName);
    // A party needs a name, and this one is used both as the party name and as the registration
    // name.
    if (name.empty()) name = "Client";
    const std::string code = TrimControl(ACompanyCode);
    const std::string street = TrimControl(AStreet);
    const std::string city = TrimControl(ACity);
    const std::string judet = TrimControl(AJudetAbreviere);
    const std::string telephone = TrimControl(ATelephone);
    const std::string email = TrimControl(AEmail);
    const std::string regNo = TrimControl(ARegistrationNumber);

    std::string x = "<cac:PartyName>" + Element("cbc:Name", name) + "</cac:PartyName>";
    x += "<cac:PostalAddress>";
    x += Element("cbc:StreetName", street.empty() ? "-" : street);
    // The sector test compares the county with "B", so it is given the plain abbreviation and not
    // the "RO-" code.
    x += Element("cbc:CityName", city.empty() ? "-"
                                 : romania    ? NormalizeBucharestSector(judet, city)
                                              : city);
    // CountrySubentityCode puts "RO-" before whatever it is given, so it must not see the county
    // of a party abroad.
    if (romania && !judet.empty())
        x += Element("cbc:CountrySubentity", CountrySubentityCode(judet));
    x += "<cac:Country>" + Element("cbc:IdentificationCode", country) + "</cac:Country>";
    x += "</cac:PostalAddress>";
    // The code can appear twice: here with the country's prefix as VAT identifier, and below as
    // typed, as the identifier of the legal entity. The second is written for a party outside VAT
    // too, so the code is not lost when AVatPayer is false.
    if (AVatPayer && !code.empty()) {
        x += "<cac:PartyTaxScheme>" + Element("cbc:CompanyID", VatCodeWithPrefix(code, country)) +
             "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>";
    }
    if (!code.empty()) {
        x += "<cac:PartyLegalEntity>" + Element("cbc:RegistrationName", name) +
             Element("cbc:CompanyID", code);
        // The registration number lives inside the legal entity, so a party without a company code
        // does not show it.
        if (!regNo.empty()) x += Element("cbc:CompanyLegalForm", regNo);
        x += "</cac:PartyLegalEntity>";
    }
    // The outer test avoids an empty contact element, which is what the buyer would otherwise get,
    // as it is passed neither telephone nor e-mail.
    if (!telephone.empty() || !email.empty()) {
        x += "<cac:Contact>";
        if (!telephone.empty()) x += Element("cbc:Telephone", telephone);
        if (!email.empty()) x += Element("cbc:ElectronicMail", email);
        x += "</cac:Contact>";
    }
    return x;
}

std::string BuildTaxCategoryXml(const std::string& AElementName, const std::string& ACategory,
                                const std::string& AReasonCode, const std::string& AReasonText,
                                double APercent) {
    // AElementName goes into the opening and the closing tag unescaped, so it must be a plain
    // element name. The category is written as given, though the tests below ignore its case and
    // outer blanks.
    std::string x = "<" + AElementName + ">" + Element("cbc:ID", ACategory);
    // Only "S" shows the rate it was called with; for the other categories APercent is ignored and
    // the rate is 0 or absent.
    if (IsCategory(ACategory, 'S')) {
        x += "<cbc:Percent>" + FormatPercent2(APercent) + "</cbc:Percent>";
    } else {
        // An item not subject to VAT may carry no rate (BR-O-05); the
        // breakdown's 0 is accepted.
        if (!(IsCategory(ACategory, 'O') && AElementName == "cac:ClassifiedTaxCategory"))
            x += "<cbc:Percent>0</cbc:Percent>";
        // A zero-rated supply states no ground of exemption (BR-Z-10).
        const bool zero = IsCategory(ACategory, 'Z');
        const std::string code = zero ? "" : TrimControl(AReasonCode);
        const std::string text = zero ? "" : TrimControl(AReasonText);
        if (!code.empty()) x += Element("cbc:TaxExemptionReasonCode", code);
        if (!text.empty()) x += Element("cbc:TaxExemptionReason", text);
    }
    x += "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></" + AElementName + ">";
    return x;
}

std::string BuildIbanPaymentMeansXml(const std::string& AIban) {
    std::string iban;
    for (char c : TrimControl(AIban))
        if (c != ' ') iban += c;
    // Tested after the blanks are gone, so the caller can join the results for both accounts and
    // get none, one or two payment blocks.
    if (iban.empty()) return "";
    return "<cac:PaymentMeans><cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>"
           "<cac:PayeeFinancialAccount>" +
           Element("cbc:ID", iban) + "</cac:PayeeFinancialAccount></cac:PaymentMeans>";
}

std::string BuildCodePaymentMeansXml(const std::string& ACode) {
    const std::string code = TrimControl(ACode);
    if (code.empty()) return "";
    return "<cac:PaymentMeans>" + Element("cbc:PaymentMeansCode", code) + "</cac:PaymentMeans>";
}

std::string BuildEfacturaInvoiceXml(const TSalesInvoice& AInvoice,
                                    const std::vector<TSalesInvoiceLine>& ALines,
                                    const TEfacturaXmlSeller& ASeller,
                                    const TEfacturaXmlBuyer& ABuyer,
                                    const std::string& APaymentMeansCode,
                                    const std::string& AVatRateNote,
                                    const std::string& ARemarksNote) {
    std::string cur = TrimControl(AInvoice.Currency);
    if (cur.empty()) cur = "RON";
    // Relies on CreatedAt beginning with a year-month-day date: "2025-03-14 10:22:05" gives
    // "2025-03-14". A shorter text is taken whole.
    const std::string date = AInvoice.CreatedAt.substr(0, 10);
    // The figures must hold one entry per invoice line in the same order, because the line loop
    // below reads both lists by one index.
    const TInvoiceFigures figures = InvoiceFigures(ALines, ASeller.PlatitorTva);
    // Both facts are needed before the first party is written: a single "O" line takes the VAT
    // identifiers from seller and buyer, and a single "K" line adds the delivery block. The
    // comparison is exact, so it relies on upper-case categories in the figures.
    bool anyNotSubject = false;
    bool anyIntraCommunity = false;
    for (const TInvoiceLineFigures& l : figures.Lines) {
        anyNotSubject = anyNotSubject || l.Category == "O";
        anyIntraCommunity = anyIntraCommunity || l.Category == "K";
    }

    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    x += "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
         "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\" "
         "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">";
    x += "<cbc:UBLVersionID>2.1</cbc:UBLVersionID>";
    x += Element("cbc:CustomizationID", kEfacturaCustomizationId);
    x += Element("cbc:ProfileID", kEfacturaProfileId);
    x += Element("cbc:ID", InvoiceNumberText(AInvoice.Series, AInvoice.Number));
    x += Element("cbc:IssueDate", date);
    // The invoice falls due on the day it is issued; no separate payment term is read.
    x += Element("cbc:DueDate", date);
    x += Element("cbc:InvoiceTypeCode", TrimControl(AInvoice.InvoiceType));
    const std::string vatNote = TrimControl(AVatRateNote);
    // InvoiceChecks.cpp takes the length of this prefix off the room allowed for the note, so the
    // two texts must change together.
    if (!vatNote.empty()) x += Element("cbc:Note", "Procent TVA: " + vatNote);
    const std::string remarks = TrimControl(ARemarksNote);
    if (!remarks.empty()) x += Element("cbc:Note", remarks);
    const std::string observatii = TrimControl(AInvoice.Observatii);
    if (!observatii.empty()) x += Element("cbc:Note", observatii);
    x += Element("cbc:DocumentCurrencyCode", cur);

    // A document with any item not subject to VAT may name no VAT identifier
    // of either party (BR-O-02 and its buyer counterpart).
    x += "<cac:AccountingSupplierParty><cac:Party>" +
         BuildPartyXml(ASeller.Denumire, ASeller.Cui, ASeller.Adresa, ASeller.LocalitateNume,
                       ASeller.JudetAbreviere, ASeller.Telefon, ASeller.Email, ASeller.NrRegCom,
                       ASeller.PlatitorTva && !anyNotSubject) +
         "</cac:Party></cac:AccountingSupplierParty>";
    x += "<cac:AccountingCustomerParty><cac:Party>" +
         BuildPartyXml(ABuyer.Denumire, ABuyer.Cui, ABuyer.Adresa, ABuyer.LocalitateNume,
                       ABuyer.JudetAbreviere, "", "", "", ABuyer.PlatitorTva && !anyNotSubject,
                       ABuyer.Tara) +
         "</cac:Party></cac:AccountingCustomerParty>";
    // The schema places the delivery after the parties and before the payment means.
    if (anyIntraCommunity) x += DeliveryXml(date, ABuyer);

    if (!IsBlankControl(APaymentMeansCode))
        x += BuildCodePaymentMeansXml(APaymentMeansCode);
    else
        x += BuildIbanPaymentMeansXml(ASeller.Iban1) + BuildIbanPaymentMeansXml(ASeller.Iban2);

    x += "<cac:TaxTotal>" + AmountElement("cbc:TaxAmount", cur, figures.VatCents);
    for (const TInvoiceVatGroup& g : figures.Groups) {
        x += "<cac:TaxSubtotal>" + AmountElement("cbc:TaxableAmount", cur, g.TaxableCents) +
             AmountElement("cbc:TaxAmount", cur, g.TaxCents) +
             BuildTaxCategoryXml("cac:TaxCategory", g.Category, g.ReasonCode, g.ReasonText,
                                 g.Percent) +
             "</cac:TaxSubtotal>";
    }
    x += "</cac:TaxTotal>";

    x += "<cac:LegalMonetaryTotal>";
    // The two net amounts are equal because the document carries no allowances or charges of its
    // own, only those already inside its lines.
    x += AmountElement("cbc:LineExtensionAmount", cur, figures.NetCents);
    x += AmountElement("cbc:TaxExclusiveAmount", cur, figures.NetCents);
    x += AmountElement("cbc:TaxInclusiveAmount", cur, figures.GrossCents);
    // The payable amount must equal the gross less the prepaid part. For a gross of 119.00 a paid
    // receipt gives 119.00 prepaid and 0.00 payable; without a receipt nothing is prepaid and
    // 119.00 is payable.
    if (AInvoice.ReceiptID >= 1) {
        // Issued for a receipt that was paid at the till.
        x += AmountElement("cbc:PrepaidAmount", cur, figures.GrossCents);
        x += AmountElement("cbc:PayableAmount", cur, 0);
    } else {
        x += AmountElement("cbc:PayableAmount", cur, figures.GrossCents);
    }
    x += "</cac:LegalMonetaryTotal>";

    for (size_t i = 0; i < ALines.size(); ++i) {
        const TSalesInvoiceLine& line = ALines[i];
        const TInvoiceLineFigures& f = figures.Lines[i];
        std::string unit = TrimControl(line.UnitEfacturaCode);
        // H87 is the UN/ECE code for a piece, the same fallback that CompleteInvoiceInput uses.
        if (unit.empty()) unit = "H87";
        const std::string name =
            IsBlankControl(line.ProductName) ? "Produs" : InvoiceItemName(line.ProductName);
        // A price is never negative (BR-27): a discount or a correction
        // entered as a negative price is a negative quantity at a positive
        // price.
        double quantity = line.Quantity;
        // The sign of the net amount moves to the quantity. A quantity of 2 with a net of -10.00
        // becomes -2 at a price of 5.00, while -2 with -10.00 already agrees and stays. With a
        // zero on either side there is no sign to match.
        if (quantity != 0 && f.NetCents != 0 && (quantity < 0) != (f.NetCents < 0))
            quantity = -quantity;
        // The price is worked back from the line's net amount and not read from the line, so it is
        // the price without VAT. A quantity of 0 gives price 0 in place of a division by zero.
        const double unitPrice = quantity == 0 ? 0 : std::fabs(CentsValue(f.NetCents) / quantity);
        x += "<cac:InvoiceLine>";
        x += Element("cbc:ID", std::to_string(i + 1));
        x += "<cbc:InvoicedQuantity unitCode=\"" + XmlEscape(unit) + "\">" +
             FormatQuantity3(quantity) + "</cbc:InvoicedQuantity>";
        x += AmountElement("cbc:LineExtensionAmount", cur, f.NetCents);
        x += "<cac:Item>" + Element("cbc:Name", name);
        // Each code that is not blank gets a classification of its own, so a line may have none,
        // one or two.
        for (const std::string* code : {&line.CpvCode, &line.NcCode}) {
            const std::string c = TrimControl(*code);
            if (!c.empty())
                x += "<cac:CommodityClassification><cbc:ItemClassificationCode listID=\"STI\">" +
                     XmlEscape(c) + "</cbc:ItemClassificationCode></cac:CommodityClassification>";
        }
        x += BuildTaxCategoryXml("cac:ClassifiedTaxCategory", f.Category, f.ReasonCode,
                                 f.ReasonText, f.Percent);
        x += "</cac:Item>";
        x += "<cac:Price>" + AmountElement("cbc:PriceAmount", cur, AmountCents(unitPrice)) +
             "</cac:Price>";
        x += "</cac:InvoiceLine>";
    }
    x += "</Invoice>";
    return x;
}

}  // namespace kv
