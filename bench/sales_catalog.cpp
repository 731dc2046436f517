// The sale catalogue route ("/sale/products/salescatalog") over 500, 5,000
// and 20,000 products (a supermarket's till loads the whole of it at every
// start), each with two barcodes, an alternative name, two module
// prices, two price tiers and a preference link, against the same nine reads
// through the bare sqlite3 API on the same file. Reported: the time of each,
// their ratio (target under 3) and the route's time per product, which should
// stay flat between the sizes (a fixed number of reads, whatever the number
// of products); 20,000 products within half a second.
// Usage: bench_sales_catalog [repetitions at 500 products]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/HttpTypes.h"
#include "host/RouteTable.h"
#include "salesapi/ProductRoutes.h"
#include "stores/sales/SalesStore.h"
#include "stores/sales/SalesStoreUsers.h"
#include "stores/sessions/SaleGuards.h"
#include "stores/sessions/SalesAuthManager.h"
#include "stores/sqlite/SalesDb.h"
#include "support/TempDir.h"

using namespace kv;
using TSteady = std::chrono::steady_clock;

namespace {

void Exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(msg + " in " + sql);
    }
}

// Products [from, to] with their satellite rows, in one transaction.
void AddProducts(sqlite3* db, int from, int to) {
    const std::string range = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) +
                              " UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(to) + ") ";
    Exec(db, "BEGIN");
    Exec(db,
         range +
             "INSERT INTO products (id, code, name, name2, price, vat_class, uuid, active, "
             "category_id, display_order) SELECT i, printf('P%011d', i), printf('Produs %05d', "
             "i), 'Al doilea nume', 10 + i % 50, 'B', printf('U%014d', i), 1, 1 + i % 10, i % 7 "
             "FROM n");
    Exec(db,
         range +
             "INSERT INTO product_barcodes (product_id, barcode) SELECT i, printf('594%010d', i) "
             "FROM n UNION ALL SELECT i, printf('200%010d', i) FROM n");
    Exec(db, range +
                 "INSERT INTO product_alt_names (product_id, alt_name) SELECT i, "
                 "printf('Nume alternativ %05d', i) FROM n");
    Exec(db,
         range +
             "INSERT INTO product_module_prices (product_id, module, processor_id, enabled, "
             "price, discount_type, discount_value, available) SELECT i, 'market', 0, 1, 9.5, "
             "'percent', 5, 1 FROM n UNION ALL SELECT i, 'delivery', 0, 1, 12, '', 0, 1 FROM n");
    Exec(db,
         range +
             "INSERT INTO product_price_tiers (product_id, module, min_quantity, price, ord) "
             "SELECT i, 'market', 5, 9, 0 FROM n UNION ALL SELECT i, 'market', 10, 8, 1 FROM n");
    Exec(db, range +
                 "INSERT INTO product_preference_links (product_id, preference_id) SELECT i, "
                 "1 + i % 3 FROM n");
    Exec(db, "COMMIT");
}

// The catalogue's nine reads, every column of every row taken out.
const char* const kReads[] = {
    "SELECT * FROM categories WHERE active=1 ORDER BY ord ASC, name COLLATE NOCASE ASC",
    "SELECT * FROM subcategories WHERE active=1 ORDER BY ord ASC, name COLLATE NOCASE ASC",
    "SELECT * FROM sections WHERE active=1 ORDER BY ord ASC, name COLLATE NOCASE ASC",
    "SELECT * FROM products WHERE 1=1 AND active=1 ORDER BY display_order ASC, name COLLATE "
    "NOCASE ASC LIMIT 1000000 OFFSET 0",
    "SELECT * FROM product_module_prices ORDER BY product_id ASC, module ASC",
    "SELECT * FROM product_price_tiers WHERE module='market' ORDER BY product_id ASC, "
    "min_quantity ASC",
    "SELECT product_id, id, barcode AS value FROM product_barcodes ORDER BY product_id ASC, id "
    "ASC",
    "SELECT product_id, id, alt_name AS value FROM product_alt_names ORDER BY product_id ASC, id "
    "ASC",
    "SELECT product_id, preference_id FROM product_preference_links ORDER BY product_id ASC, "
    "preference_id ASC",
};

double BareReads(sqlite3* db) {
    const auto t0 = TSteady::now();
    std::vector<std::string> cells;
    for (const char* sql : kReads) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        const int cols = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < cols; ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                cells.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            }
        sqlite3_finalize(st);
    }
    return std::chrono::duration<double, std::milli>(TSteady::now() - t0).count();
}

