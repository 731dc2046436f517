/*
 * Answers the sale routes that build, check, upload and print an invoice as e-invoice XML or PDF.
 * A handler first passes the shared checks, which send their own error replies, then reads
 * settings and records from the stores, calls a builder or the SPV client, and writes one reply.
 * Validation, XML export, PDF transform and upload all take their XML from
 * BuildInvoiceEfacturaDocument. Uploads share one TEfacturaUploads, which keeps two requests from
 * sending the same invoice at once. When the client reports a failed upload, status check or
 * validation, the reply is still 200, with "success" false.
 */
#include "invoicing/EfacturaInvoiceRoutes.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

#include "host/RouteHelpers.h"
#include "invoicing/EfacturaSettingsRoutes.h"
#include "invoicing/EfacturaXmlBuilder.h"
#include "invoicing/InvoiceChecks.h"
#include "invoicing/InvoiceFigures.h"
#include "invoicing/InvoiceLogo.h"
#include "invoicing/InvoicePdfBuilder.h"
#include "invoicing/InvoiceRoutes.h"
#include "invoicing/efactura/EfacturaAuth.h"
#include "invoicing/efactura/EfacturaSpvClient.h"
#include "platform/Text.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

// Put in buyer.Cui when the buyer has no code; each place that uses it also marks the document as
// B2C.
const char* const kNoCode = "0000000000000";

// A mode that is not found, or is neither cash nor card, gives "1", the same code
// InvoicePaymentMeansCode uses for mixed payments.
std::string PaymentModeCode(int32_t APaymentModeID) {
    const TSalesPaymentMode mode = TSalesStore::TryGetPaymentModeByID(APaymentModeID);
    if (mode.Found && SameIgnoringCase(mode.TipPlata, "cash")) return "10";
    if (mode.Found && SameIgnoringCase(mode.TipPlata, "card")) return "48";
    return "1";
}

// ---- the routes' first checks ----

// The invoice of a request's "id": 400 for no id, 404 for no invoice.
bool FoundInvoice(int AID, THttpResponse& response, TSalesInvoice& AInvoice) {
    // A missing "id" arrives here as 0, the default both callers pass, so it gets the 400 like a
    // negative one.
    if (AID <= 0) {
        SendError(response, 400, 400, "\"id\" este obligatoriu.");
        return false;
    }
    AInvoice = TSalesStore::TryGetInvoiceByID(AID);
    if (AInvoice.Found) return true;
    SendError(response, 404, 404, "Factura nu a fost gasita.");
    return false;
}

// Session, POST, a JSON object body, "id" and the invoice, in that order.
bool PostedInvoice(const THttpRequest& request, THttpResponse& response, TJson& ABody,
                   TSalesInvoice& AInvoice, TSaleSessions& sessions) {
    // The && chain stops at the first check that fails, and that check has already filled the
    // response; on false a handler must return without writing anything more. The session comes
    // first, so a caller without one learns nothing about which invoices exist.
    return RequireSaleSession(sessions, request, response) && RequirePost(request, response) &&
           ParseJsonObjectBody(request, response, ABody) &&
           FoundInvoice(JsonInt(ABody, "id", 0), response, AInvoice);
}

// Session, GET, the query's "id" and the invoice, in that order.
bool QueriedInvoice(const THttpRequest& request, THttpResponse& response, TSalesInvoice& AInvoice,
                    TSaleSessions& sessions) {
    // The same contract as PostedInvoice: false means the reply is already written.
    return RequireSaleSession(sessions, request, response) && RequireGet(request, response) &&
           FoundInvoice(ParamInt(request, "id", 0), response, AInvoice);
}

// The document, or the 500 reply of a build that failed.
bool BuildOr500(const TSalesInvoice& AInvoice, THttpResponse& response, TEfacturaDocument& ADoc) {
    // ADoc is assigned only after the build has returned, so a throw leaves it as it was. Handlers
    // that call the build directly skip this reply.
    try {
        ADoc = BuildInvoiceEfacturaDocument(AInvoice);
        return true;
    } catch (const std::exception& e) {
        SendError(response, 500, 500, std::string("Eroare la generarea XML-ului: ") + e.what());
        return false;
    }
}

// "Factura_KV_12", or "Factura_12" without a series.
std::string FileStem(const TSalesInvoice& AInvoice) {
    // The series goes in as stored, apart from outer spaces; characters unfit for a header are
    // replaced later, in AttachmentDisposition.
    const std::string series = Trim(AInvoice.Series);
    return "Factura_" + (series.empty() ? "" : series + "_") + std::to_string(AInvoice.Number);
}

