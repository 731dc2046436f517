/*
 * Collects a receipt in FReceipt and hands it whole to FFiscal.Sale at the close, while reports,
 * cash movements, settings and reads go to the register at once. Opening starts with empty lists;
 * the sale, payment and text calls add to them, and a successful close, a cancel or a disconnect
 * empties them. Replies become the interface's results through ToResult or by hand, where Refused
 * tells the caller that the register did not act. Functions that answer with a bare bool write the
 * register's error text to the log instead.
 */
#include "fiscal/opit/OPitFiscalDevice.h"

#include <string>
#include <utility>

#include "fiscal/FiscalTypes.h"
#include "platform/Text.h"

namespace kv {

namespace {

using opit::BoolAt;
using opit::HasObj;
using opit::ObjAt;
using opit::TextAt;
using opit::TJson;

// The answer for an operation the API does not offer. Refused is true because nothing is sent, and
// RemainingChanges gets -1, the value used wherever this class sets that field.
TFiscalReceiptResult Refusal(const char* AText) {
    TFiscalReceiptResult r;
    r.RemainingChanges = -1;
    r.ErrorMsg = AText;
    r.Refused = true;
    return r;
}

}  // namespace

// Each listed class returns from the switch, so the "B" at the end is reached only by a value
// outside the list.
std::string OPitVatId(TFiscalVATClass AClass) {
    switch (AClass) {
        case fvcA:
            return "A";
        case fvcB:
            return "B";
        case fvcC:
            return "C";
        case fvcD:
            return "D";
        case fvcE:
            return "E";
        case fvcAlteTaxe:
            return "F";
        case fvcExempt:
            return "I";
    }
    return "B";
}

// Several kinds share one method, so a kind cannot be recovered from its number: card, modern
// payment and card cash advance all give 3, the three voucher kinds give 1, and foreign currency
// counts as cash, 0.
std::int32_t OPitPaymentMethodId(TFiscalPaymentType AType) {
    switch (AType) {
        case fptCash:
            return 0;
        case fptCard:
            return 3;
        case fptCredit:
            return 2;
        case fptMealVouchers:
        case fptValueTickets:
        case fptVoucher:
            return 1;
        case fptModernPayment:
        case fptCardCashAdvance:
            return 3;
        case fptOtherMethods:
        case fptForeignCurrency:
            return 0;
    }
    return 0;
}

TOPitFiscalDevice::TOPitFiscalDevice(TFiscalLogEvent AOnLog) : FOnLog(std::move(AOnLog)) {}

void TOPitFiscalDevice::Log(const std::string& ALine) const {
    if (FOnLog) FOnLog("[AMEF] " + ALine);
}

// Empties the three lists only. The subtotal adjustment, till, cashier and buyer's CUI stay as
// they are, so a caller that needs the adjustment gone must reset TotDiscountSet itself.
void TOPitFiscalDevice::ClearBuffers() {
    FReceipt.Texts.clear();
    FReceipt.Products.clear();
    FReceipt.Payments.clear();
}

// Fills a result the caller may have prepared, as SetVATRates does with RemainingChanges. Success
// is only ever raised here, never lowered, so AResult has to come in with it false; the prefix is
// put before the register's error text only on failure.
TFiscalReceiptResult TOPitFiscalDevice::ToResult(const TOPitReply& AReply, const char* AErrorPrefix,
                                                 TFiscalReceiptResult AResult) {
    AResult.Refused = AReply.Refused;
    if (AReply.Ok)
        AResult.Success = true;
    else
        AResult.ErrorMsg = AErrorPrefix + AReply.Error;
    return AResult;
}

bool TOPitFiscalDevice::Connect(const TFiscalConnectionParams& AParams) {
    FConnected = false;
    // Serial is turned away before SetAddress, so the link keeps the address it had, but the
    // device already counts as disconnected.
    if (AParams.ConnType == fctSerial) {
        Log("OPit foloseste exclusiv Ethernet (API HTTP direct pe device) - Serial nu se aplica "
            "pentru comenzi fiscale.");
        return false;
    }
    FFiscal.SetAddress(AParams.IP, AParams.TcpPort);
    // There is no lasting connection to open, so one answered GetStatus stands for it. FConnected
    // merely remembers that outcome and does not follow the register afterwards.
    const TOPitReply reply = FFiscal.GetStatus();
    FConnected = reply.Ok;
    if (!FConnected) Log("Conectare esuata: " + reply.Error);
    return FConnected;
}

// Sends nothing to the register. A receipt that was still being collected is lost, since its
// lines, texts and payments exist only here.
void TOPitFiscalDevice::Disconnect() {
    FConnected = false;
    ClearBuffers();
}

bool TOPitFiscalDevice::ReadStatus(TFiscalStatus& AStatus) {
    // Reset first, so a failed read leaves default flags and not those of an earlier call.
    AStatus = TFiscalStatus{};
    const TOPitReply reply = FFiscal.GetStatus();
    if (!reply.Ok) {
        Log("ReadStatus esuat: " + reply.Error);
        return false;
    }
    // An answer without a "status" object is a failed read; going on would report an untroubled
    // register from an answer that said nothing.
    if (!HasObj(reply.Answer, "status")) return false;
    const TJson& st = ObjAt(reply.Answer, "status");
    const TJson& prErr = ObjAt(ObjAt(st, "printer"), "error");
    const TJson& prWarn = ObjAt(ObjAt(st, "printer"), "warning");
    const TJson& sysInfo = ObjAt(ObjAt(st, "system"), "info");
    const TJson& sysErr = ObjAt(ObjAt(st, "system"), "error");
    const TJson& jInfo = ObjAt(ObjAt(st, "journal"), "info");
    AStatus.PrinterFailure = BoolAt(prErr, "mechanicalError") || BoolAt(prErr, "offline");
    AStatus.PaperOut = BoolAt(prErr, "outOfPaper");
    AStatus.NearPaperEnd = BoolAt(prWarn, "lowPaper");
    AStatus.Fiscalized = BoolAt(sysInfo, "isFiscalised");
    AStatus.FMFull = BoolAt(sysInfo, "fullZLocations") || BoolAt(sysInfo, "fullVATLocations") ||
                     BoolAt(sysInfo, "fullRamRLocations");
    AStatus.ClockNotSynced = BoolAt(sysInfo, "invalidDateTime");
    AStatus.Over24Hours = BoolAt(sysInfo, "zReportRequired");
    // A disconnected fiscal memory shows twice: in this general flag and, by itself, in
    // FMNotFoundOrDamaged below.
    AStatus.GeneralError = BoolAt(sysErr, "fiscalMemoryError") ||
                           BoolAt(sysErr, "fiscalMemoryDisconnected") ||
                           BoolAt(sysErr, "restartRequired");
    AStatus.FMNotFoundOrDamaged = BoolAt(sysErr, "fiscalMemoryDisconnected");
    AStatus.NoClientDisplay = BoolAt(sysErr, "displayDisconnected");
    // Formatted only when the journal says outright that it needs no set-up.
    const auto init = jInfo.find("journalInitRequired");
    // A missing or non-boolean member leaves the flag false. The type is tested before get<bool>,
    // which throws on any other type.
    AStatus.FMFormatted = init != jInfo.end() && init->is_boolean() && !init->get<bool>();
    return true;
}

// Asks two independent questions, so a failed version query is logged and the company data is
// still read. Either the name or the tax number is enough for Success; a serial number alone is
// not. The name starts with "OPit ", so it is non-empty whenever the swVersion object arrived,
// even if MCVersion has no text.
TFiscalDiagInfo TOPitFiscalDevice::ReadDiagnosticInfo() {
    TFiscalDiagInfo info;
    const TOPitReply version = FFiscal.GetSoftwareVersion();
    if (version.Ok) {
        const TJson& sw = ObjAt(version.Answer, "swVersion");
        if (HasObj(version.Answer, "swVersion")) {
            info.Name = "OPit " + TextAt(sw, "MCVersion");
            info.FwRev = TextAt(sw, "Release");
        }
    } else {
        Log("GetSoftwareVersion esuat: " + version.Error);
    }
    const TOPitReply company = FFiscal.GetCompanyData();
    if (company.Ok) {
        const TJson& cd = ObjAt(company.Answer, "companyData");
        if (HasObj(company.Answer, "companyData")) {
            info.TaxNumber = Trim(TextAt(cd, "cui"));
            info.SerialNumber = Trim(TextAt(cd, "fiscalSeries"));
        }
    } else {
        Log("GetCompanyData esuat: " + company.Error);
    }
    info.Success = !info.Name.empty() || !info.TaxNumber.empty();
    if (!info.Success) info.ErrorMsg = "Nu s-au putut citi datele de diagnoza.";
    return info;
}

bool TOPitFiscalDevice::ReadDateTime(std::string& ADateTime) {
    ADateTime.clear();
    return false;
}

// Purely local: success says nothing about whether the register can be reached. A receipt left
// unfinished is dropped without notice.
TFiscalReceiptResult TOPitFiscalDevice::OpenFiscalReceipt(int OperNum, const std::string&,
                                                          int TillNum,
                                                          const std::string& ABuyerCUI) {
    ClearBuffers();
    // ClearBuffers does not touch this flag, so without the reset the adjustment of a cancelled
    // receipt would carry over into the new one.
    FReceipt.TotDiscountSet = false;
    FReceipt.PosNo = std::to_string(TillNum);
    FReceipt.Cashier = "Operator " + std::to_string(OperNum);
    FReceipt.Cui = Trim(ABuyerCUI);
    TFiscalReceiptResult r;
    r.Success = true;
    return r;
}

TFiscalReceiptResult TOPitFiscalDevice::SellPLU(const std::string& PluName,
                                                TFiscalVATClass VATClass, double Price,
                                                double Quantity, const std::string& Unit_, int,
                                                double ADiscountValue, bool ADiscountIsPercent,
                                                bool ADiscountEligible) {
    TFiscalReceiptResult r;
    // Only negative quantities are turned away; zero passes and is handled in the division below.
    if (Quantity < 0) {
        r.ErrorMsg =
            "Stornare (cantitate negativa) nu este confirmata ca suportata la OPit (nicio "
            "documentatie disponibila despre conventia corecta pentru acest caz).";
        r.Refused = true;  // nothing sent
        return r;
    }
    TOPitPendingProduct p;
    p.Name = OPitFirstChars(PluName, 40);
    p.Unit_ = OPitFirstChars(Unit_, 10);
    p.Quantity = Quantity;
    p.Price = Price;
    p.VatId = OPitVatId(VATClass);
    // With no adjustment both fields keep their defaults, and the empty DiscountType is what marks
    // the line as unadjusted.
    if (ADiscountValue != 0) {
        if (ADiscountIsPercent) {
            p.DiscountType = "1";
            p.DiscountValue = ADiscountValue;
        } else {
            p.DiscountType = "0";
            // The caller gives the amount for the whole line, the register takes it per unit: -3
            // on a quantity of 2 is stored as -1.5. A zero quantity keeps the amount undivided to
            // avoid dividing by zero.
            p.DiscountValue = Quantity != 0 ? ADiscountValue / Quantity : ADiscountValue;
        }
    }
    p.IsDiscountable = ADiscountEligible;
    FReceipt.Products.push_back(std::move(p));
    r.Success = true;
    return r;
}

// Keeps one adjustment for the whole receipt: a later call replaces the earlier one, and a value
// of 0 withdraws it. The products are not changed here, so lines sold after this call belong to
// the same receipt total.
TFiscalReceiptResult TOPitFiscalDevice::ApplySubtotalDiscount(double ADiscountValue,
                                                              bool ADiscountIsPercent) {
    FReceipt.TotDiscountSet = ADiscountValue != 0;
    FReceipt.TotDiscountIsPercent = ADiscountIsPercent;
    FReceipt.TotDiscountValue = ADiscountValue;
    TFiscalReceiptResult r;
    r.Success = true;
    r.RemainingChanges = -1;
    return r;
}

TFiscalReceiptResult TOPitFiscalDevice::Payment(TFiscalPaymentType PType, double Amount,
                                                double& AChange, int ARawCode) {
    // A raw code of 0 or more is used as the register's method unchecked; a negative one means the
    // kind decides. With fptCard, -1 gives method 3, while a raw code of 2 gives 2.
    FReceipt.Payments.push_back({ARawCode >= 0 ? ARawCode : OPitPaymentMethodId(PType), Amount});
    // The register has not seen the payment yet, so there is no change to report at this point.
    AChange = 0;
    TFiscalReceiptResult r;
    r.Success = true;
    return r;
}

TFiscalReceiptResult TOPitFiscalDevice::CloseFiscalReceipt() {
    TFiscalReceiptResult r;
    // Both lists must hold something before anything is sent. When both are empty, the missing
    // products are the ones reported.
    if (FReceipt.Products.empty() || FReceipt.Payments.empty()) {
        r.ErrorMsg = FReceipt.Products.empty() ? "Niciun produs adaugat pe bon."
                                               : "Nicio incasare adaugata pe bon.";
        r.Refused = true;  // nothing sent
        return r;
    }
    const TOPitReply reply = FFiscal.Sale(FReceipt);
    if (!reply.Ok) {
        // The buffered receipt stays: the caller may close again or cancel.
        r.Refused = reply.Refused;
        r.ErrorMsg = "Sale esuat: " + reply.Error;
        return r;
    }
    r.ZReportNum = reply.ZNo;
    r.SlipNumber = reply.RecNo;
    r.Success = true;
    // Emptied only after the register confirmed the sale. A second close then stops at the empty
    // product list instead of printing the receipt again.
    ClearBuffers();
    FReceipt.TotDiscountSet = false;
    return r;
}

TFiscalReceiptResult TOPitFiscalDevice::ForceCloseWithExactPayment(TFiscalPaymentType) {
    TFiscalReceiptResult r;
    r.ErrorMsg =
        "Inchidere fortata cu plata exacta nu este suportata la OPit (arhitectura fara bon "
        "\"deschis\" pe device pana la trimiterea finala).";
    return r;
}

bool TOPitFiscalDevice::ReadReceiptState(TFiscalReceiptState& AState) {
    AState = TFiscalReceiptState{};
    AState.WholeAtClose = true;
    return true;
}

// Succeeds even with nothing collected, because it only drops local data. No command goes out, so
// a receipt the register has already printed is not undone by it.
bool TOPitFiscalDevice::CancelFiscalReceipt(std::string& AErrorMsg) {
    ClearBuffers();
    AErrorMsg.clear();
    return true;
}

// Only frZ asks for the Z report; every other type is sent as the non-Z one.
TFiscalReceiptResult TOPitFiscalDevice::PrintReport(TFiscalReportType RType) {
    return ToResult(FFiscal.PrintReport(RType == frZ), "Eroare printare raport: ");
}

TFiscalReceiptResult TOPitFiscalDevice::CashInOut(int, const std::string&, double AAmount,
                                                  const std::string& AText) {
    // A blank text is replaced by a description chosen by the sign: -50 gives "Retragere numerar",
    // while 50 and also 0 give "Depunere numerar". The amount itself is passed on with its sign.
    const std::string desc =
        !IsBlank(AText) ? AText : (AAmount >= 0 ? "Depunere numerar" : "Retragere numerar");
    return ToResult(FFiscal.CashOperation(AAmount, desc), "Eroare depunere/retragere numerar: ");
}

TFiscalReceiptResult TOPitFiscalDevice::PrintPeriodicSummary(TTimePoint AFrom, TTimePoint ATo) {
    return ToResult(FFiscal.PrintPeriodicReport(AFrom, ATo), "Eroare raport periodic: ");
}

TFiscalReceiptResult TOPitFiscalDevice::ExportXMLReport(TTimePoint AFrom, TTimePoint ATo,
                                                        const std::string& AOutputFile) {
    // The prefix is empty, so the export's own error text, which names the file when saving
    // failed, reaches the caller unchanged.
    return ToResult(FFiscal.ExportReport(opit::XmlByDateReport(AFrom, ATo), AOutputFile), "");
}

TFiscalReceiptResult TOPitFiscalDevice::ExportXMLReportByZ(int AStartZ, int AEndZ,
                                                           const std::string& AOutputFile) {
    // Equal numbers pass and ask for a single Z report; 5 to 4 stops here before any traffic.
    if (AEndZ < AStartZ) {
        TFiscalReceiptResult r;
        r.ErrorMsg = "Numarul Z de inceput trebuie sa fie mai mic sau egal cu cel de sfarsit.";
        return r;
    }
    return ToResult(FFiscal.ExportReport(opit::XmlByZReport(AStartZ, AEndZ), AOutputFile), "");
}

TFiscalReceiptResult TOPitFiscalDevice::SetDateTime(TTimePoint ADateTime) {
    return ToResult(FFiscal.SetDateTime(ADateTime), "Eroare setare data/ora: ");
}

bool TOPitFiscalDevice::ReadVATRates(TFiscalVATRates& ARates) {
    // Rates the register does not list keep their default values, and so do all of them when the
    // read fails.
    ARates = TFiscalVATRates{};
    const TOPitReply reply = FFiscal.GetVatRates();
    if (!reply.Ok) {
        Log("GetVatRates esuat: " + reply.Error);
        return false;
    }
    const auto arr = reply.Answer.find("VATRates");
    if (arr == reply.Answer.end() || !arr->is_array()) return false;
    for (const auto& e : *arr) {
        // One malformed entry is skipped without giving up the others.
        if (!e.is_object()) continue;
        std::string id = TextAt(e, "vatId");
        // An entry without a rate counts as 0, the same as one whose text is not a number.
        std::string rateText = e.contains("vatRate") ? TextAt(e, "vatRate") : "0";
        // A decimal comma would end the number early for std::stod, so "9,50" is first made
        // "9.50".
        for (auto& c : rateText)
            if (c == ',') c = '.';
        double rate = 0;
        try {
            std::size_t used = 0;
            rate = std::stod(Trim(rateText), &used);
            // The whole text has to be a number: in "19%" only two of the three characters are
            // used, so the rate becomes 0 and not 19. Text with no number at all throws and ends
            // at 0 as well.
            if (used != Trim(rateText).size()) rate = 0;
        } catch (...) {
            rate = 0;
        }
        // The identifier is compared without regard to case. Groups beyond "A" to "E" have no
        // field here and are passed over.
        id = UpperAscii(id);
        if (id == "A")
            ARates.RateA = rate;
        else if (id == "B")
            ARates.RateB = rate;
        else if (id == "C")
            ARates.RateC = rate;
        else if (id == "D")
            ARates.RateD = rate;
        else if (id == "E")
            ARates.RateE = rate;
    }
    return true;
}

// All five rates go out in every call, so the caller must fill in the unchanged ones too, for
// instance from ReadVATRates; one left at 0 is sent as 0.
TFiscalReceiptResult TOPitFiscalDevice::SetVATRates(const TFiscalVATRates& ARates) {
    TFiscalReceiptResult r;
    r.RemainingChanges = -1;
    const std::vector<std::pair<std::string, double>> rates = {{"A", ARates.RateA},
                                                               {"B", ARates.RateB},
                                                               {"C", ARates.RateC},
                                                               {"D", ARates.RateD},
                                                               {"E", ARates.RateE}};
    return ToResult(FFiscal.SetVatRates(rates), "Eroare setare cote TVA: ", r);
}

TFiscalReceiptResult TOPitFiscalDevice::SetHeaderLines(const std::vector<std::string>& ALines) {
    TFiscalReceiptResult r;
    r.RemainingChanges = -1;
    if (ALines.empty()) {
        r.ErrorMsg = "Nicio linie de antet furnizata.";
        return r;
    }
    std::string cui, series;
    // SetCompanyData writes name, address, CUI and fiscal series together. The last two are
    // therefore read first and sent back as they were, and if either is empty nothing is written.
    const TOPitReply company = FFiscal.GetCompanyData();
    if (company.Ok) {
        const TJson& cd = ObjAt(company.Answer, "companyData");
        cui = Trim(TextAt(cd, "cui"));
        series = Trim(TextAt(cd, "fiscalSeries"));
    } else {
        Log("GetCompanyData (pre-antet) esuat: " + company.Error);
    }
    if (cui.empty() || series.empty()) {
        r.ErrorMsg =
            "Nu s-au putut citi CUI/serie fiscala existente de pe device (ambele sunt "
            "obligatorii la SetCompanyData) - antetul nu a fost modificat.";
        return r;
    }
    // Only two lines have a place: the first becomes the company name, the second the address. A
    // single line sends an empty address, and a third or later one is ignored.
    const TOPitReply written =
        FFiscal.SetCompanyData(ALines[0], ALines.size() > 1 ? ALines[1] : "", cui, series);
    if (written.Ok) {
        r.Success = true;
        return r;
    }
    const std::string& err = written.Error;
    // Upper-casing the error text lets the code match in whatever case the register writes it.
    if (UpperAscii(err).find("ILLEGAL_COMMAND") != std::string::npos)
        r.ErrorMsg = "Device-ul refuza modificarea antetului (" + err + "). " +
                     "Cel mai probabil datele companiei (nume/adresa) au fost deja setate " +
                     "la fiscalizare si nu mai pot fi reprogramate prin API - necesita o " +
                     "procedura formala de refiscalizare, nu se poate rezolva din aceasta "
                     "aplicatie.";
    else
        r.ErrorMsg = "Eroare setare antet (SetCompanyData): " + err;
    return r;
}

bool TOPitFiscalDevice::ReadHeaderLines(std::vector<std::string>& ALines, int& ARemainingChanges) {
    ARemainingChanges = -1;
    ALines.clear();
    const TOPitReply reply = FFiscal.GetCompanyData();
    if (!reply.Ok) {
        Log("GetCompanyData esuat: " + reply.Error);
        return false;
    }
    if (!HasObj(reply.Answer, "companyData")) return false;
    const TJson& cd = ObjAt(reply.Answer, "companyData");
    // Gives exactly two entries, name then address, the order SetHeaderLines expects. Empty ones
    // are kept, so the positions stay fixed.
    ALines.push_back(Trim(TextAt(cd, "name")));
    ALines.push_back(Trim(TextAt(cd, "address")));
    return true;
}

TFiscalReceiptResult TOPitFiscalDevice::SetFooterLines(const std::vector<std::string>&) {
    return Refusal(
        "OPit nu are footer persistent la nivel de device (doar text liber per bon, prin comanda "
        "de vanzare).");
}

bool TOPitFiscalDevice::ReadFooterLines(std::vector<std::string>& ALines) {
    ALines.clear();
    return false;
}

bool TOPitFiscalDevice::ReadPaymentNames(std::vector<TFiscalPaymentSlot>& ASlots) {
    // The numbers are those OPitPaymentMethodId returns. Check and Voucher share 1, so the number
    // cannot serve as a unique key for a slot.
    ASlots = {{0, "Cash", false},
              {3, "Card", false},
              {1, "Check", false},
              {1, "Voucher", false},
              {2, "Credit", false}};
    return true;
}

TFiscalReceiptResult TOPitFiscalDevice::SetPaymentName(int, const std::string&) {
    return Refusal("OPit nu suporta redenumirea metodelor de plata (fixe in API).");
}

bool TOPitFiscalDevice::ReadFiscalRegistration(std::string& ACUI, std::string& AFMNum,
                                               bool& AVATPayer) {
    ACUI.clear();
    AFMNum.clear();
    AVATPayer = false;
    return false;
}

TFiscalReceiptResult TOPitFiscalDevice::SetFiscalRegistration(const std::string&,
                                                              const std::string&, bool) {
    return Refusal("Reconfirmare date fiscale nu este suportata la OPit.");
}

// Adds to the receipt being collected, so it belongs after OpenFiscalReceipt, which would empty
// texts added earlier. True means only that the lines were kept, not that they were printed.
bool TOPitFiscalDevice::PrintFiscalText(const std::string& AText) {
    for (auto& line : OPitSplitTextLines(AText)) FReceipt.Texts.push_back(std::move(line));
    return true;
}

// Prints at once and leaves FReceipt alone, so a sale receipt being collected is not disturbed.
// Title and lines are first cut to the printable width, because each entry becomes a line of the
// register's text receipt.
TFiscalReceiptResult TOPitFiscalDevice::PrintNonFiscalReport(
    int, const std::string&, const std::string& ATitle, const std::vector<std::string>& ALines) {
    std::vector<std::string> lines;
    if (!ATitle.empty()) {
        lines.emplace_back("");
        // A title that fills the line or exceeds it leaves no room for centring and is split like
        // ordinary text. The length is counted by OPitCharCount, not taken from the string's byte
        // size.
        if (OPitCharCount(ATitle) >= kOPitLineWidth) {
            for (auto& l : OPitSplitTextLines(ATitle)) lines.push_back(std::move(l));
        } else {
            lines.push_back(CenterText(ATitle, static_cast<int>(kOPitLineWidth)));
        }
    }
    for (const auto& text : ALines)
        for (auto& l : OPitSplitTextLines(text)) lines.push_back(std::move(l));
    TFiscalReceiptResult r;
    const TOPitReply reply = FFiscal.PrintNonFiscal(lines);
    if (!reply.Ok) {
        r.ErrorMsg = "Tiparire document nefiscal esuata: " + reply.Error;
        return r;
    }
    r.ZReportNum = reply.ZNo;
    r.SlipNumber = reply.RecNo;
    r.Success = true;
    return r;
}

}  // namespace kv
