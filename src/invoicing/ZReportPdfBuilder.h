// The cash desk's two documents as PDF: the closing report of a fiscal closure
// and the cash disposition (payment or receipt, form 14-4-4) of one cash
// movement. Each builder returns the finished document's bytes.
#pragma once

#include <string>

#include "stores/sales/cash/SalesCashRecords.h"
#include "stores/sales/cash/SalesZReportRecords.h"

namespace kv {

// The closing report; the flags add the sold products by category and the
// invoices with the receipts that carry a buyer's tax code.
std::string BuildZReportPdf(const TZClosingReport& AReport, bool APrintSoldProducts,
                            bool APrintInvoicesAndCuiReceipts);

// The cash disposition, with the unit named by the sales setting
// "company_denumire". ASupplierName and AClientName name the movement's
// supplier and client ("" when there is none).
std::string BuildCashDispositionPdf(const TCashMovement& AMovement,
                                    const std::string& ASupplierName,
                                    const std::string& AClientName);
// The same with the unit's name given.
std::string BuildCashDispositionPdf(const TCashMovement& AMovement,
                                    const std::string& ASupplierName,
                                    const std::string& AClientName, const std::string& AUnitName);

}  // namespace kv
