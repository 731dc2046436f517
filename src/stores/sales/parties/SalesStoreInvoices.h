// Invoices (header and lines), their e-Factura state, and the legal-person
// client made or refreshed from the ANAF VAT-payer look-up. Reached through
// TSalesStore (SalesStore.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "stores/sales/parties/SalesClientRecords.h"
#include "stores/sales/parties/SalesInvoiceRecords.h"

namespace kv {

// CreateInvoice refused an invoice for a receipt that already has a live one.
class EInvoiceReceiptTaken : public std::runtime_error {
public:
    explicit EInvoiceReceiptTaken(TSalesInvoice AExisting)
        : std::runtime_error("receipt already invoiced"), Existing(std::move(AExisting)) {}
    TSalesInvoice Existing;  // the newest invoice of the receipt that is not cancelled
};

class TSalesStoreInvoices {
public:
    // Numbers, computes the VAT split of every line (rate looked up by the
    // line's VAT class; no rate: no VAT) and stores the invoice in one write
    // transaction. The number is taken inside that same transaction, so a
    // failed invoice gives its number back and the series has no gap.
    // Failures: "Factura trebuie sa aiba cel putin o linie." (no lines,
    // nothing touched); "Salvarea facturii a esuat, NICIO modificare
    // aplicata: " and the cause (nothing stored, number not used).
    // With AOneLivePerReceipt and a receipt id above 0, a receipt that already
    // has an invoice not cancelled raises EInvoiceReceiptTaken; the look-up
    // runs inside the write transaction, so two requests for one receipt
    // cannot both pass it.
    static int32_t CreateInvoice(const TSalesInvoiceInput& AInput, bool AOneLivePerReceipt = false);

    static TSalesInvoice TryGetInvoiceByID(int32_t AID);
    // The newest invoice of the receipt that is not cancelled.
    static TSalesInvoice TryGetInvoiceByReceiptID(int32_t AReceiptID);
    static std::vector<TSalesInvoiceLine> GetInvoiceLines(int32_t AInvoiceID);
    // Bounds: a bare date covers its whole day; "" means no filter. Newest id
    // first.
    static std::vector<TSalesInvoice> GetAllInvoices(const std::string& ADateFrom,
                                                     const std::string& ADateTo,
                                                     const std::string& AInvoiceType,
                                                     int32_t ALimit, int32_t AOffset);
    static int32_t CountAllInvoices(const std::string& ADateFrom, const std::string& ADateTo,
                                    const std::string& AInvoiceType);
    static void CancelInvoice(int32_t AInvoiceID);
    // Stores the trimmed upload index and clears the state of an earlier one.
    static void SaveEfacturaIndexIncarcare(int32_t AInvoiceID, const std::string& AIndex);
    static void SaveEfacturaVerifyResult(int32_t AInvoiceID, const std::string& AStare,
                                         const std::string& AIdDescarcare);

    // The company returned by the ANAF look-up as a legal-person client:
    // updates the oldest client of type "J" with that CUI (the "RO" prefix
    // dropped), or creates one. The update leaves the client's encrypted
    // fields, IBAN, bank, discount and active flag as they are stored; county
    // and locality are matched against the reference data by name and kept
    // when no match is found.
    static TSalesClient UpsertClientFromAnaf(const std::string& ACui, const std::string& ADenumire,
                                             const std::string& ANrRegCom,
                                             const std::string& AAdresa, bool AEstePlatitorTva);
};

// Upper-case ASCII letters, Romanian diacritics (comma and cedilla forms)
// replaced by their base letters, trimmed.
std::string NormalizeRoName(const std::string& AName);
// "COUNTY, LOCALITY, street, more" as ANAF writes an address.
void SplitAnafAddress(const std::string& AAdresa, std::string& AJudet, std::string& ALocalitate,
                      std::string& AStrada);
// Reference ids by name, 0 when nothing matches.
int32_t FindJudetIdByName(const std::string& AJudet);
int32_t FindLocalitateIdByName(int32_t AJudetID, const std::string& ALocalitate);

}  // namespace kv
