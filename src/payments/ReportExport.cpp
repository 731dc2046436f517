/*
 * Writes an array of transaction records either as a zipped workbook or as a one-table SQLite
 * database. The workbook path builds six XML texts in memory, of which only the sheet depends on
 * the records, then hands them to libzip, which writes them when the archive closes. The database
 * path replaces the old file, creates the table and inserts all rows in one transaction. Both
 * share the functions that name coded fields, and both leave through exceptions on failure, with
 * smart pointers releasing the library handles.
 */
#include "payments/ReportExport.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <zip.h>

#include <array>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "host/JsonReply.h"
#include "platform/Text.h"

namespace kv {
namespace {

// Each part begins with this declaration. XML allows nothing before it, not even a blank, so it
// has to stay the first thing written.
constexpr std::string_view kXmlDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kDocRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Gives the content type of each part in the package: the two defaults go by file extension, and
// the overrides name the workbook, sheet and styles. A part added in ExportXLSX with a type of its
// own needs an override here, with a leading slash that the zip entry name does not have.
std::string ContentTypesXml() {
    return fmt::format(
        "{}<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/"
        ">"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "</Types>",
        kXmlDecl);
}

// The entry point of the package: a reader follows this relationship to find the workbook part.
std::string PackageRelsXml() {
    return fmt::format(
        "{}<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>",
        kXmlDecl, kRelNs, kDocRelNs);
}

// Targets are relative to the xl folder, where the workbook lies. The id rId1 must match the r:id
// of the sheet element in WorkbookXml, or the sheet cannot be found.
std::string WorkbookRelsXml() {
    return fmt::format(
        "{0}<Relationships xmlns=\"{1}\">"
        "<Relationship Id=\"rId1\" Type=\"{2}/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"{2}/styles\" Target=\"styles.xml\"/>"
        "</Relationships>",
        kXmlDecl, kRelNs, kDocRelNs);
}

std::string WorkbookXml() {
    return fmt::format(
        "{}<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets>"
        "<sheet name=\"Tranzactii\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>",
        kXmlDecl, kMainNs, kDocRelNs);
}

// Cells written by SheetXml carry no style index, so they take entry 0 of cellXfs, the plain
// 10-point Arial. The first two fills, none and gray125, are the ones spreadsheet programs
// reserve, so a fill of one's own goes after them. The count attributes must follow the number of
// elements.
std::string StylesXml() {
    return fmt::format(
        "{}<styleSheet xmlns=\"{}\">"
        "<fonts count=\"2\"><font><sz val=\"10\"/><name val=\"Arial\"/></font>"
        "<font><b/><sz val=\"10\"/><name val=\"Arial\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
        "</cellStyleXfs>"
        "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
        "xfId=\"0\"/>"
        "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
        "</styleSheet>",
        kXmlDecl, kMainNs);
}

// A terminal's text made fit for an XML document: byte sequences that are no
// UTF-8 become U+FFFD, and the characters XML 1.0 forbids (controls other
// than TAB, LF and CR; U+FFFE and U+FFFF) are dropped, so the workbook opens
// whatever the terminal sent. Then the four markup characters are escaped.
std::string XmlText(const std::string& raw) {
    // This has to come first: the byte tests below rely on whole, well-formed UTF-8 sequences.
    const std::string text = ValidUtf8(raw);
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Testing single bytes is enough, as each byte of a multi-byte UTF-8 character is 0x80 or
        // above.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // U+FFFE is EF BF BE and U+FFFF is EF BF BF; masking the lowest bit of the third byte
        // matches both. The replacement character U+FFFD is EF BF BD, which masks to BC and is
        // kept.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            // Two here and one from the loop step pass over all three bytes.
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return HtmlEscape(out);
}

// Appends a cell whose text stands inline, so the package needs no shared-strings part. As text, a
// reference number such as 000123 keeps its leading zeros. The column is one letter, which limits
// a sheet to A through Z.
void TextCell(std::string& out, char column, int row, const std::string& text) {
    out += fmt::format("<c r=\"{}{}\" t=\"inlineStr\"><is><t>", column, row);
    out += XmlText(text);
    out += "</t></is></c>";
}

// Two decimals with a point whatever the locale (fmt ignores the locale
// unless asked; the comma swap keeps the rule explicit).
std::string TwoDecimals(double value) {
    std::string s = fmt::format("{:.2f}", value);
    for (char& ch : s)
        if (ch == ',') ch = '.';
    return s;
}

// Drops the pending archive without writing it; this is the way out when an export fails before or
// during the close.
struct TZipDiscard {
    void operator()(zip_t* za) const { ::zip_discard(za); }
};

[[noreturn]] void ZipFail(const std::string& FileName, const std::string& why) {
    throw std::runtime_error(fmt::format("Nu pot scrie arhiva {}: {}", FileName, why));
}

// Closing must come after every statement is finalized, since sqlite3_close refuses a connection
// that still has one. ExportSQLite gets this order by declaring the statement's pointer after the
// connection's.
struct TDbClose {
    void operator()(sqlite3* db) const { ::sqlite3_close(db); }
};
struct TStmtFinalize {
    void operator()(sqlite3_stmt* st) const { ::sqlite3_finalize(st); }
};

// The message is copied into the exception before unwinding closes the connection that owns it.
[[noreturn]] void SqliteFail(sqlite3* db, std::string_view label) {
    throw std::runtime_error(fmt::format("SQLite [{}]: {}", label, ::sqlite3_errmsg(db)));
}

constexpr const char* kCreateTable =
    "CREATE TABLE tranzactii(id INTEGER PRIMARY KEY,trans_date TEXT,trans_time TEXT,trans_type "
    "INTEGER,trans_type_name TEXT,result INTEGER,result_name TEXT,amount REAL,rrn TEXT,auth_id "
    "TEXT,host_rrn TEXT,host_auth_id TEXT,masked_pan TEXT,card_scheme TEXT,cardholder "
    "TEXT,pay_interface INTEGER,pay_interface_name TEXT,stan INTEGER,batch_num INTEGER,terminal_id "
    "TEXT,merchant_id TEXT,currency TEXT)";
// The values go by position: the 22 placeholders, the columns of kCreateTable and the bind calls
// in ExportSQLite must change together.
constexpr const char* kInsert =
    "INSERT INTO tranzactii VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

}  // namespace

std::string TReportExport::TransTypeName(std::int32_t TransType) {
    static constexpr std::array<const char*, 16> kNames = {
        "Necunoscut", "PLATA",   "Avans Numerar", "PLATA+Cod",    "Avans2",       "Autorizare",
        "PLATA+Cod2", "ANULARE", "Anulare Avans", "Anulare Auth", "Inchidere Zi", "TMS",
        "Test",       "Test2",   "Test3",         "Test4"};
    // The range test keeps a code from outside the table from indexing it, and the number stays
    // visible: 16 gives "Tip 16" and -1 gives "Tip -1".
    if (TransType < 0 || TransType > 15) return "Tip " + std::to_string(TransType);
    return kNames[static_cast<size_t>(TransType)];
}

std::string TReportExport::TransResultName(std::int32_t Result) {
    switch (Result) {
        case 0:
            return "APROBAT";
        case 1:
            return "REFUZAT";
        case 2:
            return "ANULAT";
        default:
            return "Cod " + std::to_string(Result);
    }
}

std::string TReportExport::PayInterfaceName(std::int32_t PayInterface) {
    switch (PayInterface) {
        case 0:
            return "Chip";
        case 1:
            return "MagStripe";
        case 2:
            return "Contactless";
        default:
            return std::to_string(PayInterface);
    }
}

// Builds the whole sheet in one string. Headings, cell letters and the filter range are kept in
// step by hand, so a new column means changing all three.
std::string TReportExport::SheetXml(const TTransRecordArray& Records) {
    static constexpr std::array<const char*, 13> kHeadings = {
        "#",    "Data/Ora", "Tip",       "Rezultat", "Suma RON", "RRN",     "AuthID",
        "Card", "Schema",   "Interface", "STAN",     "BatchNum", "Terminal"};
    std::string out;
    // A size estimate to save reallocations; longer texts still fit, as the string grows.
    out.reserve(256 + Records.size() * 900);
    out += kXmlDecl;
    out += fmt::format("<worksheet xmlns=\"{}\"><sheetData>", kMainNs);
    out += "<row r=\"1\">";
    for (size_t c = 0; c < kHeadings.size(); ++c)
        TextCell(out, static_cast<char>('A' + c), 1, kHeadings[c]);
    out += "</row>";
    const size_t n = Records.size();
    // The newest record (last in the array) comes right under the headings.
    for (size_t k = n; k-- > 0;) {
        const TTransRecord& r = Records[k];
        // Row 1 holds the headings. With three records, k = 2 goes to row 2 and k = 0 to row 4, so
        // row numbers rise as k falls.
        const int row = static_cast<int>(n - k + 1);
        out += fmt::format("<row r=\"{}\">", row);
        // The number shown is the record's place in the array, counted from 1, so it runs
        // downwards on the sheet and equals the id in the SQLite export.
        TextCell(out, 'A', row, std::to_string(k + 1));
        // Trimming removes the blank left over when the date or the time is empty.
        TextCell(out, 'B', row, Trim(r.TransDate + " " + r.TransTime, " "));
        TextCell(out, 'C', row, TransTypeName(r.TransType));
        TextCell(out, 'D', row, TransResultName(r.Result));
        // The amount is kept in hundredths, so 1250 becomes 12.50. With no type attribute the cell
        // is numeric and can be summed, which also demands a point as the decimal sign.
        out += fmt::format("<c r=\"E{}\"><v>{}</v></c>", row,
                           TwoDecimals(static_cast<double>(r.Amount) / 100.0));
        // This column and the next show the host's values; r.RRN and r.AuthID go only into the
        // SQLite export.
        TextCell(out, 'F', row, r.HostRRN);
        TextCell(out, 'G', row, r.HostAuthID);
        TextCell(out, 'H', row, r.MaskedPAN);
        TextCell(out, 'I', row, r.CardScheme);
        TextCell(out, 'J', row, PayInterfaceName(r.PayInterface));
        TextCell(out, 'K', row, std::to_string(r.STAN));
        TextCell(out, 'L', row, std::to_string(r.BatchNum));
        TextCell(out, 'M', row, r.TerminalID);
        out += "</row>";
    }
    out += "</sheetData><autoFilter ref=\"A1:M1\"/></worksheet>";
    return out;
}

bool TReportExport::ExportXLSX(const TTransRecordArray& Records, const std::string& FileName) {
    // The part texts stay alive until the archive is closed: libzip reads
    // its buffer sources only then.
    const std::array<std::pair<const char*, std::string>, 6> parts = {{
        {"[Content_Types].xml", ContentTypesXml()},
        {"_rels/.rels", PackageRelsXml()},
        {"xl/_rels/workbook.xml.rels", WorkbookRelsXml()},
        {"xl/workbook.xml", WorkbookXml()},
        {"xl/styles.xml", StylesXml()},
        {"xl/worksheets/sheet1.xml", SheetXml(Records)},
    }};
    int zerr = 0;
    // An existing file's contents are ignored, so entries of an earlier export do not survive into
    // the new one.
    std::unique_ptr<zip_t, TZipDiscard> za(
        ::zip_open(FileName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr));
    if (!za) {
        zip_error_t ze;
        ::zip_error_init_with_code(&ze, zerr);
        const std::string why = ::zip_error_strerror(&ze);
        ::zip_error_fini(&ze);
        ZipFail(FileName, why);
    }
    for (const auto& [name, text] : parts) {
        // The last argument 0 leaves the buffer owned by parts; libzip must not free it.
        zip_source_t* src = ::zip_source_buffer(za.get(), text.data(), text.size(), 0);
        if (!src) ZipFail(FileName, ::zip_strerror(za.get()));
        const zip_int64_t idx = ::zip_file_add(za.get(), name, src, ZIP_FL_ENC_UTF_8);
        // A source belongs to the archive only once it has been added, so after a failed add it
        // has to be freed here.
        if (idx < 0) {
            ::zip_source_free(src);
            ZipFail(FileName, ::zip_strerror(za.get()));
        }
        if (::zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE,
                                       0) != 0)
            ZipFail(FileName, ::zip_strerror(za.get()));
    }
    // On failure the handle is still valid: its error text can be read and the smart pointer
    // discards it. On success libzip has freed it, hence the release below, without which it would
    // be freed twice.
    if (::zip_close(za.get()) != 0) ZipFail(FileName, ::zip_strerror(za.get()));
    (void)za.release();  // closed: the archive handle is gone
    return true;
}

