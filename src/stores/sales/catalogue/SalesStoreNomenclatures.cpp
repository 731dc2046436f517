#include "stores/sales/catalogue/SalesStoreNomenclatures.h"

#include "platform/Text.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

constexpr int kUuidLength = 15;

// The kinds "cash" and "card" are reserved for the two built-in modes.
std::string KindForOrdinaryMode(const std::string& tipPlata) {
    if (SameIgnoringCase(tipPlata, "cash") || SameIgnoringCase(tipPlata, "card"))
        return "otherMethods";
    return tipPlata;
}

// ---- row readers

TSalesProductType ReadProductType(const TSqliteStatement& st) {
    TSalesProductType r;
    r.ID = st.Int("id");
    r.Name = st.Text("name");
    r.C1 = st.Text("c1");
    r.C2 = st.Text("c2");
    r.C3 = st.Text("c3");
    r.Reserved = st.Bool("reserved");
    r.Uuid = st.Text("uuid");
    r.Active = st.Bool("active");
    r.CreatedAt = st.Text("created_at");
    r.UpdatedAt = st.Text("updated_at");
    r.Found = true;
    return r;
}

TSalesUnitOfMeasure ReadUnit(const TSqliteStatement& st) {
    TSalesUnitOfMeasure r;
    r.ID = st.Int("id");
    r.Name = st.Text("name");
    r.EfacturaCode = st.Text("efactura_code");
    r.Uuid = st.Text("uuid");
    r.Active = st.Bool("active");
    r.CreatedAt = st.Text("created_at");
    r.UpdatedAt = st.Text("updated_at");
    r.Found = true;
    return r;
}

TSalesTvaRate ReadTvaRate(const TSqliteStatement& st) {
    TSalesTvaRate r;
    r.ID = st.Int("id");
    r.Denumire = st.Text("denumire");
    r.Procent = st.Double("procent");
    r.DFiscal = st.Text("dfiscal");
    r.CategorieEfactura = st.Text("categorie_efactura");
    r.MotivScutire = st.Text("motiv_scutire");
    r.CodMotivScutire = st.Text("cod_motiv_scutire");
    r.Active = st.Bool("active");
    r.Ord = st.Int("ord");
    r.CreatedAt = st.Text("created_at");
    r.UpdatedAt = st.Text("updated_at");
    r.Found = true;
    return r;
}

TSalesPaymentMode ReadPaymentMode(const TSqliteStatement& st) {
    TSalesPaymentMode r;
    r.ID = st.Int("id");
    r.Denumire = st.Text("denumire");
    r.TipPlata = st.Text("tip_plata");
    r.CodPlata = st.Int("cod_plata");
    r.CodDevice = st.Int("cod_device");
    r.PosBancar = st.Bool("pos_bancar");
    r.EmiteBonFiscal = st.Bool("emite_bon_fiscal");
    r.Protejat = st.Bool("protejat");
    r.Active = st.Bool("active");
    r.Ord = st.Int("ord");
    r.CreatedAt = st.Text("created_at");
    r.UpdatedAt = st.Text("updated_at");
    r.Found = true;
    return r;
}

// The four named-text lists share one shape; the cash-disposition texts add
// their direction.
template <class T>
T ReadTextRow(const TSqliteStatement& st) {
    T r;
    r.ID = st.Int("id");
    r.Denumire = st.Text("denumire");
    if constexpr (requires { r.Tip; }) r.Tip = st.Text("tip");
    r.Active = st.Bool("active");
    r.Ord = st.Int("ord");
    r.CreatedAt = st.Text("created_at");
    r.UpdatedAt = st.Text("updated_at");
    r.Found = true;
    return r;
}

// ---- generic helpers over a table name chosen by this file, never by input

template <class T>
std::vector<T> ListTextRows(const char* table, bool includeInactive) {
    return ListRows<T>(std::string("SELECT * FROM ") + table + " WHERE 1=1" +
                           ActiveClause(includeInactive) + " ORDER BY ord ASC, denumire ASC",
                       ReadTextRow<T>);
}