// Takes the body by value and moves it into the response, so a caller that passes std::move avoids
// copying a whole PDF.
void SendFile(THttpResponse& response, const char* AContentType, const std::string& AFileName,
              std::string ABody) {
    response.Status = 200;
    response.ContentType = AContentType;
    response.SetHeader("Content-Disposition", AttachmentDisposition(AFileName));
    response.Body = std::move(ABody);
}

// One upload of an invoice at a time: the invoice's slot among the uploads
// under way, held for the life of the request.
class TUploadSlot {
public:
    // TryBegin runs once, here, and its answer is kept: a caller must test Held() before it goes
    // on, since construction succeeds even when the slot is taken.
    TUploadSlot(TEfacturaUploads& AUploads, int32_t AInvoiceID)
        : FUploads(AUploads), FID(AInvoiceID), FHeld(AUploads.TryBegin(AInvoiceID)) {}
    ~TUploadSlot() {
        // Only the holder gives the slot back. Without the test, a refused request would free the
        // slot of the upload still running, and a third request could start beside it.
        if (FHeld) FUploads.End(FID);
    }
    // A copy would call End a second time, perhaps after another request had taken the slot.
    TUploadSlot(const TUploadSlot&) = delete;
    TUploadSlot& operator=(const TUploadSlot&) = delete;
    bool Held() const { return FHeld; }

private:
    // Held by reference, so the registry must outlive the slot.
    TEfacturaUploads& FUploads;
    int32_t FID;
    bool FHeld;
};

// Case and outer spaces are ignored, so " OK" counts as accepted. Only this state blocks an
// upload; a saved index alone does not.
bool IsAccepted(const TSalesInvoice& AInvoice) {
    return SameIgnoringCase(Trim(AInvoice.EfacturaStare), "ok");
}

void SendAccepted(THttpResponse& response, const TSalesInvoice& AInvoice) {
    SendError(
        response, 409, 409,
        "Factura a fost deja acceptata in SPV (index " + AInvoice.EfacturaIndexIncarcare + ").");
}

// ---- the routes ----

