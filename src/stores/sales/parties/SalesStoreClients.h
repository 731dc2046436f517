// Clients (natural and legal persons), their delivery addresses and the
// links on which a natural person takes invoices for a company, suppliers,
// the CNP check, and the key rotation of every encrypted field of the sales
// database. Reached through TSalesStore (SalesStore.h).
//
// Encrypted fields (client phone, e-mail and CNP, address phone): a value
// blank after trimming is stored as "" and needs no key; any other is stored
// encrypted as given, and without a key the write fails with the encryption
// store's text and writes nothing. Reads never fail on them: a field that
// cannot be decrypted reads as "".
//
// Every operation but the rotation runs on its own pooled connection.
// County and locality ids of 0 or less are stored as NULL.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stores/sales/parties/SalesClientRecords.h"

namespace kv {

class TSalesStoreClients {
public:
    // Clients. AClientType "J" or "F", or "" for both; ordered by name.
    static std::vector<TSalesClient> GetAllClients(const std::string& AClientType,
                                                   bool AIncludeInactive);
    static TSalesClient TryGetClientByID(int32_t AID);
    // The oldest legal-person client with that CUI (trimmed); not found for a
    // blank text.
    static TSalesClient TryGetClientByCui(const std::string& ACui);
    static int32_t CreateClient(const std::string& AClientType, const std::string& AName,
                                const std::string& APhone, const std::string& AEmail,
                                const std::string& ACnp, const std::string& ACui,
                                const std::string& ANrRegCom, int32_t AJudetID,
                                int32_t ALocalitateID, const std::string& AAddress,
                                const std::string& AIban, const std::string& ABanca,
                                double ADiscountPercent, const std::string& APlatitorTva);
    static void UpdateClient(int32_t AID, const std::string& AName, const std::string& APhone,
                             const std::string& AEmail, const std::string& ACnp,
                             const std::string& ACui, const std::string& ANrRegCom,
                             int32_t AJudetID, int32_t ALocalitateID, const std::string& AAddress,
                             const std::string& AIban, const std::string& ABanca,
                             double ADiscountPercent, bool AActive,
                             const std::string& APlatitorTva);
    // The client's country (ISO code, "" for Romania) and, outside Romania,
    // its city; the other writes leave both as they are.
    static void SaveClientCountry(int32_t AID, const std::string& ACountry,
                                  const std::string& ACity);
    // Deletes the client's addresses and invoicing links (either side), then
    // the client, in one write transaction.
    static void DeleteClient(int32_t AID);

    // Addresses: default first, then by ord.
    static std::vector<TSalesClientAddress> GetClientAddresses(int32_t AClientID,
                                                               bool AIncludeInactive);
    static TSalesClientAddress TryGetClientAddressByID(int32_t AID);
    // With AIsDefault the client's other addresses lose their default flag,
    // in the same transaction as the write.
    static int32_t CreateClientAddress(int32_t AClientID, const std::string& AAddress,
                                       int32_t AJudetID, int32_t ALocalitateID,
                                       const std::string& AZona, const std::string& AReper,
                                       const std::string& AInterfon, const std::string& APhone,
                                       bool AIsDefault, int32_t AOrd);
    static void UpdateClientAddress(int32_t AID, const std::string& AAddress, int32_t AJudetID,
                                    int32_t ALocalitateID, const std::string& AZona,
                                    const std::string& AReper, const std::string& AInterfon,
                                    const std::string& APhone, bool AIsDefault, bool AActive,
                                    int32_t AOrd);
    static void DeleteClientAddress(int32_t AID);

    // Invoicing links: at most one row per pair.
    static void LinkClientInvoicing(int32_t AClientFizicID, int32_t AClientJuridicID);
    static void UnlinkClientInvoicing(int32_t AClientFizicID, int32_t AClientJuridicID);
    static std::vector<int32_t> GetInvoicingLinksForClient(int32_t AClientFizicID);

    // Suppliers (phone and e-mail in clear); ordered by name.
    static std::vector<TFurnizor> GetAllFurnizori(bool AIncludeInactive);
    static TFurnizor TryGetFurnizorByID(int32_t AID);
    static int32_t CreateFurnizor(const std::string& ADenumire, const std::string& ACui,
                                  const std::string& ANrRegCom, const std::string& AAdresa,
                                  const std::string& ATelefon, const std::string& AEmail,
                                  const std::string& APlatitorTva);
    static void UpdateFurnizor(int32_t AID, const std::string& ADenumire, const std::string& ACui,
                               const std::string& ANrRegCom, const std::string& AAdresa,
                               const std::string& ATelefon, const std::string& AEmail, bool AActiv,
                               const std::string& APlatitorTva);
    static void DeleteFurnizor(int32_t AID);

    // Re-encrypts every encrypted field of the clients, client addresses and
    // cash movements from the old key to the new one in one write
    // transaction, and makes the new key current; returns the rows written.
    // The caller has checked that AOldKeyText is the key in use.
    //
    // The new key is written beside the old one ("encryption.key.new",
    // flushed) before the rows are committed and renamed over the key file
    // after, so at every moment one of the two files holds the key of the
    // committed rows; a start after a crash in between settles which one
    // (ResolvePendingEncryptionKey).
    //
    // Failures before the commit change nothing: "Recriptare esuata, NICIO
    // modificare aplicata (cheia veche ramane activa): " and the cause.
    //
    // AAfterCommit, when given, runs after the commit and before the new key
    // file is renamed into place: the moment a crash leaves for the next
    // start to settle. What it throws is handled as a failure there.
    static int32_t RotateEncryptionKey(const std::string& AOldKeyText,
                                       const std::string& ANewKeyText,
                                       const std::function<void()>& AAfterCommit = {});

    // Sales store start: a new key left beside the key file by an interrupted
    // rotation becomes the key when the stored fields decrypt with it and not
    // with the current key (the rows had been committed), and is dropped
    // otherwise. Never raises; true when the key file changed.
    static bool ResolvePendingEncryptionKey();
};

// The CNP check: blank is valid (the code is optional); otherwise exactly 13
// decimal digits (untrimmed) whose control digit matches.
bool IsValidCnp(const std::string& ACnp);

}  // namespace kv