int32_t CreateTextRow(const char* table, const std::string& denumire, int32_t ord) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(std::string("INSERT INTO ") + table +
                            " (denumire, active, ord, created_at, updated_at) VALUES (:den, 1, "
                            ":ord, :now, :now)");
    st.Bind(":den", denumire).Bind(":ord", ord).Bind(":now", SalesNowText());
    st.Execute();
    return NewRowId(*conn);
}

void UpdateTextRow(const char* table, int32_t id, const std::string& denumire, bool active,
                   int32_t ord) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(std::string("UPDATE ") + table +
                            " SET denumire=:den, active=:act, ord=:ord, updated_at=:now WHERE "
                            "id=:id");
    st.Bind(":den", denumire)
        .Bind(":act", BoolToInt(active))
        .Bind(":ord", ord)
        .Bind(":now", SalesNowText())
        .Bind(":id", id);
    st.Execute();
}

bool DeactivateRow(const char* table, int32_t id) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(std::string("UPDATE ") + table +
                            " SET active=0, updated_at=:now WHERE id=:id");
    st.Bind(":now", SalesNowText()).Bind(":id", id);
    st.Execute();
    return true;
}

void DeleteRow(const char* table, int32_t id) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(std::string("DELETE FROM ") + table + " WHERE id=:id");
    st.Bind(":id", id);
    st.Execute();
}

}  // namespace

// ---------------------------------------------------------------- product types

std::vector<TSalesProductType> TSalesStoreNomenclatures::GetAllProductTypes(bool AIncludeInactive) {
    return ListRows<TSalesProductType>("SELECT * FROM product_types WHERE 1=1" +
                                           ActiveClause(AIncludeInactive) +
                                           " ORDER BY reserved DESC, name ASC",
                                       ReadProductType);
}

TSalesProductType TSalesStoreNomenclatures::TryGetProductTypeByID(int32_t AID) {
    return RowByID<TSalesProductType>("product_types", AID, ReadProductType);
}

int32_t TSalesStoreNomenclatures::CreateProductType(const std::string& AName,
                                                    const std::string& AC1, const std::string& AC2,
                                                    const std::string& AC3) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "INSERT INTO product_types (name, c1, c2, c3, reserved, uuid, active, created_at, "
        "updated_at) VALUES (:name, :c1, :c2, :c3, 0, :uuid, 1, :now, :now)");
    st.Bind(":name", AName)
        .Bind(":c1", AC1)
        .Bind(":c2", AC2)
        .Bind(":c3", AC3)
        .Bind(":uuid", SalesRandomCode(kUuidLength))
        .Bind(":now", SalesNowText());
    st.Execute();
    return NewRowId(*conn);
}

void TSalesStoreNomenclatures::UpdateProductType(int32_t AID, const std::string& AName,
                                                 const std::string& AC1, const std::string& AC2,
                                                 const std::string& AC3, bool AActive) {
    TSalesProductType current = TryGetProductTypeByID(AID);
    if (!current.Found) return;
    const std::string& name = current.Reserved ? current.Name : AName;
    const bool active = current.Reserved ? current.Active : AActive;
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE product_types SET name=:name, c1=:c1, c2=:c2, c3=:c3, active=:act, "
        "updated_at=:now WHERE id=:id");
    st.Bind(":name", name)
        .Bind(":c1", AC1)
        .Bind(":c2", AC2)
        .Bind(":c3", AC3)
        .Bind(":act", BoolToInt(active))
        .Bind(":now", SalesNowText())
        .Bind(":id", AID);
    st.Execute();
}

bool TSalesStoreNomenclatures::DeleteProductType(int32_t AID) {
    TSalesProductType current = TryGetProductTypeByID(AID);
    if (!current.Found || current.Reserved) return false;
    DeleteRow("product_types", AID);
    return true;
}

// ---------------------------------------------------------------- units of measure

