/*
 * Turns stored invoice lines into whole-bani amounts and VAT groups, and builds the texts for
 * invoice numbers and item names. InvoiceFigures walks the lines once: it settles each line's VAT
 * category, rounds its gross and net with AmountCents, takes the VAT as their difference and adds
 * the line to its group and to the totals. Past that rounding the sums are integer sums, so lines,
 * groups and totals cannot drift apart.
 */
#include "invoicing/InvoiceFigures.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "invoicing/EfacturaXmlBuilder.h"
#include "platform/Text.h"

namespace kv {
namespace {

const char* const kNotSubjectCode = "VATEX-EU-O";

// The upper-case letter of a lower-case one, for the scripts item names are
// written in: Latin with its diacritics (Romanian's ș and ț included),
// Greek and Cyrillic. Anything else is its own upper case.
char32_t UpperLetter(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
    // The 0x20 step of the range above would give 0xDF here, a different letter.
    if (c == 0xFF) return 0x178;
    // Stands before the pair rule below, which would turn this odd code into 0x130, the dotted
    // capital.
    if (c == 0x131) return U'I';  // dotless i
    if (c == 0x17F) return U'S';  // long s
    // Latin Extended-A: pairs of upper and lower case, the lower one odd
    // except in the two runs where it is even.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c - 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    if (c >= 0x218 && c <= 0x21B) return (c & 1) ? c - 1 : c;  // ș ț
    // Caught before the Greek range, where subtracting 0x20 would give 0x3A2, which is no letter.
    if (c == 0x3C2) return 0x3A3;                              // final sigma
    if (c >= 0x3B1 && c <= 0x3C9) return c - 0x20;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

std::string UpperCategory(const std::string& ACategory) {
    return UpperAscii(TrimControl(ACategory));
}

}  // namespace

std::string InvoiceNumberText(const std::string& ASeries, int32_t ANumber) {
    const std::string series = TrimControl(ASeries);
    return series.empty() ? std::to_string(ANumber) : series + " " + std::to_string(ANumber);
}

std::string InvoiceItemName(std::string_view AName) {
    const std::string name = TrimControl(AName);
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char b = static_cast<unsigned char>(name[i]);
        size_t len = b < 0x80           ? 1
                     : (b >> 5) == 0x6  ? 2
                     : (b >> 4) == 0xE  ? 3
                     : (b >> 3) == 0x1E ? 4
                                        : 0;
        bool valid = len > 0 && i + len <= name.size();
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; valid && k < len; ++k) {
            const unsigned char cont = static_cast<unsigned char>(name[i + k]);
            valid = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        if (!valid) {
            // Not UTF-8: the byte goes through as it is.
            out += name[i];
            // Moves on by one byte only, so a letter right after a broken sequence is still read:
            // C3 followed by "a" gives C3 and "A".
            ++i;
            continue;
        }
        AppendUtf8(out, UpperLetter(c));
        i += len;
    }
    return out;
}

// Reads the digits of the formatted text and skips the point, so "-12.30" gives 1230 and then
// -1230. The result is right only while FormatAmount2 writes exactly two decimals.
int64_t AmountCents(double AValue) {
    const std::string text = FormatAmount2(AValue);
    const bool negative = !text.empty() && text[0] == '-';
    int64_t cents = 0;
    for (char c : text)
        if (c >= '0' && c <= '9') cents = cents * 10 + (c - '0');
    return negative ? -cents : cents;
}

std::string CentsText(int64_t ACents) {
    // Negated as unsigned, because the lowest int64_t has no positive counterpart. The sign comes
    // back from ACents at the end, so -5 gives "-0.05" although its whole part is 0.
    const uint64_t a = ACents < 0 ? 0 - static_cast<uint64_t>(ACents) : ACents;
    std::string frac = std::to_string(a % 100);
    if (frac.size() < 2) frac.insert(frac.begin(), '0');
    return (ACents < 0 ? "-" : "") + std::to_string(a / 100) + "." + frac;
}

TInvoiceFigures InvoiceFigures(const std::vector<TSalesInvoiceLine>& ALines,
                               bool ASellerIsVatPayer) {
    TInvoiceFigures f;
    f.Lines.reserve(ALines.size());
    std::vector<std::string> keys;
    for (const TSalesInvoiceLine& line : ALines) {
        TInvoiceLineFigures l;
        const std::string stored = UpperCategory(line.CategorieEfactura);
        if (!ASellerIsVatPayer) {
            l.Category = "O";
            l.ReasonCode = stored == "O" && !IsBlankControl(line.CodMotivScutire)
                               ? TrimControl(line.CodMotivScutire)
                               : kNotSubjectCode;
            if (stored == "O") l.ReasonText = TrimControl(line.MotivScutire);
        } else {
            l.Category = stored.empty() ? "S" : stored;
            if (l.Category == "S") l.Percent = line.VatPercent;
            if (l.Category == "S" && l.Percent <= 0) l.Category = "Z";
            if (l.Category != "S" && l.Category != "Z") {
                l.ReasonCode = TrimControl(line.CodMotivScutire);
                l.ReasonText = TrimControl(line.MotivScutire);
            }
        }
        l.GrossCents = AmountCents(line.LineTotal);
        // Outside "S" the net is the gross, which makes the VAT below exactly 0. For "S", a total
        // of 10.00 with a net of 8.403 gives 1000, 840 and 160.
        l.NetCents = l.Category == "S" ? AmountCents(line.NetValue) : l.GrossCents;
        l.VatCents = l.GrossCents - l.NetCents;
        f.NetCents += l.NetCents;
        f.GrossCents += l.GrossCents;

        // The rate enters the key as text, so two doubles that print alike share a group. keys and
        // f.Groups grow together, so g is the index in both.
        const std::string key = l.Category + "|" + FormatPercent2(l.Percent) + "|" + l.ReasonCode;
        size_t g = 0;
        while (g < keys.size() && keys[g] != key) ++g;
        if (g == keys.size()) {
            keys.push_back(key);
            f.Groups.push_back({l.Category, l.Percent, l.ReasonCode, l.ReasonText, 0, 0, 0});
        }
        f.Groups[g].TaxableCents += l.NetCents;
        f.Groups[g].GrossCents += l.GrossCents;
        f.Groups[g].TaxCents = f.Groups[g].GrossCents - f.Groups[g].TaxableCents;
        f.Lines.push_back(std::move(l));
    }
    f.VatCents = f.GrossCents - f.NetCents;
    return f;
}

}  // namespace kv
