/*
 * Keeps the sales lookup lists: product types, units of measure, VAT rates, payment modes,
 * cash-move presets and three plain named-text lists. Writes fill a record and pass it with a
 * field map to InsertRow or UpdateRow; the named-text lists share templates that differ only in
 * record type and table. Reserved product types and protected payment modes are read before a
 * change, so that their fixed fields survive an update and a delete is refused. Removal differs by
 * list: product types, units, VAT rates and payment modes are really deleted, while the presets
 * and named texts are only deactivated.
 */
#include "stores/sales/catalogue/SalesStoreNomenclatures.h"

#include "platform/Text.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sales/catalogue/SalesCatalogueRows.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// Length asked of SalesRandomCode; product types and units get such a code when created.
constexpr int kUuidLength = 15;

// The kinds "cash" and "card" are reserved for the two built-in modes.
std::string KindForOrdinaryMode(const std::string& tipPlata) {
    // The comparison ignores case, so "CASH" and "Card" are caught as well and become
    // "otherMethods". A kind such as "voucher" passes through unchanged.
    if (SameIgnoringCase(tipPlata, "cash") || SameIgnoringCase(tipPlata, "card"))
        return "otherMethods";
    return tipPlata;
}

// ---- the named-text lists, over a table name chosen by this file, never by input

template <class T>
std::vector<T> ListTextRows(const char* table, bool includeInactive) {
    // T supplies the columns and the table name is passed separately. Nothing ties the two
    // together, so each caller must pair the record type with its own table.
    return RowsOf(NamedTextFields<T>(), table,
                  " WHERE 1=1" + ActiveClause(includeInactive) + " ORDER BY ord ASC, denumire ASC");
}

// Fills the three fields that the named-text lists let a caller set. The id is not among them:
// updates pass it separately.
template <class T>
T TextRow(const std::string& denumire, bool active, int32_t ord) {
    T r;
    r.Denumire = denumire;
    r.Active = active;
    r.Ord = ord;
    return r;
}

// New texts start active. The write fields are the same as for an update, so nothing in these
// lists is set only at creation.
template <class T>
int32_t CreateTextRow(const char* table, const std::string& denumire, int32_t ord) {
    return InsertRow(table, NamedTextWriteFields<T>(), TextRow<T>(denumire, true, ord));
}

// Replaces text, flag and position together; a caller changing one of them must pass the current
// values of the others.
template <class T>
void UpdateTextRow(const char* table, int32_t id, const std::string& denumire, bool active,
                   int32_t ord) {
    UpdateRow(table, NamedTextWriteFields<T>(), TextRow<T>(denumire, active, ord), id);
}

// The result is true whenever the statement ran without an error, even if no row had the id. It
// does not tell whether anything changed. As the table name is joined into the SQL, it must be a
// literal from this file.
bool DeactivateRow(const char* table, int32_t id) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(std::string("UPDATE ") + table +
                            " SET active=0, updated_at=:now WHERE id=:id");
    st.Bind(":now", SalesNowText()).Bind(":id", id);
    st.Execute();
    return true;
}

// Removes the row for good, unlike DeactivateRow. An id without a row deletes nothing and raises
// no error, so callers that must report a missing row look it up first.
void DeleteRow(const char* table, int32_t id) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(std::string("DELETE FROM ") + table + " WHERE id=:id");
    st.Bind(":id", id);
    st.Execute();
}

}  // namespace