std::vector<TSalesUnitOfMeasure> TSalesStoreNomenclatures::GetAllUnitsOfMeasure(
    bool AIncludeInactive) {
    return ListRows<TSalesUnitOfMeasure>("SELECT * FROM units_of_measure WHERE 1=1" +
                                             ActiveClause(AIncludeInactive) + " ORDER BY name ASC",
                                         ReadUnit);
}

TSalesUnitOfMeasure TSalesStoreNomenclatures::TryGetUnitOfMeasureByID(int32_t AID) {
    return RowByID<TSalesUnitOfMeasure>("units_of_measure", AID, ReadUnit);
}

int32_t TSalesStoreNomenclatures::CreateUnitOfMeasure(const std::string& AName,
                                                      const std::string& AEfacturaCode) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "INSERT INTO units_of_measure (name, efactura_code, uuid, active, created_at, updated_at) "
        "VALUES (:name, :code, :uuid, 1, :now, :now)");
    st.Bind(":name", AName)
        .Bind(":code", AEfacturaCode)
        .Bind(":uuid", SalesRandomCode(kUuidLength))
        .Bind(":now", SalesNowText());
    st.Execute();
    return NewRowId(*conn);
}

void TSalesStoreNomenclatures::UpdateUnitOfMeasure(int32_t AID, const std::string& AName,
                                                   const std::string& AEfacturaCode, bool AActive) {
    const std::string now = SalesNowText();
    auto conn = TSalesDb::NewPooledConnection();
    {
        auto st = conn->Prepare(
            "UPDATE units_of_measure SET name=:name, efactura_code=:code, active=:act, "
            "updated_at=:now WHERE id=:id");
        st.Bind(":name", AName)
            .Bind(":code", AEfacturaCode)
            .Bind(":act", BoolToInt(AActive))
            .Bind(":now", now)
            .Bind(":id", AID);
        st.Execute();
    }
    // Products keep a copy of their unit's name for receipts and documents.
    auto st =
        conn->Prepare("UPDATE products SET unit_measure=:name, updated_at=:now WHERE unit_id=:id");
    st.Bind(":name", AName).Bind(":now", now).Bind(":id", AID);
    st.Execute();
}

bool TSalesStoreNomenclatures::DeleteUnitOfMeasure(int32_t AID) {
    DeleteRow("units_of_measure", AID);
    return true;
}

// ---------------------------------------------------------------- VAT rates

std::vector<TSalesTvaRate> TSalesStoreNomenclatures::GetAllTvaRates(bool AIncludeInactive) {
    return ListRows<TSalesTvaRate>("SELECT * FROM tva_rates WHERE 1=1" +
                                       ActiveClause(AIncludeInactive) +
                                       " ORDER BY ord ASC, procent DESC",
                                   ReadTvaRate);
}

TSalesTvaRate TSalesStoreNomenclatures::TryGetTvaRateByID(int32_t AID) {
    return RowByID<TSalesTvaRate>("tva_rates", AID, ReadTvaRate);
}

TSalesTvaRate TSalesStoreNomenclatures::TryGetTvaRateByDFiscal(const std::string& ADFiscal) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT * FROM tva_rates WHERE dfiscal=:df");
    st.Bind(":df", ADFiscal);
    if (st.Step()) return ReadTvaRate(st);
    return TSalesTvaRate{};
}

int32_t TSalesStoreNomenclatures::CreateTvaRate(const std::string& ADenumire, double AProcent,
                                                const std::string& ADFiscal,
                                                const std::string& ACategorieEfactura,
                                                const std::string& AMotivScutire,
                                                const std::string& ACodMotivScutire, int32_t AOrd) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "INSERT INTO tva_rates (denumire, procent, dfiscal, categorie_efactura, motiv_scutire, "
        "cod_motiv_scutire, active, ord, created_at, updated_at) VALUES (:den, :proc, :df, :cat, "
        ":motiv, :codmotiv, 1, :ord, :now, :now)");
    st.Bind(":den", ADenumire)
        .Bind(":proc", AProcent)
        .Bind(":df", ADFiscal)
        .Bind(":cat", ACategorieEfactura)
        .Bind(":motiv", AMotivScutire)
        .Bind(":codmotiv", ACodMotivScutire)
        .Bind(":ord", AOrd)
        .Bind(":now", SalesNowText());
    st.Execute();
    return NewRowId(*conn);
}

