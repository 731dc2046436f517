/*
 * Fills the reference tables from the shipped SQL script and answers lookups and edits on them. At
 * service start AutoPopulateIfMissing asks NeedsUpdate whether a table is absent, reads the script
 * file, and hands its text to ExecuteSqlScript, which cuts it with SplitScript and runs the pieces
 * in one transaction, so a failed script leaves no partial data. The NC and CPV code methods are
 * thin fronts over shared RefCode helpers that differ only in the table name. A lookup that
 * reaches the database takes its own pooled connection, and nothing is cached between calls.
 */
#include "stores/sales/RefDataStore.h"

#include <cerrno>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

constexpr const char* kTableNc = "codurinc";
constexpr const char* kTableCpv = "coduricpv";
// Counted in characters, not bytes; it keeps a long INSERT from filling the whole error message.
constexpr size_t kQuotedChars = 200;

// The first n characters of a UTF-8 text (never cuts a character in two).
std::string FirstChars(const std::string& s, size_t n) {
    // i counts bytes and count counts characters. With n = 2 and the text "țară", the two bytes of
    // "ț" count as one character and "a" as the second, so the result is "ța", three bytes long.
    size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        // Step over the lead byte, then over its continuation bytes, which have the form 10xxxxxx.
        // A text shorter than n characters comes back whole.
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return s.substr(0, i);
}

void Report(const TRefLogProc& log, const std::string& text) {
    // Calling an empty std::function throws, so a caller that wants no log may pass one without a
    // target.
    if (log) log(text);
}

// Fills both outputs for one table. The table name is pasted into the COUNT query, so callers must
// pass a literal from this file and never outside text.
void RefTableStatus(TSqliteConnection& conn, const std::string& table, bool& exists,
                    int64_t& count) {
    // Only real tables are looked for; a view of the same name does not count as present.
    auto st = conn.Prepare("SELECT name FROM sqlite_master WHERE type='table' AND name=:t");
    st.Bind(":t", table);
    exists = st.Step();
    // The count runs only after the table was found, because selecting from an absent table is an
    // SQL error. An existing but empty table therefore gives exists = true and count = 0.
    count = exists ? conn.QueryInt64("SELECT COUNT(*) AS c FROM " + table) : 0;
}

bool TariHasCodes(TSqliteConnection& conn) {
    auto st = conn.Prepare("SELECT 1 FROM pragma_table_info('tari') WHERE name = 'cod'");
    return st.Step();
}

// The countries' ISO codes came after the table: a table made by an earlier
// script gets the column, empty, which the current script then fills.
void AddTariCodes(TSqliteConnection& conn) {
    bool exists = false;
    int64_t count = 0;
    RefTableStatus(conn, "tari", exists, count);
    // An absent table is left for the script to create. The column check matters on a second run,
    // since SQLite refuses to add a column that is already there. The empty default is required
    // too: a NOT NULL column can only be added with a non-null default.
    if (exists && !TariHasCodes(conn))
        conn.Exec("ALTER TABLE tari ADD COLUMN cod TEXT NOT NULL DEFAULT ''");
}

// SQLite can bind values but not table names, so the name is put into the text. The template must
// contain "%s": without it, find returns npos and replace throws std::out_of_range. Only the first
// one is replaced, so a template can name its table once.
std::string WithTable(const char* sqlTemplate, const char* table) {
    std::string sql = sqlTemplate;
    sql.replace(sql.find("%s"), 2, table);
    return sql;
}

// Reads the columns by name, so each SELECT that feeds it must return id, cod and denumire.
TRefCodRecord ReadCod(const TSqliteStatement& st) {
    TRefCodRecord r;
    r.ID = st.Int64("id");
    r.Cod = st.Text("cod");
    r.Denumire = st.Text("denumire");
    return r;
}