void HandleInvoicesEfacturaIndex(const THttpRequest& request, THttpResponse& response,
                                 TSaleSessions& sessions) {
    TJson body;
    TSalesInvoice invoice;
    if (!PostedInvoice(request, response, body, invoice, sessions)) return;
    const std::string index = Trim(JsonStr(body, "index"));
    if (index.empty())
        return SendError(response, 400, 400, "Indexul de incarcare (SPV) este obligatoriu.");
    // Stored without its outer spaces and with no check of its form; a wrong index shows up only
    // when the status is verified.
    TSalesStore::SaveEfacturaIndexIncarcare(invoice.ID, index);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

void HandleInvoicesEfacturaVerify(const THttpRequest& request, THttpResponse& response,
                                  TSaleSessions& sessions) {
    TJson body;
    TSalesInvoice invoice;
    if (!PostedInvoice(request, response, body, invoice, sessions)) return;
    if (Trim(invoice.EfacturaIndexIncarcare).empty())
        return SendError(response, 400, 400,
                         "Nu a fost introdus inca niciun index de incarcare SPV pentru aceasta "
                         "factura.");
    // The stored index, the access token and the address are read for this call, so a changed
    // setting takes effect at the next check.
    const TEfacturaVerifyResult result = EfacturaVerifyStatus(
        invoice.EfacturaIndexIncarcare, EfacturaReadSecretSetting("efactura_access_token"),
        EfacturaSetting("api_efactura_stare_mesaj_url"));
    TJson doc;
    doc["success"] = result.Success;
    // Only a check that succeeded is saved; after a failed one the invoice keeps its earlier
    // state, and the reply carries just the error text.
    if (result.Success) {
        TSalesStore::SaveEfacturaVerifyResult(invoice.ID, result.Stare, result.IdDescarcare);
        // Read back after the save, so the reply shows what the store now holds, including the
        // time of the check, which is not part of the result.
        const TSalesInvoice stored = TSalesStore::TryGetInvoiceByID(invoice.ID);
        doc["stare"] = stored.EfacturaStare;
        doc["idDescarcare"] = stored.EfacturaIdDescarcare;
        // Sent on success too: the check itself can work while the service has something to say
        // about the invoice.
        doc["errorMessage"] = result.ErrorMsg;
        doc["verificataLa"] = stored.EfacturaStareVerificataLa;
    } else {
        doc["errorMessage"] = result.ErrorMsg;
    }
    SendJsonDoc(response, 200, doc);
}

void HandleInvoicesEfacturaValidate(const THttpRequest& request, THttpResponse& response,
                                    TSaleSessions& sessions) {
    TJson body;
    TSalesInvoice invoice;
    if (!PostedInvoice(request, response, body, invoice, sessions)) return;
    std::string standard = Trim(JsonStr(body, "standard", "FACT1"));
    // Any other value becomes FACT1 without an error. The comparison is exact, so "fcn" in small
    // letters is validated as FACT1 as well.
    if (standard != "FACT1" && standard != "FCN") standard = "FACT1";
    // A failed build is left to the dispatcher's internal-error reply.
    const TEfacturaDocument document = BuildInvoiceEfacturaDocument(invoice);
    const TEfacturaXmlValidateResult result =
        EfacturaValidateXml(document.Xml, standard, EfacturaSetting("api_efactura_validare_url"));
    TJson doc;
    doc["success"] = result.Success;
    // "success" tells whether the validation ran, "valid" what it found: an invoice with mistakes
    // gives success true and valid false.
    if (result.Success) {
        doc["valid"] = result.Valid;
        doc["traceId"] = result.TraceId;
        doc["messages"] = result.Messages;
    } else {
        doc["errorMessage"] = result.ErrorMsg;
    }
    SendJsonDoc(response, 200, doc);
}

void HandleInvoicesEfacturaXml(const THttpRequest& request, THttpResponse& response,
                               TSaleSessions& sessions) {
    TSalesInvoice invoice;
    if (!QueriedInvoice(request, response, invoice, sessions)) return;
    TEfacturaDocument document;
    if (!BuildOr500(invoice, response, document)) return;
    // The document is local and not used again, so its XML can be moved out.
    SendFile(response, "text/xml; charset=utf-8", FileStem(invoice) + "_eFactura.xml",
             std::move(document.Xml));
}

void HandleInvoicesEfacturaPdf(const THttpRequest& request, THttpResponse& response,
                               TSaleSessions& sessions) {
    TSalesInvoice invoice;
    if (!QueriedInvoice(request, response, invoice, sessions)) return;
    TEfacturaDocument document;
    if (!BuildOr500(invoice, response, document)) return;
    // The standard is fixed to FACT1 here, unlike in validation, where the request may choose.
    TEfacturaPdfTransformResult result = EfacturaTransformToPdf(
        document.Xml, "FACT1", EfacturaSetting("api_efactura_transformare_url"));
    // There is no file to send, so a failed transform is an error reply with 422, whatever its
    // cause, and not a 200 with a flag.
    if (!result.Success)
        return SendError(response, 422, 422, "ANAF nu a putut genera PDF-ul: " + result.ErrorMsg);
    SendFile(response, "application/pdf", FileStem(invoice) + "_ANAF.pdf",
             std::move(result.PdfBytes));
}

void HandleInvoicesEfacturaUpload(TEfacturaUploads& AUploads, const THttpRequest& request,
                                  THttpResponse& response, TSaleSessions& sessions) {
    TJson body;
    TSalesInvoice invoice;
    if (!PostedInvoice(request, response, body, invoice, sessions)) return;
    // Checked before the slot is taken, so a cancelled invoice never occupies one.
    if (invoice.Status == "anulata")
        return SendError(response, 400, 400, "Factura este anulata, nu poate fi incarcata in SPV.");
    // An accepted invoice is a registered e-invoice: a second upload would
    // file a duplicate and lose the accepted index.
    if (IsAccepted(invoice)) return SendAccepted(response, invoice);
    // Lives until the handler returns, by any path or exception, so it covers the second read, the
    // upload and the saving of the index. Declaring it in an inner block would let another request
    // in before the index is stored.
    const TUploadSlot slot(AUploads, invoice.ID);
    if (!slot.Held())
        return SendError(response, 409, 409, "Factura este deja in curs de incarcare in SPV.");
    // Read again under the slot: an upload that ended a moment ago, and a
    // check after it, are seen.
    invoice = TSalesStore::TryGetInvoiceByID(invoice.ID);
    if (IsAccepted(invoice)) return SendAccepted(response, invoice);
    TEfacturaDocument document;
    if (!BuildOr500(invoice, response, document)) return;
    // The choice needs IsB2c, which the build sets, so the document must be built before the
    // address is known.
    const std::string url = EfacturaSetting(document.IsB2c ? "api_efactura_upload_url_b2c"
                                                           : "api_efactura_upload_url_b2b");
    const TEfacturaUploadResult result =
        EfacturaUpload(document.Xml, TSalesStore::GetSetting("company_cui", ""), url,
                       EfacturaReadSecretSetting("efactura_access_token"));
    TJson doc;
    doc["success"] = result.Success;
    doc["isB2c"] = document.IsB2c;
    if (result.Success) {
        // Saved while the slot is still held. On failure nothing is written and an earlier index
        // stays.
        TSalesStore::SaveEfacturaIndexIncarcare(invoice.ID, result.IndexIncarcare);
        doc["indexIncarcare"] = result.IndexIncarcare;
    } else {
        doc["errorMessage"] = result.ErrorMsg;
    }
    SendJsonDoc(response, 200, doc);
}

void HandleInvoicesReportPdf(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions) {
    TSalesInvoice invoice;
    if (!QueriedInvoice(request, response, invoice, sessions)) return;
    const std::vector<TSalesInvoiceLine> lines = TSalesStore::GetInvoiceLines(invoice.ID);
    auto setting = [](const char* AKey) { return TSalesStore::GetSetting(AKey, ""); };

    TInvoicePrintSeller seller;
    seller.Denumire = setting("company_denumire");
    seller.Cui = setting("company_cui");
    seller.NrRegCom = setting("company_nr_reg_com");
    seller.Adresa = setting("company_adresa");
    seller.Iban = setting("company_iban1");
    seller.Banca = setting("company_banca1");
    seller.PlatitorTvaText = VatPayerText(setting("company_platitor_tva"));
    seller.JudetLocalitate = JudetLocalitateText(CompanySettingId("company_judet_id"),
                                                 CompanySettingId("company_localitate_id"));
    seller.WorkpointAdresa = setting("company_workpoint_adresa");
    const std::string wpJudet = setting("company_workpoint_judet");
    const std::string wpLocalitate = setting("company_workpoint_localitate");
    // Joins with a comma only when both parts are there: "Cluj" and "Dej" give "Cluj, Dej", one
    // alone stands by itself, and two empty ones give an empty text.
    seller.WorkpointJudetLocalitate = wpJudet.empty()        ? wpLocalitate
                                      : wpLocalitate.empty() ? wpJudet
                                                             : wpJudet + ", " + wpLocalitate;
    seller.WorkpointTelefon = setting("company_workpoint_telefon");

    TInvoicePrintBuyer buyer;
    buyer.JudetLocalitate = JudetLocalitateText(invoice.BuyerJudetID, invoice.BuyerLocalitateID);
    // The client record adds only the phone and the VAT text. An invoice without a client, or
    // whose client is gone, prints with these two left at their defaults.
    if (invoice.ClientID > 0) {
        const TSalesClient client = TSalesStore::TryGetClientByID(invoice.ClientID);
        if (client.Found) {
            buyer.Telefon = client.Phone;
            buyer.PlatitorTvaText = VatPayerText(client.PlatitorTva);
        }
    }

    // A blank country means a domestic buyer, so no country name is looked up.
    if (!Trim(invoice.BuyerCountry).empty())
        buyer.Tara = TRefDataStore::GetTaraByCod(invoice.BuyerCountry);

    TInvoicePrintOptions options;
    options.SellerIsVatPayer = CompanyIsVatPayer();
    options.NoteProcentTva = setting("company_invoice_note_procent_tva");
    options.NoteObservatii = setting("company_invoice_note_observatii");
    options.LogoPath = InvoiceLogoLocalPath(setting("invoice_logo_path"));
    options.ShowVatBreakdown = true;
    // Both switches are on only for the exact text "1"; an unset one reads as "0". They are set
    // before the test for a seller outside VAT, which must come later to override them.
    options.ShowPaymentModes = TSalesStore::GetSetting("invoice_payment_modes_enabled", "0") == "1";
    options.ShowVatSummary = TSalesStore::GetSetting("invoice_vat_breakdown_enabled", "0") == "1";
    // A seller outside VAT shows no VAT at all.
    if (setting("company_platitor_tva") == "nu") {
        options.ShowVatBreakdown = false;
        options.ShowVatSummary = false;
    }
    // The text needs further reads, so it is made only when it will be printed.
    if (options.ShowPaymentModes) options.PaymentModesText = InvoicePaymentModesText(invoice);

    std::string pdf;
    // Covers the drawing alone; an exception from the reads above leaves the handler.
    try {
        pdf = BuildInvoicePdf(invoice, lines, seller, buyer, options);
    } catch (const std::exception& e) {
        return SendError(response, 500, 500,
                         std::string("Eroare la generarea PDF-ului: ") + e.what());
    }
    SendFile(response, "application/pdf", FileStem(invoice) + ".pdf", std::move(pdf));
}

}  // namespace

