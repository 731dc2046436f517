/*
 * Keeps clients, their delivery addresses, the links between natural and legal persons used for
 * invoicing, and suppliers in the sales database, and replaces the key that the encrypted columns
 * are stored under. Look-ups go through the record maps, which decrypt the marked columns, and
 * come back with Found false when no row matches. Writes that carry an encrypted value hold the
 * sales write section from the encryption to the end of the statement, while the other writes take
 * a pooled connection. The key rotation holds the same section, stages the new key, rewrites the
 * listed encrypted columns in one transaction and only then puts the key in place. When it is cut
 * short after the commit, the start-up check finishes the change from the staged key.
 */
#include "stores/sales/parties/SalesStoreClients.h"

#include <stdexcept>

#include "host/ServiceLog.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// Tells the operator that nothing was changed and that the old key is still in force, so it may
// only prefix errors raised before the rotation's commit.
const char* const kRotationFailure =
    "Recriptare esuata, NICIO modificare aplicata (cheia veche ramane activa): ";

// The statement must select kClientMap.Columns() from its first column on, since the map reads
// from column 0. Found is set here because the map has no entry for it.
TSalesClient ClientFromRow(const TSqliteStatement& st, const TFieldCipher& cipher) {
    TSalesClient c = kClientMap.Read(st, 0, cipher);
    c.Found = true;
    return c;
}

// Expects the columns of kClientAddressMap starting at column 0, in the way ClientFromRow expects
// its own.
TSalesClientAddress AddressFromRow(const TSqliteStatement& st, const TFieldCipher& cipher) {
    TSalesClientAddress a = kClientAddressMap.Read(st, 0, cipher);
    a.Found = true;
    return a;
}

// Takes no cipher: no column of the supplier map is marked as encrypted.
TFurnizor FurnizorFromRow(const TSqliteStatement& st) {
    TFurnizor f = kFurnizorMap.Read(st);
    f.Found = true;
    return f;
}

// The encrypted columns of the sales database, table by table, in the order
// the rotation rewrites them.
struct TEncryptedTable {
    const char* Table;
    std::vector<const char*> Columns;
};
// Both the rotation and the start-up check build their SQL from this list. A new encrypted column
// has to be added here, or a rotation would leave its values under the replaced key. The names go
// straight into SQL text, so they must stay fixed literals.
const std::vector<TEncryptedTable>& EncryptedTables() {
    static const std::vector<TEncryptedTable> k = {
        {"clients", {"phone_encrypted", "email_encrypted", "cnp_encrypted"}},
        {"client_addresses", {"phone_encrypted"}},
        {"cash_movements",
         {"destinatar_act_identitate_encrypted", "destinatar_telefon_encrypted",
          "destinatar_email_encrypted"}},
    };
    return k;
}

}  // namespace

// ------------------------------------------------------------------ clients

std::vector<TSalesClient> TSalesStoreClients::GetAllClients(const std::string& AClientType,
                                                            bool AIncludeInactive) {
    // The always-true condition lets each filter be appended with AND, whichever of them are
    // present. An empty type lists both natural and legal persons.
    std::string sql = "SELECT " + kClientMap.Columns() + " FROM clients WHERE 1=1";
    if (!AClientType.empty()) sql += " AND type = :type";
    if (!AIncludeInactive) sql += " AND active = 1";
    sql += " ORDER BY name ASC";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    // Bound under the same condition that put :type into the text, so the placeholder and its
    // value appear together.
    if (!AClientType.empty()) st.Bind(":type", AClientType);
    TFieldCipher cipher;
    std::vector<TSalesClient> out;
    while (st.Step()) out.push_back(ClientFromRow(st, cipher));
    return out;
}

// Finds inactive clients too, so a caller that wants only active ones must look at Active.
TSalesClient TSalesStoreClients::TryGetClientByID(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kClientMap.Columns() + " FROM clients WHERE id = :id");
    st.Bind(":id", AID);
    if (!st.Step()) return TSalesClient{};
    return ClientFromRow(st, TFieldCipher());
}

