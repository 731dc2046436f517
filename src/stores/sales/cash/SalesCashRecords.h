// Records of the sales store's cash side: cash movements (dispositions), the
// cash register book, the cash that should be in the drawer and cash sales per
// Z report.
//
// Look-ups end with Found: true when the record was filled from a row.
#pragma once

#include <cstdint>
#include <string>

#include "stores/sqlite/RecordMap.h"

namespace kv {

struct TCashMovement {
    int32_t ID = 0;
    std::string Tip;  // "incasare" or "plata"
    std::string IdCasaMarcat;
    double Suma = 0;
    int32_t FurnizorID = 0;  // 0 for none
    int32_t ClientID = 0;    // 0 for none
    std::string Explicatie;
    std::string DestinatarNume;
    // Personal data, stored encrypted; "" when empty or not decryptable.
    std::string DestinatarActIdentitate;
    std::string DestinatarTelefon;
    std::string DestinatarEmail;
    bool FiscalSuccess = false;
    std::string FiscalErrorMessage;
    double FiscalCashBalance = 0;
    // Left out of the cash register book and of the cash in drawer.
    bool ExceptieRegistruCasa = false;
    std::string Username;
    std::string CreatedAt;
    bool Found = false;
};

// A cash disposition in parts, in its columns' order. The list sends every
// part but the recipient's personal data (stored encrypted); the detail puts
// the parties' names after the first part and sends the personal data too.
constexpr auto kCashMovementIdMap = RecordMap<TCashMovement>({{"id", &TCashMovement::ID, "id"}});
constexpr auto kCashMovementPartyMap = RecordMap<TCashMovement>({
    {"tip", &TCashMovement::Tip, "tip"},
    {"id_casa_marcat", &TCashMovement::IdCasaMarcat, "idCasaMarcat"},
    {"suma", &TCashMovement::Suma, "suma"},
    {"furnizor_id", &TCashMovement::FurnizorID, "furnizorId", kOptionalLinkField},
    {"client_id", &TCashMovement::ClientID, "clientId", kOptionalLinkField},
});
constexpr auto kCashMovementNoteMap = RecordMap<TCashMovement>({
    {"explicatie", &TCashMovement::Explicatie, "explicatie"},
    {"destinatar_nume", &TCashMovement::DestinatarNume, "destinatarNume"},
});
constexpr auto kCashMovementRecipientMap = RecordMap<TCashMovement>({
    {"destinatar_act_identitate_encrypted", &TCashMovement::DestinatarActIdentitate,
     "destinatarActIdentitate", kEncryptedField | kNotNullField},
    {"destinatar_telefon_encrypted", &TCashMovement::DestinatarTelefon, "destinatarTelefon",
     kEncryptedField | kNotNullField},
    {"destinatar_email_encrypted", &TCashMovement::DestinatarEmail, "destinatarEmail",
     kEncryptedField | kNotNullField},
});
constexpr auto kCashMovementTailMap = RecordMap<TCashMovement>({
    {"fiscal_success", &TCashMovement::FiscalSuccess, "fiscalSuccess"},
    {"fiscal_error_message", &TCashMovement::FiscalErrorMessage, "fiscalErrorMessage"},
    {"fiscal_cash_balance", &TCashMovement::FiscalCashBalance, "fiscalCashBalance"},
    {"exceptie_registru_casa", &TCashMovement::ExceptieRegistruCasa, "exceptieRegistruCasa"},
    {"username", &TCashMovement::Username, "username"},
    {"created_at", &TCashMovement::CreatedAt, "createdAt"},
});
// What a new disposition stores: every column but the table's own id.
constexpr auto kCashMovementWriteMap =
    kCashMovementPartyMap + kCashMovementNoteMap + kCashMovementRecipientMap + kCashMovementTailMap;
constexpr auto kCashMovementMap = kCashMovementIdMap + kCashMovementWriteMap;
// A disposition as it is listed.
constexpr auto kCashMovementListMap =
    kCashMovementIdMap + kCashMovementPartyMap + kCashMovementNoteMap + kCashMovementTailMap;

// One line of the cash register book.
struct TCashRegisterEntry {
    std::string CreatedAt;
    std::string Tip;  // "incasare" or "plata"
    double Suma = 0;
    std::string Referinta;
    std::string IdCasaMarcat;
    std::string Username;
    std::string Sursa;  // "dispozitie" or "vanzare"
    double Sold = 0;    // running balance after this line
};

// Read from the book's rows (movements and cash sales as one list); the
// running balance is worked out as they are read, and sent after them.
constexpr auto kCashRegisterEntryReadMap = RecordMap<TCashRegisterEntry>({
    {"t", &TCashRegisterEntry::CreatedAt, "createdAt"},
    {"tip", &TCashRegisterEntry::Tip, "tip"},
    {"suma", &TCashRegisterEntry::Suma, "suma"},
    {"ref", &TCashRegisterEntry::Referinta, "referinta"},
    {"casa", &TCashRegisterEntry::IdCasaMarcat, "idCasaMarcat"},
    {"usr", &TCashRegisterEntry::Username, "username"},
    {"sursa", &TCashRegisterEntry::Sursa, "sursa"},
});
constexpr auto kCashRegisterEntryMap =
    kCashRegisterEntryReadMap +
    RecordMap<TCashRegisterEntry>({{"sold", &TCashRegisterEntry::Sold, "sold"}});

struct TCashInDrawerBreakdown {
    double IncasariDispozitii = 0;
    double PlatiDispozitii = 0;
    double NumerarVanzare = 0;
    double Total = 0;
};

struct TCashSalesByZReport {
    std::string IdCasaMarcat;
    int32_t NrRaportZ = 0;  // 0 for receipts not yet closed
    bool Inchisa = false;
    int32_t ReceiptCount = 0;
    double TotalCash = 0;
};

// Read from the cash payments grouped by register and closure.
constexpr auto kCashSalesByZReportMap = RecordMap<TCashSalesByZReport>({
    {"r.id_casa_marcat", &TCashSalesByZReport::IdCasaMarcat, "idCasaMarcat"},
    {"COALESCE(f.nr_raport_z, 0) AS nrz", &TCashSalesByZReport::NrRaportZ, "nrRaportZ"},
    {"CASE WHEN r.fiscal_closure_id IS NULL THEN 0 ELSE 1 END AS inchisa",
     &TCashSalesByZReport::Inchisa, "inchisa"},
    {"COUNT(DISTINCT r.id)", &TCashSalesByZReport::ReceiptCount, "receiptCount"},
    {"COALESCE(SUM(p.amount), 0)", &TCashSalesByZReport::TotalCash, "totalCash"},
});

}  // namespace kv
