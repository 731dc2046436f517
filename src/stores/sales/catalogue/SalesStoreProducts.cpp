/*
 * Keeps the product rows and their links to serving preferences, building the SQL from record maps
 * and a shared filter. The list and the count both go through TProductFilter, so a page and its
 * total follow the same condition; Where writes the parameter names and Bind must then fill
 * exactly those. Creating or updating a product writes the row first and then hands the preference
 * ids to SetProductPreferenceLinks. That method and DeleteProductPhysical run several statements
 * that belong together, so they take a write section and open a transaction on its connection.
 * Single-statement operations use a pooled connection instead.
 */
#include "stores/sales/catalogue/SalesStoreProducts.h"

#include <unordered_set>

#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sales/catalogue/SalesCatalogueRows.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

constexpr int kUuidLength = 15;

// One link filter: below 0 none; 0 the products without that link (absent
// links are NULL); above 0 equality.
std::string LinkClause(const char* AColumn, int32_t AID, const char* AParam) {
    // For "section_id" and ":sec", an id of 4 gives " AND section_id=:sec", 0 gives " AND
    // section_id IS NULL" and -1 gives nothing. Zero needs its own form because in SQL a
    // comparison with "=" is never true for NULL.
    if (AID < 0) return {};
    if (AID == 0) return std::string(" AND ") + AColumn + " IS NULL";
    return std::string(" AND ") + AColumn + "=" + AParam;
}

// The condition shared by the list and the count; the parameters it names
// are bound by Bind.
struct TProductFilter {
    // The field order matters: both users fill the struct by position, and four neighbouring
    // fields have the same type, so swapping two of them would still compile and filter on the
    // wrong column.
    std::string Search;
    int32_t CategoryID;
    int32_t SubcategoryID;
    int32_t SectionID;
    int32_t ProductTypeID;
    std::string VatClass;
    bool IncludeInactive;

    // Each piece starts with " AND ", so the caller must put a condition before it; that is what
    // "WHERE 1=1" is for, and it also keeps the SQL valid when no filter is set.
    std::string Where() const {
        std::string sql;
        if (!IncludeInactive) sql += " AND active=1";
        sql += LinkClause("category_id", CategoryID, ":cat");
        sql += LinkClause("subcategory_id", SubcategoryID, ":subcat");
        sql += LinkClause("section_id", SectionID, ":sec");
        sql += LinkClause("product_type_id", ProductTypeID, ":ptype");
        if (!VatClass.empty()) sql += " AND vat_class=:vat";
        // The one named parameter :search stands in three places and needs a single Bind. The
        // brackets keep the ORs from escaping the other conditions.
        if (!Search.empty())
            sql += " AND (name LIKE :search OR name2 LIKE :search OR code LIKE :search)";
        return sql;
    }
    // The tests mirror those in Where. An id of 0 is not bound, because its clause is IS NULL and
    // carries no parameter. A new filter needs its line in both methods.
    void Bind(TSqliteStatement& st) const {
        if (CategoryID > 0) st.Bind(":cat", CategoryID);
        if (SubcategoryID > 0) st.Bind(":subcat", SubcategoryID);
        if (SectionID > 0) st.Bind(":sec", SectionID);
        if (ProductTypeID > 0) st.Bind(":ptype", ProductTypeID);
        if (!VatClass.empty()) st.Bind(":vat", VatClass);
        // The percent signs let the text match anywhere: "ap" finds "grape". A % or _ typed in the
        // search acts as a wildcard too.
        if (!Search.empty()) st.Bind(":search", "%" + Search + "%");
    }
};

// Runs on the caller's connection, so the statement belongs to the caller's open transaction. A
// pooled connection of its own would work outside that transaction.
void ExecOne(TSqliteConnection& conn, const char* sql, int32_t id) {
    auto st = conn.Prepare(sql);
    st.Bind(":id", id);
    st.Execute();
}

}  // namespace

