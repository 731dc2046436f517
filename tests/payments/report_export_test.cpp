// A terminal's transaction report saved as a workbook and as an SQLite file,
// read back with libzip, pugixml and SQLite as any other program would.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <pugixml.hpp>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/FakePaytenEpay.h"
#include "fakes/ScriptedPaymentProvider.h"
#include "payments/PaymentManager.h"
#include "payments/ProviderFactory.h"
#include "payments/ReportExport.h"
#include "platform/Timeouts.h"
#include "support/CompiledLocale.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Builds a record whose numbered fields all carry n, so a value found in the wrong row or column
// shows up at once. The terminal's and the host's references differ on purpose ("RRN1" and "H1"),
// to tell which of them a column is filled from. The amount is in minor units.
TTransRecord Rec(int n, std::int64_t amount) {
    TTransRecord r;
    r.TransType = 1;
    r.Result = 0;
    r.Amount = amount;
    r.TransDate = "17/12/2026";
    r.TransTime = "10:0" + std::to_string(n);
    r.RRN = "RRN" + std::to_string(n);
    r.AuthID = "A" + std::to_string(n);
    r.HostRRN = "H" + std::to_string(n);
    r.HostAuthID = "HA" + std::to_string(n);
    r.MaskedPAN = "4111********111" + std::to_string(n);
    r.CardScheme = "VISA";
    r.Cardholder = "ION POPESCU";
    r.PayInterface = 2;
    r.STAN = 100 + n;
    r.BatchNum = 7;
    r.TerminalID = "T1";
    r.MerchantID = "M1";
    r.Currency = "946";
    return r;
}

// One entry of an archive: its name, the compression method it was stored with and its unpacked
// content.
struct TZipPart {
    std::string Name;
    int Method = -1;
    std::string Text;
};

// Reads every entry in the order the archive lists them, since the tests check that order too. A
// file libzip can't open raises, which ends the test with the path in the message.
std::vector<TZipPart> ReadZip(const std::string& path) {
    std::vector<TZipPart> parts;
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) throw std::runtime_error("not a zip: " + path);
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // The text is sized to the unpacked length first, so zip_fread can fill it in place. The
        // name is copied here because the one in st belongs to the archive and is gone after
        // zip_close.
        TZipPart p{st.name, st.comp_method, std::string(st.size, '\0')};
        zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        zip_fread(zf, p.Text.data(), st.size);
        zip_fclose(zf);
        parts.push_back(std::move(p));
    }
    zip_close(za);
    return parts;
}

// Each row of the sheet as its cells' texts (inline text or number value),
// with the row and cell references checked on the way.
std::vector<std::vector<std::string>> SheetRows(const std::string& xml) {
    pugi::xml_document doc;
    const auto parsed = doc.load_string(xml.c_str());
    if (!parsed) throw std::runtime_error(std::string("sheet is no XML: ") + parsed.description());
    std::vector<std::vector<std::string>> rows;
    const auto sheetData = doc.child("worksheet").child("sheetData");
    for (const auto& row : sheetData.children("row")) {
        const std::string r = row.attribute("r").value();
        // The row isn't in the list yet, so its number is the size plus one: the first must say
        // "1".
        EXPECT_EQ(r, std::to_string(rows.size() + 1));
        std::vector<std::string> cells;
        for (const auto& c : row.children("c")) {
            // Column letters are counted from 'A', which holds up to 26 columns; the 13 here end
            // at M. A cell left out would shift the letters and fail at once.
            EXPECT_EQ(std::string(c.attribute("r").value()),
                      std::string(1, static_cast<char>('A' + cells.size())) + r);
            // A cell with a "t" attribute keeps its text inline under is/t, while a plain number
            // sits in v. Both come back as text, so an amount can be compared digit for digit.
            cells.push_back(c.attribute("t") ? c.child("is").child("t").text().get()
                                             : c.child("v").text().get());
        }
        rows.push_back(cells);
    }
    // The filter covers the heading row alone, over all 13 columns.
    EXPECT_STREQ(doc.child("worksheet").child("autoFilter").attribute("ref").value(), "A1:M1");
    return rows;
}

// Gives an empty text when the sheet is missing; SheetRows then raises, as an empty text is no XML
// document.
std::string SheetOf(const std::string& path) {
    for (const auto& p : ReadZip(path))
        if (p.Name == "xl/worksheets/sheet1.xml") return p.Text;
    return {};
}

}  // namespace

