// Records of the sales store's parties: clients (natural or legal persons),
// their delivery addresses, and suppliers. Invoices have their own records
// (SalesInvoiceRecords.h).
//
// Look-ups end with Found: true when the record was filled from a row. Absent
// links read as 0, absent texts as "".
#pragma once

#include <cstdint>
#include <string>

#include "stores/sqlite/RecordMap.h"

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

// A client as it is read back and sent; phone, e-mail and CNP are stored
// encrypted.
constexpr auto kClientMap = RecordMap<TSalesClient>({
    {"id", &TSalesClient::ID, "id"},
    {"type", &TSalesClient::ClientType, "type"},
    {"uuid", &TSalesClient::Uuid, "uuid"},
    {"name", &TSalesClient::Name, "name"},
    {"phone_encrypted", &TSalesClient::Phone, "phone", kEncryptedField},
    {"email_encrypted", &TSalesClient::Email, "email", kEncryptedField},
    {"cnp_encrypted", &TSalesClient::Cnp, "cnp", kEncryptedField},
    {"cui", &TSalesClient::Cui, "cui"},
    {"nr_reg_com", &TSalesClient::NrRegCom, "nrRegCom"},
    {"judet_id", &TSalesClient::JudetID, "judetId"},
    {"localitate_id", &TSalesClient::LocalitateID, "localitateId"},
    {"address", &TSalesClient::Address, "address"},
    {"iban", &TSalesClient::Iban, "iban"},
    {"banca", &TSalesClient::Banca, "banca"},
    {"platitor_tva", &TSalesClient::PlatitorTva, "platitorTva"},
    {"discount_percent", &TSalesClient::DiscountPercent, "discountPercent"},
    {"active", &TSalesClient::Active, "active"},
    {"country", &TSalesClient::Country, "country"},
    {"city", &TSalesClient::City, "city"},
    {"created_at", &TSalesClient::CreatedAt},
    {"updated_at", &TSalesClient::UpdatedAt},
});

constexpr auto kClientAddressMap = RecordMap<TSalesClientAddress>({
    {"id", &TSalesClientAddress::ID, "id"},
    {"client_id", &TSalesClientAddress::ClientID, "clientId"},
    {"address", &TSalesClientAddress::Address, "address"},
    {"judet_id", &TSalesClientAddress::JudetID, "judetId"},
    {"localitate_id", &TSalesClientAddress::LocalitateID, "localitateId"},
    {"zona", &TSalesClientAddress::Zona, "zona"},
    {"reper", &TSalesClientAddress::Reper, "reper"},
    {"interfon", &TSalesClientAddress::Interfon, "interfon"},
    {"phone_encrypted", &TSalesClientAddress::Phone, "phone", kEncryptedField},
    {"is_default", &TSalesClientAddress::IsDefault, "isDefault"},
    {"active", &TSalesClientAddress::Active, "active"},
    {"ord", &TSalesClientAddress::Ord, "ord"},
    {"created_at", &TSalesClientAddress::CreatedAt},
    {"updated_at", &TSalesClientAddress::UpdatedAt},
});

constexpr auto kFurnizorMap = RecordMap<TFurnizor>({
    {"id", &TFurnizor::ID, "id"},
    {"denumire", &TFurnizor::Denumire, "denumire"},
    {"cui", &TFurnizor::Cui, "cui"},
    {"nr_reg_com", &TFurnizor::NrRegCom, "nrRegCom"},
    {"adresa", &TFurnizor::Adresa, "adresa"},
    {"telefon", &TFurnizor::Telefon, "telefon"},
    {"email", &TFurnizor::Email, "email"},
    {"platitor_tva", &TFurnizor::PlatitorTva, "platitorTva"},
    {"activ", &TFurnizor::Activ, "activ"},
    {"created_at", &TFurnizor::CreatedAt},
    {"updated_at", &TFurnizor::UpdatedAt},
});

}  // namespace kv