// Looks among legal persons only. When several share the same cui, the one with the lowest id is
// returned, so repeated look-ups agree.
TSalesClient TSalesStoreClients::TryGetClientByCui(const std::string& ACui) {
    const std::string cui = Trim(ACui);
    // A blank code ends here. Otherwise it would match the first legal person stored with an empty
    // cui.
    if (cui.empty()) return TSalesClient{};
    auto conn = TSalesDb::NewPooledConnection();
    auto st =
        conn->Prepare("SELECT " + kClientMap.Columns() +
                      " FROM clients WHERE cui = :cui AND type = 'J' ORDER BY id ASC LIMIT 1");
    st.Bind(":cui", cui);
    if (!st.Step()) return TSalesClient{};
    return ClientFromRow(st, TFieldCipher());
}

int32_t TSalesStoreClients::CreateClient(const std::string& AClientType, const std::string& AName,
                                         const std::string& APhone, const std::string& AEmail,
                                         const std::string& ACnp, const std::string& ACui,
                                         const std::string& ANrRegCom, int32_t AJudetID,
                                         int32_t ALocalitateID, const std::string& AAddress,
                                         const std::string& AIban, const std::string& ABanca,
                                         double ADiscountPercent, const std::string& APlatitorTva) {
    // Encrypted and written inside the write section, so a key rotation runs
    // wholly before or after this write and never commits between the two:
    // a value encrypted with the replaced key would read back empty for good.
    TSalesWriteSection section;
    // Built once the section is held, and used for the three personal fields, so they are
    // encrypted under the same key.
    TFieldCipher cipher;
    const std::string phone = cipher.EncryptField(APhone);
    const std::string email = cipher.EncryptField(AEmail);
    const std::string cnp = cipher.EncryptField(ACnp);
    const std::string now = SalesNowText();
    TSqliteConnection* conn = &section.Conn();
    auto st = conn->Prepare(
        "INSERT INTO clients (type, uuid, name, phone_encrypted, email_encrypted, cnp_encrypted, "
        "cui, nr_reg_com, judet_id, localitate_id, address, iban, banca, discount_percent, "
        "platitor_tva, active, created_at, updated_at) VALUES (:type, :uuid, :name, :phone, "
        ":email, :cnp, :cui, :nrc, :judet, :loc, :addr, :iban, :banca, :disc, :tva, 1, :now, "
        ":now)");
    // The type and the uuid are set only at creation; UpdateClient leaves both alone. The new
    // client starts active, and its country and city are left to SaveClientCountry.
    st.Bind(":type", AClientType).Bind(":uuid", SalesRandomCode(15)).Bind(":name", AName);
    BindEncryptedField(st, ":phone", phone);
    BindEncryptedField(st, ":email", email);
    BindEncryptedField(st, ":cnp", cnp);
    st.Bind(":cui", ACui).Bind(":nrc", ANrRegCom);
    SetOptionalIdParam(st, ":judet", AJudetID);
    SetOptionalIdParam(st, ":loc", ALocalitateID);
    st.Bind(":addr", AAddress)
        .Bind(":iban", AIban)
        .Bind(":banca", ABanca)
        .Bind(":disc", ADiscountPercent)
        .Bind(":tva", APlatitorTva)
        .Bind(":now", now);
    st.Execute();
    // SQLite keeps the last inserted row id per connection, so it is asked for on the connection
    // that did the insert, while the section still holds it.
    return NewRowId(*conn);
}