// Codes without a name keep their number in the text, so nothing is lost: types from 16 on and
// negative ones read "Tip N", results "Cod N", and interfaces the bare number. These result names
// aren't those of PayResultText, where 2 reads "EROARE" and not "ANULAT".
TEST(ReportExportTest, NamesOfCodedFields) {
    struct TCase {
        std::string Got, Want;
    } cases[] = {
        {TReportExport::TransTypeName(0), "Necunoscut"},
        {TReportExport::TransTypeName(7), "ANULARE"},
        {TReportExport::TransTypeName(15), "Test4"},
        {TReportExport::TransTypeName(16), "Tip 16"},
        {TReportExport::TransTypeName(20), "Tip 20"},
        {TReportExport::TransTypeName(-1), "Tip -1"},
        {TReportExport::TransResultName(0), "APROBAT"},
        {TReportExport::TransResultName(2), "ANULAT"},
        {TReportExport::TransResultName(3), "Cod 3"},
        {TReportExport::PayInterfaceName(1), "MagStripe"},
        {TReportExport::PayInterfaceName(2), "Contactless"},
        {TReportExport::PayInterfaceName(5), "5"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Got, c.Want);
}

TEST(ReportExportTest, WorkbookHoldsSixDeflatedPartsAndRowsNewestFirst) {
    kvtest::TTempDir dir;
    const std::string file = dir.File("raport.xlsx");
    // The target already exists and is no archive, so the export must replace it; opening it as a
    // zip to update it would fail.
    kvtest::WriteText(file, "an older file that is no archive");
    ASSERT_TRUE(TReportExport::ExportXLSX({Rec(1, 1234), Rec(2, 500), Rec(3, 7)}, file));

    const auto parts = ReadZip(file);
    // The order is part of the check, with the content types first and the sheet last. The code
    // below relies on it when it takes parts[5].
    const std::vector<std::string> names = {
        "[Content_Types].xml", "_rels/.rels",   "xl/_rels/workbook.xml.rels",
        "xl/workbook.xml",     "xl/styles.xml", "xl/worksheets/sheet1.xml"};
    ASSERT_EQ(parts.size(), names.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(parts[i].Name, names[i]);
        // Each part must really be compressed, not just stored.
        EXPECT_EQ(parts[i].Method, ZIP_CM_DEFLATE);
        EXPECT_EQ(parts[i].Text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u);
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(parts[i].Text.c_str()));
    }

    const auto rows = SheetRows(parts[5].Text);
    // Three records and the heading row.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"#", "Data/Ora", "Tip", "Rezultat", "Suma RON",
                                                 "RRN", "AuthID", "Card", "Schema", "Interface",
                                                 "STAN", "BatchNum", "Terminal"}));
    // The last record comes first but keeps its place in the list, 3, as its number. The RRN and
    // AuthID columns show the host's values, "H3" and "HA3", not the record's own "RRN3" and "A3".
    // The amount 7 is written as 0.07.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"3", "17/12/2026 10:03", "PLATA", "APROBAT",
                                                 "0.07", "H3", "HA3", "4111********1113", "VISA",
                                                 "Contactless", "103", "7", "T1"}));
    EXPECT_EQ(rows[2][0], "2");
    EXPECT_EQ(rows[3][0], "1");
    EXPECT_EQ(rows[3][4], "12.34");
}

TEST(ReportExportTest, AmountKeepsThePointUnderACommaLocale) {
    kvtest::TTempDir dir;
    std::string amount;
    {
        // The locale holds for this block, which covers both the export and the reading back, and
        // is put back before the comparison. Under it the C library's number formatting writes a
        // decimal comma, and "12,34" is no number in the sheet's XML.
        const kvtest::TCompiledLocale ro("ro_RO", LC_ALL);
        ASSERT_TRUE(ro.Ok()) << ro.Why();
        const std::string file = dir.File("r.xlsx");
        TReportExport::ExportXLSX({Rec(1, 1234)}, file);
        amount = SheetRows(SheetOf(file))[1][4];
    }
    EXPECT_EQ(amount, "12.34");
}