namespace {

// Four of the parameters are strings and would compile in any order; keep them in step with
// CreateTvaRate and UpdateTvaRate.
TSalesTvaRate TvaRateToWrite(const std::string& ADenumire, double AProcent,
                             const std::string& ADFiscal, const std::string& ACategorieEfactura,
                             const std::string& AMotivScutire, const std::string& ACodMotivScutire,
                             bool AActive, int32_t AOrd) {
    TSalesTvaRate r;
    r.Denumire = ADenumire;
    r.Procent = AProcent;
    r.DFiscal = ADFiscal;
    r.CategorieEfactura = ACategorieEfactura;
    r.MotivScutire = AMotivScutire;
    r.CodMotivScutire = ACodMotivScutire;
    r.Active = AActive;
    r.Ord = AOrd;
    return r;
}

// Stores the kind exactly as given. The reserved kinds are dealt with by the callers, which must
// settle ATipPlata before calling. Protejat is not set here either.
TSalesPaymentMode PaymentModeToWrite(const std::string& ADenumire, const std::string& ATipPlata,
                                     int32_t ACodPlata, int32_t ACodDevice, bool APosBancar,
                                     bool AEmiteBonFiscal, bool AActive, int32_t AOrd) {
    TSalesPaymentMode r;
    r.Denumire = ADenumire;
    r.TipPlata = ATipPlata;
    r.CodPlata = ACodPlata;
    r.CodDevice = ACodDevice;
    r.PosBancar = APosBancar;
    r.EmiteBonFiscal = AEmiteBonFiscal;
    r.Active = AActive;
    r.Ord = AOrd;
    return r;
}

TCashMovePreset CashMovePresetToWrite(const std::string& ADenumire, const std::string& ATip,
                                      bool AActive, int32_t AOrd) {
    TCashMovePreset r;
    r.Denumire = ADenumire;
    // Stored trimmed and in lower case because GetAllCashMovePresets compares with a plain equals
    // after treating its filter the same way. A preset saved as " IN " is kept as "in" and is
    // found by the filter "In".
    r.Tip = LowerAscii(Trim(ATip));
    r.Active = AActive;
    r.Ord = AOrd;
    return r;
}

}  // namespace

// ---------------------------------------------------------------- product types

std::vector<TSalesProductType> TSalesStoreNomenclatures::GetAllProductTypes(bool AIncludeInactive) {
    // Descending order on the flag puts the reserved types (1) ahead of the ordinary ones (0),
    // each group by name.
    return RowsOf(
        kProductTypeMap, "product_types",
        " WHERE 1=1" + ActiveClause(AIncludeInactive) + " ORDER BY reserved DESC, name ASC");
}

TSalesProductType TSalesStoreNomenclatures::TryGetProductTypeByID(int32_t AID) {
    return RowWithID(kProductTypeMap, "product_types", AID);
}

// Reserved is not set here, so a type made through this method does not ask for the protection
// that UpdateProductType and DeleteProductType give.
int32_t TSalesStoreNomenclatures::CreateProductType(const std::string& AName,
                                                    const std::string& AC1, const std::string& AC2,
                                                    const std::string& AC3) {
    TSalesProductType r;
    r.Name = AName;
    r.C1 = AC1;
    r.C2 = AC2;
    r.C3 = AC3;
    r.Uuid = SalesRandomCode(kUuidLength);
    r.Active = true;
    // The "once" map takes part in the insert but not in UpdateProductType, so its columns keep
    // the values they got at creation.
    constexpr auto kWrite = kProductTypeNameMap + kProductTypeOnceMap + kProductTypeActiveMap;
    return InsertRow("product_types", kWrite, r);
}

// Reads the row first because what may change depends on its Reserved flag. A missing id returns
// without writing and without telling the caller.
void TSalesStoreNomenclatures::UpdateProductType(int32_t AID, const std::string& AName,
                                                 const std::string& AC1, const std::string& AC2,
                                                 const std::string& AC3, bool AActive) {
    TSalesProductType current = TryGetProductTypeByID(AID);
    if (!current.Found) return;
    // Starting from the stored row is what protects a reserved type: name and active flag are
    // written back with the values just read. For a reserved type, a call with a new name and
    // AActive false therefore changes only C1, C2 and C3.
    TSalesProductType r = current;
    if (!current.Reserved) {
        r.Name = AName;
        r.Active = AActive;
    }
    // These three can be edited on every type, reserved or not.
    r.C1 = AC1;
    r.C2 = AC2;
    r.C3 = AC3;
    UpdateRow("product_types", kProductTypeNameMap + kProductTypeActiveMap, r, AID);
}

bool TSalesStoreNomenclatures::DeleteProductType(int32_t AID) {
    TSalesProductType current = TryGetProductTypeByID(AID);
    // False covers both a missing row and a reserved one; the caller cannot tell them apart from
    // the result.
    if (!current.Found || current.Reserved) return false;
    DeleteRow("product_types", AID);
    return true;
}

// ---------------------------------------------------------------- units of measure

