// Records of the sales store's parties: clients (natural or legal persons),
// their delivery addresses, and suppliers. Invoices have their own records
// (SalesInvoiceRecords.h).
//
// Look-ups end with Found: true when the record was filled from a row. Absent
// links read as 0, absent texts as "".
#pragma once

#include <cstdint>
#include <string>

namespace kv {

struct TSalesClient {
    int32_t ID = 0;
    std::string ClientType;  // "J" legal person, "F" natural person
    std::string Uuid;
    std::string Name;
    // Personal data, stored encrypted; "" when empty or not decryptable.
    std::string Phone;
    std::string Email;
    std::string Cnp;
    std::string Cui;
    std::string NrRegCom;
    int32_t JudetID = 0;
    int32_t LocalitateID = 0;
    std::string Address;
    std::string Iban;
    std::string Banca;
    double DiscountPercent = 0;
    std::string PlatitorTva;  // "da" / "nu" from the ANAF look-up, else as given
    bool Active = false;
    // A buyer outside Romania: the ISO 3166-1 alpha-2 code of its country ("",
    // or "RO", for Romania, whose places are the county and locality ids) and
    // its city.
    std::string Country;
    std::string City;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

struct TSalesClientAddress {
    int32_t ID = 0;
    int32_t ClientID = 0;
    std::string Address;
    int32_t JudetID = 0;
    int32_t LocalitateID = 0;
    std::string Zona;
    std::string Reper;
    std::string Interfon;
    std::string Phone;  // stored encrypted
    bool IsDefault = false;
    bool Active = false;
    int32_t Ord = 0;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

// Supplier; phone and e-mail are kept in clear.
struct TFurnizor {
    int32_t ID = 0;
    std::string Denumire;
    std::string Cui;
    std::string NrRegCom;
    std::string Adresa;
    std::string Telefon;
    std::string Email;
    std::string PlatitorTva;
    bool Activ = false;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

}  // namespace kv
