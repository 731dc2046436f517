// The delivery menu document for a large catalogue, against the four store
// reads it is built from: the ratio says what building the document adds to
// reading the catalogue (the delivery rows and the products are found through
// hash maps, so it should stay a small multiple whatever the size).
// Usage: bench_glovo_menu [products]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kitchen/delivery/GlovoIntegration.h"
#include "platform/Paths.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/TempDir.h"

using namespace kv;
using TSteady = std::chrono::steady_clock;

namespace {

// 20 categories of 10 subcategories; every product has both delivery switches
// on for processor 1.
void Fill(int products) {
    TSalesWriteSection section;
    TSqliteConnection& c = section.Conn();
    // Products link to the reference code tables that a real installation
    // creates from its reference script; empty stand-ins do here.
    c.Exec("CREATE TABLE IF NOT EXISTS coduricpv (id INTEGER PRIMARY KEY, cod TEXT NOT NULL)");
    c.Exec("CREATE TABLE IF NOT EXISTS codurinc (id INTEGER PRIMARY KEY, cod TEXT NOT NULL)");
    TSqliteTransaction tx(c);
    for (int cat = 1; cat <= 20; ++cat) {
        c.Exec("INSERT INTO categories (id, code, name, ord) VALUES (" + std::to_string(cat) +
               ", 'C" + std::to_string(cat) + "', 'Categorie " + std::to_string(cat) + "', " +
               std::to_string(cat) + ")");
        for (int s = 0; s < 10; ++s) {
            const int id = cat * 10 + s;
            c.Exec("INSERT INTO subcategories (id, category_id, code, name, ord) VALUES (" +
                   std::to_string(id) + ", " + std::to_string(cat) + ", 'S" + std::to_string(id) +
                   "', 'Sub " + std::to_string(id) + "', " + std::to_string(s) + ")");
        }
    }
    auto product = c.Prepare(
        "INSERT INTO products (code, name, subcategory_id, price) VALUES (:code, :name, :sub, 10)");
    auto price = c.Prepare(
        "INSERT INTO product_module_prices (product_id, module, enabled, price, processor_id, "
        "available) VALUES (:p, 'delivery', 1, 12.5, :proc, 1)");
    for (int i = 0; i < products; ++i) {
        product.Reset();
        product.Bind(":code", "P" + std::to_string(i))
            .Bind(":name", "Produs " + std::to_string(i))
            .Bind(":sub", 10 + i % 200);
        product.Execute();
        const int64_t id = c.LastInsertRowId();
        for (int proc : {0, 1}) {
            price.Reset();
            price.Bind(":p", id).Bind(":proc", proc);
            price.Execute();
        }
    }
    tx.Commit();
}

double Ms(TSteady::time_point a, TSteady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int products = argc > 1 ? std::atoi(argv[1]) : 20000;
    kvtest::TTempDir dir;
    TPaths::SetHomeForTests(dir.Path());
    TSalesStore::Init(dir.File("sales.sqlite3"));
    Fill(products);
    TDeliveryProcessor proc;
    proc.ID = 1;
    TGlovoConfig cfg;
    cfg.StoreID = "S";
    constexpr int kRuns = 5;
    int32_t count = 0;
    BuildGlovoMenuJson(proc, cfg, count);  // warm-up: caches and statements
    const auto t0 = TSteady::now();
    size_t rows = 0;
    for (int i = 0; i < kRuns; ++i) {
        rows += TSalesStore::GetAllCategories(false).size();
        rows += TSalesStore::GetAllSubcategories(-1, false).size();
        rows += TSalesStore::GetAllProducts("", -1, -1, -1, -1, "", false, 0, 1000000).size();
        rows += TSalesStore::GetAllProductModulePrices().size();
    }
    const auto t1 = TSteady::now();
    size_t bytes = 0;
    for (int i = 0; i < kRuns; ++i)
        bytes += GlovoJsonText(BuildGlovoMenuJson(proc, cfg, count)).size();
    const auto t2 = TSteady::now();
    // The document's figure includes the four reads: the ratio is at least 1.
    const double reads = Ms(t0, t1) / kRuns, menu = Ms(t1, t2) / kRuns;
    std::printf("products %d (sent %d, %zu rows read, %zu bytes)\n", products, count, rows / kRuns,
                bytes / kRuns);
    std::printf("store reads %.1f ms, menu document with its text %.1f ms, ratio %.2f\n", reads,
                menu, menu / reads);
    return 0;
}