std::string InvoicePaymentMeansCode(const TSalesInvoice& AInvoice) {
    if (AInvoice.ReceiptID <= 0) return "";
    // A set, so equal codes count once: two cash payments leave {"10"} and give "10", while cash
    // plus card leaves {"10", "48"} and gives "1".
    std::set<std::string> codes;
    const auto payments = TSalesStore::GetReceiptPayments(AInvoice.ReceiptID);
    for (const TSalesReceiptPayment& p : payments) codes.insert(PaymentModeCode(p.PaymentModeID));
    // A receipt without payment rows falls back to the payment mode stored on the receipt itself.
    if (payments.empty()) {
        const TSalesReceipt receipt = TSalesStore::TryGetReceiptByID(AInvoice.ReceiptID);
        if (receipt.Found && receipt.PaymentModeID > 0)
            codes.insert(PaymentModeCode(receipt.PaymentModeID));
    }
    // Empty means that no payment is known, which differs from "1", a payment of another or mixed
    // kind.
    if (codes.empty()) return "";
    return codes.size() == 1 ? *codes.begin() : "1";
}

// Gathers seller, buyer and lines and hands them to the XML builder. Invoice data has priority and
// the client record mostly fills gaps, so the order of the buyer steps matters. Exceptions pass
// through to the caller.
TEfacturaDocument BuildInvoiceEfacturaDocument(const TSalesInvoice& AInvoice) {
    auto setting = [](const char* AKey) { return TSalesStore::GetSetting(AKey, ""); };
    TEfacturaXmlSeller seller;
    seller.Denumire = setting("company_denumire");
    seller.Cui = setting("company_cui");
    seller.PlatitorTva = CompanyIsVatPayer();
    seller.Adresa = setting("company_adresa");
    const int32_t judet = CompanySettingId("company_judet_id");
    seller.JudetAbreviere = TRefDataStore::GetJudetAbreviere(judet);
    seller.LocalitateNume = LocalitateName(judet, CompanySettingId("company_localitate_id"));
    seller.NrRegCom = setting("company_nr_reg_com");
    seller.Iban1 = setting("company_iban1");
    seller.Banca1 = setting("company_banca1");
    seller.Iban2 = setting("company_iban2");
    seller.Banca2 = setting("company_banca2");

    TEfacturaDocument document;
    TEfacturaXmlBuyer buyer;
    buyer.Denumire = AInvoice.BuyerDenumire;
    buyer.Cui = AInvoice.BuyerCUI;
    buyer.PlatitorTva = AInvoice.BuyerIsVatPayer;
    buyer.Adresa = AInvoice.BuyerAddress;
    buyer.Tara = AInvoice.BuyerCountry;
    // Any country text that is not blank counts as abroad. Such a buyer has a city in free text
    // and no county, while a domestic one has both looked up by ID.
    const bool abroad = !Trim(AInvoice.BuyerCountry).empty();
    if (abroad) {
        buyer.LocalitateNume = AInvoice.BuyerCity;
    } else {
        buyer.JudetAbreviere = TRefDataStore::GetJudetAbreviere(AInvoice.BuyerJudetID);
        buyer.LocalitateNume = LocalitateName(AInvoice.BuyerJudetID, AInvoice.BuyerLocalitateID);
    }
    if (AInvoice.ClientID > 0) {
        const TSalesClient client = TSalesStore::TryGetClientByID(AInvoice.ClientID);
        if (client.Found) {
            // Only blank fields are filled, so a name or address written on the invoice survives a
            // later change of the client.
            if (Trim(buyer.Denumire).empty()) buyer.Denumire = client.Name;
            if (Trim(buyer.Adresa).empty()) buyer.Adresa = client.Address;
            // County and town are replaced together even if only one is missing; filling just the
            // gap could pair the invoice's county with a town from another one.
            if (!abroad && (buyer.JudetAbreviere.empty() || buyer.LocalitateNume.empty())) {
                buyer.JudetAbreviere = TRefDataStore::GetJudetAbreviere(client.JudetID);
                buyer.LocalitateNume = LocalitateName(client.JudetID, client.LocalitateID);
            }
            // For a client of type "F" the code is taken from the client record even when the
            // invoice carries one, the one case where the client overrides the invoice.
            if (client.ClientType == "F") {
                document.IsB2c = true;
                const std::string cnp = Trim(client.Cnp);
                buyer.Cui = cnp.empty() ? kNoCode : cnp;
            }
        }
    }
    // Comes after the client step, which may have set a code already. A buyer still without one is
    // treated as B2C, also when there is no client record.
    if (Trim(buyer.Cui).empty()) {
        document.IsB2c = true;
        buyer.Cui = kNoCode;
    }
    document.Xml = BuildEfacturaInvoiceXml(AInvoice, TSalesStore::GetInvoiceLines(AInvoice.ID),
                                           seller, buyer, InvoicePaymentMeansCode(AInvoice),
                                           setting("company_invoice_note_procent_tva"),
                                           setting("company_invoice_note_observatii"));
    return document;
}

