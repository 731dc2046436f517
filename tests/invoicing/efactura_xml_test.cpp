/*
 * Checks the eFactura XML writer at three depths: its text helpers against small tables, a
 * complete document character by character, and a set of edge cases by the fragments they must or
 * must not contain. The documents start from BaseDoc and Line, or are drawn by TRandomInvoices
 * from a fixed seed with places read from the reference script. The last test writes the edge
 * cases and random invoices to files and has the official rules judge them in one run. EdgeCases
 * feeds both the fragment test and the rules test, so a new row must satisfy the rules too or be
 * given the rules it breaks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "invoicing/EfacturaXmlBuilder.h"
#include "support/CompiledLocale.h"
#include "support/EfacturaValidator.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// ---------------------------------------------------------------- fixtures

// A line as the store keeps it: the VAT split of a total at a rate, unrounded.
TSalesInvoiceLine Line(const std::string& AName, double AQuantity, double ALineTotal,
                       double APercent, const std::string& ACategory = "S",
                       const std::string& AReasonCode = "", const std::string& AReasonText = "") {
    TSalesInvoiceLine l;
    l.ProductName = AName;
    l.Quantity = AQuantity;
    l.LineTotal = ALineTotal;
    l.VatPercent = APercent;
    // The total includes VAT, so 23.8 at 19 % gives 23.8 / 1.19 = 20 net. At a rate of zero or
    // below the net is the whole total.
    l.NetValue = APercent > 0 ? ALineTotal / (1 + APercent / 100) : ALineTotal;
    // Taken by subtraction, so net and VAT add up to the total again; here 23.8 - 20 = 3.8.
    l.TvaValue = ALineTotal - l.NetValue;
    l.CategorieEfactura = ACategory;
    l.CodMotivScutire = AReasonCode;
    l.MotivScutire = AReasonText;
    // A usable default; tests of other or blank unit codes overwrite it after the call.
    l.UnitEfacturaCode = "H87";
    return l;
}

// Bundles the arguments of the writer into one value, so a case can change a single field and
// leave the rest valid. Xml() builds the text anew on each call and therefore reflects changes
// made since the last one.
struct TDoc {
    TSalesInvoice Invoice;
    std::vector<TSalesInvoiceLine> Lines;
    TEfacturaXmlSeller Seller;
    TEfacturaXmlBuyer Buyer;
    std::string PaymentCode;
    std::string VatNote;
    std::string Remarks;

    std::string Xml() const {
        return BuildEfacturaInvoiceXml(Invoice, Lines, Seller, Buyer, PaymentCode, VatNote,
                                       Remarks);
    }
};

// Returns a fresh document on each call, so cases cannot affect one another. It must keep
// satisfying the official rules, and its one line is needed by cases that edit Lines[0].
TDoc BaseDoc() {
    TDoc d;
    d.Invoice.Series = "KV";
    d.Invoice.Number = 12;
    d.Invoice.InvoiceType = "380";
    d.Invoice.Currency = "RON";
    // The writer keeps only the date part, for the issue date and the due date alike.
    d.Invoice.CreatedAt = "2026-03-05 10:20:30";
    d.Lines = {Line("Cafea boabe", 2, 23.8, 19)};
    // Filled by position, so a field inserted into the seller or buyer type shifts the values that
    // follow. The seller's code has a prefix and the buyer's has none, which covers both forms.
    d.Seller = {"Magazin Exemplu SRL",
                "RO 12345678",
                true,
                "Str. Lunga 5",
                "Cluj-Napoca",
                "CJ",
                "0740000000",
                "office@exemplu.ro",
                "J12/345/2020",
                "RO49AAAA1B31007593840000",
                "Banca A",
                "",
                ""};
    // The last value is the country code. Left empty it is written as RO; the foreign buyer cases
    // put DE or GR there.
    d.Buyer = {"Client Firma SRL", "87654321", true, "Bd. Unirii 1", "Brasov", "BV", ""};
    return d;
}

// ------------------------------------------------------------ text parts

TEST(EfacturaXml, NumbersAreRoundedHalfAwayFromZeroInEveryLocale) {
    struct Case {
        double value;
        // Amounts keep exactly two decimals. A value that rounds to nothing loses its sign, so
        // -0.001 gives "0.00" and not "-0.00".
        const char* amount;
        // Up to three decimals with trailing zeros cut, but zeros before the point must survive:
        // 99.9995 rounds up to "100", not "1".
        const char* quantity;
        // As for quantities but with two decimals, so 9.5 stays "9.5" while 0.995 carries over to
        // "1".
        const char* percent;
    } cases[] = {
        {0, "0.00", "0", "0"},
        {0.125, "0.13", "0.125", "0.13"},
        {-0.125, "-0.13", "-0.125", "-0.13"},
        {1.005, "1.01", "1.005", "1.01"},
        {2.675, "2.68", "2.675", "2.68"},
        {0.995, "1.00", "0.995", "1"},
        {9.995, "10.00", "9.995", "10"},
        {-0.001, "0.00", "-0.001", "0"},
        {2.5, "2.50", "2.5", "2.5"},
        {3, "3.00", "3", "3"},
        {1.23456, "1.23", "1.235", "1.23"},
        {19, "19.00", "19", "19"},
        {9.5, "9.50", "9.5", "9.5"},
        {1234567.891, "1234567.89", "1234567.891", "1234567.89"},
        {99.9995, "100.00", "100", "100"},
    };
    // Romanian number formatting uses a decimal comma, which locale-dependent formatting would put
    // into the XML. The expected texts keep the point. 1.005 is the hard value: its binary form
    // lies just below the half, yet it must give 1.01.
    const kvtest::TCompiledLocale ro("ro_RO", LC_NUMERIC);
    ASSERT_TRUE(ro.Ok()) << ro.Why();
    for (const Case& c : cases) {
        EXPECT_EQ(FormatAmount2(c.value), c.amount) << c.value;
        EXPECT_EQ(FormatQuantity3(c.value), c.quantity) << c.value;
        EXPECT_EQ(FormatPercent2(c.value), c.percent) << c.value;
    }
}

TEST(EfacturaXml, EscapingKeepsTextAndDropsWhatXmlForbids) {
    struct Case {
        // A std::string because some inputs hold a zero byte. The literal with length 7 is split,
        // since "\x01b" would be read as one hexadecimal escape; its seventh byte is the
        // terminating zero, which is dropped as well.
        std::string in;
        // An ampersand is escaped even where it already starts an entity, so a text must pass
        // through the function once only. Tab, CR and LF stay, 0x7F stays, other control
        // characters go. U+FFFE and U+FFFF are removed while their neighbour U+FFFD is kept.
        std::string out;
    } cases[] = {
        {"cafea & lapte", "cafea &amp; lapte"},
        {"<a href=\"x\">O'Neil</a>", "&lt;a href=&quot;x&quot;&gt;O&apos;Neil&lt;/a&gt;"},
        {"&amp;", "&amp;amp;"},
        {"pâine țărănească", "pâine țărănească"},
        {std::string("a\x01"
                     "b\x1f"
                     "c\x7f",
                     7),
         "abc\x7f"},
        {std::string("nul\0x", 5), "nulx"},
        {"tab\tcr\rlf\n", "tab\tcr\rlf\n"},
        {"x\xEF\xBF\xBFy\xEF\xBF\xBEz\xEF\xBF\xBD", "xyz\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(XmlEscape(c.in), c.out) << c.in;
}

TEST(EfacturaXml, BucharestSectorsAndCountySubdivisions) {
    struct Case {
        // The rewrite applies to county B alone, trimmed and in either case. "Sector 2" with an
        // empty county stays as typed.
        const char* judet;
        const char* city;
        // Sectors 1 to 6 become SECTORn. With another number, or without the word for sector as in
        // "Bucuresti 3", the name comes back unchanged.
        const char* out;
    } cases[] = {
        {"b", "sector 4", "SECTOR4"},
        {" B ", "Sector 3", "SECTOR3"},
        {"B", "SECTORUL 6", "SECTOR6"},
        {"B", "BUCUREȘTI SECTORUL 1", "SECTOR1"},
        {"B", "București Sectorul 5", "SECTOR5"},
        {"B", "Sectorul 7", "Sectorul 7"},
        {"B", "Sector 0", "Sector 0"},
        {"B", "Sector", "Sector"},
        {"B", "București", "București"},
        {"B", "Bucuresti 3", "Bucuresti 3"},
        {"IF", "Sector 4", "Sector 4"},
        {"CJ", "Cluj-Napoca", "Cluj-Napoca"},
        {"", "Sector 2", "Sector 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalizeBucharestSector(c.judet, c.city), c.out) << c.judet << "/" << c.city;
    EXPECT_EQ(CountrySubentityCode(" b "), "RO-B");
    EXPECT_EQ(CountrySubentityCode("CJ"), "RO-CJ");
    // A blank county gives an empty code, so that no bare "RO-" can reach the document.
    EXPECT_EQ(CountrySubentityCode("  "), "");
    // Category S needs a rate above zero; at zero or below it turns into Z. Other categories are
    // not touched, so E at 0 stays E.
    EXPECT_EQ(EffectiveVatCategory("S", 0), "Z");
    EXPECT_EQ(EffectiveVatCategory("s", -1), "Z");
    EXPECT_EQ(EffectiveVatCategory("S", 19), "S");
    EXPECT_EQ(EffectiveVatCategory("E", 0), "E");
}

// ------------------------------------------------------------ documents

TEST(EfacturaXml, WholeDocumentOfAnOrdinaryInvoice) {
    TDoc d = BaseDoc();
    // Covers the fallbacks of a line: the empty name is written as "Produs" and the blank unit set
    // below as H87. Its net is 10 / 1.09 = 9.174, stated as 9.17.
    d.Lines.push_back(Line("", 1, 10, 9));
    d.Lines.back().UnitEfacturaCode = " ";
    // Both codes are written, this one before NcCode, and the blanks around NcCode are trimmed.
    d.Lines.back().CpvCode = "15800000-6";
    d.Lines.back().NcCode = " 21011100 ";
    // Blanks inside the account number are removed, and the second account gets a PaymentMeans
    // element of its own.
    d.Seller.Iban2 = "RO09 BCYP 0000 0012 3456 7890";
    // The three notes appear in a fixed order: VatNote, Remarks, Observatii. VatNote is trimmed
    // and given a label in front.
    d.VatNote = " 19% ";
    d.Remarks = "Multumim!";
    d.Invoice.Observatii = "Livrare la sediu";
    // The totals follow from the stated nets: 20.00 + 9.17 = 29.17, paid 23.80 + 10.00 = 33.80, so
    // the tax is 33.80 - 29.17 = 4.63, split into 3.80 and 0.83.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
        "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\" "
        "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">"
        "<cbc:UBLVersionID>2.1</cbc:UBLVersionID>"
        "<cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:efactura.mfinante.ro:"
        "CIUS-RO:1.0.1</cbc:CustomizationID>"
        "<cbc:ProfileID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</cbc:ProfileID>"
        "<cbc:ID>KV 12</cbc:ID><cbc:IssueDate>2026-03-05</cbc:IssueDate>"
        "<cbc:DueDate>2026-03-05</cbc:DueDate><cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>"
        "<cbc:Note>Procent TVA: 19%</cbc:Note><cbc:Note>Multumim!</cbc:Note>"
        "<cbc:Note>Livrare la sediu</cbc:Note>"
        "<cbc:DocumentCurrencyCode>RON</cbc:DocumentCurrencyCode>"
        "<cac:AccountingSupplierParty><cac:Party>"
        "<cac:PartyName><cbc:Name>Magazin Exemplu SRL</cbc:Name></cac:PartyName>"
        "<cac:PostalAddress><cbc:StreetName>Str. Lunga 5</cbc:StreetName>"
        "<cbc:CityName>Cluj-Napoca</cbc:CityName><cbc:CountrySubentity>RO-CJ"
        "</cbc:CountrySubentity><cac:Country><cbc:IdentificationCode>RO</cbc:IdentificationCode>"
        "</cac:Country></cac:PostalAddress>"
        "<cac:PartyTaxScheme><cbc:CompanyID>RO12345678</cbc:CompanyID>"
        "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>"
        "<cac:PartyLegalEntity><cbc:RegistrationName>Magazin Exemplu SRL</cbc:RegistrationName>"
        "<cbc:CompanyID>RO 12345678</cbc:CompanyID>"
        "<cbc:CompanyLegalForm>J12/345/2020</cbc:CompanyLegalForm></cac:PartyLegalEntity>"
        "<cac:Contact><cbc:Telephone>0740000000</cbc:Telephone>"
        "<cbc:ElectronicMail>office@exemplu.ro</cbc:ElectronicMail></cac:Contact>"
        "</cac:Party></cac:AccountingSupplierParty>"
        "<cac:AccountingCustomerParty><cac:Party>"
        "<cac:PartyName><cbc:Name>Client Firma SRL</cbc:Name></cac:PartyName>"
        "<cac:PostalAddress><cbc:StreetName>Bd. Unirii 1</cbc:StreetName>"
        "<cbc:CityName>Brasov</cbc:CityName><cbc:CountrySubentity>RO-BV</cbc:CountrySubentity>"
        "<cac:Country><cbc:IdentificationCode>RO</cbc:IdentificationCode></cac:Country>"
        "</cac:PostalAddress>"
        "<cac:PartyTaxScheme><cbc:CompanyID>RO87654321</cbc:CompanyID>"
        "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>"
        "<cac:PartyLegalEntity><cbc:RegistrationName>Client Firma SRL</cbc:RegistrationName>"
        "<cbc:CompanyID>87654321</cbc:CompanyID></cac:PartyLegalEntity>"
        "</cac:Party></cac:AccountingCustomerParty>"
        "<cac:PaymentMeans><cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>"
        "<cac:PayeeFinancialAccount><cbc:ID>RO49AAAA1B31007593840000</cbc:ID>"
        "</cac:PayeeFinancialAccount></cac:PaymentMeans>"
        "<cac:PaymentMeans><cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>"
        "<cac:PayeeFinancialAccount><cbc:ID>RO09BCYP0000001234567890</cbc:ID>"
        "</cac:PayeeFinancialAccount></cac:PaymentMeans>"
        "<cac:TaxTotal><cbc:TaxAmount currencyID=\"RON\">4.63</cbc:TaxAmount>"
        "<cac:TaxSubtotal><cbc:TaxableAmount currencyID=\"RON\">20.00</cbc:TaxableAmount>"
        "<cbc:TaxAmount currencyID=\"RON\">3.80</cbc:TaxAmount>"
        "<cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent>"
        "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal>"
        "<cac:TaxSubtotal><cbc:TaxableAmount currencyID=\"RON\">9.17</cbc:TaxableAmount>"
        "<cbc:TaxAmount currencyID=\"RON\">0.83</cbc:TaxAmount>"
        "<cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>9</cbc:Percent>"
        "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal>"
        "</cac:TaxTotal>"
        "<cac:LegalMonetaryTotal>"
        "<cbc:LineExtensionAmount currencyID=\"RON\">29.17</cbc:LineExtensionAmount>"
        "<cbc:TaxExclusiveAmount currencyID=\"RON\">29.17</cbc:TaxExclusiveAmount>"
        "<cbc:TaxInclusiveAmount currencyID=\"RON\">33.80</cbc:TaxInclusiveAmount>"
        "<cbc:PayableAmount currencyID=\"RON\">33.80</cbc:PayableAmount>"
        "</cac:LegalMonetaryTotal>"
        "<cac:InvoiceLine><cbc:ID>1</cbc:ID>"
        "<cbc:InvoicedQuantity unitCode=\"H87\">2</cbc:InvoicedQuantity>"
        "<cbc:LineExtensionAmount currencyID=\"RON\">20.00</cbc:LineExtensionAmount>"
        "<cac:Item><cbc:Name>CAFEA BOABE</cbc:Name>"
        "<cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent>"
        "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:ClassifiedTaxCategory>"
        "</cac:Item><cac:Price><cbc:PriceAmount currencyID=\"RON\">10.00</cbc:PriceAmount>"
        "</cac:Price></cac:InvoiceLine>"
        "<cac:InvoiceLine><cbc:ID>2</cbc:ID>"
        "<cbc:InvoicedQuantity unitCode=\"H87\">1</cbc:InvoicedQuantity>"
        "<cbc:LineExtensionAmount currencyID=\"RON\">9.17</cbc:LineExtensionAmount>"
        "<cac:Item><cbc:Name>Produs</cbc:Name>"
        "<cac:CommodityClassification><cbc:ItemClassificationCode listID=\"STI\">15800000-6"
        "</cbc:ItemClassificationCode></cac:CommodityClassification>"
        "<cac:CommodityClassification><cbc:ItemClassificationCode listID=\"STI\">21011100"
        "</cbc:ItemClassificationCode></cac:CommodityClassification>"
        "<cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>9</cbc:Percent>"
        "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:ClassifiedTaxCategory>"
        "</cac:Item><cac:Price><cbc:PriceAmount currencyID=\"RON\">9.17</cbc:PriceAmount>"
        "</cac:Price></cac:InvoiceLine>"
        "</Invoice>";
    // Compares the whole text, so a change in element order fails as well; the UBL schema fixes
    // that order.
    EXPECT_EQ(d.Xml(), expected);
}

// One edge case of the writer: how it changes the base document, the texts
// the document must hold (in this order) and the texts it must not hold.
struct TEdgeCase {
    // Also the file name in the rules test, which picks the expected broken rules by comparing
    // this name. Names must stay unique, and renaming a row there means renaming it in both
    // places.
    const char* name;
    std::function<void(TDoc&)> change;
    // A part is searched for behind the end of the previous match. Parts therefore may not
    // overlap, and the same text listed twice must occur twice.
    std::vector<std::string> holds;
    // Searched for in the whole document, regardless of where the parts above were found.
    std::vector<std::string> lacks;
};

// A std::string so that + can join it to the literals in the table.
const std::string kTaxScheme = "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>";

std::vector<TEdgeCase> EdgeCases() {
    return {
        {"zero_rated",
         [](TDoc& d) { d.Lines = {Line("Carte", 1, 50, 0)}; },
         {"<cac:TaxCategory><cbc:ID>Z</cbc:ID><cbc:Percent>0</cbc:Percent>" + kTaxScheme,
          "<cac:ClassifiedTaxCategory><cbc:ID>Z</cbc:ID><cbc:Percent>0</cbc:Percent>" + kTaxScheme},
         {"<cbc:ID>S</cbc:ID>"}},
        {"rates_19_and_9_5",
         [](TDoc& d) {
             // Both nets are 10: 11.9 / 1.19 and 10.95 / 1.095. Equal amounts must still form two
             // groups, because the rate separates them, and 9.5 must keep its decimal.
             d.Lines = {Line("A", 1, 11.9, 19), Line("B", 1, 10.95, 9.5)};
         },
         {"<cbc:TaxableAmount currencyID=\"RON\">10.00</cbc:TaxableAmount>"
          "<cbc:TaxAmount currencyID=\"RON\">1.90</cbc:TaxAmount>"
          "<cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent>",
          "<cbc:TaxableAmount currencyID=\"RON\">10.00</cbc:TaxableAmount>"
          "<cbc:TaxAmount currencyID=\"RON\">0.95</cbc:TaxAmount>"
          "<cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>9.5</cbc:Percent>",
          "<cbc:Percent>19</cbc:Percent>", "<cbc:Percent>9.5</cbc:Percent>"},
         {}},
        {"exempt_with_reason",
         [](TDoc& d) {
             // The reason belongs to the breakdown and to the line's own tax category, so the code
             // is expected in both places.
             d.Lines = {Line("Servicii medicale", 1, 100, 0, "E", "VATEX-EU-O",
                             "Scutit conform art. 292")};
         },
         {"<cac:TaxCategory><cbc:ID>E</cbc:ID><cbc:Percent>0</cbc:Percent>"
          "<cbc:TaxExemptionReasonCode>VATEX-EU-O</cbc:TaxExemptionReasonCode>"
          "<cbc:TaxExemptionReason>Scutit conform art. 292</cbc:TaxExemptionReason>" +
              kTaxScheme,
          "<cac:ClassifiedTaxCategory><cbc:ID>E</cbc:ID><cbc:Percent>0</cbc:Percent>"
          "<cbc:TaxExemptionReasonCode>VATEX-EU-O</cbc:TaxExemptionReasonCode>"},
         {}},
        {"two_exemption_codes_two_groups",
         [](TDoc& d) {
             // Lines one and three share a code although another lies between them, so grouping
             // must go by code and not by neighbours: 10 + 5 = 15.00, then 20.00.
             d.Lines = {Line("A", 1, 10, 0, "E", "VATEX-EU-132", "Art. 132"),
                        Line("B", 1, 20, 0, "E", "VATEX-EU-143", "Art. 143"),
                        Line("C", 1, 5, 0, "E", "VATEX-EU-132", "Art. 132")};
         },
         {"<cbc:TaxableAmount currencyID=\"RON\">15.00</cbc:TaxableAmount>",
          "VATEX-EU-132</cbc:TaxExemptionReasonCode>",
          "<cbc:TaxableAmount currencyID=\"RON\">20.00</cbc:TaxableAmount>",
          "VATEX-EU-143</cbc:TaxExemptionReasonCode>"},
         {}},
        {"group_tax_is_what_was_paid_less_the_rounded_nets",
         [](TDoc& d) {
             // Nets of 0.125 each, kept unrounded: each line states 0.13, the
             // group 0.26, and its tax is what was paid less that.
             d.Lines = {Line("A", 1, 0.15, 19), Line("B", 1, 0.15, 19)};
             // Adding the two VAT values instead would give 0.05, and 0.26 + 0.05 = 0.31 would no
             // longer match the 0.30 paid.
             for (TSalesInvoiceLine& l : d.Lines) {
                 l.NetValue = 0.125;
                 l.TvaValue = 0.025;
             }
         },
         {"<cbc:TaxAmount currencyID=\"RON\">0.04</cbc:TaxAmount><cac:TaxSubtotal>"
          "<cbc:TaxableAmount currencyID=\"RON\">0.26</cbc:TaxableAmount>"
          "<cbc:TaxAmount currencyID=\"RON\">0.04</cbc:TaxAmount>",
          "<cbc:LineExtensionAmount currencyID=\"RON\">0.26</cbc:LineExtensionAmount>"
          "<cbc:TaxExclusiveAmount currencyID=\"RON\">0.26</cbc:TaxExclusiveAmount>"
          "<cbc:TaxInclusiveAmount currencyID=\"RON\">0.30</cbc:TaxInclusiveAmount>",
          "<cbc:LineExtensionAmount currencyID=\"RON\">0.13</cbc:LineExtensionAmount>"},
         {}},
        {"payable_is_what_was_paid",
         [](TDoc& d) {
             // 3 x 10.00 lei at 21 %: each net 8.264..., stated 8.26.
             d.Lines = {Line("A", 1, 10, 21), Line("B", 1, 10, 21), Line("C", 1, 10, 21)};
         },
         {"<cac:TaxTotal><cbc:TaxAmount currencyID=\"RON\">5.22</cbc:TaxAmount>"
          "<cac:TaxSubtotal><cbc:TaxableAmount currencyID=\"RON\">24.78</cbc:TaxableAmount>"
          "<cbc:TaxAmount currencyID=\"RON\">5.22</cbc:TaxAmount>",
          "<cbc:TaxInclusiveAmount currencyID=\"RON\">30.00</cbc:TaxInclusiveAmount>"
          "<cbc:PayableAmount currencyID=\"RON\">30.00</cbc:PayableAmount>"},
         {"29.99"}},
        {"receipt_paid_42_50",
         [](TDoc& d) {
             // A positive receipt number marks the invoice as already paid: 12.5 + 17.5 + 12.5 =
             // 42.50 is stated as prepaid and nothing remains payable. Two rates are mixed to show
             // that the total still matches the receipt.
             d.Invoice.ReceiptID = 9;
             d.Invoice.InvoiceType = "751";
             d.Lines = {Line("A", 1, 12.5, 21), Line("B", 1, 17.5, 21), Line("C", 1, 12.5, 11)};
         },
         {"<cbc:TaxInclusiveAmount currencyID=\"RON\">42.50</cbc:TaxInclusiveAmount>"
          "<cbc:PrepaidAmount currencyID=\"RON\">42.50</cbc:PrepaidAmount>"
          "<cbc:PayableAmount currencyID=\"RON\">0.00</cbc:PayableAmount>"},
         {}},
        {"negative_price_is_a_negative_quantity",
         [](TDoc& d) {
             d.Invoice.ReceiptID = 0;
             // A price may not be negative, so the sign moves to the quantity. The reduction has a
             // net of -10 / 1.21 = -8.26 and becomes -1 at 8.26. The return already has quantity
             // -2 and net -4.13, which gives the positive price 2.07. Payable is 30 - 10 - 5 =
             // 15.00.
             d.Lines = {Line("Cafea", 1, 30, 21), Line("Reducere", 1, -10, 21),
                        Line("Retur", -2, -5, 21)};
         },
         {"<cbc:PayableAmount currencyID=\"RON\">15.00</cbc:PayableAmount>",
          "<cbc:ID>2</cbc:ID><cbc:InvoicedQuantity unitCode=\"H87\">-1</cbc:InvoicedQuantity>"
          "<cbc:LineExtensionAmount currencyID=\"RON\">-8.26</cbc:LineExtensionAmount>",
          "<cbc:PriceAmount currencyID=\"RON\">8.26</cbc:PriceAmount>",
          "<cbc:ID>3</cbc:ID><cbc:InvoicedQuantity unitCode=\"H87\">-2</cbc:InvoicedQuantity>",
          "<cbc:PriceAmount currencyID=\"RON\">2.07</cbc:PriceAmount>"},
         {"<cbc:PriceAmount currencyID=\"RON\">-"}},
        {"empty_series_no_blank",
         [](TDoc& d) { d.Invoice.Series = " "; },
         {"<cbc:ID>12</cbc:ID>"},
         {"<cbc:ID> "}},
        {"foreign_eu_buyer",
         [](TDoc& d) {
             // A code that already starts with the country's prefix is kept, without RO in front.
             // The empty county leaves the subentity element out of the postal address.
             d.Buyer = {"Kunde GmbH", "DE129273398", true, "Hauptstr. 1", "Berlin", "", "DE"};
         },
         {"<cbc:CityName>Berlin</cbc:CityName><cac:Country><cbc:IdentificationCode>DE"
          "</cbc:IdentificationCode></cac:Country>",
          "<cac:PartyTaxScheme><cbc:CompanyID>DE129273398</cbc:CompanyID>"},
         {"RODE", "<cbc:CountrySubentity>RO-BV"}},
        {"greek_buyer_prefix_el",
         [](TDoc& d) { d.Buyer = {"Pelatis AE", "094019245", true, "Odos 2", "Atena", "", "GR"}; },
         {"<cbc:IdentificationCode>GR</cbc:IdentificationCode>",
          "<cbc:CompanyID>EL094019245</cbc:CompanyID>"},
         {}},
        {"intra_community_supply",
         [](TDoc& d) {
             // The delivery address treats the empty county differently from the postal address:
             // it repeats the city as the subentity.
             d.Buyer = {"Kunde GmbH", "129273398", true, "Hauptstr. 1", "Berlin", "", "DE"};
             // Category K is what brings in the delivery block; its date is taken from the invoice
             // date.
             d.Lines = {Line("Vin", 6, 120, 0, "K", "VATEX-EU-IC", "Livrare intracomunitara")};
         },
         {"<cac:Delivery><cbc:ActualDeliveryDate>2026-03-05</cbc:ActualDeliveryDate>"
          "<cac:DeliveryLocation><cac:Address><cbc:StreetName>Hauptstr. 1</cbc:StreetName>"
          "<cbc:CityName>Berlin</cbc:CityName><cbc:CountrySubentity>Berlin</cbc:CountrySubentity>"
          "<cac:Country><cbc:IdentificationCode>DE",
          "<cac:TaxCategory><cbc:ID>K</cbc:ID><cbc:Percent>0</cbc:Percent>"
          "<cbc:TaxExemptionReasonCode>VATEX-EU-IC</cbc:TaxExemptionReasonCode>"},
         {}},
        {"seller_outside_vat_writes_not_subject",
         [](TDoc& d) {
             // For a seller outside VAT the line rates are ignored and the full totals become the
             // taxable amount: 11.90 + 5.00 = 16.90 with no tax. Lines stored as rated and as
             // zero-rated fall into one group O.
             d.Seller.PlatitorTva = false;
             d.Lines = {Line("A", 1, 11.9, 19), Line("B", 1, 5, 0)};
         },
         {"<cac:TaxTotal><cbc:TaxAmount currencyID=\"RON\">0.00</cbc:TaxAmount><cac:TaxSubtotal>"
          "<cbc:TaxableAmount currencyID=\"RON\">16.90</cbc:TaxableAmount>"
          "<cbc:TaxAmount currencyID=\"RON\">0.00</cbc:TaxAmount><cac:TaxCategory><cbc:ID>O"
          "</cbc:ID><cbc:Percent>0</cbc:Percent><cbc:TaxExemptionReasonCode>VATEX-EU-O",
          "<cbc:PayableAmount currencyID=\"RON\">16.90</cbc:PayableAmount>"},
         {"<cbc:ID>S</cbc:ID>", "<cbc:ID>Z</cbc:ID>", "PartyTaxScheme"}},
        {"bucharest_sector_lower_case_county",
         [](TDoc& d) {
             // The lower-case county must work in two steps: it selects the sector rewrite and
             // still gives RO-B.
             d.Buyer.JudetAbreviere = "b";
             d.Buyer.LocalitateNume = "sector 4";
         },
         {"<cbc:CityName>SECTOR4</cbc:CityName><cbc:CountrySubentity>RO-B</cbc:CountrySubentity>"},
         {}},
        {"bucharest_reference_name",
         [](TDoc& d) {
             // Set on the seller, since the sector rewrite has to apply to both parties.
             d.Seller.JudetAbreviere = "B";
             d.Seller.LocalitateNume = "BUCUREȘTI SECTORUL 2";
         },
         {"<cbc:CityName>SECTOR2</cbc:CityName><cbc:CountrySubentity>RO-B</cbc:CountrySubentity>"},
         {}},
        {"sectorul_7_kept",
         [](TDoc& d) {
             // An impossible sector is passed on as typed instead of being guessed, so the rules
             // test expects this case to be refused.
             d.Buyer.JudetAbreviere = "B";
             d.Buyer.LocalitateNume = "Sectorul 7";
         },
         {"<cbc:CityName>Sectorul 7</cbc:CityName>"},
         {}},
        {"seller_not_vat_payer",
         [](TDoc& d) {
             // With category O the breakdown states a rate of 0, but the line's category has no
             // Percent element at all, as the last expected fragment shows.
             d.Seller.PlatitorTva = false;
             d.Seller.Cui = "12345678";
             d.Lines = {Line("A", 1, 10, 0, "O", "VATEX-EU-O", "Neplatitor de TVA")};
         },
         // The buyer is a VAT payer, yet no party names a VAT identifier.
         {"<cac:PartyLegalEntity><cbc:RegistrationName>Magazin Exemplu SRL</cbc:RegistrationName>"
          "<cbc:CompanyID>12345678</cbc:CompanyID>",
          "<cbc:CompanyID>87654321</cbc:CompanyID>",
          "<cac:TaxCategory><cbc:ID>O</cbc:ID><cbc:Percent>0</cbc:Percent>"
          "<cbc:TaxExemptionReasonCode>VATEX-EU-O</cbc:TaxExemptionReasonCode>",
          "<cac:ClassifiedTaxCategory><cbc:ID>O</cbc:ID><cbc:TaxExemptionReasonCode>"},
         {"PartyTaxScheme", "RO87654321"}},
        {"seller_vat_payer_not_payer_buyer",
         [](TDoc& d) { d.Buyer.PlatitorTva = false; },
         {"<cbc:CompanyID>RO12345678</cbc:CompanyID>"},
         {"RO87654321"}},
        {"typed_prefix_not_doubled",
         [](TDoc& d) { d.Buyer.Cui = "ro 87654321"; },
         {"<cac:PartyTaxScheme><cbc:CompanyID>RO87654321</cbc:CompanyID>",
          "<cbc:CompanyID>ro 87654321</cbc:CompanyID></cac:PartyLegalEntity>"},
         {"RORO", "ROro"}},
        {"quantities",
         [](TDoc& d) {
             // The price is the net of 10 divided by the quantity: 10 / 2.5 = 4.00, 10 / 3 = 3.33
             // and 10 / 1.23456 = 8.10. The quantity itself is stated with at most three decimals,
             // here 1.235.
             d.Lines = {Line("A", 2.5, 11.9, 19), Line("B", 3, 11.9, 19),
                        Line("C", 1.23456, 11.9, 19)};
         },
         {"unitCode=\"H87\">2.5<", "<cbc:PriceAmount currencyID=\"RON\">4.00</cbc:PriceAmount>",
          "unitCode=\"H87\">3<", "<cbc:PriceAmount currencyID=\"RON\">3.33</cbc:PriceAmount>",
          "unitCode=\"H87\">1.235<", "<cbc:PriceAmount currencyID=\"RON\">8.10</cbc:PriceAmount>"},
         {}},
        {"quantity_zero",
         [](TDoc& d) { d.Lines = {Line("A", 0, 11.9, 19)}; },
         {"unitCode=\"H87\">0<", "<cbc:PriceAmount currencyID=\"RON\">0.00</cbc:PriceAmount>"},
         {}},
        {"receipt_0_payable",
         [](TDoc& d) { d.Invoice.ReceiptID = 0; },
         {"<cbc:TaxInclusiveAmount currencyID=\"RON\">23.80</cbc:TaxInclusiveAmount>"
          "<cbc:PayableAmount currencyID=\"RON\">23.80</cbc:PayableAmount>"},
         {"PrepaidAmount"}},
        {"receipt_17_prepaid",
         [](TDoc& d) {
             // The base total of 23.80 moves to the prepaid amount and leaves 0.00 payable,
             // whereas receipt number 0 in the row before writes no prepaid element.
             d.Invoice.ReceiptID = 17;
             d.Invoice.InvoiceType = "751";
         },
         {"<cbc:InvoiceTypeCode>751</cbc:InvoiceTypeCode>",
          "<cbc:TaxInclusiveAmount currencyID=\"RON\">23.80</cbc:TaxInclusiveAmount>"
          "<cbc:PrepaidAmount currencyID=\"RON\">23.80</cbc:PrepaidAmount>"
          "<cbc:PayableAmount currencyID=\"RON\">0.00</cbc:PayableAmount>"},
         {}},
        {"escaped_names",
         [](TDoc& d) {
             // Upper-casing has to cover the Romanian letters and come before escaping, otherwise
             // the entity would turn into "&AMP;". Party names keep their case.
             d.Lines[0].ProductName = "cafea & lapte ăîșțâ";
             d.Buyer.Denumire = "Ion & Fiii <SRL>";
         },
         {"<cbc:Name>Ion &amp; Fiii &lt;SRL&gt;</cbc:Name>",
          "<cbc:Name>CAFEA &amp; LAPTE ĂÎȘȚÂ</cbc:Name>"},
         {}},
        {"control_characters_dropped",
         [](TDoc& d) {
             // The length of 12 counts the two control bytes. Dropping them leaves the blank
             // between the words in place.
             d.Lines[0].ProductName = std::string("ceai\x02 verde\x1b", 12);
             d.Invoice.Observatii = "plata\x0c la livrare";
         },
         {"<cbc:Note>plata la livrare</cbc:Note>", "<cbc:Name>CEAI VERDE</cbc:Name>"},
         {}},
        {"iban_with_blanks",
         [](TDoc& d) { d.Seller.Iban1 = "  RO49 AAAA 1B31 0075 9384 0000 "; },
         {"<cac:PaymentMeans><cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>"
          "<cac:PayeeFinancialAccount><cbc:ID>RO49AAAA1B31007593840000</cbc:ID>"},
         {}},
        {"payment_code_replaces_ibans",
         [](TDoc& d) {
             // A second account is added to show that a payment code suppresses both. The code is
             // trimmed and yields a single PaymentMeans element.
             d.Seller.Iban2 = "RO09BCYP0000001234567890";
             d.PaymentCode = " 10 ";
         },
         {"<cac:PaymentMeans><cbc:PaymentMeansCode>10</cbc:PaymentMeansCode></cac:PaymentMeans>"},
         {"PayeeFinancialAccount", "<cbc:PaymentMeansCode>30<"}},
        {"no_ibans_no_code",
         [](TDoc& d) { d.Seller.Iban1 = " "; },
         {"</cac:AccountingCustomerParty><cac:TaxTotal>"},
         {"PaymentMeans"}},
        {"defaults_for_missing_data",
         [](TDoc& d) {
             // An empty buyer gets the name "Client" and dashes for street and city, so the
             // required elements exist. The rules test still expects this document to fail, since
             // placeholders do not replace a county or an identifier.
             d.Buyer = {};
             d.Invoice.Currency = " ";
             d.Lines[0].CategorieEfactura = " ";
         },
         {"<cbc:DocumentCurrencyCode>RON</cbc:DocumentCurrencyCode>",
          "<cac:PartyName><cbc:Name>Client</cbc:Name></cac:PartyName><cac:PostalAddress>"
          "<cbc:StreetName>-</cbc:StreetName><cbc:CityName>-</cbc:CityName><cac:Country>",
          "<cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent>"},
         {}},
        {"no_lines",
         [](TDoc& d) { d.Lines.clear(); },
         {"<cac:TaxTotal><cbc:TaxAmount currencyID=\"RON\">0.00</cbc:TaxAmount></cac:TaxTotal>",
          "<cbc:PayableAmount currencyID=\"RON\">0.00</cbc:PayableAmount>"
          "</cac:LegalMonetaryTotal></Invoice>"},
         {"InvoiceLine", "TaxSubtotal"}},
    };
}

TEST(EfacturaXml, EdgeCasesOfTheWriter) {
    for (const TEdgeCase& c : EdgeCases()) {
        // Starts from a new base document per row, because the changes are made in place.
        TDoc d = BaseDoc();
        c.change(d);
        const std::string xml = d.Xml();
        size_t from = 0;
        for (const std::string& part : c.holds) {
            const size_t at = xml.find(part, from);
            EXPECT_NE(at, std::string::npos) << c.name << ": missing or out of order: " << part;
            // After a miss the position stays where it was, so the remaining parts are still
            // checked and one run reports more than the first gap.
            if (at != std::string::npos) from = at + part.size();
        }
        for (const std::string& part : c.lacks)
            EXPECT_EQ(xml.find(part), std::string::npos) << c.name << ": holds " << part;
        // The writer puts no line breaks between elements, and none of these cases has one in its
        // data.
        EXPECT_EQ(xml.find('\n'), std::string::npos) << c.name;
    }
}

// ------------------------------------------------- the official rules

// Counties and localities of the shipped reference script.
struct TRefPlace {
    std::string Judet;
    std::string Localitate;
};

// Splits the reference data: Bucharest entries are appended to the argument and the others are
// returned. An unreadable script gives two empty lists and no error, which HasPlaces exposes
// later.
std::vector<TRefPlace> ReferencePlaces(std::vector<TRefPlace>& ABucharest) {
    std::ifstream in(std::string(KV_SOURCE_DIR) + "/SqlData/referinta_ro.sql");
    std::map<int, std::string> abreviere;
    std::vector<TRefPlace> places;
    // Matches a county row: number, quoted name, quoted upper-case abbreviation. The number and
    // the abbreviation are captured.
    const std::regex judet(R"(^\((\d+), '(?:[^']|'')*', '([A-Z]+)'\)[,;]$)");
    // Matches a locality row, where the second value is the county's number. That unquoted number
    // is what tells the two kinds of row apart.
    const std::regex localitate(R"(^\(\d+, (\d+), '((?:[^']|'')*)'\)[,;]$)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, judet)) {
            abreviere[std::stoi(m[1])] = m[2];
        } else if (std::regex_match(line, m, localitate)) {
            const auto j = abreviere.find(std::stoi(m[1]));
            // A locality can be resolved only if its county row came earlier in the script;
            // otherwise it is left out.
            if (j == abreviere.end()) continue;
            std::string name = m[2];
            // Turns the doubled SQL quote into one. The search resumes behind the quote that was
            // kept, so four quotes in a row become two and not one.
            for (size_t q = name.find("''"); q != std::string::npos; q = name.find("''", q + 1))
                name.erase(q, 1);
            (j->second == "B" ? ABucharest : places).push_back({j->second, name});
        }
    }
    return places;
}

// Invoices as shops issue them, drawn from a fixed seed.
class TRandomInvoices {
public:
    TRandomInvoices() : FPlaces(ReferencePlaces(FBucharest)) {}

    // Guards the index draws in Place, which would get the range 0 to -1 from an empty list. The
    // threshold also catches a script that was read only in part.
    bool HasPlaces() const { return FPlaces.size() > 1000 && FBucharest.size() >= 6; }

    TDoc Next(int ANumber) {
        TDoc d;
        d.Invoice.Series = Pick<std::string>({"KV", "FCT", "A-2026"});
        d.Invoice.Number = ANumber;
        d.Invoice.Currency = "RON";
        // Months 01 to 09 and days 10 to 19 keep the two-digit form without padding and are valid
        // dates in each month.
        d.Invoice.CreatedAt =
            "2026-0" + std::to_string(Int(1, 9)) + "-1" + std::to_string(Int(0, 9)) + " 12:00:00";
        const bool prepaid = Int(0, 3) == 0;
        // Type and receipt number are drawn together, so type 751 comes with a receipt and the
        // others with 0. Listing "380" twice doubles its share.
        d.Invoice.InvoiceType = prepaid ? "751" : Pick<std::string>({"380", "380", "389"});
        d.Invoice.ReceiptID = prepaid ? Int(1, 100000) : 0;
        d.Invoice.Observatii = Pick<std::string>({"", "Marfa livrata & receptionata",
                                                  "Plata "
                                                  "la termen"});
        const bool notSubject = Int(0, 4) == 0;  // a shop that is not a VAT payer
        d.Seller.Denumire = Pick<std::string>(
            {"Magazinul Ștefan & Fiii SRL", "Brutăria Țăranului SRL", "Cafenea <Boabe> SRL"});
        // Drawn independently of VAT status, so a seller outside VAT may still carry a prefixed
        // code and the writer has to cope with it.
        d.Seller.Cui = Pick<std::string>({"RO12345678", "12345678", "ro 4221306"});
        d.Seller.PlatitorTva = !notSubject;
        Place(d.Seller.JudetAbreviere, d.Seller.LocalitateNume);
        d.Seller.Adresa = "Str. Mărului nr. " + std::to_string(Int(1, 200));
        d.Seller.Telefon = Pick<std::string>({"", "0264 000 000"});
        d.Seller.Email = Pick<std::string>({"", "vanzari@magazin.ro"});
        d.Seller.NrRegCom = Pick<std::string>({"", "J12/345/2020"});
        d.Seller.Iban1 = Pick<std::string>({"RO49AAAA1B31007593840000",
                                            "RO49 AAAA 1B31 0075 "
                                            "9384 0000"});
        d.Seller.Iban2 = Pick<std::string>({"", "RO09BCYP0000001234567890"});
        // An empty code lets the accounts be written; the other values replace them.
        d.PaymentCode = Pick<std::string>({"", "10", "48", "1"});
        d.VatNote = Pick<std::string>({"", "TVA la incasare"});

        switch (Int(0, 2)) {
            case 0:  // a person: the placeholder code or a personal numeric code
                // The empty name is allowed here because the writer fills in "Client".
                d.Buyer.Denumire = Pick<std::string>({"", "Popescu Ion", "Ionescu Ană"});
                d.Buyer.Cui = Pick<std::string>({"0000000000000", "1850101123456"});
                d.Buyer.PlatitorTva = false;
                break;
            default:
                d.Buyer.Denumire = Pick<std::string>({"Client & Co SRL", "Ferma Șoimilor SA"});
                d.Buyer.Cui = Pick<std::string>({"87654321", "RO 87654321", "16187560"});
                // With a seller outside VAT the buyer is made a payer, the case in which the
                // writer must hold back the buyer's VAT identifier. The second draw is skipped
                // then.
                d.Buyer.PlatitorTva = notSubject || Int(0, 1) == 1;
        }
        Place(d.Buyer.JudetAbreviere, d.Buyer.LocalitateNume);
        d.Buyer.Adresa = "Bd. Independenței " + std::to_string(Int(1, 99));

        // At least one line, since an invoice without lines breaks the rules and these documents
        // are expected to pass.
        const int lines = Int(1, 60);
        for (int i = 0; i < lines; ++i) {
            // Drawn in hundredths, so totals run from 0.01 to 5000.00 and have no more than two
            // decimals, like a paid price.
            const double total = Int(1, 500000) / 100.0;
            const double quantity = Pick<double>({1, 2, 3, 2.5, 0.333, 1.25, 12});
            const std::string name =
                Pick<std::string>({"Cafea & lapte", "pâine țărănească", "Apă minerală 0.5l",
                                   "Ciocolată <neagră>", "Servicii \"premium\""}) +
                " " + std::to_string(i);
            TSalesInvoiceLine l;
            // Decided per invoice and not per line, because category O may not be mixed with other
            // VAT categories in one document.
            if (notSubject) {
                l = Line(name, quantity, total, 0, "O", "VATEX-EU-O", "Neplatitor de TVA");
            } else {
                switch (Int(0, 6)) {
                    case 0:
                        // Stored as S at rate 0, which the writer turns into Z, so it has to share
                        // a group with the lines stored as Z below.
                        l = Line(name, quantity, total, 0);
                        break;
                    case 1:
                        l = Line(name, quantity, total, 0, "Z");
                        break;
                    case 2:
                        // One fixed ground of exemption for these lines; two different ones in an
                        // invoice would break the rules.
                        l = Line(name, quantity, total, 0, "E", "VATEX-EU-132",
                                 "Scutit cf. art. 292");
                        break;
                    default:
                        // Reached by four of the seven draws, so most lines are taxed and several
                        // rates meet in one invoice.
                        l = Line(name, quantity, total, Pick<double>({19, 9, 5}));
                }
            }
            // The empty unit tests the writer's fallback; the others must be valid codes, as an
            // unknown one is refused.
            l.UnitEfacturaCode = Pick<std::string>({"H87", "KGM", "LTR", "", "C62"});
            if (Int(0, 4) == 0) l.NcCode = "21011100";
            if (Int(0, 4) == 0) l.CpvCode = "15800000-6";
            d.Lines.push_back(l);
        }
        return d;
    }

private:
    // Both bounds are included, and ALow must not exceed AHigh.
    int Int(int ALow, int AHigh) { return std::uniform_int_distribution<int>(ALow, AHigh)(FRng); }
    template <class T>
    T Pick(std::initializer_list<T> AItems) {
        // Equal odds for the listed items, so repeating one raises its weight. The list must not
        // be empty.
        return *(AItems.begin() + Int(0, static_cast<int>(AItems.size()) - 1));
    }
    void Place(std::string& AJudet, std::string& ALocalitate) {
        // Bucharest is chosen on purpose in one of three draws, because its sector names need
        // rewriting and would be rare in an even draw. County and locality come from the same row
        // and therefore fit together.
        const TRefPlace& p = Int(0, 2) == 0
                                 ? FBucharest[Int(0, static_cast<int>(FBucharest.size()) - 1)]
                                 : FPlaces[Int(0, static_cast<int>(FPlaces.size()) - 1)];
        AJudet = p.Judet;
        ALocalitate = p.Localitate;
    }

    std::mt19937 FRng{20261217};
    // Must stay declared before FPlaces: members are built in this order, and the initializer of
    // FPlaces fills this list.
    std::vector<TRefPlace> FBucharest;
    std::vector<TRefPlace> FPlaces;
};

TEST(EfacturaXml, OfficialRulesAcceptWhatTheWriterMendsAndNameWhatItCannot) {
    kvtest::TTempDir dir;
    std::vector<std::string> files;
    // File -> the rules it must break; none for a document that must pass.
    std::map<std::string, std::vector<std::string>> expected;
    // Writes the document and registers it under its path. Without a third argument the file is
    // expected to pass.
    auto add = [&](const std::string& AName, const TDoc& ADoc,
                   std::vector<std::string> ABroken = {}) {
        const std::string file = dir.File(AName + ".xml");
        kvtest::WriteText(file, ADoc.Xml());
        files.push_back(file);
        expected[file] = std::move(ABroken);
    };

    add("base", BaseDoc());
    for (const TEdgeCase& c : EdgeCases()) {
        TDoc d = BaseDoc();
        c.change(d);
        // A std::string, so the comparisons below test the text and not the pointer.
        const std::string name = c.name;
        // Data no writer can mend: an invoice needs a line and a VAT
        // breakdown, Bucharest has six sectors, a buyer needs a name and an
        // identifier, and one invoice may state only one ground of exemption.
        if (name == "no_lines")
            add(name, d, {"BR-16", "BR-CO-18"});
        else if (name == "sectorul_7_kept")
            add(name, d, {"BR-RO-101"});
        else if (name == "defaults_for_missing_data")
            add(name, d, {"BR-07", "BR-RO-111", "BR-RO-120"});
        else if (name == "two_exemption_codes_two_groups")
            add(name, d, {"BR-E-01", "BR-E-08"});
        else
            add(name, d);
    }

    TRandomInvoices random;
    ASSERT_TRUE(random.HasPlaces()) << "reference script not read";
    // The loop number becomes the invoice number and the file name, so a failure can be traced to
    // its invoice.
    for (int i = 1; i <= 200; ++i) add("random" + std::to_string(i), random.Next(i));

    // Without a county the writer leaves the subentity out; it does not invent one, so the rule on
    // it must be reported.
    TDoc noCounty = BaseDoc();
    noCounty.Buyer.JudetAbreviere = "";
    add("buyer_without_county", noCounty, {"BR-RO-111"});
    TDoc unit = BaseDoc();
    // Only a blank unit is replaced. Another code is written as given, which leaves this one to be
    // refused.
    unit.Lines[0].UnitEfacturaCode = "BUC";
    add("unit_buc", unit, {"BR-CL-23"});
    TDoc notSubject = BaseDoc();
    notSubject.Seller.PlatitorTva = false;
    notSubject.Lines = {Line("A", 1, 10, 0, "O")};
    // A seller outside VAT states the ground itself.
    add("not_subject_without_reason", notSubject);
    TDoc exempt = BaseDoc();
    // Unlike category O, an exemption has no ground the writer could supply itself, so the missing
    // reason is reported.
    exempt.Lines = {Line("A", 1, 10, 0, "E")};
    add("exempt_without_reason", exempt, {"BR-E-10"});
    // This sample does not come from the writer. It shows that the validator finds errors, so the
    // passes above mean something.
    const std::string shipped =
        std::string(KV_SOURCE_DIR) + "/tests/data/efactura/examples-invalid/ubl_b2g_example6.xml";
    files.push_back(shipped);
    expected[shipped] = {"BR-S-08", "BR-RO-111", "BR-RO-170"};

    // One run judges the whole batch. If it did not take place the test stops here with the
    // validator's output.
    const kvtest::TEfacturaVerdict verdict = kvtest::ValidateEfactura(files);
    ASSERT_TRUE(verdict.Ran) << verdict.Output;
    for (const auto& [file, rules] : expected) {
        const auto found = verdict.Broken.find(file);
        // A file that is expected to pass still needs an entry, so a document the validator
        // skipped is not mistaken for a valid one.
        ASSERT_NE(found, verdict.Broken.end()) << file;
        std::vector<std::string> broken = found->second;
        std::sort(broken.begin(), broken.end());
        // One rule can be broken by many lines but counts once here. unique removes neighbours
        // only, hence the sort before it.
        broken.erase(std::unique(broken.begin(), broken.end()), broken.end());
        std::vector<std::string> want = rules;
        std::sort(want.begin(), want.end());
        // The sets must be equal, so an unexpected rule fails the test just as a missing one does.
        // The document is cut to 4000 characters to keep the output readable.
        EXPECT_EQ(broken, want) << file << "\n" << kvtest::ReadText(file).substr(0, 4000);
    }
}

}  // namespace