std::vector<TSalesUnitOfMeasure> TSalesStoreNomenclatures::GetAllUnitsOfMeasure(
    bool AIncludeInactive) {
    return RowsOf(kUnitMap, "units_of_measure",
                  " WHERE 1=1" + ActiveClause(AIncludeInactive) + " ORDER BY name ASC");
}

TSalesUnitOfMeasure TSalesStoreNomenclatures::TryGetUnitOfMeasureByID(int32_t AID) {
    return RowWithID(kUnitMap, "units_of_measure", AID);
}

int32_t TSalesStoreNomenclatures::CreateUnitOfMeasure(const std::string& AName,
                                                      const std::string& AEfacturaCode) {
    // The uuid and the active flag are set here, not by the caller. The "once" map again keeps its
    // columns out of later updates.
    TSalesUnitOfMeasure r;
    r.Name = AName;
    r.EfacturaCode = AEfacturaCode;
    r.Uuid = SalesRandomCode(kUuidLength);
    r.Active = true;
    return InsertRow("units_of_measure", kUnitNameMap + kUnitOnceMap + kUnitActiveMap, r);
}

// Writes the unit and then the copies of its name held by products. The statements are built here
// rather than through UpdateRow so that both use one connection and one time value.
void TSalesStoreNomenclatures::UpdateUnitOfMeasure(int32_t AID, const std::string& AName,
                                                   const std::string& AEfacturaCode, bool AActive) {
    // Taken once, so the unit and the products it touches carry the same updated_at.
    const std::string now = SalesNowText();
    auto conn = TSalesDb::NewPooledConnection();
    {
        // The inner block ends the life of the first statement before the second is prepared on
        // the same connection. The unit goes first: if its update throws, no product has been
        // touched.
        TSalesUnitOfMeasure r;
        r.Name = AName;
        r.EfacturaCode = AEfacturaCode;
        r.Active = AActive;
        constexpr auto kWrite = kUnitNameMap + kUnitActiveMap;
        // Assignments gives the SET list and Bind below fills it from the same map, so a column
        // added to the map is covered in both places. Only :now and :id are left to bind by hand.
        auto st = conn->Prepare("UPDATE units_of_measure SET " + kWrite.Assignments() +
                                ", updated_at=:now WHERE id=:id");
        kWrite.Bind(st, r);
        st.Bind(":now", now).Bind(":id", AID);
        st.Execute();
    }
    // Products keep a copy of their unit's name for receipts and documents.
    auto st =
        conn->Prepare("UPDATE products SET unit_measure=:name, updated_at=:now WHERE unit_id=:id");
    // Reaches every product linked to the unit, active or not. It runs even when the name is
    // unchanged, so updated_at moves on those products after each save of the unit.
    st.Bind(":name", AName).Bind(":now", now).Bind(":id", AID);
    st.Execute();
}

// Deletes without looking the unit up, so the result is true even for an unknown id. No statement
// is sent for products here; the unit name they copied is not cleared by this method.
bool TSalesStoreNomenclatures::DeleteUnitOfMeasure(int32_t AID) {
    DeleteRow("units_of_measure", AID);
    return true;
}

// ---------------------------------------------------------------- VAT rates

std::vector<TSalesTvaRate> TSalesStoreNomenclatures::GetAllTvaRates(bool AIncludeInactive) {
    // Rates with the same ord fall back to the higher percentage first: 19, 9, 0. Rates added by
    // UpsertTvaRateFromDevice all have ord 0, so this is how they line up.
    return RowsOf(
        kTvaRateMap, "tva_rates",
        " WHERE 1=1" + ActiveClause(AIncludeInactive) + " ORDER BY ord ASC, procent DESC");
}

TSalesTvaRate TSalesStoreNomenclatures::TryGetTvaRateByID(int32_t AID) {
    return RowWithID(kTvaRateMap, "tva_rates", AID);
}

// Has no condition on active. UpsertTvaRateFromDevice relies on this: a deactivated rate is found
// and updated instead of a second row being made for the same letter.
TSalesTvaRate TSalesStoreNomenclatures::TryGetTvaRateByDFiscal(const std::string& ADFiscal) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(SelectFrom(kTvaRateMap, "tva_rates") + " WHERE dfiscal=:df");
    st.Bind(":df", ADFiscal);
    return FirstFoundRow(kTvaRateMap, st);
}