// Replaces every column it names, so the caller must pass the current value of whatever should
// stay: an empty phone overwrites the stored one. Type, uuid, creation time, country and city are
// not touched. An unknown id updates no row and raises no error of its own.
void TSalesStoreClients::UpdateClient(int32_t AID, const std::string& AName,
                                      const std::string& APhone, const std::string& AEmail,
                                      const std::string& ACnp, const std::string& ACui,
                                      const std::string& ANrRegCom, int32_t AJudetID,
                                      int32_t ALocalitateID, const std::string& AAddress,
                                      const std::string& AIban, const std::string& ABanca,
                                      double ADiscountPercent, bool AActive,
                                      const std::string& APlatitorTva) {
    // Encrypted and written inside the write section, so a key rotation runs
    // wholly before or after this write and never commits between the two:
    // a value encrypted with the replaced key would read back empty for good.
    TSalesWriteSection section;
    TFieldCipher cipher;
    const std::string phone = cipher.EncryptField(APhone);
    const std::string email = cipher.EncryptField(AEmail);
    const std::string cnp = cipher.EncryptField(ACnp);
    TSqliteConnection* conn = &section.Conn();
    auto st = conn->Prepare(
        "UPDATE clients SET name = :name, phone_encrypted = :phone, email_encrypted = :email, "
        "cnp_encrypted = :cnp, cui = :cui, nr_reg_com = :nrc, judet_id = :judet, localitate_id = "
        ":loc, address = :addr, iban = :iban, banca = :banca, discount_percent = :disc, active = "
        ":active, platitor_tva = :tva, updated_at = :now WHERE id = :id");
    st.Bind(":name", AName);
    BindEncryptedField(st, ":phone", phone);
    BindEncryptedField(st, ":email", email);
    BindEncryptedField(st, ":cnp", cnp);
    st.Bind(":cui", ACui).Bind(":nrc", ANrRegCom);
    SetOptionalIdParam(st, ":judet", AJudetID);
    SetOptionalIdParam(st, ":loc", ALocalitateID);
    st.Bind(":addr", AAddress)
        .Bind(":iban", AIban)
        .Bind(":banca", ABanca)
        .Bind(":disc", ADiscountPercent)
        .Bind(":active", AActive)
        .Bind(":tva", APlatitorTva)
        .Bind(":now", SalesNowText())
        .Bind(":id", AID);
    st.Execute();
}

// Completes a client that CreateClient or UpdateClient wrote, as neither takes a country or city.
// It leaves updated_at as it was, and needs no cipher because both columns are in clear.
void TSalesStoreClients::SaveClientCountry(int32_t AID, const std::string& ACountry,
                                           const std::string& ACity) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("UPDATE clients SET country = :country, city = :city WHERE id = :id");
    st.Bind(":country", ACountry).Bind(":city", ACity).Bind(":id", AID);
    st.Execute();
}

// Removes the client with its addresses and its invoicing links in one transaction, so a failure
// part way does not leave a client stripped of them. The dependent rows go first and the client
// last.
void TSalesStoreClients::DeleteClient(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    TSqliteTransaction tx(*conn);
    for (const char* sql :
         {"DELETE FROM client_addresses WHERE client_id = :id",
          "DELETE FROM client_invoicing_links WHERE client_fizic_id = :id OR client_juridic_id = "
          ":id",
          "DELETE FROM clients WHERE id = :id"}) {
        // In the links statement :id stands twice but is one named parameter, so a single bind
        // covers the client both as the natural and as the legal person.
        auto st = conn->Prepare(sql);
        st.Bind(":id", AID);
        st.Execute();
    }
    tx.Commit();
}

// ---------------------------------------------------------------- addresses

std::vector<TSalesClientAddress> TSalesStoreClients::GetClientAddresses(int32_t AClientID,
                                                                        bool AIncludeInactive) {
    std::string sql =
        "SELECT " + kClientAddressMap.Columns() + " FROM client_addresses WHERE client_id = :cid";
    if (!AIncludeInactive) sql += " AND active = 1";
    // The default address comes first, then the others by their ord, so a caller can take the
    // first entry as the proposed one.
    sql += " ORDER BY is_default DESC, ord ASC";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    st.Bind(":cid", AClientID);
    TFieldCipher cipher;
    std::vector<TSalesClientAddress> out;
    while (st.Step()) out.push_back(AddressFromRow(st, cipher));
    return out;
}

