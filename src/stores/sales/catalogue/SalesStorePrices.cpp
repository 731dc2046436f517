#include "stores/sales/catalogue/SalesStorePrices.h"

#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

TSalesProductModulePrice ReadModulePrice(const TSqliteStatement& st) {
    TSalesProductModulePrice r;
    r.ID = st.Int("id");
    r.ProductID = st.Int("product_id");
    r.Module = st.Text("module");
    r.ProcessorID = st.Int("processor_id");
    r.Enabled = st.Bool("enabled");
    r.Price = st.Double("price");
    r.DiscountType = st.Text("discount_type");
    r.DiscountValue = st.Double("discount_value");
    r.Available = st.Bool("available");
    r.Found = true;
    return r;
}

TSalesProductPriceTier ReadTier(const TSqliteStatement& st) {
    TSalesProductPriceTier r;
    r.ID = st.Int("id");
    r.ProductID = st.Int("product_id");
    r.Module = st.Text("module");
    r.MinQuantity = st.Double("min_quantity");
    r.Price = st.Double("price");
    r.Ord = st.Int("ord");
    r.Found = true;
    return r;
}

std::vector<TSalesProductModulePrice> ReadModulePrices(TSqliteStatement& st) {
    std::vector<TSalesProductModulePrice> out;
    while (st.Step()) out.push_back(ReadModulePrice(st));
    return out;
}

std::vector<TSalesProductPriceTier> ReadTiers(TSqliteStatement& st) {
    std::vector<TSalesProductPriceTier> out;
    while (st.Step()) out.push_back(ReadTier(st));
    return out;
}

// (id, text) pairs of one product; `sql` selects columns id and value.
std::vector<TSalesIdText> ReadIdTexts(const char* sql, int32_t productID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    st.Bind(":pid", productID);
    std::vector<TSalesIdText> out;
    while (st.Step()) out.emplace_back(st.Int("id"), st.Text("value"));
    return out;
}

// (product id, id, text) of every product; `sql` selects product_id, id, value.
std::vector<TSalesProductFlatStrRow> ReadFlat(const char* sql) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    std::vector<TSalesProductFlatStrRow> out;
    while (st.Step()) out.push_back({st.Int("product_id"), st.Int("id"), st.Text("value")});
    return out;
}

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
    auto st = conn->Prepare(
        "SELECT * FROM product_module_prices WHERE product_id=:pid ORDER BY module ASC");
    st.Bind(":pid", AProductID);
    return ReadModulePrices(st);
}

std::vector<TSalesProductModulePrice> TSalesStorePrices::GetAllProductModulePrices() {
    auto conn = TSalesDb::NewPooledConnection();
    auto st =
        conn->Prepare("SELECT * FROM product_module_prices ORDER BY product_id ASC, module ASC");
    return ReadModulePrices(st);
}

void TSalesStorePrices::SaveProductModulePrice(int32_t AProductID, const std::string& AModule,
                                               bool AEnabled, double APrice,
                                               const std::string& ADiscountType,
                                               double ADiscountValue, int32_t AProcessorID,
                                               bool AAvailable) {
    // One statement, so two saves of one key never make two rows.
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "INSERT INTO product_module_prices (product_id, module, enabled, price, discount_type, "
        "discount_value, processor_id, available) VALUES (:pid, :module, :enabled, :price, "
        ":dtype, :dvalue, :proc, :avail) ON CONFLICT(product_id, module, processor_id) DO UPDATE "
        "SET enabled=excluded.enabled, price=excluded.price, "
        "discount_type=excluded.discount_type, discount_value=excluded.discount_value, "
        "available=excluded.available");
    st.Bind(":pid", AProductID)
        .Bind(":module", AModule)
        .Bind(":enabled", BoolToInt(AEnabled))
        .Bind(":price", APrice)
        .Bind(":dtype", ADiscountType)
        .Bind(":dvalue", ADiscountValue)
        .Bind(":proc", AProcessorID)
        .Bind(":avail", BoolToInt(AAvailable));
    st.Execute();
}

// ---------------------------------------------------------------- price tiers

std::vector<TSalesProductPriceTier> TSalesStorePrices::GetProductPriceTiers(
    int32_t AProductID, const std::string& AModule) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "SELECT * FROM product_price_tiers WHERE product_id=:pid AND module=:module ORDER BY "
        "min_quantity ASC");
    st.Bind(":pid", AProductID).Bind(":module", AModule);
    return ReadTiers(st);
}

std::vector<TSalesProductPriceTier> TSalesStorePrices::GetAllProductPriceTiersForModule(
    const std::string& AModule) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "SELECT * FROM product_price_tiers WHERE module=:module ORDER BY product_id ASC, "
        "min_quantity ASC");
    st.Bind(":module", AModule);
    return ReadTiers(st);
}

int32_t TSalesStorePrices::CreateProductPriceTier(int32_t AProductID, const std::string& AModule,
                                                  double AMinQuantity, double APrice,
                                                  int32_t AOrd) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "INSERT INTO product_price_tiers (product_id, module, min_quantity, price, ord) VALUES "
        "(:pid, :module, :minq, :price, :ord)");
    st.Bind(":pid", AProductID)
        .Bind(":module", AModule)
        .Bind(":minq", AMinQuantity)
        .Bind(":price", APrice)
        .Bind(":ord", AOrd);
    st.Execute();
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