void TSalesStoreNomenclatures::UpdateTvaRate(int32_t AID, const std::string& ADenumire,
                                             double AProcent, const std::string& ADFiscal,
                                             const std::string& ACategorieEfactura,
                                             const std::string& AMotivScutire,
                                             const std::string& ACodMotivScutire, bool AActive,
                                             int32_t AOrd) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE tva_rates SET denumire=:den, procent=:proc, dfiscal=:df, categorie_efactura=:cat, "
        "motiv_scutire=:motiv, cod_motiv_scutire=:codmotiv, active=:act, ord=:ord, "
        "updated_at=:now WHERE id=:id");
    st.Bind(":den", ADenumire)
        .Bind(":proc", AProcent)
        .Bind(":df", ADFiscal)
        .Bind(":cat", ACategorieEfactura)
        .Bind(":motiv", AMotivScutire)
        .Bind(":codmotiv", ACodMotivScutire)
        .Bind(":act", BoolToInt(AActive))
        .Bind(":ord", AOrd)
        .Bind(":now", SalesNowText())
        .Bind(":id", AID);
    st.Execute();
}

bool TSalesStoreNomenclatures::DeleteTvaRate(int32_t AID) {
    // Products keep the letter as their VAT class.
    DeleteRow("tva_rates", AID);
    return true;
}

int32_t TSalesStoreNomenclatures::UpsertTvaRateFromDevice(const std::string& ADFiscal,
                                                          double AProcent) {
    TSalesTvaRate current = TryGetTvaRateByDFiscal(ADFiscal);
    if (current.Found) {
        // Only the printer's percentage is news; the rest is the operator's.
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare("UPDATE tva_rates SET procent=:proc, updated_at=:now WHERE id=:id");
        st.Bind(":proc", AProcent).Bind(":now", SalesNowText()).Bind(":id", current.ID);
        st.Execute();
        return current.ID;
    }
    return CreateTvaRate("Cota " + ADFiscal, AProcent, ADFiscal, AProcent > 0 ? "S" : "", "", "",
                         0);
}

// ---------------------------------------------------------------- payment modes

std::vector<TSalesPaymentMode> TSalesStoreNomenclatures::GetAllPaymentModes(bool AIncludeInactive) {
    return ListRows<TSalesPaymentMode>("SELECT * FROM payment_modes WHERE 1=1" +
                                           ActiveClause(AIncludeInactive) +
                                           " ORDER BY ord ASC, id ASC",
                                       ReadPaymentMode);
}

TSalesPaymentMode TSalesStoreNomenclatures::TryGetPaymentModeByID(int32_t AID) {
    return RowByID<TSalesPaymentMode>("payment_modes", AID, ReadPaymentMode);
}

int32_t TSalesStoreNomenclatures::CreatePaymentMode(const std::string& ADenumire,
                                                    const std::string& ATipPlata, int32_t ACodPlata,
                                                    int32_t ACodDevice, bool APosBancar,
                                                    bool AEmiteBonFiscal, int32_t AOrd) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "INSERT INTO payment_modes (denumire, tip_plata, cod_plata, cod_device, pos_bancar, "
        "emite_bon_fiscal, protejat, active, ord, created_at, updated_at) VALUES (:den, :tip, "
        ":cod, :dev, :pos, :bon, 0, 1, :ord, :now, :now)");
    st.Bind(":den", ADenumire)
        .Bind(":tip", KindForOrdinaryMode(ATipPlata))
        .Bind(":cod", ACodPlata)
        .Bind(":dev", ACodDevice)
        .Bind(":pos", BoolToInt(APosBancar))
        .Bind(":bon", BoolToInt(AEmiteBonFiscal))
        .Bind(":ord", AOrd)
        .Bind(":now", SalesNowText());
    st.Execute();
    return NewRowId(*conn);
}