// One call of the route; `headers` as a browser would add them (gzip, the
// validator of the copy it holds). The reply's validator goes to `etag`.
double RouteCall(const TRouteTable& routes, const std::string& token, size_t& bytes,
                 const std::map<std::string, std::string, TCaseLess>& headers = {},
                 std::string* etag = nullptr, int expected = 200) {
    THttpRequest q;
    q.Method = "GET";
    q.Document = q.PathLower = "/sale/products/salescatalog";
    q.Params = {{"module", "market"}};
    q.Headers = headers;
    q.Headers[kSaleTokenHeader] = token;
    THttpResponse r;
    const auto t0 = TSteady::now();
    (*routes.Find(q.PathLower))(q, r);
    const double ms = std::chrono::duration<double, std::milli>(TSteady::now() - t0).count();
    if (r.Status != expected) throw std::runtime_error("catalogue: " + r.Body);
    bytes = r.Body.size();
    if (etag)
        for (const auto& [name, value] : r.Headers)
            if (name == "ETag") *etag = value;
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int reps500 = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    kvtest::TTempDir dir;
    const std::string path = dir.File("catalog.sqlite3");
    TSalesStore::Init(path);
    TSaleSessions sessions;
    sessions.SetSuperUserPasswordHash(SaleUserPasswordHash("bench"));
    TSaleSession session;
    if (!sessions.Login("super_user", "bench", session)) {
        std::fprintf(stderr, "no session\n");
        return 1;
    }
    TRouteTable routes;
    RegisterProductRoutes(routes, sessions);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
    Exec(db, "PRAGMA busy_timeout=15000");
    Exec(db, "BEGIN");
    for (int c = 1; c <= 10; ++c)
        Exec(db, "INSERT INTO categories (id, code, name, uuid, ord, active) VALUES (" +
                     std::to_string(c) + ", 'C" + std::to_string(c) + "', 'Categoria " +
                     std::to_string(c) + "', 'UC" + std::to_string(c) + "', " + std::to_string(c) +
                     ", 1)");
    Exec(db, "COMMIT");

    std::printf("sale catalogue, module market: route vs the nine reads on bare sqlite3\n");
    constexpr int kSizes = 3;
    const int sizes[kSizes] = {500, 5000, 20000};
    double perProduct[kSizes] = {0, 0, 0};
    double routeAtLargest = 0;
    int have = 0;
    for (int k = 0; k < kSizes; ++k) {
        AddProducts(db, have + 1, sizes[k]);
        have = sizes[k];
        const int reps = std::max(1, reps500 * 500 / have);
        size_t bytes = 0;
        RouteCall(routes, session.Token, bytes);  // warm the caches
        BareReads(db);
        double route = 0, bare = 0;
        for (int i = 0; i < reps; ++i) {
            route += RouteCall(routes, session.Token, bytes);
            bare += BareReads(db);
        }
        route /= reps;
        bare /= reps;
        perProduct[k] = route * 1000.0 / have;
        routeAtLargest = route;
        std::printf(
            "%5d products: route %8.2f ms (%zu bytes), bare reads %7.2f ms, ratio %.2f "
            "(target < 3), %.1f us per product\n",
            have, route, bytes, bare, route / bare, perProduct[k]);
    }
    // What a till's browser gets at the largest size: the reply compressed,
    // and the answer when the catalogue has not changed since its last load.
    size_t zipped = 0, unchanged = 0;
    std::string etag;
    const double zipMs =
        RouteCall(routes, session.Token, zipped, {{"Accept-Encoding", "gzip"}}, &etag);
    const double sameMs =
        RouteCall(routes, session.Token, unchanged,
                  {{"Accept-Encoding", "gzip"}, {"If-None-Match", etag}}, nullptr, 304);
    std::printf(
        "%5d products, as a browser asks: gzip %8.2f ms (%zu bytes), unchanged %8.2f ms "
        "(304, %zu bytes)\n",
        have, zipMs, zipped, sameMs, unchanged);
    std::printf("time per product 5000 / 500: %.2f, 20000 / 500: %.2f (flat is near 1)\n",
                perProduct[1] / perProduct[0], perProduct[2] / perProduct[0]);
    std::printf("20000 products: route %.0f ms (target < 500: %s)\n", routeAtLargest,
                routeAtLargest < 500 ? "met" : "NOT met");
    sqlite3_close(db);
    TSalesDb::ResetWriteConnection();
    return 0;
}