int32_t TSalesStoreProducts::CreateProduct(const TSalesProductInput& AInput) {
    int32_t id = 0;
    {
        // The block ends the statement and releases this connection before
        // SetProductPreferenceLinks opens its write section, so the two are not held together.
        // Only id is carried out of it.
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare("INSERT INTO products (" + kProductInputMap.Columns() +
                                ", uuid, active, created_at, updated_at) VALUES (" +
                                kProductInputMap.Params() + ", :uuid, 1, :now, :now)");
        kProductInputMap.Bind(st, AInput);
        // :now appears twice in the SQL and is bound once, so created_at and updated_at of a new
        // product are equal.
        st.Bind(":uuid", SalesRandomCode(kUuidLength)).Bind(":now", SalesNowText());
        st.Execute();
        id = NewRowId(*conn);
    }
    SetProductPreferenceLinks(id, AInput.PreferenceIDs);
    return id;
}

void TSalesStoreProducts::UpdateProduct(int32_t AID, const TSalesProductInput& AInput) {
    // The shared input map has no active column, because CreateProduct writes a literal 1 there;
    // the update adds it so that the flag can be changed.
    constexpr auto kWrite =
        kProductInputMap + RecordMap<TSalesProductInput>({{"active", &TSalesProductInput::Active}});
    UpdateRow("products", kWrite, AInput, AID);
    SetProductPreferenceLinks(AID, AInput.PreferenceIDs);
}

// The row and whatever names it stay in place. The list and the count skip it unless inactive
// products are asked for, while TryGetProductByCode still finds it.
void TSalesStoreProducts::DeleteProductLogic(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("UPDATE products SET active=0, updated_at=:now WHERE id=:id");
    st.Bind(":now", SalesNowText()).Bind(":id", AID);
    st.Execute();
}

// Take AID 5 and target 9. A receipt line naming 5 now names 9, and so does product 7 if 5 was its
// SGR product. If product 9 itself named 5, the move skips it and the later clearing sets its link
// to NULL. The steps go from the rows that name the product to the product row itself, so that
// nothing still refers to it through these links when it is removed.
TProductDeleteResult TSalesStoreProducts::DeleteProductPhysical(int32_t AID,
                                                                int32_t AReassignToProductID) {
    // A target equal to AID counts as no target: moving the lines onto the same id would leave
    // them naming the row about to be removed.
    const bool reassign = AReassignToProductID > 0 && AReassignToProductID != AID;
    // The transaction is declared after the write section, so it ends before the section is
    // released. The existence checks run inside both, so they and the changes work on the same
    // state.
    TSalesWriteSection ws;
    TSqliteConnection& conn = ws.Conn();
    TSqliteTransaction tx(conn);
    auto exists = [&conn](int32_t id) {
        auto st = conn.Prepare("SELECT 1 FROM products WHERE id=:id");
        st.Bind(":id", id);
        return st.Step();
    };
    // Both early returns leave without Commit, before any row has been written.
    if (!exists(AID)) return TProductDeleteResult::NotFound;
    if (reassign && !exists(AReassignToProductID)) return TProductDeleteResult::TargetNotFound;
    if (reassign) {
        // The target takes over what names the product; the lines keep their
        // own name, price and VAT texts. A product that named the removed one
        // and is the target itself loses the link instead of naming itself.
        for (const char* sql :
             {"UPDATE sales_receipt_lines SET product_id=:to WHERE product_id=:id",
              "UPDATE pending_order_lines SET product_id=:to WHERE product_id=:id",
              "UPDATE invoice_lines SET product_id=:to WHERE product_id=:id",
              "UPDATE delivery_order_lines SET product_id=:to WHERE product_id=:id",
              "UPDATE products SET sgr_product_id=:to WHERE sgr_product_id=:id AND id<>:to",
              "UPDATE products SET gestiune_product_id=:to WHERE gestiune_product_id=:id AND "
              "id<>:to"}) {
            // Each text is prepared as its own statement; an UPDATE that matches no row is normal
            // here and is not reported.
            auto st = conn.Prepare(sql);
            st.Bind(":to", AReassignToProductID).Bind(":id", AID);
            st.Execute();
        }
    }
    ExecOne(conn, "DELETE FROM product_module_prices WHERE product_id=:id", AID);
    ExecOne(conn, "DELETE FROM product_price_tiers WHERE product_id=:id", AID);
    ExecOne(conn, "DELETE FROM product_barcodes WHERE product_id=:id", AID);
    ExecOne(conn, "DELETE FROM product_alt_names WHERE product_id=:id", AID);
    // The links left are cleared to NULL: a 0 would name no product and break
    // the foreign key of the row that carries it.
    ExecOne(conn, "UPDATE products SET sgr_product_id=NULL WHERE sgr_product_id=:id", AID);
    // After a reassignment only the target can still match these two clearing statements, since
    // the loop moved the links of the other products. Without a target they clear the links of all
    // products that name this one, itself included.
    ExecOne(conn, "UPDATE products SET gestiune_product_id=NULL WHERE gestiune_product_id=:id",
            AID);
    ExecOne(conn, "DELETE FROM products WHERE id=:id", AID);
    tx.Commit();
    return TProductDeleteResult::Deleted;
}