TEST(ReportExportTest, TerminalTextsAreEscapedAndMadeValidXml) {
    // Raw is what the terminal sent and Read what an XML reader gets back. Markup characters must
    // survive unchanged, while bytes XML can't carry are replaced or dropped; either kind left in
    // would make the whole sheet unreadable.
    struct TCase {
        std::string Raw, Read;
    } cases[] = {
        {"A&B <x> \"q\" O'Neil", "A&B <x> \"q\" O'Neil"},
        {"bad\xFF\xFEtext", "bad\xEF\xBF\xBD\xEF\xBF\xBDtext"},  // each stray byte -> U+FFFD
        {"a\x01\x1F\tb", "a\tb"},                                // controls other than TAB dropped
        {"ț\xEF\xBF\xBFx", "țx"},                                // U+FFFF is no XML character
    };
    kvtest::TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Raw);
        TTransRecord r = Rec(1, 100);
        r.TerminalID = c.Raw;
        const std::string file = dir.File("e.xlsx");
        ASSERT_TRUE(TReportExport::ExportXLSX({r}, file));
        const std::string sheet = SheetOf(file);
        // Row 1 follows the headings, and column 12, the last, is the terminal.
        EXPECT_EQ(SheetRows(sheet)[1][12], c.Read);
    }
    TTransRecord r = Rec(1, 100);
    r.TerminalID = "&<>\"'";
    const std::string file = dir.File("raw.xlsx");
    ASSERT_TRUE(TReportExport::ExportXLSX({r}, file));
    // The parser undoes the escapes, so how they were written shows in the raw text alone. The
    // double quote is escaped and the apostrophe is left as it is.
    EXPECT_NE(SheetOf(file).find("<t>&amp;&lt;&gt;&quot;'</t>"), std::string::npos);
}

// The writers accept an empty list and still make a file. Refusing an empty report is left to the
// manager, as EmptyOrFailedReportWritesNothing shows.
TEST(ReportExportTest, EmptyReportGivesTheHeadingsAlone) {
    kvtest::TTempDir dir;
    ASSERT_TRUE(TReportExport::ExportXLSX({}, dir.File("e.xlsx")));
    EXPECT_EQ(SheetRows(SheetOf(dir.File("e.xlsx"))).size(), 1u);
    ASSERT_TRUE(TReportExport::ExportSQLite({}, dir.File("e.sqlite")));
}

TEST(ReportExportTest, DatabaseHasTheExactTableAndReplacesAnOldFile) {
    kvtest::TTempDir dir;
    const std::string file = dir.File("r.sqlite");
    kvtest::WriteText(file, "an older file that is no database");
    TTransRecord odd = Rec(2, 1234);
    // A type without a name, and a text with an apostrophe and markup: it must be stored as it is,
    // without breaking the SQL and without the escapes the workbook needs.
    odd.TransType = 20;
    odd.Cardholder = "O'Neil & <Co>";
    ASSERT_TRUE(TReportExport::ExportSQLite({Rec(1, 500), odd}, file));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // SQLite keeps the text of the statement that made the table, so this compares names, types
    // and column order at once. Programs reading these files depend on them.
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
        "CREATE TABLE tranzactii(id INTEGER PRIMARY KEY,trans_date TEXT,trans_time "
        "TEXT,trans_type INTEGER,trans_type_name TEXT,result INTEGER,result_name TEXT,amount "
        "REAL,rrn TEXT,auth_id TEXT,host_rrn TEXT,host_auth_id TEXT,masked_pan "
        "TEXT,card_scheme TEXT,cardholder TEXT,pay_interface INTEGER,pay_interface_name "
        "TEXT,stan INTEGER,batch_num INTEGER,terminal_id TEXT,merchant_id TEXT,currency TEXT)");
    // No second row: the table is the only object in the schema, with no index or view beside it.
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    // st is used again for the next query, so the first statement has to be released here. One
    // left open would also keep sqlite3_close from closing the database.
    sqlite3_finalize(st);

    sqlite3_prepare_v2(db,
                       "SELECT id,trans_type,trans_type_name,amount,cardholder,"
                       "pay_interface_name,stan,currency FROM tranzactii ORDER BY id",
                       -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The ids follow the order of the list, from 1 up, and the rows aren't turned round as they
    // are in the workbook.
    EXPECT_EQ(sqlite3_column_int64(st, 0), 1);
    EXPECT_DOUBLE_EQ(sqlite3_column_double(st, 3), 5.0);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(st, 0), 2);
    EXPECT_EQ(sqlite3_column_int64(st, 1), 20);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), "Tip 20");
    // Amounts are stored in whole currency units as a real number, 1234 as 12.34, and not as minor
    // units or text. Sums in SQL therefore come out in RON.
    EXPECT_EQ(sqlite3_column_type(st, 3), SQLITE_FLOAT);
    EXPECT_DOUBLE_EQ(sqlite3_column_double(st, 3), 12.34);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)), "O'Neil & <Co>");
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 5)), "Contactless");
    EXPECT_EQ(sqlite3_column_int64(st, 6), 102);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 7)), "946");
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A file-size limit (a full disk as the export sees it) in a child of its
// own: the rows that did not go in raise, never a short file answered true.
TEST(ReportExportTest, DatabaseWriteFailureRaises) {
    kvtest::TTempDir dir;
    const std::string file = dir.File("full.sqlite");
    TTransRecordArray recs;
    // Some 6 MB of rows against a limit of 64 KB. So much data doesn't fit in SQLite's cache, so
    // pages go to disk while rows are still being inserted, and the failure shows up in an INSERT
    // and not at the final commit.
    for (int i = 0; i < 60; ++i) {
        recs.push_back(Rec(i, 100));
        recs.back().Cardholder = std::string(100000, 'x');  // past the page cache
    }
    // The limit applies to a whole process and, once its hard value is lowered, can't normally be
    // raised again, so it is set in a child and the test program keeps its own.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal ends the process. Ignored, it lets the write past the limit fail
        // with an error, which SQLite can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        try {
            TReportExport::ExportSQLite(recs, file);
            // Reached when the export returns without raising. _exit leaves at once, so the child
            // runs neither the exit handlers nor the remaining tests it copied from its parent.
            _exit(1);
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            // The text must name the step that failed: 0 for an INSERT, 2 for any other.
            _exit(what.rfind("SQLite [INSERT]: ", 0) == 0 ? 0 : 2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status means something only after a normal exit; a child ended by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered true, 2: another failure text";
}

namespace {

// Runs a real manager over a scripted provider, so the tests choose what the terminal reports and
// look at what the manager writes or answers.
class ExportTransactionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory below ignores the provider kind, so ppDatecs is just a valid value. Once
        // SetUp is done Fake points at the provider in use; before that it is null.
        Manager.SetProvider(ppDatecs, TProviderConfig{});
        ASSERT_TRUE(Manager.Connect());
    }

    // Shared with the manager, so a test can still change the script after the provider is handed
    // over. It is declared before Manager, whose factory assigns to it, and so outlives it.
    std::shared_ptr<kvtest::TScriptedPaymentProvider> Fake;
    TPaymentManager Manager{[this](TPayProvider, const TProviderConfig& cfg) {
        Fake = std::make_shared<kvtest::TScriptedPaymentProvider>(cfg);
        return Fake;
    }};
    kvtest::TTempDir Dir;
};

}  // namespace