TSalesClientAddress TSalesStoreClients::TryGetClientAddressByID(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kClientAddressMap.Columns() +
                            " FROM client_addresses WHERE id = :id");
    st.Bind(":id", AID);
    if (!st.Step()) return TSalesClientAddress{};
    return AddressFromRow(st, TFieldCipher());
}

// Adds an active address and returns its id. The default flag is moved in the same transaction as
// the insert, so readers never see the client between the two steps.
int32_t TSalesStoreClients::CreateClientAddress(int32_t AClientID, const std::string& AAddress,
                                                int32_t AJudetID, int32_t ALocalitateID,
                                                const std::string& AZona, const std::string& AReper,
                                                const std::string& AInterfon,
                                                const std::string& APhone, bool AIsDefault,
                                                int32_t AOrd) {
    // Encrypted and written inside the write section, so a key rotation runs
    // wholly before or after this write and never commits between the two:
    // a value encrypted with the replaced key would read back empty for good.
    TSalesWriteSection section;
    // Encrypted first: a missing key changes nothing, not even the flags.
    const std::string phone = TFieldCipher().EncryptField(APhone);
    const std::string now = SalesNowText();
    TSqliteConnection* conn = &section.Conn();
    TSqliteTransaction tx(*conn);
    // Keeps at most one default per client. With addresses 1 (default) and 2, adding 3 as default
    // first sets 1 and 2 to 0, then inserts 3 with 1. When the new address is not the default, the
    // present default keeps its flag.
    if (AIsDefault) {
        auto st =
            conn->Prepare("UPDATE client_addresses SET is_default = 0 WHERE client_id = :cid");
        st.Bind(":cid", AClientID);
        st.Execute();
    }
    auto st = conn->Prepare(
        "INSERT INTO client_addresses (client_id, address, judet_id, localitate_id, zona, reper, "
        "interfon, phone_encrypted, is_default, active, ord, created_at, updated_at) VALUES "
        "(:cid, :addr, :judet, :loc, :zona, :reper, :interfon, :phone, :def, 1, :ord, :now, "
        ":now)");
    st.Bind(":cid", AClientID).Bind(":addr", AAddress);
    SetOptionalIdParam(st, ":judet", AJudetID);
    SetOptionalIdParam(st, ":loc", ALocalitateID);
    st.Bind(":zona", AZona).Bind(":reper", AReper).Bind(":interfon", AInterfon);
    BindEncryptedField(st, ":phone", phone);
    st.Bind(":def", AIsDefault).Bind(":ord", AOrd).Bind(":now", now);
    st.Execute();
    // Read on the inserting connection, and handed to the caller only after the commit has
    // succeeded.
    const auto id = NewRowId(*conn);
    tx.Commit();
    return id;
}