int32_t TSalesStoreNomenclatures::CreateTvaRate(const std::string& ADenumire, double AProcent,
                                                const std::string& ADFiscal,
                                                const std::string& ACategorieEfactura,
                                                const std::string& AMotivScutire,
                                                const std::string& ACodMotivScutire, int32_t AOrd) {
    // Creation and update share one write map, so there is no column that is set only once in this
    // list.
    return InsertRow("tva_rates", kTvaRateWriteMap,
                     TvaRateToWrite(ADenumire, AProcent, ADFiscal, ACategorieEfactura,
                                    AMotivScutire, ACodMotivScutire, true, AOrd));
}

void TSalesStoreNomenclatures::UpdateTvaRate(int32_t AID, const std::string& ADenumire,
                                             double AProcent, const std::string& ADFiscal,
                                             const std::string& ACategorieEfactura,
                                             const std::string& AMotivScutire,
                                             const std::string& ACodMotivScutire, bool AActive,
                                             int32_t AOrd) {
    // Every column of the write map is replaced, so the caller must pass the full set of values.
    // An empty exemption text overwrites the stored one.
    UpdateRow("tva_rates", kTvaRateWriteMap,
              TvaRateToWrite(ADenumire, AProcent, ADFiscal, ACategorieEfactura, AMotivScutire,
                             ACodMotivScutire, AActive, AOrd),
              AID);
}

bool TSalesStoreNomenclatures::DeleteTvaRate(int32_t AID) {
    // Products keep the letter as their VAT class.
    DeleteRow("tva_rates", AID);
    // True means the statement ran, not that a rate with this id existed.
    return true;
}

// Brings in a rate reported by the fiscal device, matched by its letter, and returns the id of the
// row whether it was found or created.
int32_t TSalesStoreNomenclatures::UpsertTvaRateFromDevice(const std::string& ADFiscal,
                                                          double AProcent) {
    TSalesTvaRate current = TryGetTvaRateByDFiscal(ADFiscal);
    if (current.Found) {
        // Only the printer's percentage is news; the rest is the operator's.
        auto conn = TSalesDb::NewPooledConnection();
        // A narrow UPDATE instead of UpdateTvaRate, which would need all the other fields and
        // would write them again. The active flag is among the fields left alone, so a deactivated
        // rate stays deactivated.
        auto st = conn->Prepare("UPDATE tva_rates SET procent=:proc, updated_at=:now WHERE id=:id");
        st.Bind(":proc", AProcent).Bind(":now", SalesNowText()).Bind(":id", current.ID);
        st.Execute();
        return current.ID;
    }
    // For letter "B" at 9 percent this creates "Cota B" with category "S"; at 0 percent the
    // category is left empty. Both exemption fields start empty, ord is 0 and the new rate is
    // active.
    return CreateTvaRate("Cota " + ADFiscal, AProcent, ADFiscal, AProcent > 0 ? "S" : "", "", "",
                         0);
}

// ---------------------------------------------------------------- payment modes

std::vector<TSalesPaymentMode> TSalesStoreNomenclatures::GetAllPaymentModes(bool AIncludeInactive) {
    // The id settles ties in ord, so modes with the same position keep a fixed order, oldest id
    // first.
    return RowsOf(kPaymentModeMap, "payment_modes",
                  " WHERE 1=1" + ActiveClause(AIncludeInactive) + " ORDER BY ord ASC, id ASC");
}

TSalesPaymentMode TSalesStoreNomenclatures::TryGetPaymentModeByID(int32_t AID) {
    return RowWithID(kPaymentModeMap, "payment_modes", AID);
}

int32_t TSalesStoreNomenclatures::CreatePaymentMode(const std::string& ADenumire,
                                                    const std::string& ATipPlata, int32_t ACodPlata,
                                                    int32_t ACodDevice, bool APosBancar,
                                                    bool AEmiteBonFiscal, int32_t AOrd) {
    // Protejat stays 0: only the two built-in modes are protected.
    constexpr auto kWrite =
        kPaymentModeTermsMap + kPaymentModeOnceMap + ActiveOrdFields<TSalesPaymentMode>();
    // Passing the kind through KindForOrdinaryMode keeps a new mode from claiming "cash" or
    // "card"; asking for "card" stores "otherMethods".
    return InsertRow("payment_modes", kWrite,
                     PaymentModeToWrite(ADenumire, KindForOrdinaryMode(ATipPlata), ACodPlata,
                                        ACodDevice, APosBancar, AEmiteBonFiscal, true, AOrd));
}

