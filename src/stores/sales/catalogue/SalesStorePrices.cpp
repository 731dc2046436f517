/*
 * Turns each call into one SQL statement on one of the tables that hang off a product. Module
 * prices and price tiers go through record maps, which supply both the column list of the SQL and
 * the reading or binding of the fields. Barcodes and alternative names share ReadIdTexts, ReadFlat
 * and DeleteByID, with their text column aliased to "value" so that one reader fits both tables.
 * No state is kept between calls: connection and statement are locals. Only SaveProductModulePrice
 * can change an existing row; the other writes insert or delete.
 */
#include "stores/sales/catalogue/SalesStorePrices.h"

#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sales/catalogue/SalesCatalogueRows.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// (id, text) pairs of one product; `sql` selects columns id and value.
std::vector<TSalesIdText> ReadIdTexts(const char* sql, int32_t productID) {
    // The connection is declared before the statement, so the statement is destroyed first and
    // never outlives the connection it was prepared on.
    auto conn = TSalesDb::NewPooledConnection();
    // Rows are read by column name, so the SQL must name its parameter :pid and alias the text
    // column to "value".
    auto st = conn->Prepare(sql);
    st.Bind(":pid", productID);
    std::vector<TSalesIdText> out;
    while (st.Step()) out.emplace_back(st.Int("id"), st.Text("value"));
    return out;
}

// (product id, id, text) of every product; `sql` selects product_id, id, value.
std::vector<TSalesProductFlatStrRow> ReadFlat(const char* sql) {
    // A product with three texts gives three rows and a product with none is absent. Both callers
    // sort by product_id first, so one product's rows are consecutive.
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    std::vector<TSalesProductFlatStrRow> out;
    while (st.Step()) out.push_back({st.Int("product_id"), st.Int("id"), st.Text("value")});
    return out;
}

// The row count is dropped, so a caller cannot tell a removed row from an id that matched nothing.
void DeleteByID(const char* sql, int32_t id) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    st.Bind(":id", id);
    st.Execute();
}

}  // namespace

// ---------------------------------------------------------------- module prices

std::vector<TSalesProductModulePrice> TSalesStorePrices::GetProductModulePrices(
    int32_t AProductID) {
    auto conn = TSalesDb::NewPooledConnection();
    // Rows that share a module and differ in processor have no promised order among themselves.
    auto st = conn->Prepare(SelectFrom(kModulePriceMap, "product_module_prices") +
                            " WHERE product_id=:pid ORDER BY module ASC");
    st.Bind(":pid", AProductID);
    return FoundRows(kModulePriceMap, st);
}

std::vector<TSalesProductModulePrice> TSalesStorePrices::GetAllProductModulePrices() {
    return RowsOf(kModulePriceMap, "product_module_prices", " ORDER BY product_id ASC, module ASC");
}

// Insert and update are one statement built from two maps: the key map says which row is meant,
// the terms map what a repeated save overwrites. Saving product 7, one module and processor 3 at
// price 10 and then at 12 leaves a single row with price 12.
void TSalesStorePrices::SaveProductModulePrice(int32_t AProductID, const std::string& AModule,
                                               bool AEnabled, double APrice,
                                               const std::string& ADiscountType,
                                               double ADiscountValue, int32_t AProcessorID,
                                               bool AAvailable) {
    TSalesProductModulePrice r;
    r.ProductID = AProductID;
    r.Module = AModule;
    r.ProcessorID = AProcessorID;
    r.Enabled = AEnabled;
    r.Price = APrice;
    r.DiscountType = ADiscountType;
    r.DiscountValue = ADiscountValue;
    r.Available = AAvailable;
    // One statement, so two saves of one key never make two rows.
    std::string terms;
    // Builds the update list from the terms map. For columns a and b the text is "a=excluded.a,
    // b=excluded.b", where "excluded" is SQLite's name for the row the INSERT tried to write. The
    // separator is empty while terms is still empty.
    for (const auto& f : kModulePriceTermsMap.Fields)
        terms += std::string(terms.empty() ? "" : ", ") + f.Column + "=excluded." + f.Column;
    // Columns, parameters and binding come from this one joined map, so they stay in step. A
    // column added to the terms map reaches the insert and the update by itself; a change of the
    // key map also needs the ON CONFLICT list below edited by hand.
    constexpr auto kWrite = kModulePriceKeyMap + kModulePriceTermsMap;
    auto conn = TSalesDb::NewPooledConnection();
    // SQLite accepts this conflict target only if a unique index or primary key covers exactly
    // these three columns.
    auto st = conn->Prepare(
        "INSERT INTO product_module_prices (" + kWrite.Columns() + ") VALUES (" + kWrite.Params() +
        ") ON CONFLICT(product_id, module, processor_id) DO UPDATE SET " + terms);
    kWrite.Bind(st, r);
    st.Execute();
}