void TSalesStoreNomenclatures::UpdatePaymentMode(int32_t AID, const std::string& ADenumire,
                                                 const std::string& ATipPlata, int32_t ACodPlata,
                                                 int32_t ACodDevice, bool APosBancar,
                                                 bool AEmiteBonFiscal, bool AActive, int32_t AOrd) {
    TSalesPaymentMode current = TryGetPaymentModeByID(AID);
    if (!current.Found) return;
    std::string name, kind;
    bool active;
    if (current.Protejat) {
        name = current.Denumire;
        if (SameIgnoringCase(current.Denumire, "Numerar"))
            kind = "cash";
        else if (SameIgnoringCase(current.Denumire, "Card"))
            kind = "card";
        else
            kind = ATipPlata;
        active = current.Active;
    } else {
        name = ADenumire;
        kind = KindForOrdinaryMode(ATipPlata);
        active = AActive;
    }
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE payment_modes SET denumire=:den, tip_plata=:tip, cod_plata=:cod, "
        "cod_device=:dev, pos_bancar=:pos, emite_bon_fiscal=:bon, active=:act, ord=:ord, "
        "updated_at=:now WHERE id=:id");
    st.Bind(":den", name)
        .Bind(":tip", kind)
        .Bind(":cod", ACodPlata)
        .Bind(":dev", ACodDevice)
        .Bind(":pos", BoolToInt(APosBancar))
        .Bind(":bon", BoolToInt(AEmiteBonFiscal))
        .Bind(":act", BoolToInt(active))
        .Bind(":ord", AOrd)
        .Bind(":now", SalesNowText())
        .Bind(":id", AID);
    st.Execute();
}

bool TSalesStoreNomenclatures::DeletePaymentMode(int32_t AID) {
    TSalesPaymentMode current = TryGetPaymentModeByID(AID);
    if (!current.Found || current.Protejat) return false;
    // Receipts keep their own copies of the mode's id and name.
    DeleteRow("payment_modes", AID);
    return true;
}

// ---------------------------------------------------------------- cash-disposition texts

std::vector<TCashMovePreset> TSalesStoreNomenclatures::GetAllCashMovePresets(
    bool AIncludeInactive, const std::string& ATipFilter) {
    const std::string tip = LowerAscii(Trim(ATipFilter));
    std::string sql = "SELECT * FROM cash_move_presets WHERE 1=1" + ActiveClause(AIncludeInactive);
    if (!tip.empty()) sql += " AND tip=:tip";
    sql += " ORDER BY ord ASC, denumire ASC";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    if (!tip.empty()) st.Bind(":tip", tip);
    std::vector<TCashMovePreset> out;
    while (st.Step()) out.push_back(ReadTextRow<TCashMovePreset>(st));
    return out;
}

int32_t TSalesStoreNomenclatures::CreateCashMovePreset(const std::string& ADenumire,
                                                       const std::string& ATip, int32_t AOrd) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "INSERT INTO cash_move_presets (denumire, tip, active, ord, created_at, updated_at) "
        "VALUES (:den, :tip, 1, :ord, :now, :now)");
    st.Bind(":den", ADenumire)
        .Bind(":tip", LowerAscii(Trim(ATip)))
        .Bind(":ord", AOrd)
        .Bind(":now", SalesNowText());
    st.Execute();
    return NewRowId(*conn);
}