// Looks the mode up first, because protected modes accept only part of the change. An unknown id
// returns silently with nothing written.
void TSalesStoreNomenclatures::UpdatePaymentMode(int32_t AID, const std::string& ADenumire,
                                                 const std::string& ATipPlata, int32_t ACodPlata,
                                                 int32_t ACodDevice, bool APosBancar,
                                                 bool AEmiteBonFiscal, bool AActive, int32_t AOrd) {
    TSalesPaymentMode current = TryGetPaymentModeByID(AID);
    if (!current.Found) return;
    std::string name, kind;
    bool active;
    // A protected mode keeps its stored name and active flag whatever the caller sends. Its codes,
    // POS and fiscal-receipt flags and position are still taken from the arguments.
    if (current.Protejat) {
        name = current.Denumire;
        // The kind is worked out again from the stored name at each update, so "Numerar" always
        // ends up as "cash" and "Card" as "card", even if the caller sends something else.
        // Renaming these rows in the database would break that link. Any other protected name
        // takes the caller's kind as it is.
        if (SameIgnoringCase(current.Denumire, "Numerar"))
            kind = "cash";
        else if (SameIgnoringCase(current.Denumire, "Card"))
            kind = "card";
        else
            kind = ATipPlata;
        active = current.Active;
    } else {
        // Ordinary modes take all values from the caller, except that a reserved kind is replaced
        // as at creation.
        name = ADenumire;
        kind = KindForOrdinaryMode(ATipPlata);
        active = AActive;
    }
    UpdateRow("payment_modes", kPaymentModeTermsMap + ActiveOrdFields<TSalesPaymentMode>(),
              PaymentModeToWrite(name, kind, ACodPlata, ACodDevice, APosBancar, AEmiteBonFiscal,
                                 active, AOrd),
              AID);
}

bool TSalesStoreNomenclatures::DeletePaymentMode(int32_t AID) {
    TSalesPaymentMode current = TryGetPaymentModeByID(AID);
    // The row is read first so that a protected mode is never deleted; a missing one gives the
    // same false.
    if (!current.Found || current.Protejat) return false;
    // Receipts keep their own copies of the mode's id and name.
    DeleteRow("payment_modes", AID);
    return true;
}

// ---------------------------------------------------------------- cash-disposition texts

std::vector<TCashMovePreset> TSalesStoreNomenclatures::GetAllCashMovePresets(
    bool AIncludeInactive, const std::string& ATipFilter) {
    // Treated the same way as the stored value, so the plain comparison below matches. A filter of
    // blanks becomes empty and lists every kind.
    const std::string tip = LowerAscii(Trim(ATipFilter));
    std::string sql = SelectFrom(kCashMovePresetMap, "cash_move_presets") + " WHERE 1=1" +
                      ActiveClause(AIncludeInactive);
    if (!tip.empty()) sql += " AND tip=:tip";
    sql += " ORDER BY ord ASC, denumire ASC";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    // Must follow the same test as the added condition, so that :tip is bound only when the text
    // contains it.
    if (!tip.empty()) st.Bind(":tip", tip);
    return FoundRows(kCashMovePresetMap, st);
}

int32_t TSalesStoreNomenclatures::CreateCashMovePreset(const std::string& ADenumire,
                                                       const std::string& ATip, int32_t AOrd) {
    // New presets start active. ATip is not checked against a list of kinds, only trimmed and
    // lowered on the way in.
    return InsertRow("cash_move_presets", kCashMovePresetWriteMap,
                     CashMovePresetToWrite(ADenumire, ATip, true, AOrd));
}

void TSalesStoreNomenclatures::UpdateCashMovePreset(int32_t AID, const std::string& ADenumire,
                                                    const std::string& ATip, bool AActive,
                                                    int32_t AOrd) {
    // The kind is normalised here too, so an edited preset is still found by the filter in
    // GetAllCashMovePresets.
    UpdateRow("cash_move_presets", kCashMovePresetWriteMap,
              CashMovePresetToWrite(ADenumire, ATip, AActive, AOrd), AID);
}