// Looks at the same six links that DeleteProductPhysical can move to a target. A product that
// names itself does not count, because of id<>:id. DeleteProductPhysical does not call this, so
// acting on the answer is up to the caller.
bool TSalesStoreProducts::CheckProductHasDependencies(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "SELECT EXISTS(SELECT 1 FROM sales_receipt_lines WHERE product_id=:id) OR "
        "EXISTS(SELECT 1 FROM pending_order_lines WHERE product_id=:id) OR "
        "EXISTS(SELECT 1 FROM invoice_lines WHERE product_id=:id) OR "
        "EXISTS(SELECT 1 FROM delivery_order_lines WHERE product_id=:id) OR "
        "EXISTS(SELECT 1 FROM products WHERE id<>:id AND (sgr_product_id=:id OR "
        "gestiune_product_id=:id)) AS dep");
    st.Bind(":id", AID);
    return st.Step() && st.Bool("dep");
}

std::vector<TSalesProduct> TSalesStoreProducts::GetAllProducts(
    const std::string& ASearch, int32_t ACategoryID, int32_t ASubcategoryID, int32_t ASectionID,
    int32_t AProductTypeID, const std::string& AVatClass, bool AIncludeInactive, int32_t AOffset,
    int32_t ALimit) {
    const TProductFilter filter{ASearch,        ACategoryID, ASubcategoryID,  ASectionID,
                                AProductTypeID, AVatClass,   AIncludeInactive};
    auto conn = TSalesDb::NewPooledConnection();
    // NOCASE ignores case for ASCII letters only. The limit and offset apply after the sort: limit
    // 20 with offset 40 gives the 41st to 60th matching products.
    auto st = conn->Prepare(SelectFrom(kProductMap, "products") + " WHERE 1=1" + filter.Where() +
                            " ORDER BY display_order ASC, name COLLATE NOCASE ASC LIMIT :lim "
                            "OFFSET :off");
    filter.Bind(st);
    st.Bind(":lim", ALimit).Bind(":off", AOffset);
    return FoundRows(kProductMap, st);
}

// Takes the same filters as GetAllProducts but no limit or offset, so it gives the total over all
// pages.
int64_t TSalesStoreProducts::CountProducts(const std::string& ASearch, int32_t ACategoryID,
                                           int32_t ASubcategoryID, int32_t ASectionID,
                                           int32_t AProductTypeID, const std::string& AVatClass,
                                           bool AIncludeInactive) {
    const TProductFilter filter{ASearch,        ACategoryID, ASubcategoryID,  ASectionID,
                                AProductTypeID, AVatClass,   AIncludeInactive};
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT COUNT(*) AS cnt FROM products WHERE 1=1" + filter.Where());
    filter.Bind(st);
    return st.Step() ? st.Int64("cnt") : 0;
}

TSalesProduct TSalesStoreProducts::TryGetProductByID(int32_t AID) {
    return RowWithID(kProductMap, "products", AID);
}

TSalesProduct TSalesStoreProducts::TryGetProductByCode(const std::string& ACode) {
    auto conn = TSalesDb::NewPooledConnection();
    // There is no condition on active, so a code held by an inactive product is found too.
    auto st = conn->Prepare(SelectFrom(kProductMap, "products") + " WHERE code=:code");
    st.Bind(":code", ACode);
    return FirstFoundRow(kProductMap, st);
}

