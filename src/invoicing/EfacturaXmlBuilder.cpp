#include "invoicing/EfacturaXmlBuilder.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "invoicing/VatCode.h"
#include "platform/Text.h"

namespace kv {
namespace {

// |AValue| rounded half away from zero to ADecimals places, worked on its
// shortest decimal form so that 1.005 is read as the 1.005 that was typed and
// not as the binary 1.00499999...; the sign is written only before a
// non-zero result. Not a number or infinite values read as 0.
std::string RoundedDecimal(double AValue, int ADecimals) {
    if (!std::isfinite(AValue)) AValue = 0;
    char buf[400];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, std::fabs(AValue), std::chars_format::fixed);
    const std::string text(buf, res.ptr);
    const size_t dot = text.find('.');
    std::string digits = dot == std::string::npos ? text : text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    const bool up = fraction.size() > static_cast<size_t>(ADecimals) && fraction[ADecimals] >= '5';
    fraction.resize(ADecimals, '0');
    digits += fraction;
    if (up) {
        size_t i = digits.size();
        while (i > 0) {
            --i;
            if (digits[i] == '9') {
                digits[i] = '0';
                if (i == 0) digits.insert(digits.begin(), '1');
            } else {
                ++digits[i];
                break;
            }
        }
    }
    const size_t intLen = digits.size() - ADecimals;
    std::string out = digits.substr(0, intLen);
    if (ADecimals > 0) out += "." + digits.substr(intLen);
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    if (AValue < 0 && !zero) out.insert(out.begin(), '-');
    return out;
}

std::string WithoutTrailingZeros(std::string AText) {
    if (AText.find('.') == std::string::npos) return AText;
    while (AText.back() == '0') AText.pop_back();
    if (AText.back() == '.') AText.pop_back();
    return AText;
}

double RoundAmount2(double AValue) {
    const std::string text = FormatAmount2(AValue);
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

bool IsCategory(const std::string& ACategory, char ACode) {
    const std::string c = TrimControl(ACategory);
    return c.size() == 1 && (c[0] == ACode || c[0] == ACode - 'A' + 'a');
}

// <name>escaped value</name>
std::string Element(const char* AName, const std::string& AValue) {
    return std::string("<") + AName + ">" + XmlEscape(AValue) + "</" + AName + ">";
}

std::string AmountElement(const char* AName, const std::string& ACurrency, double AValue) {
    return std::string("<") + AName + " currencyID=\"" + ACurrency + "\">" + FormatAmount2(AValue) +
           "</" + AName + ">";
}

struct TVatGroup {
    std::string Key;
    std::string Category;
    double Percent = 0;
    std::string ReasonCode;
    std::string ReasonText;
    double Taxable = 0;
    double Tax = 0;
};

// What a line contributes to the document, worked out once.
struct TLineTax {
    std::string Category;
    double Percent = 0;
};

TLineTax LineTax(const TSalesInvoiceLine& ALine) {
    TLineTax t;
    t.Category = IsBlankControl(ALine.CategorieEfactura) ? "S" : ALine.CategorieEfactura;
    t.Percent = IsCategory(t.Category, 'S') ? ALine.VatPercent : 0;
    t.Category = EffectiveVatCategory(t.Category, t.Percent);
    return t;
}

}  // namespace

std::string XmlEscape(std::string_view AText) {
    std::string allowed;
    allowed.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(AText[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are no XML characters.
        if (c == 0xEF && i + 2 < AText.size() && static_cast<unsigned char>(AText[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(AText[i + 2]) & 0xFE) == 0xBE) {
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

std::string FormatQuantity3(double AValue) {
    return WithoutTrailingZeros(RoundedDecimal(AValue, 3));
}

std::string FormatPercent2(double AValue) {
    return WithoutTrailingZeros(RoundedDecimal(AValue, 2));
}

std::string EffectiveVatCategory(const std::string& ACategory, double APercent) {
    if (IsCategory(ACategory, 'S') && APercent <= 0) return "Z";
    return ACategory;
}

std::string CountrySubentityCode(std::string_view AJudetAbreviere) {
    // The code list is upper case: a county typed "b" is still Bucharest.
    const std::string judet = UpperAscii(TrimControl(AJudetAbreviere));
    return judet.empty() ? "" : "RO-" + judet;
}

std::string NormalizeBucharestSector(std::string_view AJudetAbreviere, std::string_view ACity) {
    const std::string city(ACity);
    if (UpperAscii(TrimControl(AJudetAbreviere)) != "B") return city;
    const std::string upper = UpperAscii(TrimControl(city));
    // The reference data names the sectors "BUCUREȘTI SECTORUL n": the word
    // may follow the city's first blank as well as open it.
    const size_t blank = upper.find(' ');
    const bool sector = StartsWith(upper, "SECTOR") ||
                        (blank != std::string::npos &&
                         StartsWith(TrimControl(std::string_view(upper).substr(blank)), "SECTOR"));
    if (!sector) return city;
    std::string digits;
    for (char c : upper)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.empty() || digits.size() > 2) return city;
    const int n = std::atoi(digits.c_str());
    if (n < 1 || n > 6) return city;
    return "SECTOR" + std::to_string(n);
}

std::string BuildPartyXml(const std::string& AName, const std::string& ACompanyCode,
                          const std::string& AStreet, const std::string& ACity,
                          const std::string& AJudetAbreviere, const std::string& ATelephone,
                          const std::string& AEmail, const std::string& ARegistrationNumber,
                          bool AVatPayer) {
    std::string name = TrimControl(AName);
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
    x += Element("cbc:CityName", city.empty() ? "-" : NormalizeBucharestSector(judet, city));
    if (!judet.empty()) x += Element("cbc:CountrySubentity", CountrySubentityCode(judet));
    x += "<cac:Country><cbc:IdentificationCode>RO</cbc:IdentificationCode></cac:Country>";
    x += "</cac:PostalAddress>";
    if (AVatPayer && !code.empty()) {
        x += "<cac:PartyTaxScheme>" + Element("cbc:CompanyID", VatCodeWithPrefix(code)) +
             "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>";
    }
    if (!code.empty()) {
        x += "<cac:PartyLegalEntity>" + Element("cbc:RegistrationName", name) +
             Element("cbc:CompanyID", code);
        if (!regNo.empty()) x += Element("cbc:CompanyLegalForm", regNo);
        x += "</cac:PartyLegalEntity>";
    }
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
    std::string x = "<" + AElementName + ">" + Element("cbc:ID", ACategory);
    if (IsCategory(ACategory, 'S')) {
        x += "<cbc:Percent>" + FormatPercent2(APercent) + "</cbc:Percent>";
    } else {
        // An item not subject to VAT may carry no rate (BR-O-05); the
        // breakdown's 0 is accepted.
        if (!(IsCategory(ACategory, 'O') && AElementName == "cac:ClassifiedTaxCategory"))
            x += "<cbc:Percent>0</cbc:Percent>";
        const std::string code = TrimControl(AReasonCode);
        const std::string text = TrimControl(AReasonText);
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
    const std::string number = TrimControl(AInvoice.Series) + " " + std::to_string(AInvoice.Number);
    const std::string date = AInvoice.CreatedAt.substr(0, 10);

    std::vector<TLineTax> lineTax;
    lineTax.reserve(ALines.size());
    std::vector<TVatGroup> groups;
    bool anyNotSubject = false;
    double totalNet = 0;
    for (const TSalesInvoiceLine& line : ALines) {
        lineTax.push_back(LineTax(line));
        const TLineTax& t = lineTax.back();
        anyNotSubject = anyNotSubject || IsCategory(t.Category, 'O');
        totalNet += RoundAmount2(line.NetValue);
        const std::string key =
            t.Category + "|" + FormatPercent2(t.Percent) + "|" + line.CodMotivScutire;
        TVatGroup* group = nullptr;
        for (TVatGroup& g : groups)
            if (g.Key == key) group = &g;
        if (!group) {
            groups.push_back(TVatGroup{key, t.Category, t.Percent, line.CodMotivScutire,
                                       line.MotivScutire, 0, 0});
            group = &groups.back();
        }
        group->Taxable += line.NetValue;
        group->Tax += line.TvaValue;
    }
    double totalTax = 0;
    for (const TVatGroup& g : groups) totalTax += RoundAmount2(g.Tax);
    const double totalWithTax = totalNet + totalTax;

    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    x += "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
         "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\" "
         "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">";
    x += "<cbc:UBLVersionID>2.1</cbc:UBLVersionID>";
    x += Element("cbc:CustomizationID", kEfacturaCustomizationId);
    x += Element("cbc:ProfileID", kEfacturaProfileId);
    x += Element("cbc:ID", number);
    x += Element("cbc:IssueDate", date);
    x += Element("cbc:DueDate", date);
    x += Element("cbc:InvoiceTypeCode", TrimControl(AInvoice.InvoiceType));
    const std::string vatNote = TrimControl(AVatRateNote);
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
                       ABuyer.JudetAbreviere, "", "", "", ABuyer.PlatitorTva && !anyNotSubject) +
         "</cac:Party></cac:AccountingCustomerParty>";

    if (!IsBlankControl(APaymentMeansCode))
        x += BuildCodePaymentMeansXml(APaymentMeansCode);
    else
        x += BuildIbanPaymentMeansXml(ASeller.Iban1) + BuildIbanPaymentMeansXml(ASeller.Iban2);

    x += "<cac:TaxTotal>" + AmountElement("cbc:TaxAmount", cur, totalTax);
    for (const TVatGroup& g : groups) {
        x += "<cac:TaxSubtotal>" + AmountElement("cbc:TaxableAmount", cur, g.Taxable) +
             AmountElement("cbc:TaxAmount", cur, g.Tax) +
             BuildTaxCategoryXml("cac:TaxCategory", g.Category, g.ReasonCode, g.ReasonText,
                                 g.Percent) +
             "</cac:TaxSubtotal>";
    }
    x += "</cac:TaxTotal>";

    x += "<cac:LegalMonetaryTotal>";
    x += AmountElement("cbc:LineExtensionAmount", cur, totalNet);
    x += AmountElement("cbc:TaxExclusiveAmount", cur, totalNet);
    x += AmountElement("cbc:TaxInclusiveAmount", cur, totalWithTax);
    if (AInvoice.ReceiptID >= 1) {
        // Issued for a receipt that was paid at the till.
        x += AmountElement("cbc:PrepaidAmount", cur, totalWithTax);
        x += AmountElement("cbc:PayableAmount", cur, 0);
    } else {
        x += AmountElement("cbc:PayableAmount", cur, totalWithTax);
    }
    x += "</cac:LegalMonetaryTotal>";

    for (size_t i = 0; i < ALines.size(); ++i) {
        const TSalesInvoiceLine& line = ALines[i];
        std::string unit = TrimControl(line.UnitEfacturaCode);
        if (unit.empty()) unit = "H87";
        std::string name = TrimControl(line.ProductName);
        name = name.empty() ? "Produs" : UpperAscii(name);
        const double unitPrice = line.Quantity == 0 ? 0 : line.NetValue / line.Quantity;
        x += "<cac:InvoiceLine>";
        x += Element("cbc:ID", std::to_string(i + 1));
        x += "<cbc:InvoicedQuantity unitCode=\"" + XmlEscape(unit) + "\">" +
             FormatQuantity3(line.Quantity) + "</cbc:InvoicedQuantity>";
        x += AmountElement("cbc:LineExtensionAmount", cur, line.NetValue);
        x += "<cac:Item>" + Element("cbc:Name", name);
        for (const std::string* code : {&line.CpvCode, &line.NcCode}) {
            const std::string c = TrimControl(*code);
            if (!c.empty())
                x += "<cac:CommodityClassification><cbc:ItemClassificationCode listID=\"STI\">" +
                     XmlEscape(c) + "</cbc:ItemClassificationCode></cac:CommodityClassification>";
        }
        x += BuildTaxCategoryXml("cac:ClassifiedTaxCategory", lineTax[i].Category,
                                 line.CodMotivScutire, line.MotivScutire, lineTax[i].Percent);
        x += "</cac:Item>";
        x += "<cac:Price>" + AmountElement("cbc:PriceAmount", cur, unitPrice) + "</cac:Price>";
        x += "</cac:InvoiceLine>";
    }
    x += "</Invoice>";
    return x;
}

}  // namespace kv