// ---------------------------------------------------------------- price tiers

std::vector<TSalesProductPriceTier> TSalesStorePrices::GetProductPriceTiers(
    int32_t AProductID, const std::string& AModule) {
    auto conn = TSalesDb::NewPooledConnection();
    // The sort uses min_quantity alone; the stored ord plays no part in it.
    auto st = conn->Prepare(SelectFrom(kPriceTierMap, "product_price_tiers") +
                            " WHERE product_id=:pid AND module=:module ORDER BY min_quantity ASC");
    st.Bind(":pid", AProductID).Bind(":module", AModule);
    return FoundRows(kPriceTierMap, st);
}

std::vector<TSalesProductPriceTier> TSalesStorePrices::GetAllProductPriceTiersForModule(
    const std::string& AModule) {
    auto conn = TSalesDb::NewPooledConnection();
    // Sorting by product_id first keeps each product's tiers together, so a caller can group them
    // in one pass.
    auto st = conn->Prepare(SelectFrom(kPriceTierMap, "product_price_tiers") +
                            " WHERE module=:module ORDER BY product_id ASC, min_quantity ASC");
    st.Bind(":module", AModule);
    return FoundRows(kPriceTierMap, st);
}

// A plain INSERT with no conflict clause: unlike SaveProductModulePrice, a second call with the
// same values is not turned into an update.
int32_t TSalesStorePrices::CreateProductPriceTier(int32_t AProductID, const std::string& AModule,
                                                  double AMinQuantity, double APrice,
                                                  int32_t AOrd) {
    TSalesProductPriceTier r;
    r.ProductID = AProductID;
    r.Module = AModule;
    r.MinQuantity = AMinQuantity;
    r.Price = APrice;
    r.Ord = AOrd;
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("INSERT INTO product_price_tiers (" + kPriceTierWriteMap.Columns() +
                            ") VALUES (" + kPriceTierWriteMap.Params() + ")");
    kPriceTierWriteMap.Bind(st, r);
    st.Execute();
    // Must be asked on the connection that ran the INSERT, because SQLite keeps the last inserted
    // row id per connection.
    return NewRowId(*conn);
}

void TSalesStorePrices::DeleteProductPriceTier(int32_t AID) {
    DeleteByID("DELETE FROM product_price_tiers WHERE id=:id", AID);
}

// ---------------------------------------------------------------- barcodes

std::vector<TSalesIdText> TSalesStorePrices::GetProductBarcodes(int32_t AProductID) {
    return ReadIdTexts(
        "SELECT id, barcode AS value FROM product_barcodes WHERE product_id=:pid ORDER BY id ASC",
        AProductID);
}

std::vector<TSalesProductFlatStrRow> TSalesStorePrices::GetAllProductBarcodesFlat() {
    return ReadFlat(
        "SELECT product_id, id, barcode AS value FROM product_barcodes ORDER BY product_id ASC, "
        "id ASC");
}

int32_t TSalesStorePrices::AddProductBarcode(int32_t AProductID, const std::string& ABarcode) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "INSERT INTO product_barcodes (product_id, barcode, created_at) VALUES (:pid, :code, "
        ":now)");
    // The time is supplied as text by SalesNowText, not by SQL, as it is for the timestamps of the
    // products table.
    st.Bind(":pid", AProductID).Bind(":code", ABarcode).Bind(":now", SalesNowText());
    st.Execute();
    return NewRowId(*conn);
}

void TSalesStorePrices::DeleteProductBarcode(int32_t AID) {
    DeleteByID("DELETE FROM product_barcodes WHERE id=:id", AID);
}

// ---------------------------------------------------------------- alternative names

std::vector<TSalesIdText> TSalesStorePrices::GetProductAltNames(int32_t AProductID) {
    return ReadIdTexts(
        "SELECT id, alt_name AS value FROM product_alt_names WHERE product_id=:pid ORDER BY id "
        "ASC",
        AProductID);
}

std::vector<TSalesProductFlatStrRow> TSalesStorePrices::GetAllProductAltNamesFlat() {
    return ReadFlat(
        "SELECT product_id, id, alt_name AS value FROM product_alt_names ORDER BY product_id ASC, "
        "id ASC");
}

// The name is not compared with those the product already has; any such limit is left to the
// schema.
int32_t TSalesStorePrices::AddProductAltName(int32_t AProductID, const std::string& AAltName) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st =
        conn->Prepare("INSERT INTO product_alt_names (product_id, alt_name) VALUES (:pid, :name)");
    st.Bind(":pid", AProductID).Bind(":name", AAltName);
    st.Execute();
    return NewRowId(*conn);
}

void TSalesStorePrices::DeleteProductAltName(int32_t AID) {
    DeleteByID("DELETE FROM product_alt_names WHERE id=:id", AID);
}

}  // namespace kv