// Rewrites all the editable columns of one address. The owner is not among them, so an address
// cannot be moved to another client this way.
void TSalesStoreClients::UpdateClientAddress(int32_t AID, const std::string& AAddress,
                                             int32_t AJudetID, int32_t ALocalitateID,
                                             const std::string& AZona, const std::string& AReper,
                                             const std::string& AInterfon,
                                             const std::string& APhone, bool AIsDefault,
                                             bool AActive, int32_t AOrd) {
    // Encrypted and written inside the write section, so a key rotation runs
    // wholly before or after this write and never commits between the two:
    // a value encrypted with the replaced key would read back empty for good.
    TSalesWriteSection section;
    // Encrypted before the transaction starts, so a failure here leaves the default flags as they
    // were.
    const std::string phone = TFieldCipher().EncryptField(APhone);
    TSqliteConnection* conn = &section.Conn();
    TSqliteTransaction tx(*conn);
    // The caller gives no client id, so the owner is found through the address itself. The edited
    // row is cleared along with its siblings and gets its flag back from :def in the next
    // statement, which is why the clearing must come first. For an unknown id the subquery yields
    // NULL, which equals nothing, and no flag changes.
    if (AIsDefault) {
        auto st = conn->Prepare(
            "UPDATE client_addresses SET is_default = 0 WHERE client_id = (SELECT client_id FROM "
            "client_addresses WHERE id = :id)");
        st.Bind(":id", AID);
        st.Execute();
    }
    auto st = conn->Prepare(
        "UPDATE client_addresses SET address = :addr, judet_id = :judet, localitate_id = :loc, "
        "zona = :zona, reper = :reper, interfon = :interfon, phone_encrypted = :phone, "
        "is_default = :def, active = :active, ord = :ord, updated_at = :now WHERE id = :id");
    st.Bind(":addr", AAddress);
    SetOptionalIdParam(st, ":judet", AJudetID);
    SetOptionalIdParam(st, ":loc", ALocalitateID);
    st.Bind(":zona", AZona).Bind(":reper", AReper).Bind(":interfon", AInterfon);
    BindEncryptedField(st, ":phone", phone);
    st.Bind(":def", AIsDefault)
        .Bind(":active", AActive)
        .Bind(":ord", AOrd)
        .Bind(":now", SalesNowText())
        .Bind(":id", AID);
    st.Execute();
    tx.Commit();
}

// Removes just this row. When it was the default, no other address takes over the flag.
void TSalesStoreClients::DeleteClientAddress(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("DELETE FROM client_addresses WHERE id = :id");
    st.Bind(":id", AID);
    st.Execute();
}

// ------------------------------------------------------------ invoicing links

void TSalesStoreClients::LinkClientInvoicing(int32_t AClientFizicID, int32_t AClientJuridicID) {
    // Linking a pair that is already linked adds nothing and keeps the first created_at.
    auto conn = TSalesDb::NewPooledConnection();
    // One statement: the look and the insert cannot be split by another writer.
    auto st = conn->Prepare(
        "INSERT INTO client_invoicing_links (client_fizic_id, client_juridic_id, created_at) "
        "SELECT :f, :j, :now WHERE NOT EXISTS (SELECT 1 FROM client_invoicing_links WHERE "
        "client_fizic_id = :f AND client_juridic_id = :j)");
    st.Bind(":f", AClientFizicID).Bind(":j", AClientJuridicID).Bind(":now", SalesNowText());
    st.Execute();
}

// Matches the pair in its given direction, natural person first. A pair that is not linked deletes
// nothing.
void TSalesStoreClients::UnlinkClientInvoicing(int32_t AClientFizicID, int32_t AClientJuridicID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "DELETE FROM client_invoicing_links WHERE client_fizic_id = :f AND client_juridic_id = :j");
    st.Bind(":f", AClientFizicID).Bind(":j", AClientJuridicID);
    st.Execute();
}

// Goes from the natural person to the legal ones only; asking with a legal person's id does not
// give its natural persons. The query sets no order, so callers must not rely on one.
std::vector<int32_t> TSalesStoreClients::GetInvoicingLinksForClient(int32_t AClientFizicID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "SELECT client_juridic_id FROM client_invoicing_links WHERE client_fizic_id = :f");
    st.Bind(":f", AClientFizicID);
    std::vector<int32_t> out;
    while (st.Step()) out.push_back(st.Int(0));
    return out;
}

// ---------------------------------------------------------------- suppliers

std::vector<TFurnizor> TSalesStoreClients::GetAllFurnizori(bool AIncludeInactive) {
    std::string sql = "SELECT " + kFurnizorMap.Columns() + " FROM furnizori";
    // The only filter of this query, so it can open the WHERE clause itself.
    if (!AIncludeInactive) sql += " WHERE activ = 1";
    sql += " ORDER BY denumire ASC";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    std::vector<TFurnizor> out;
    while (st.Step()) out.push_back(FurnizorFromRow(st));
    return out;
}

