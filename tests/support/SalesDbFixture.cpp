/*
 * Points the process-wide home folder and sales store at the test's own folder, and undoes both
 * afterwards. The SQL helpers each take a pooled connection for the length of one call, so they
 * need the store that set-up has initialised.
 */
#include "support/SalesDbFixture.h"

#include <chrono>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"

namespace kvtest {

void TSalesDbFixture::SetUp() {
    kv::TPaths::SetHomeForTests(FDir.Path());
    kv::TSalesStore::ResetForTests();
    kv::TSalesStore::Init(FDir.File("sales.sqlite3"));
}

void TSalesDbFixture::TearDown() {
    kv::TClock::SetOffsetForTests(std::chrono::seconds(0));
    kv::TSalesStore::ResetForTests();
    kv::TPaths::SetHomeForTests("");
}

void TSalesDbFixture::Exec(const std::string& sql) {
    auto conn = kv::TSalesDb::NewPooledConnection();
    conn->Exec(sql);
}

std::string TSalesDbFixture::Text(const std::string& sql) {
    auto conn = kv::TSalesDb::NewPooledConnection();
    return conn->QueryText(sql);
}

int64_t TSalesDbFixture::Int(const std::string& sql) {
    auto conn = kv::TSalesDb::NewPooledConnection();
    return conn->QueryInt64(sql);
}

std::vector<std::string> TSalesDbFixture::TableRows(const std::string& table) {
    auto conn = kv::TSalesDb::NewPooledConnection();
    std::string expr;
    {
        auto st = conn->Prepare("SELECT name FROM pragma_table_info(:t)");
        st.Bind(":t", table);
        // Columns id and nume give quote("id")||'|'||quote("nume"). Without quote() a single NULL
        // would turn the whole concatenated row into NULL; with it the value reads as the text
        // NULL, distinct from the quoted string 'NULL'.
        while (st.Step())
            expr += (expr.empty() ? "" : "||'|'||") + std::string("quote(\"") + st.Text(0) + "\")";
    }
    std::vector<std::string> rows;
    // A table name cannot be a bound parameter here, so it is spliced into the text; pass only
    // names of existing tables that have a rowid.
    auto st = conn->Prepare("SELECT " + expr + " FROM " + table + " ORDER BY rowid");
    while (st.Step()) rows.push_back(st.Text(0));
    return rows;
}

void TSalesDbFixture::CreateCodeTables() {
    Exec(
        "CREATE TABLE coduricpv (id INTEGER PRIMARY KEY AUTOINCREMENT, cod TEXT NOT NULL, "
        "denumire TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE codurinc (id INTEGER PRIMARY KEY AUTOINCREMENT, cod TEXT NOT NULL, "
        "denumire TEXT NOT NULL DEFAULT '')");
}

void TSalesDbFixture::CreateAddressTables() {
    Exec(
        "CREATE TABLE judete (id INTEGER PRIMARY KEY, nume TEXT, abreviere TEXT);"
        "CREATE TABLE localitati (id INTEGER PRIMARY KEY, judet_id INTEGER, nume TEXT);");
}

}  // namespace kvtest
