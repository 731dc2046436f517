// What an invoice must hold before it is issued, so that every invoice the
// service accepts gives an e-invoice the national rules accept: the seller's
// company data, the buyer's place, the lines' VAT classes and units, and the
// lengths the rules allow. A refusal is a Romanian sentence that names the
// field to fix.
#pragma once

#include <cstdint>
#include <string>

#include "stores/sales/parties/SalesInvoiceRecords.h"

namespace kv {

// Fills in what the invoice takes from the records it names: the buyer's
// country and city from the client (Romania when there is no client), and
// each line's e-invoice unit code from the unit of measure its product has or
// its unit text names (a line without a unit is a piece, "H87"). Returns a
// refusal for a unit that no unit of measure names, else "".
std::string CompleteInvoiceInput(TSalesInvoiceInput& AInput);

// The first rule the completed invoice breaks, or "" when it may be issued.
std::string InvoiceRefusal(const TSalesInvoiceInput& AInput);

// The seller is a VAT payer: the company setting "company_platitor_tva" is
// "da".
bool CompanyIsVatPayer();

// A company setting holding a reference id; 0 when it is not a number.
int32_t CompanySettingId(const char* AKey);
// The name of the locality among those of the county; "" for unknown ids.
std::string LocalitateName(int32_t AJudetID, int32_t ALocalitateID);

}  // namespace kv