std::string AttachmentDisposition(const std::string& AFileName) {
    std::string name;
    for (std::size_t i = 0; i < AFileName.size(); ++i) {
        const auto c = static_cast<unsigned char>(AFileName[i]);
        // The test for 0 is needed because strchr also matches the end of its string. Quotes, CR
        // and LF are not in the list, so the name cannot close the quoted value or start a new
        // header line.
        if (c != 0 && c < 0x80 && (std::isalnum(c) || std::strchr(" -_.+()[]", c))) {
            name += static_cast<char>(c);
        } else {
            // One mark per character, not per byte: "Ș" is the two bytes C8 98 and becomes a
            // single "_". A stray continuation byte gets its own.
            name += '_';
            // The rest of a UTF-8 character goes with its first byte.
            if (c >= 0xC0)
                while (i + 1 < AFileName.size() &&
                       (static_cast<unsigned char>(AFileName[i + 1]) & 0xC0) == 0x80)
                    ++i;
        }
    }
    return "attachment; filename=\"" + name + "\"";
}

// Test and insertion happen under one lock, so of two simultaneous calls for the same invoice
// exactly one gets true. Each true needs one End, or later uploads of that invoice are refused
// while this object lives.
bool TEfacturaUploads::TryBegin(int32_t AInvoiceID) {
    std::lock_guard<std::mutex> guard(FLock);
    return FInFlight.insert(AInvoiceID).second;
}

