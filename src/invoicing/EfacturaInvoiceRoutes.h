// The e-invoice operations on one stored invoice, under "/sale/invoices/":
// the upload index set by hand, the state check, validation, the XML
// download, the service's PDF rendering, the upload to the message space, and
// the invoice's own PDF.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "host/RouteTable.h"
#include "stores/sales/parties/SalesInvoiceRecords.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

// The invoice's e-invoice document and whether it goes to a person (B2C:
// a natural-person client, or no buyer code).
struct TEfacturaDocument {
    std::string Xml;
    bool IsB2c = false;
};

// Seller from the company settings, buyer from the invoice and its client,
// the payment-means code from the receipt's payments.
TEfacturaDocument BuildInvoiceEfacturaDocument(const TSalesInvoice& AInvoice);

// The payment-means code of the invoice's receipt: "10" cash, "48" card, "1"
// for another or a mix of kinds; "" without a receipt or a known payment.
std::string InvoicePaymentMeansCode(const TSalesInvoice& AInvoice);

// The value of a "Content-Disposition" header that offers the file name for
// download. Only letters, digits, blanks and "-_.+()[]" are kept; every other
// character (a quote, a line break, anything beyond ASCII) becomes "_", so
// the value stays one well-formed header whatever the series holds.
std::string AttachmentDisposition(const std::string& AFileName);

// The invoices whose upload to the message space is under way, so that an
// invoice is uploaded once at a time. The composition root owns it; the
// routes share it.
class TEfacturaUploads {
public:
    // Takes the invoice's slot; false while another upload of it holds it.
    bool TryBegin(int32_t AInvoiceID);
    // Gives back a slot that TryBegin took.
    void End(int32_t AInvoiceID);

private:
    std::mutex FLock;
    std::set<int32_t> FInFlight;
};

// AUploads: the uploads under way (it outlives the table).
void RegisterEfacturaInvoiceRoutes(TRouteTable& routes, TEfacturaUploads& AUploads,
                                   TSaleSessions& sessions);

}  // namespace kv