// The NC and CPV codes are one family over the table name; the name is
// always one of the two constants above, never outside input.
std::vector<TRefCodRecord> RefCodeSearch(const char* table, const std::string& query, int limit) {
    auto conn = TSalesDb::NewPooledConnection();
    std::vector<TRefCodRecord> out;
    TSqliteStatement st;
    // The trim serves only to decide whether the query is blank; a blank one takes the plain
    // listing, which has no :q to bind.
    if (TrimControl(query).empty()) {
        st = conn->Prepare(
            WithTable("SELECT id, cod, denumire FROM %s ORDER BY cod ASC LIMIT :lim", table));
    } else {
        st = conn->Prepare(WithTable(
            "SELECT id, cod, denumire FROM %s WHERE cod LIKE :q OR denumire LIKE :q ORDER BY cod "
            "ASC LIMIT :lim",
            table));
        // The percent signs go into the bound value, not into the template, so quotes in the query
        // cannot end the SQL text. The name :q appears twice in the statement but is one
        // parameter, so a single bind serves both the code and the name.
        st.Bind(":q", "%" + query + "%");
    }
    // Both branches name the limit :lim, so it is bound once here. SQLite takes a negative limit
    // as no limit, and 0 gives an empty list.
    st.Bind(":lim", limit);
    while (st.Step()) out.push_back(ReadCod(st));
    return out;
}

// The vector stands in for an optional record: an unknown id gives an empty list, and a found row
// gives a list of one.
std::vector<TRefCodRecord> RefCodeByID(const char* table, int64_t id) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(WithTable("SELECT id, cod, denumire FROM %s WHERE id=:id", table));
    st.Bind(":id", id);
    std::vector<TRefCodRecord> out;
    if (st.Step()) out.push_back(ReadCod(st));
    return out;
}

int64_t RefCodeSave(const char* table, int64_t id, const std::string& cod,
                    const std::string& denumire) {
    auto conn = TSalesDb::NewPooledConnection();
    // Ids given by SQLite to new rows start at 1, so 0 or less can mark a record that has not been
    // stored yet.
    if (id <= 0) {
        auto st =
            conn->Prepare(WithTable("INSERT INTO %s (cod, denumire) VALUES (:cod, :den)", table));
        st.Bind(":cod", cod).Bind(":den", denumire);
        st.Execute();
        // last_insert_rowid belongs to the connection, so it must be asked on the same one that
        // ran the INSERT; another pooled connection would answer with its own last row.
        return conn->QueryInt64("SELECT last_insert_rowid() AS id");
    }
    auto st = conn->Prepare(WithTable("UPDATE %s SET cod=:cod, denumire=:den WHERE id=:id", table));
    st.Bind(":cod", cod).Bind(":den", denumire).Bind(":id", id);
    st.Execute();
    return id;
}

// An id that no row has deletes nothing. Products point to these tables through cpv_id and nc_id,
// so with foreign keys enforced SQLite refuses to delete a code that a product still uses.
void RefCodeDelete(const char* table, int64_t id) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(WithTable("DELETE FROM %s WHERE id=:id", table));
    st.Bind(":id", id);
    st.Execute();
}

}  // namespace

std::string TRefDataStore::ScriptPath() {
    return TPaths::File("SqlData/referinta_ro.sql");
}

TRefDataStatus TRefDataStore::GetStatus() {
    TRefDataStatus s;
    s.ScriptCaleAsteptata = ScriptPath();
    // The file is only checked for existence here; whether it can be read shows later, when
    // AutoPopulateIfMissing opens it.
    s.ScriptGasit = FileExists(s.ScriptCaleAsteptata);
    auto conn = TSalesDb::NewPooledConnection();
    RefTableStatus(*conn, "judete", s.JudeteExista, s.JudeteCount);
    RefTableStatus(*conn, "localitati", s.LocalitatiExista, s.LocalitatiCount);
    RefTableStatus(*conn, "coduricpv", s.CoduriCpvExista, s.CoduriCpvCount);
    RefTableStatus(*conn, "codurinc", s.CoduriNcExista, s.CoduriNcCount);
    RefTableStatus(*conn, "tari", s.TariExista, s.TariCount);
    return s;
}