void TSalesStoreNomenclatures::UpdateCashMovePreset(int32_t AID, const std::string& ADenumire,
                                                    const std::string& ATip, bool AActive,
                                                    int32_t AOrd) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE cash_move_presets SET denumire=:den, tip=:tip, active=:act, ord=:ord, "
        "updated_at=:now WHERE id=:id");
    st.Bind(":den", ADenumire)
        .Bind(":tip", LowerAscii(Trim(ATip)))
        .Bind(":act", BoolToInt(AActive))
        .Bind(":ord", AOrd)
        .Bind(":now", SalesNowText())
        .Bind(":id", AID);
    st.Execute();
}

bool TSalesStoreNomenclatures::DeleteCashMovePreset(int32_t AID) {
    return DeactivateRow("cash_move_presets", AID);
}

// ---------------------------------------------------------------- order mentions

std::vector<TOrderMention> TSalesStoreNomenclatures::GetAllOrderMentions(bool AIncludeInactive) {
    return ListTextRows<TOrderMention>("order_mentions", AIncludeInactive);
}

TOrderMention TSalesStoreNomenclatures::TryGetOrderMentionByID(int32_t AID) {
    return RowByID<TOrderMention>("order_mentions", AID, ReadTextRow<TOrderMention>);
}

int32_t TSalesStoreNomenclatures::CreateOrderMention(const std::string& ADenumire, int32_t AOrd) {
    return CreateTextRow("order_mentions", ADenumire, AOrd);
}

void TSalesStoreNomenclatures::UpdateOrderMention(int32_t AID, const std::string& ADenumire,
                                                  bool AActive, int32_t AOrd) {
    UpdateTextRow("order_mentions", AID, ADenumire, AActive, AOrd);
}

bool TSalesStoreNomenclatures::DeleteOrderMention(int32_t AID) {
    return DeactivateRow("order_mentions", AID);
}

// ---------------------------------------------------------------- serving preferences

std::vector<TProductPreference> TSalesStoreNomenclatures::GetAllProductPreferences(
    bool AIncludeInactive) {
    return ListTextRows<TProductPreference>("product_preferences", AIncludeInactive);
}

TProductPreference TSalesStoreNomenclatures::TryGetProductPreferenceByID(int32_t AID) {
    return RowByID<TProductPreference>("product_preferences", AID, ReadTextRow<TProductPreference>);
}

int32_t TSalesStoreNomenclatures::CreateProductPreference(const std::string& ADenumire,
                                                          int32_t AOrd) {
    return CreateTextRow("product_preferences", ADenumire, AOrd);
}

void TSalesStoreNomenclatures::UpdateProductPreference(int32_t AID, const std::string& ADenumire,
                                                       bool AActive, int32_t AOrd) {
    UpdateTextRow("product_preferences", AID, ADenumire, AActive, AOrd);
}

bool TSalesStoreNomenclatures::DeleteProductPreference(int32_t AID) {
    return DeactivateRow("product_preferences", AID);
}

// ---------------------------------------------------------------- user functions

std::vector<TFunctieUtilizator> TSalesStoreNomenclatures::GetAllFunctiiUtilizatori(
    bool AIncludeInactive) {
    return ListTextRows<TFunctieUtilizator>("functii_utilizatori", AIncludeInactive);
}

TFunctieUtilizator TSalesStoreNomenclatures::TryGetFunctieUtilizatorByID(int32_t AID) {
    return RowByID<TFunctieUtilizator>("functii_utilizatori", AID, ReadTextRow<TFunctieUtilizator>);
}

int32_t TSalesStoreNomenclatures::CreateFunctieUtilizator(const std::string& ADenumire,
                                                          int32_t AOrd) {
    return CreateTextRow("functii_utilizatori", ADenumire, AOrd);
}

void TSalesStoreNomenclatures::UpdateFunctieUtilizator(int32_t AID, const std::string& ADenumire,
                                                       bool AActive, int32_t AOrd) {
    UpdateTextRow("functii_utilizatori", AID, ADenumire, AActive, AOrd);
}

bool TSalesStoreNomenclatures::DeleteFunctieUtilizator(int32_t AID) {
    return DeactivateRow("functii_utilizatori", AID);
}

}  // namespace kv