// Inactive suppliers are found as well; Activ tells them apart.
TFurnizor TSalesStoreClients::TryGetFurnizorByID(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kFurnizorMap.Columns() + " FROM furnizori WHERE id = :id");
    st.Bind(":id", AID);
    if (!st.Step()) return TFurnizor{};
    return FurnizorFromRow(st);
}

// Adds the supplier as active. With no encrypted column there is no key to keep in step with a
// rotation, so a pooled connection is enough.
int32_t TSalesStoreClients::CreateFurnizor(const std::string& ADenumire, const std::string& ACui,
                                           const std::string& ANrRegCom, const std::string& AAdresa,
                                           const std::string& ATelefon, const std::string& AEmail,
                                           const std::string& APlatitorTva) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "INSERT INTO furnizori (denumire, cui, nr_reg_com, adresa, telefon, email, platitor_tva, "
        "activ, created_at, updated_at) VALUES (:den, :cui, :nrc, :adr, :tel, :email, :tva, 1, "
        ":now, :now)");
    st.Bind(":den", ADenumire)
        .Bind(":cui", ACui)
        .Bind(":nrc", ANrRegCom)
        .Bind(":adr", AAdresa)
        .Bind(":tel", ATelefon)
        .Bind(":email", AEmail)
        .Bind(":tva", APlatitorTva)
        .Bind(":now", SalesNowText());
    st.Execute();
    return NewRowId(*conn);
}

// Like UpdateClient, it overwrites every column it names and keeps only the creation time, so the
// caller passes the whole record.
void TSalesStoreClients::UpdateFurnizor(int32_t AID, const std::string& ADenumire,
                                        const std::string& ACui, const std::string& ANrRegCom,
                                        const std::string& AAdresa, const std::string& ATelefon,
                                        const std::string& AEmail, bool AActiv,
                                        const std::string& APlatitorTva) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE furnizori SET denumire = :den, cui = :cui, nr_reg_com = :nrc, adresa = :adr, "
        "telefon = :tel, email = :email, activ = :activ, platitor_tva = :tva, updated_at = :now "
        "WHERE id = :id");
    st.Bind(":den", ADenumire)
        .Bind(":cui", ACui)
        .Bind(":nrc", ANrRegCom)
        .Bind(":adr", AAdresa)
        .Bind(":tel", ATelefon)
        .Bind(":email", AEmail)
        .Bind(":activ", AActiv)
        .Bind(":tva", APlatitorTva)
        .Bind(":now", SalesNowText())
        .Bind(":id", AID);
    st.Execute();
}

// Deletes the supplier row alone. To keep the record but hide it from the default listing,
// UpdateFurnizor with AActiv false is the other way.
void TSalesStoreClients::DeleteFurnizor(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("DELETE FROM furnizori WHERE id = :id");
    st.Bind(":id", AID);
    st.Execute();
}

// ------------------------------------------------------------- key rotation