// Only the existence of the five tables decides. A table that exists with no rows, or a country
// list without ISO codes, does not ask for an update here; HasCountryCodes answers the second
// question.
bool TRefDataStore::NeedsUpdate() {
    TRefDataStatus s = GetStatus();
    return !(s.JudeteExista && s.LocalitatiExista && s.CoduriCpvExista && s.CoduriNcExista &&
             s.TariExista);
}

// A country list made by an earlier script has no ISO codes until the shipped
// script is run again (it fills them without doubling a row). The start leaves
// present tables alone, so the operator runs the update.
bool TRefDataStore::HasCountryCodes() {
    auto conn = TSalesDb::NewPooledConnection();
    // The column must be checked before the query below, which would fail on a table without it. A
    // missing table also ends here with false.
    if (!TariHasCodes(*conn)) return false;
    // One filled code is enough for true; the column added by AddTariCodes starts as '' in all
    // rows and so counts as not filled.
    return conn->QueryInt64("SELECT COUNT(*) AS c FROM tari WHERE cod <> ''") > 0;
}

// Works in two passes: the first drops whole comment lines, the second walks the remaining text
// one byte at a time with a small state machine. Apart from the dropped lines, comments and quotes
// are copied through unchanged, and only the splitting semicolons disappear.
std::vector<std::string> TRefDataStore::SplitScript(const std::string& sqlText) {
    // Comment lines go first; the rest is joined again with CR LF.
    std::string text;
    size_t start = 0;
    bool first = true;
    // The test is <= so that the empty line after a final newline is kept too. For "a\n" the first
    // round takes "a" and sets start to 2, the second takes "" and sets start to 3, which ends the
    // loop.
    while (start <= sqlText.size()) {
        size_t end = sqlText.find('\n', start);
        if (end == std::string::npos) end = sqlText.size();
        std::string line = sqlText.substr(start, end - start);
        // rfind with position 0 is a starts-with test. A "--" that follows code on the same line
        // is kept here and handled by the LineComment state below.
        if (TrimControl(line).rfind("--", 0) != 0) {
            // The line break must be put back: without it a trailing "--" comment would run on and
            // swallow the next line's code.
            if (!first) text += "\r\n";
            text += line;
            first = false;
        }
        start = end + 1;
    }

    // A ";" splits only outside quoted texts, quoted names and comments: data
    // such as "...; produse auxiliare" must reach SQLite whole.
    std::vector<std::string> segments;
    std::string cur;
    enum class TState { Code, Quote, LineComment, BlockComment } state = TState::Code;
    // The character that ends the current quote; it has a meaning only in the Quote state.
    char closing = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state) {
            case TState::Code:
                if (c == ';') {
                    // The semicolon itself is not stored. "a;b" gives "a" and "b", while "a;"
                    // gives "a" and an empty segment.
                    segments.push_back(std::move(cur));
                    // A moved-from string has an unspecified value, so it is cleared before it
                    // collects the next statement.
                    cur.clear();
                    continue;
                }
                if (c == '\'' || c == '"' || c == '`') {
                    state = TState::Quote;
                    // Remembering which quote opened the text lets the other kinds stand inside
                    // it, as an apostrophe does within a name in double quotes.
                    closing = c;
                } else if (c == '[') {
                    state = TState::Quote;
                    closing = ']';
                } else if (c == '-' && next == '-') {
                    state = TState::LineComment;
                } else if (c == '/' && next == '*') {
                    state = TState::BlockComment;
                    cur += c;
                    cur += next;
                    ++i;
                    continue;
                }
                break;
            case TState::Quote:
                // A doubled closing quote stays inside the text.
                if (c == closing) {
                    // In 'it''s; x' the two middle apostrophes are copied as a pair and the state
                    // stays Quote, so the semicolon does not split. Bracketed names have no
                    // doubled form here, so a "]" closes at once.
                    if (next == closing && closing != ']') {
                        cur += c;
                        cur += next;
                        ++i;
                        continue;
                    }
                    state = TState::Code;
                }
                break;
            case TState::LineComment:
                // Only the newline ends this state, so an apostrophe or a semicolon in a trailing
                // comment neither opens a quote nor splits.
                if (c == '\n') state = TState::Code;
                break;
            case TState::BlockComment:
                if (c == '*' && next == '/') {
                    cur += c;
                    cur += next;
                    ++i;
                    state = TState::Code;
                    continue;
                }
                break;
        }
        // Reached by each character not already handled through a continue above, including the
        // quotes that open and close a text.
        cur += c;
    }
    // The text after the last semicolon is added even when empty, so the result has at least one
    // segment and a last statement without a semicolon is not lost.
    segments.push_back(std::move(cur));
    return segments;
}