bool TSalesStoreNomenclatures::DeleteCashMovePreset(int32_t AID) {
    // The preset stays in the table and can be brought back with UpdateCashMovePreset and AActive
    // true.
    return DeactivateRow("cash_move_presets", AID);
}

// ---------------------------------------------------------------- order mentions

std::vector<TOrderMention> TSalesStoreNomenclatures::GetAllOrderMentions(bool AIncludeInactive) {
    // The record type and the table name must name the same list in all five methods of this
    // group; the compiler does not check the pairing.
    return ListTextRows<TOrderMention>("order_mentions", AIncludeInactive);
}

TOrderMention TSalesStoreNomenclatures::TryGetOrderMentionByID(int32_t AID) {
    return RowWithID(NamedTextFields<TOrderMention>(), "order_mentions", AID);
}

int32_t TSalesStoreNomenclatures::CreateOrderMention(const std::string& ADenumire, int32_t AOrd) {
    return CreateTextRow<TOrderMention>("order_mentions", ADenumire, AOrd);
}

void TSalesStoreNomenclatures::UpdateOrderMention(int32_t AID, const std::string& ADenumire,
                                                  bool AActive, int32_t AOrd) {
    UpdateTextRow<TOrderMention>("order_mentions", AID, ADenumire, AActive, AOrd);
}

bool TSalesStoreNomenclatures::DeleteOrderMention(int32_t AID) {
    // Only deactivates, so the mention can still be switched on again by an update. The result is
    // true for an unknown id as well.
    return DeactivateRow("order_mentions", AID);
}

// ---------------------------------------------------------------- serving preferences

std::vector<TProductPreference> TSalesStoreNomenclatures::GetAllProductPreferences(
    bool AIncludeInactive) {
    return ListTextRows<TProductPreference>("product_preferences", AIncludeInactive);
}

TProductPreference TSalesStoreNomenclatures::TryGetProductPreferenceByID(int32_t AID) {
    return RowWithID(NamedTextFields<TProductPreference>(), "product_preferences", AID);
}

int32_t TSalesStoreNomenclatures::CreateProductPreference(const std::string& ADenumire,
                                                          int32_t AOrd) {
    // Ord is stored as given; equal positions are allowed by this code, and the list then falls
    // back to the text.
    return CreateTextRow<TProductPreference>("product_preferences", ADenumire, AOrd);
}

void TSalesStoreNomenclatures::UpdateProductPreference(int32_t AID, const std::string& ADenumire,
                                                       bool AActive, int32_t AOrd) {
    UpdateTextRow<TProductPreference>("product_preferences", AID, ADenumire, AActive, AOrd);
}

bool TSalesStoreNomenclatures::DeleteProductPreference(int32_t AID) {
    // As with mentions, the row remains and is listed again when AIncludeInactive is true.
    return DeactivateRow("product_preferences", AID);
}

// ---------------------------------------------------------------- user functions

std::vector<TFunctieUtilizator> TSalesStoreNomenclatures::GetAllFunctiiUtilizatori(
    bool AIncludeInactive) {
    return ListTextRows<TFunctieUtilizator>("functii_utilizatori", AIncludeInactive);
}

TFunctieUtilizator TSalesStoreNomenclatures::TryGetFunctieUtilizatorByID(int32_t AID) {
    return RowWithID(NamedTextFields<TFunctieUtilizator>(), "functii_utilizatori", AID);
}

int32_t TSalesStoreNomenclatures::CreateFunctieUtilizator(const std::string& ADenumire,
                                                          int32_t AOrd) {
    // The function starts active and holds just its text and position from the caller.
    return CreateTextRow<TFunctieUtilizator>("functii_utilizatori", ADenumire, AOrd);
}

void TSalesStoreNomenclatures::UpdateFunctieUtilizator(int32_t AID, const std::string& ADenumire,
                                                       bool AActive, int32_t AOrd) {
    // An id without a row changes nothing, and as the method returns nothing the caller is not
    // told.
    UpdateTextRow<TFunctieUtilizator>("functii_utilizatori", AID, ADenumire, AActive, AOrd);
}

bool TSalesStoreNomenclatures::DeleteFunctieUtilizator(int32_t AID) {
    // Deactivated rather than deleted, so the id still leads to a row.
    return DeactivateRow("functii_utilizatori", AID);
}

}  // namespace kv