int32_t TSalesStoreClients::RotateEncryptionKey(const std::string& AOldKeyText,
                                                const std::string& ANewKeyText,
                                                const std::function<void()>& AAfterCommit) {
    // Refused before anything is staged. The steps after it have a fixed order: stage the new key,
    // rewrite and commit the rows, run the callback, activate the key. Thus the key the rows are
    // under is on file at each point: in the active file before the commit, in the staged file
    // after it.
    if (IsBlankControl(ANewKeyText)) throw EEncryptionError("Cheia de criptare nu poate fi goala.");
    try {
        // The new key must be on disk before any row depends on it; a stop right after the commit
        // would otherwise lose the only key that reads the data. When staging fails, whatever it
        // left is discarded and no row has been touched.
        TEncryptionStore::StagePendingKey(ANewKeyText);
    } catch (const std::exception& e) {
        TEncryptionStore::DiscardPendingKey();
        throw EEncryptionError(std::string(kRotationFailure) + e.what());
    }

    // Tells the outer handler which side of the commit a failure fell on, and so whether the
    // staged key is useless or the only one that fits the rows.
    bool committed = false;
    int32_t rows = 0;
    try {
        TSalesWriteSection section;
        TSqliteConnection& conn = section.Conn();
        {
            // One transaction spans all the tables. An exception on any row leaves this block
            // before the commit, so the data is never split between two keys.
            TSqliteTransaction tx(conn);
            const TFieldCipher oldKey(AOldKeyText);
            const TFieldCipher newKey(ANewKeyText);
            for (const auto& t : EncryptedTables()) {
                // The two statements are built side by side, with column i of the list as :c
                // followed by i. For client_addresses they become SELECT id, phone_encrypted FROM
                // client_addresses ORDER BY id, and UPDATE client_addresses SET phone_encrypted =
                // :c0 WHERE id = :id.
                std::string select = "SELECT id";
                std::string update = std::string("UPDATE ") + t.Table + " SET ";
                for (size_t i = 0; i < t.Columns.size(); ++i) {
                    select += std::string(", ") + t.Columns[i];
                    if (i) update += ", ";
                    update += std::string(t.Columns[i]) + " = :c" + std::to_string(i);
                }
                select += std::string(" FROM ") + t.Table + " ORDER BY id";
                update += " WHERE id = :id";
                // Read the table first, then write: no row is updated under
                // an open cursor on the same table.
                std::vector<std::pair<int64_t, std::vector<std::string>>> stored;
                {
                    auto read = conn.Prepare(select);
                    while (read.Step()) {
                        std::vector<std::string> values;
                        // Column 0 of the result is the id, so encrypted column i stands at i + 1.
                        for (size_t i = 0; i < t.Columns.size(); ++i)
                            values.push_back(read.Text(static_cast<int>(i) + 1));
                        stored.emplace_back(read.Int64(0), std::move(values));
                    }
                }
                auto write = conn.Prepare(update);
                for (const auto& [id, values] : stored) {
                    // One prepared statement serves all rows of the table and has to be reset
                    // before it is bound and run again.
                    write.Reset();
                    for (size_t i = 0; i < values.size(); ++i) {
                        std::string value;
                        // A blank value holds nothing to decrypt, so it skips both keys and is
                        // written as empty text. The start-up check passes over such values when
                        // it looks for a sample.
                        if (!IsBlankControl(values[i]))
                            value = newKey.Encrypt(oldKey.Decrypt(values[i]));
                        write.Bind(":c" + std::to_string(i), value);
                    }
                    write.Bind(":id", id);
                    write.Execute();
                    // Counts rewritten rows, not values: a client with three encrypted fields adds
                    // one, and so does a row whose fields are all blank.
                    ++rows;
                }
            }
            tx.Commit();
            // Set only after Commit has returned, so a commit that throws still counts as nothing
            // applied.
            committed = true;
        }
        // Runs while the write section is held, with the rows already under the new key and the
        // key file still old. If it throws, the activation below is skipped, the staged key stays
        // and the caller gets the message that the rows were re-encrypted.
        if (AAfterCommit) AAfterCommit();
        // Still inside the write section: no writer sees rows under the new
        // key while the key file holds the old one.
        try {
            TEncryptionStore::CommitPendingKey();
        } catch (const std::exception&) {
            // The rows are under the new key: writing the key file directly
            // is the second way to make the file match them.
            TEncryptionStore::SetKeyText(ANewKeyText);
            // Reached only when the direct write succeeded, so the staged copy is no longer
            // needed. If that write throws as well, the staged file remains for the next start.
            TEncryptionStore::DiscardPendingKey();
        }
    } catch (const std::exception& e) {
        // The rows are still under the old key here, so the staged one must go, or the next start
        // would find a key that fits no row. After a commit it must never be discarded on this
        // path.
        if (!committed) {
            TEncryptionStore::DiscardPendingKey();
            throw EEncryptionError(std::string(kRotationFailure) + e.what());
        }
        // The rows are under the new key and the staged file holds it; the
        // next start of the sales store puts it in place.
        throw EEncryptionError(
            "Recriptarea a fost aplicata, dar cheia noua nu a putut fi "
            "activata: " +
            std::string(e.what()) + " (cheia noua ramane in " +
            TEncryptionStore::PendingKeyFilePath() + " si este preluata la urmatoarea pornire)");
    }
    return rows;
}