bool TRefDataStore::ExecuteSqlScript(const std::string& sqlText, std::string& errorMsg) {
    errorMsg.clear();
    std::vector<std::string> segments = SplitScript(sqlText);

    // Failures to get the connection or to start the transaction reach the caller.
    auto conn = TSalesDb::NewPooledConnection();
    // The declaration order matters: locals are destroyed in reverse, so the transaction ends
    // before the write lock is released, and the connection outlives both.
    TSalesLockOnlySection lock;
    TSqliteTransaction tx(*conn);
    try {
        // Runs before the script, whose statements fill the cod column, and inside the
        // transaction: SQLite can roll back ALTER TABLE, so a failed script takes the added column
        // away again.
        AddTariCodes(*conn);
        for (size_t n = 0; n < segments.size(); ++n) {
            // Empty segments are skipped but keep their place in the count. For "a;;b" the failing
            // statement "b" is reported as #3.
            std::string statement = TrimControl(segments[n]);
            if (statement.empty()) continue;
            try {
                // This inner catch exists to name the statement that failed; errors of another
                // kind, and a failing commit, fall to the outer one.
                conn->Exec(statement);
            } catch (const ESqliteError& e) {
                errorMsg = "Eroare la instructiunea #" + std::to_string(n + 1) + ": " + e.what() +
                           "\nInstructiune (primele 200 caractere): " +
                           FirstChars(statement, kQuotedChars);
                tx.Rollback();
                return false;
            }
        }
        tx.Commit();
        // Reached only when each statement ran and the commit went through; errorMsg is still
        // empty then, as it was cleared at the start.
        return true;
    } catch (const std::exception& e) {
        errorMsg = std::string("Eroare generala la executie: ") + e.what();
        tx.Rollback();
        return false;
    }
}

void TRefDataStore::AutoPopulateIfMissing(const TRefLogProc& log) {
    // This snapshot supplies the locality count, the script path and the file check for the
    // messages below; NeedsUpdate takes a fresh one of its own.
    TRefDataStatus s = GetStatus();
    if (!NeedsUpdate()) {
        Report(log, "[RefData] Tabelele de referinta exista deja (" +
                        std::to_string(s.LocalitatiCount) +
                        " localitati) - nu se ruleaza scriptul.");
        return;
    }
    // Checked only once a table is known to be missing, so a complete database starts without a
    // complaint about an absent script.
    if (!s.ScriptGasit) {
        Report(log, "[RefData] Tabele de referinta LIPSA, dar scriptul nu a fost gasit la: " +
                        s.ScriptCaleAsteptata +
                        " - foloseste \"Actualizare baza de date\" din consola, dupa ce copiezi "
                        "fisierul acolo.");
        return;
    }
    Report(log, "[RefData] Tabele de referinta lipsa - se ruleaza automat scriptul gasit la: " +
                    s.ScriptCaleAsteptata);
    std::string text;
    if (!ReadFile(s.ScriptCaleAsteptata, text)) {
        Report(log, std::string("[RefData] Eroare la citirea scriptului: ") + std::strerror(errno));
        return;
    }
    // Drops a UTF-8 byte order mark, which would otherwise become part of the first line and hide
    // a "--" at its start from SplitScript.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::string err;
    // The outcome is only logged. After a failure the transaction has been rolled back, so the
    // tables are still missing and the next start tries again.
    if (ExecuteSqlScript(text, err))
        Report(log, "[RefData] Populare automata REUSITA.");
    else
        Report(log, "[RefData] Populare automata ESUATA: " + err);
}

