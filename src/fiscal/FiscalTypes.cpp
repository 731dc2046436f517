/*
 * Turns vendor names and device status flags into values and texts, and pads text for printing.
 * Vendor parsing and naming share one table whose index doubles as the enum value. The two status
 * functions each walk an ordered list of flag and phrase pairs and join the phrases whose flag is
 * set, so the list order is the message order. Nothing is kept between calls.
 */
#include "fiscal/FiscalTypes.h"
#include "platform/Text.h"

#include <array>
#include <cstddef>
#include <utility>

namespace kv {

namespace {

// The position is the numeric value of TFiscalVendor: both conversions cast between index and
// enum, so a new or moved name must follow the enum's order.
constexpr std::array<const char*, 3> kVendorNames = {"Tremol", "Datecs", "OPit"};

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 only continuation bytes
// have. A two-byte letter therefore counts once.
std::size_t CodePointCount(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

bool TryParseFiscalVendor(const std::string& AText, TFiscalVendor& AVendor) {
    for (std::size_t i = 0; i < kVendorNames.size(); ++i) {
        if (SameIgnoringCase(AText, kVendorNames[i])) {
            AVendor = static_cast<TFiscalVendor>(i);
            return true;
        }
    }
    return false;
}

std::string FiscalVendorToStr(TFiscalVendor AVendor) {
    const auto i = static_cast<std::size_t>(AVendor);
    return i < kVendorNames.size() ? kVendorNames[i] : std::string();
}

// Over24Hours and ClockNotSynced are not checked here although FiscalStatusAdvice covers them, so
// a status can produce advice while this answers false. With PaperOut and CoverOpen set the text
// is "Necesita interventie: lipsa hartie, capac deschis."
bool FiscalStatusProblems(const TFiscalStatus& AStatus, std::string& AMsg) {
    // The order of the phrases is the order an operator should look at the
    // device in, not the order of the flags.
    const std::pair<bool, const char*> checks[] = {
        {AStatus.PaperOut, "lipsa hartie"},
        {AStatus.CoverOpen, "capac deschis"},
        {AStatus.GeneralError, "eroare generala"},
        {AStatus.PrinterFailure, "defectiune imprimanta"},
        {AStatus.FMFull, "memorie fiscala plina"},
        {AStatus.EJFull, "jurnal electronic plin"},
        {AStatus.FMNotFoundOrDamaged, "memorie fiscala negasita/deteriorata"},
        {AStatus.RAMReset, "RAM resetat"},
    };
    std::string phrases;
    for (const auto& [set, phrase] : checks) {
        if (!set) continue;
        if (!phrases.empty()) phrases += ", ";
        phrases += phrase;
    }
    if (phrases.empty()) {
        AMsg.clear();
        return false;
    }
    AMsg = "Necesita interventie: " + phrases + ".";
    return true;
}

std::string FiscalStatusAdvice(const TFiscalStatus& AStatus) {
    // What the cashier can mend comes first, what needs the service last.
    const std::pair<bool, const char*> advice[] = {
        {AStatus.PaperOut, "Casa de marcat nu mai are hartie: puneti o rola noua de hartie."},
        {AStatus.CoverOpen, "Capacul casei de marcat este deschis: inchideti capacul."},
        {AStatus.Over24Hours,
         "Au trecut 24 de ore de la ultimul raport Z: faceti raportul Z (inchiderea zilei)."},
        {AStatus.ClockNotSynced,
         "Data sau ora casei de marcat este gresita: reglati ceasul casei de marcat."},
        {AStatus.PrinterFailure,
         "Imprimanta casei de marcat nu functioneaza: verificati hartia si capacul, apoi "
         "reporniti casa de marcat."},
        {AStatus.GeneralError,
         "Casa de marcat semnaleaza o eroare: reporniti-o; daca eroarea ramane, chemati "
         "service-ul."},
        {AStatus.FMFull, "Memoria fiscala este plina: chemati service-ul."},
        {AStatus.EJFull, "Jurnalul electronic este plin: chemati service-ul."},
        {AStatus.FMNotFoundOrDamaged,
         "Memoria fiscala lipseste sau este deteriorata: chemati service-ul."},
        {AStatus.RAMReset, "Memoria de lucru a casei de marcat s-a sters: chemati service-ul."},
    };
    std::string out;
    for (const auto& [set, sentence] : advice) {
        if (!set) continue;
        if (!out.empty()) out += ' ';
        out += sentence;
    }
    return out;
}

std::string CenterText(const std::string& AText, int AWidth) {
    // Signed, so that a zero or negative width compares correctly and returns the text below
    // instead of becoming a huge unsigned padding.
    const auto len = static_cast<long long>(CodePointCount(AText));
    if (len >= AWidth) return AText;
    const auto missing = static_cast<std::size_t>(AWidth - len);
    // Integer division rounds down: "abc" in width 8 misses 5, giving 2 spaces on the left and 3
    // on the right.
    const std::size_t left = missing / 2;
    return std::string(left, ' ') + AText + std::string(missing - left, ' ');
}

}  // namespace kv
