// Records of the sales store's invoices with their lines.
//
// Look-ups end with Found: true when the record was filled from a row. Absent
// links read as 0, absent texts as "".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/receipts/SalesReceiptRecords.h"

namespace kv {

struct TSalesInvoiceLineInput {
    int32_t ProductID = 0;  // 0 or less: a line without product
    std::string ProductName;
    double Quantity = 0;
    std::string UnitMeasure;
    double UnitPrice = 0;
    std::string VatClass;  // matched against the dfiscal of the VAT rates
    double DiscountValue = 0;
    double LineTotal = 0;  // VAT included
    // The e-invoice code of the unit; the product's unit, when it has one,
    // takes precedence. (Its own initializer lets the brace forms that name
    // the members before it leave it out.)
    std::string UnitEfacturaCode{};
};

struct TSalesInvoiceInput {
    std::string InvoiceType;  // "380", "751", "384", "389"
    int32_t ReceiptID = 0;
    int32_t CorrectedInvoiceID = 0;
    int32_t ClientID = 0;
    std::string BuyerCUI;
    std::string BuyerDenumire;
    std::string BuyerNrRegCom;
    std::string BuyerAddress;
    int32_t BuyerJudetID = 0;
    int32_t BuyerLocalitateID = 0;
    std::string BuyerIban;
    std::string BuyerBanca;
    bool BuyerIsVatPayer = false;
    std::string Observatii;
    std::string Username;
    // Outside Romania: the buyer's ISO country code and city ("" for Romania).
    std::string BuyerCountry;
    std::string BuyerCity;
    std::vector<TSalesInvoiceLineInput> Lines;
};

struct TSalesInvoice {
    int32_t ID = 0;
    std::string Uuid;
    std::string Series;
    int32_t Number = 0;
    std::string InvoiceType;
    int32_t ReceiptID = 0;
    int32_t CorrectedInvoiceID = 0;
    int32_t ClientID = 0;
    std::string BuyerCUI;
    std::string BuyerDenumire;
    std::string BuyerNrRegCom;
    std::string BuyerAddress;
    int32_t BuyerJudetID = 0;
    int32_t BuyerLocalitateID = 0;
    std::string BuyerIban;
    std::string BuyerBanca;
    bool BuyerIsVatPayer = false;
    std::string Observatii;
    double TotalNet = 0;
    double TotalTva = 0;
    double Total = 0;
    std::string Currency;
    std::string Status;  // "emisa" or "anulata"
    std::string Username;
    std::string CreatedAt;
    std::string UpdatedAt;
    std::string EfacturaIndexIncarcare;
    std::string EfacturaStare;
    std::string EfacturaStareVerificataLa;
    std::string EfacturaIdDescarcare;
    std::string BuyerCountry;  // ISO 3166-1 alpha-2; "" for Romania
    std::string BuyerCity;     // the city of a buyer outside Romania
    bool Found = false;
};

struct TSalesInvoiceLine {
    int32_t ID = 0;
    int32_t InvoiceID = 0;
    int32_t ProductID = 0;
    std::string ProductName;
    double Quantity = 0;
    std::string UnitMeasure;
    std::string UnitEfacturaCode;
    double UnitPrice = 0;
    std::string VatClass;
    double DiscountValue = 0;
    double LineTotal = 0;
    double VatPercent = 0;
    double NetValue = 0;
    double TvaValue = 0;
    std::string CategorieEfactura;
    std::string MotivScutire;
    std::string CodMotivScutire;
    std::string CpvCode;
    std::string NcCode;
    int32_t Ord = 0;
};

// An invoice's stored head in three parts, in its columns' order: the
// routes' JSON puts the full number after the first part, and the buyer's
// place names and the payment modes after the second.
constexpr auto kInvoiceNumberMap = RecordMap<TSalesInvoice>({
    {"id", &TSalesInvoice::ID, "id"},
    {"uuid", &TSalesInvoice::Uuid, "uuid"},
    {"series", &TSalesInvoice::Series, "series"},
    {"number", &TSalesInvoice::Number, "number"},
});
constexpr auto kInvoiceBodyMap = RecordMap<TSalesInvoice>({
    {"invoice_type", &TSalesInvoice::InvoiceType, "invoiceType"},
    {"receipt_id", &TSalesInvoice::ReceiptID, "receiptId"},
    {"corrected_invoice_id", &TSalesInvoice::CorrectedInvoiceID, "correctedInvoiceId"},
    {"client_id", &TSalesInvoice::ClientID, "clientId"},
    {"buyer_cui", &TSalesInvoice::BuyerCUI, "buyerCUI"},
    {"buyer_denumire", &TSalesInvoice::BuyerDenumire, "buyerDenumire"},
    {"buyer_nr_reg_com", &TSalesInvoice::BuyerNrRegCom, "buyerNrRegCom"},
    {"buyer_address", &TSalesInvoice::BuyerAddress, "buyerAddress"},
    {"buyer_judet_id", &TSalesInvoice::BuyerJudetID, "buyerJudetId"},
    {"buyer_localitate_id", &TSalesInvoice::BuyerLocalitateID, "buyerLocalitateId"},
    {"buyer_iban", &TSalesInvoice::BuyerIban, "buyerIban"},
    {"buyer_banca", &TSalesInvoice::BuyerBanca, "buyerBanca"},
    {"buyer_is_vat_payer", &TSalesInvoice::BuyerIsVatPayer, "buyerIsVatPayer"},
    {"observatii", &TSalesInvoice::Observatii, "observatii"},
    {"total_net", &TSalesInvoice::TotalNet, "totalNet"},
    {"total_tva", &TSalesInvoice::TotalTva, "totalTva"},
    {"total", &TSalesInvoice::Total, "total"},
    {"currency", &TSalesInvoice::Currency, "currency"},
    {"status", &TSalesInvoice::Status, "status"},
    {"username", &TSalesInvoice::Username, "username"},
    {"created_at", &TSalesInvoice::CreatedAt, "createdAt"},
    {"updated_at", &TSalesInvoice::UpdatedAt, "updatedAt"},
    {"efactura_index_incarcare", &TSalesInvoice::EfacturaIndexIncarcare, "efacturaIndexIncarcare"},
    {"efactura_stare", &TSalesInvoice::EfacturaStare, "efacturaStare"},
    {"efactura_stare_verificata_la", &TSalesInvoice::EfacturaStareVerificataLa,
     "efacturaStareVerificataLa"},
    {"efactura_id_descarcare", &TSalesInvoice::EfacturaIdDescarcare, "efacturaIdDescarcare"},
});
constexpr auto kInvoicePlaceMap = RecordMap<TSalesInvoice>({
    {"buyer_country", &TSalesInvoice::BuyerCountry, "buyerCountry"},
    {"buyer_city", &TSalesInvoice::BuyerCity, "buyerCity"},
});
constexpr auto kInvoiceMap = kInvoiceNumberMap + kInvoiceBodyMap + kInvoicePlaceMap;

// A stored invoice line as it is read back and sent: the sale line's columns
// with the unit's e-invoice code after the unit, and the invoice's own.
constexpr auto kInvoiceLineMap =
    RecordMap<TSalesInvoiceLine>({
        {"id", &TSalesInvoiceLine::ID},
        {"invoice_id", &TSalesInvoiceLine::InvoiceID},
    }) +
    InsertAfter(
        SaleLineFields<TSalesInvoiceLine>(), "unit_measure",
        RecordMap<TSalesInvoiceLine>(
            {{"unit_efactura_code", &TSalesInvoiceLine::UnitEfacturaCode, "unitEfacturaCode"}})) +
    SaleLineAmountFields<TSalesInvoiceLine>() +
    RecordMap<TSalesInvoiceLine>({
        {"vat_percent", &TSalesInvoiceLine::VatPercent, "vatPercent"},
        {"net_value", &TSalesInvoiceLine::NetValue, "netValue"},
        {"tva_value", &TSalesInvoiceLine::TvaValue, "tvaValue"},
        {"categorie_efactura", &TSalesInvoiceLine::CategorieEfactura, "categorieEfactura"},
        {"motiv_scutire", &TSalesInvoiceLine::MotivScutire},
        {"cod_motiv_scutire", &TSalesInvoiceLine::CodMotivScutire},
        {"cpv_code", &TSalesInvoiceLine::CpvCode},
        {"nc_code", &TSalesInvoiceLine::NcCode},
        {"ord", &TSalesInvoiceLine::Ord},
    });

}  // namespace kv