// The two columns are read by position, so the order in the SELECT must stay id, then name;
// GetLocalitatiByJudet relies on the same order.
std::vector<TRefIdName> TRefDataStore::GetJudeteList() {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT id, nume FROM judete ORDER BY nume ASC");
    std::vector<TRefIdName> out;
    while (st.Step()) out.emplace_back(st.Int64(0), st.Text(1));
    return out;
}

std::vector<TRefIdName> TRefDataStore::GetLocalitatiByJudet(int64_t judetID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT id, nume FROM localitati WHERE judet_id=:j ORDER BY nume ASC");
    st.Bind(":j", judetID);
    std::vector<TRefIdName> out;
    while (st.Step()) out.emplace_back(st.Int64(0), st.Text(1));
    return out;
}

std::string TRefDataStore::GetJudetAbreviere(int64_t judetID) {
    // An optional link that is not set reads back as 0 in this store, so such ids are answered
    // without taking a connection.
    if (judetID <= 0) return "";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT abreviere FROM judete WHERE id=:id");
    st.Bind(":id", judetID);
    return st.Step() ? st.Text(0) : std::string();
}

std::vector<std::string> TRefDataStore::GetTariList() {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT tara FROM tari ORDER BY tara ASC");
    std::vector<std::string> out;
    while (st.Step()) out.push_back(st.Text(0));
    return out;
}

std::string TRefDataStore::GetTaraByCod(const std::string& cod) {
    // The stored codes are compared exactly, so the input is trimmed and put in upper case first:
    // " ro " is looked up as "RO". The match relies on the codes being stored in upper case.
    const std::string code = UpperAscii(TrimControl(cod));
    // Must come before the query: rows that have no code yet hold '', and a blank input would
    // match the first of them.
    if (code.empty()) return "";
    auto conn = TSalesDb::NewPooledConnection();
    // A country list made by an earlier script may lack the column, and naming it in the query
    // would then be an error; the answer is "" instead.
    if (!TariHasCodes(*conn)) return "";
    // If two rows carry the same code, the one with the lowest id wins, which keeps the answer
    // stable from call to call.
    auto st = conn->Prepare("SELECT tara FROM tari WHERE cod = :cod ORDER BY id LIMIT 1");
    st.Bind(":cod", code);
    return st.Step() ? st.Text(0) : std::string();
}

// The eight methods from here on only choose between the NC and CPV table; a change in behaviour
// belongs in the RefCode helpers, where it reaches both families.
std::vector<TRefCodRecord> TRefDataStore::SearchCoduriNC(const std::string& query, int limit) {
    return RefCodeSearch(kTableNc, query, limit);
}
std::vector<TRefCodRecord> TRefDataStore::SearchCoduriCPV(const std::string& query, int limit) {
    return RefCodeSearch(kTableCpv, query, limit);
}
std::vector<TRefCodRecord> TRefDataStore::GetCodNCByID(int64_t id) {
    return RefCodeByID(kTableNc, id);
}
std::vector<TRefCodRecord> TRefDataStore::GetCodCPVByID(int64_t id) {
    return RefCodeByID(kTableCpv, id);
}
int64_t TRefDataStore::SaveCodNC(int64_t id, const std::string& cod, const std::string& denumire) {
    return RefCodeSave(kTableNc, id, cod, denumire);
}
int64_t TRefDataStore::SaveCodCPV(int64_t id, const std::string& cod, const std::string& denumire) {
    return RefCodeSave(kTableCpv, id, cod, denumire);
}
void TRefDataStore::DeleteCodNC(int64_t id) {
    RefCodeDelete(kTableNc, id);
}
void TRefDataStore::DeleteCodCPV(int64_t id) {
    RefCodeDelete(kTableCpv, id);
}

}  // namespace kv
