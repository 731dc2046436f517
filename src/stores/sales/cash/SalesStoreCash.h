// Cash movements (cash-in and cash-out dispositions of a cash register) and
// the cash register book built from them and from the cash taken by sales.
// Reached through TSalesStore (SalesStore.h).
//
// Every operation runs on its own pooled connection in autocommit mode; none
// takes the sales write lock. A payment counts as cash when its payment mode's
// tip_plata is exactly "cash".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/cash/SalesCashRecords.h"

namespace kv {

class TSalesStoreCash {
public:
    // Stores a movement as received (nothing is validated) and returns its
    // id. The recipient's identity document, phone and e-mail are stored
    // encrypted; a blank one is stored empty and needs no key. A non-blank one
    // without a key fails with the encryption store's "Nicio cheie de
    // criptare configurata (...)" text and stores nothing.
    static int32_t CreateCashMovement(
        const std::string& ATip, const std::string& AIdCasaMarcat, double ASuma,
        int32_t AFurnizorID, int32_t AClientID, const std::string& AExplicatie,
        const std::string& ADestinatarNume, const std::string& ADestinatarActIdentitate,
        const std::string& ADestinatarTelefon, const std::string& ADestinatarEmail,
        const std::string& AUsername, bool AFiscalSuccess, const std::string& AFiscalErrorMessage,
        double AFiscalCashBalance, bool AExceptieRegistruCasa);

    // For the caller that drives the fiscal printer before storing the
    // movement: "" when CreateCashMovement can store these recipient fields,
    // else the failure text it would raise (a non-blank field and no key).
    // Asking first keeps the printer from registering cash that then cannot
    // be recorded.
    static std::string CashMovementKeyFailure(const std::string& ADestinatarActIdentitate,
                                              const std::string& ADestinatarTelefon,
                                              const std::string& ADestinatarEmail);

    // Newest id first, at most ALimit rows (negative: no limit). A register id
    // blank after trimming is no filter; a bound blank after trimming is no
    // bound; a bound of a bare date ("yyyy-mm-dd") covers that whole day.
    static std::vector<TCashMovement> ListCashMovements(const std::string& AIdCasaMarcat,
                                                        const std::string& ADateFrom,
                                                        const std::string& ADateTo, int32_t ALimit);
    static TCashMovement GetCashMovement(int32_t AID);

    // How a bare date ("yyyy-mm-dd") as the book's end bound counts. Compared
    // as text with "yyyy-mm-dd hh:nn:ss" times, the bare date sorts before
    // every time of its own day, so AsGiven ends before that day; WholeDay
    // widens it to the end of the day, as ListCashMovements does.
    enum class TBookEndBound { WholeDay, AsGiven };

    // The cash register book of the period: dispositions (not marked as
    // exceptions) and cash payments of sales, by time, a disposition before a
    // sale of the same second, with the running balance over the whole
    // history. ASoldInitial is the balance just before the period. A bare
    // date as start covers its whole day; the end as AEnd says. An empty
    // register id means every register.
    static std::vector<TCashRegisterEntry> GetCashRegisterEntries(
        const std::string& AIdCasaMarcat, const std::string& ADateFrom, const std::string& ADateTo,
        double& ASoldInitial, TBookEndBound AEnd = TBookEndBound::WholeDay);

    // What the drawer should hold now: dispositions made after the register's
    // last successful closure plus the cash payments of its open receipts
    // (receipts the operator did not fiscalise only when asked).
    static TCashInDrawerBreakdown GetCashInDrawer(const std::string& AIdCasaMarcat,
                                                  bool AIncludeNonFiscalCash);

    // Cash payments grouped by register, closed or open and Z number; the end
    // date takes its whole day.
    static std::vector<TCashSalesByZReport> GetCashSalesByZReport(const std::string& AIdCasaMarcat,
                                                                  const std::string& ADateFrom,
                                                                  const std::string& ADateTo);
};

}  // namespace kv