// The extension is compared without regard to case, and ".sqlite3" is accepted although the error
// text doesn't list it. A name without an extension is refused like an unknown one.
TEST_F(ExportTransactionsTest, ExtensionChoosesTheWriter) {
    Fake->SetTransactionReport({Rec(1, 1234), Rec(2, 99)});
    struct TCase {
        const char* Name;
        bool Ok;
        const char* Kind;  // "zip", "sqlite" or the error text
    } cases[] = {
        {"a.xlsx", true, "zip"},
        {"b.XLSX", true, "zip"},
        {"c.sqlite", true, "sqlite"},
        {"d.DB", true, "sqlite"},
        {"e.sqlite3", true, "sqlite"},
        {"f.csv", false, "Extensie necunoscuta \".csv\" - foloseste .xlsx sau .sqlite/.db"},
        {"g", false, "Extensie necunoscuta \"\" - foloseste .xlsx sau .sqlite/.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Dir.File(c.Name);
        EXPECT_EQ(Manager.ExportTransactions(file, 0), c.Ok);
        const std::string kind = c.Kind;
        if (kind == "zip") {
            EXPECT_EQ(ReadZip(file).size(), 6u);
        } else if (kind == "sqlite") {
            // Every SQLite 3 database file starts with this text, so the kind is told from the
            // content and not from the name.
            EXPECT_EQ(kvtest::ReadText(file).rfind("SQLite format 3", 0), 0u);
        } else {
            EXPECT_EQ(Manager.LastError(), kind);
            // A refused extension must not leave an empty file behind.
            EXPECT_FALSE(std::filesystem::exists(file));
        }
    }
}

TEST_F(ExportTransactionsTest, EmptyOrFailedReportWritesNothing) {
    // The report itself succeeds here but has no rows, and the manager answers with a text of its
    // own. Below the report fails, and the provider's text is passed on unchanged. Neither case
    // may create the file.
    Fake->SetTransactionReport({});
    EXPECT_FALSE(Manager.ExportTransactions(Dir.File("a.xlsx"), 0));
    EXPECT_EQ(Manager.LastError(), "Niciun rand de exportat (raport gol)");
    Fake->SetTransactionReport({}, false, "Terminalul nu raspunde");
    EXPECT_FALSE(Manager.ExportTransactions(Dir.File("a.xlsx"), 0));
    EXPECT_EQ(Manager.LastError(), "Terminalul nu raspunde");
    EXPECT_FALSE(std::filesystem::exists(Dir.File("a.xlsx")));
}

// A failure while writing isn't turned into false and LastError, as a bad extension or an empty
// report is. It leaves ExportTransactions as an exception, so callers must handle both.
TEST_F(ExportTransactionsTest, WriterFailurePassesToTheCaller) {
    Fake->SetTransactionReport({Rec(1, 100)});
    EXPECT_THROW(Manager.ExportTransactions(Dir.File("no/such/folder/a.sqlite"), 0),
                 std::runtime_error);
    EXPECT_THROW(Manager.ExportTransactions(Dir.File("no/such/folder/a.xlsx"), 0),
                 std::runtime_error);
}

// The whole way: the report an ePay terminal sends, read by its adapter
// through the manager and saved in both forms.
TEST(ExportFromTerminal, EpayReportToWorkbookAndDatabase) {
    SetTimeoutForTests("epay.report", 2000);
    kvtest::TFakePaytenEpay fake(true);
    // Three rows in minor units, one of them written as 500.0, with markup characters and quotes
    // in a card scheme to follow through the JSON, the records and both files.
    fake.SetReportReply(
        R"(056|1|{"Reports":[{"BatchNumber":9,"Transactions":[)"
        R"(["2026-12-17T09:00:00.000","RRN1",8,1234,0,"541333******0011","MC & <Co> \"x\""],)"
        R"(["2026-12-17T09:05:00.000","RRN2",8,500.0,0,"541333******0022","VISA"],)"
        R"(["2026-12-17T09:10:00.000","RRN3",1024,7,0,"541333******0033","VISA"]]}]})");
    TProviderConfig cfg;
    cfg.EpayHost = "127.0.0.1";
    cfg.EpayPort = fake.TcpPort();
    cfg.EpayTerminalName = "T1";
    // Made without a factory, so the manager builds the real ePay adapter, which talks to the fake
    // over TCP.
    TPaymentManager manager;
    manager.SetProvider(ppPaytenEpay, cfg);
    ASSERT_TRUE(manager.Connect()) << manager.LastError();
    kvtest::TTempDir dir;

    const std::string book = dir.File("raport.XLSX");
    ASSERT_TRUE(manager.ExportTransactions(book, 0)) << manager.LastError();
    const auto parts = ReadZip(book);
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[0].Name, "[Content_Types].xml");
    EXPECT_EQ(parts[5].Name, "xl/worksheets/sheet1.xml");
    const auto rows = SheetRows(parts[5].Text);
    ASSERT_EQ(rows.size(), 4u);
    // The terminal's last row comes first, so its first row, RRN1, is found in rows[3].
    EXPECT_EQ(rows[1][0], "3");
    EXPECT_EQ(rows[2][0], "2");
    EXPECT_EQ(rows[3][0], "1");
    EXPECT_EQ(rows[3][4], "12.34");
    // The column shows the host's reference, and the ePay adapter fills that from the report's
    // single reference.
    EXPECT_EQ(rows[3][5], "RRN1");
    EXPECT_EQ(rows[3][8], "MC & <Co> \"x\"");
    // The parsed cell above shows the text came through; the raw sheet shows it was escaped on the
    // way.
    EXPECT_NE(parts[5].Text.find("MC &amp; &lt;Co&gt; &quot;x&quot;"), std::string::npos);

    const std::string base = dir.File("raport.sqlite");
    kvtest::WriteText(base, "an older file that is no database");
    ASSERT_TRUE(manager.ExportTransactions(base, 0)) << manager.LastError();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(base.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), sum(amount), max(batch_num) FROM tranzactii",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 3);
    // 1234, 500 and 7 minor units are 12.34 + 5.00 + 0.07 = 17.41. The sum is of binary fractions,
    // hence the tolerance.
    EXPECT_NEAR(sqlite3_column_double(st, 1), 17.41, 1e-9);
    EXPECT_EQ(sqlite3_column_int(st, 2), 9);
    sqlite3_finalize(st);
    sqlite3_close(db);

    EXPECT_FALSE(manager.ExportTransactions(dir.File("raport.csv"), 0));
    // There is no fixture here to do it, so the test clears its own timeout for those that follow.
    ClearTimeoutsForTests();
}