// An ID that is not present is ignored, but a caller that was refused must not call this: it would
// remove the holder's entry.
void TEfacturaUploads::End(int32_t AInvoiceID) {
    std::lock_guard<std::mutex> guard(FLock);
    FInFlight.erase(AInvoiceID);
}

// The upload route has its own lambda because its handler also needs the registry. Both objects
// are captured by reference, so they must outlive the route table's use.
void RegisterEfacturaInvoiceRoutes(TRouteTable& routes, TEfacturaUploads& AUploads,
                                   TSaleSessions& sessions) {
    routes.Add("/sale/invoices/efactura-index",
               WithSessions(sessions, HandleInvoicesEfacturaIndex));
    routes.Add("/sale/invoices/efactura-verify",
               WithSessions(sessions, HandleInvoicesEfacturaVerify));
    routes.Add("/sale/invoices/efactura-validate",
               WithSessions(sessions, HandleInvoicesEfacturaValidate));
    routes.Add("/sale/invoices/efactura-xml", WithSessions(sessions, HandleInvoicesEfacturaXml));
    routes.Add("/sale/invoices/efactura-pdf", WithSessions(sessions, HandleInvoicesEfacturaPdf));
    routes.Add("/sale/invoices/efactura-upload",
               [&AUploads, &sessions](const THttpRequest& request, THttpResponse& response) {
                   HandleInvoicesEfacturaUpload(AUploads, request, response, sessions);
               });
    routes.Add("/sale/invoices/report/pdf", WithSessions(sessions, HandleInvoicesReportPdf));
}

}  // namespace kv