int TSalesStoreProducts::BulkUpdateProductsVat(const std::string& AOldVat,
                                               const std::string& ANewVat) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE products SET vat_class=:newvat, updated_at=:now WHERE vat_class=:oldvat");
    st.Bind(":newvat", ANewVat).Bind(":now", SalesNowText()).Bind(":oldvat", AOldVat);
    // Counts the rows matched by the old class, so passing the same text twice still counts them
    // and renews updated_at.
    return st.Execute();
}

// Each old code runs as its own committed statement. If code A has 3 products and B has 2, moving
// both to C returns 5. A repeated old code that differs from the new one adds 0, because its
// products have already moved.
int TSalesStoreProducts::BulkUpdateProductsVatByCodes(const std::vector<std::string>& AOldCodes,
                                                      const std::string& ANewCode) {
    int total = 0;
    for (const auto& oldCode : AOldCodes) total += BulkUpdateProductsVat(oldCode, ANewCode);
    return total;
}

std::vector<std::string> TSalesStoreProducts::GetTvaDFiscalCodesByProcent(double AProcent,
                                                                          bool AActiveOnly) {
    // DISTINCT because several rates may share a letter. The percentage is compared for equality
    // without tolerance: 9 matches 9.0 but not 9.01.
    std::string sql = "SELECT DISTINCT dfiscal FROM tva_rates WHERE procent=:proc";
    if (AActiveOnly) sql += " AND active=1";
    sql += " ORDER BY dfiscal ASC";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    st.Bind(":proc", AProcent);
    std::vector<std::string> out;
    while (st.Step()) out.push_back(st.Text("dfiscal"));
    return out;
}

std::vector<int32_t> TSalesStoreProducts::GetProductPreferenceIDs(int32_t AProductID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "SELECT preference_id FROM product_preference_links WHERE product_id=:pid ORDER BY "
        "preference_id ASC");
    st.Bind(":pid", AProductID);
    std::vector<int32_t> out;
    while (st.Step()) out.push_back(st.Int("preference_id"));
    return out;
}

// Replaces by deleting all links and inserting the new ones, so an empty list leaves the product
// without links.
void TSalesStoreProducts::SetProductPreferenceLinks(int32_t AProductID,
                                                    const std::vector<int32_t>& APreferenceIDs) {
    // A repeated id would hit the unique index half-way; it is stored once,
    // in its first place. Delete and inserts commit together, so a failure
    // leaves the links as they were instead of half of them.
    std::vector<int32_t> ids;
    ids.reserve(APreferenceIDs.size());
    std::unordered_set<int32_t> seen;
    // insert reports false in second for an id already seen, so {4, 2, 4} becomes {4, 2}. This is
    // done before the write section is taken, which keeps the section short.
    for (int32_t id : APreferenceIDs)
        if (seen.insert(id).second) ids.push_back(id);

    TSalesWriteSection ws;
    TSqliteTransaction tx(ws.Conn());
    {
        auto del = ws.Conn().Prepare("DELETE FROM product_preference_links WHERE product_id=:pid");
        del.Bind(":pid", AProductID);
        del.Execute();
    }
    auto ins = ws.Conn().Prepare(
        "INSERT INTO product_preference_links (product_id, preference_id) VALUES (:pid, :pref)");
    for (int32_t id : ids) {
        // The INSERT is prepared once and reused. SQLite accepts new bindings on a statement that
        // has run only after a reset; on the first pass the reset changes nothing.
        ins.Reset();
        ins.Bind(":pid", AProductID).Bind(":pref", id);
        ins.Execute();
    }
    // Until this point the deletion and the inserts are not permanent; an error in any insert
    // leaves the method before it.
    tx.Commit();
}

std::vector<TSalesProductFlatIntRow> TSalesStoreProducts::GetAllProductPreferenceLinksFlat() {
    auto conn = TSalesDb::NewPooledConnection();
    // The sort keeps each product's links together. Products without preferences do not appear.
    auto st = conn->Prepare(
        "SELECT product_id, preference_id FROM product_preference_links ORDER BY product_id ASC, "
        "preference_id ASC");
    std::vector<TSalesProductFlatIntRow> out;
    while (st.Step()) out.push_back({st.Int("product_id"), st.Int("preference_id")});
    return out;
}

}  // namespace kv