// Finishes a rotation that stopped between its commit and the activation of the key. Returns true
// only when the staged key was put in place; a failure is logged and reported as false, so it does
// not stop the caller.
bool TSalesStoreClients::ResolvePendingEncryptionKey() {
    try {
        // Looked for without making the Config folder: a start with no
        // staged key leaves the home folder as it is.
        if (!FileExists(TPaths::Home() + "/Config/encryption.key.new")) return false;
        // A staged file without a key can decrypt nothing, so it is removed and the active key
        // stays.
        if (TEncryptionStore::GetPendingKeyText().empty()) {
            TEncryptionStore::DiscardPendingKey();
            return false;
        }
        // One stored value is enough to tell which key the data is under, because the rotation
        // rewrites all the listed columns in a single transaction.
        std::string sample;
        {
            // The inner block lets the connection go before the key files are dealt with.
            auto conn = TSalesDb::NewPooledConnection();
            std::string sql = "SELECT v FROM (";
            bool first = true;
            for (const auto& t : EncryptedTables())
                for (const char* c : t.Columns) {
                    // Joins one SELECT per encrypted column, seven with the present list: SELECT
                    // phone_encrypted AS v FROM clients UNION ALL SELECT email_encrypted AS v FROM
                    // clients, and so on.
                    if (!first) sql += " UNION ALL ";
                    first = false;
                    sql += std::string("SELECT ") + c + " AS v FROM " + t.Table;
                }
            // NULL and blank values say nothing about the key, so the first value with content is
            // taken, from whichever table has one.
            sql += ") WHERE v IS NOT NULL AND TRIM(v) <> '' LIMIT 1";
            sample = conn->QueryText(sql);
        }
        // The sample goes along so that the choice between the two keys can rest on real data.
        // False means the staged key was not activated.
        const bool promoted = TEncryptionStore::ResolvePendingKey(sample);
        if (promoted)
            ServiceLog("[Criptare] Cheia noua lasata de o recriptare intrerupta a fost activata.");
        return promoted;
    } catch (const std::exception& e) {
        // Left as it is; the next start tries again.
        ServiceLog(std::string("[Criptare] Verificarea cheii noi in asteptare a esuat: ") +
                   e.what());
        return false;
    }
}

// ---------------------------------------------------------------------- CNP

bool IsValidCnp(const std::string& ACnp) {
    // A missing CNP counts as valid, so a caller that requires one must test for blank itself.
    if (IsBlankControl(ACnp)) return true;
    if (ACnp.size() != 13) return false;
    // Must come before the sum, which turns each character into a number by subtracting '0'.
    for (char c : ACnp)
        if (c < '0' || c > '9') return false;
    // The fixed weights of the CNP control digit, one for each of the first twelve digits.
    static const int kWeights[12] = {2, 7, 9, 1, 4, 6, 3, 5, 8, 2, 7, 9};
    int sum = 0;
    // For 123456789012 the products add up to 261, and 261 % 11 is 8, so 1234567890128 passes and
    // any other last digit fails.
    for (int i = 0; i < 12; ++i) sum += (ACnp[static_cast<size_t>(i)] - '0') * kWeights[i];
    int r = sum % 11;
    // A remainder of 10 does not fit in one digit, and the rule puts 1 in its place. For
    // 500000000000 the sum is 5 * 2 = 10, so the control digit is 1.
    if (r == 10) r = 1;
    return r == ACnp[12] - '0';
}

}  // namespace kv