bool TReportExport::ExportSQLite(const TTransRecordArray& Records, const std::string& FileName) {
    std::error_code ec;
    // CREATE TABLE has no IF NOT EXISTS, so an older export must be gone first. A file that was
    // not there is no error.
    std::filesystem::remove(FileName, ec);  // a file that cannot go fails at CREATE below

    sqlite3* raw = nullptr;
    const int rc = ::sqlite3_open(FileName.c_str(), &raw);
    std::unique_ptr<sqlite3, TDbClose> db(raw);  // closed on every way out, failure too
    if (rc != SQLITE_OK) throw std::runtime_error(fmt::format("Nu pot deschide: {}", FileName));

    if (::sqlite3_exec(db.get(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK)
        SqliteFail(db.get(), "CREATE");
    // One transaction for all rows spares a commit for each insert. If a later step throws,
    // closing the connection rolls the rows back.
    if (::sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        SqliteFail(db.get(), "BEGIN");

    for (size_t i = 0; i < Records.size(); ++i) {
        const TTransRecord& r = Records[i];
        sqlite3_stmt* rawStmt = nullptr;
        if (::sqlite3_prepare_v2(db.get(), kInsert, -1, &rawStmt, nullptr) != SQLITE_OK)
            SqliteFail(db.get(), "PREPARE");
        std::unique_ptr<sqlite3_stmt, TStmtFinalize> st(rawStmt);
        // Both lambdas raise col before binding, because SQLite counts parameters from 1. Once a
        // bind fails, bound stays false and the remaining binds are skipped, so one test after the
        // last field covers them all.
        int col = 0;
        bool bound = true;
        const auto text = [&](const std::string& v) {
            bound =
                bound && ::sqlite3_bind_text(st.get(), ++col, v.c_str(), static_cast<int>(v.size()),
                                             SQLITE_TRANSIENT) == SQLITE_OK;
        };
        const auto int64 = [&](std::int64_t v) {
            bound = bound && ::sqlite3_bind_int64(st.get(), ++col, v) == SQLITE_OK;
        };
        int64(static_cast<std::int64_t>(i + 1));
        text(r.TransDate);
        text(r.TransTime);
        int64(r.TransType);
        text(TransTypeName(r.TransType));
        int64(r.Result);
        text(TransResultName(r.Result));
        // Stored as a floating-point number in whole currency units, so 1250 becomes 12.5; it
        // takes its place in the same running column count.
        bound = bound && ::sqlite3_bind_double(st.get(), ++col,
                                               static_cast<double>(r.Amount) / 100.0) == SQLITE_OK;
        text(r.RRN);
        text(r.AuthID);
        text(r.HostRRN);
        text(r.HostAuthID);
        text(r.MaskedPAN);
        text(r.CardScheme);
        text(r.Cardholder);
        int64(r.PayInterface);
        text(PayInterfaceName(r.PayInterface));
        int64(r.STAN);
        int64(r.BatchNum);
        text(r.TerminalID);
        text(r.MerchantID);
        text(r.Currency);
        // A row that did not go in (full disk, file-size limit) is a failed
        // export, never a short file reported as complete.
        if (!bound || ::sqlite3_step(st.get()) != SQLITE_DONE) SqliteFail(db.get(), "INSERT");
    }
    // Rows count as saved only after this succeeds, so its failure is reported like that of an
    // insert.
    if (::sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        SqliteFail(db.get(), "COMMIT");
    return true;
}

}  // namespace kv
