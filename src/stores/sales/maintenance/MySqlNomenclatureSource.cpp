/*
 * Reads the nomenclature tables of an external MySQL database and turns their rows into the
 * import's records. Open checks the port, connects and wraps the connection in a TReading, whose
 * watcher thread starts counting at once; CountRows and ReadAll run their queries through it until
 * Close, or another Open, ends it. The time limit therefore covers whatever happens between Open
 * and Close, pauses of the caller included. Reading without a successful Open raises a
 * logic_error.
 */
#include "stores/sales/maintenance/MySqlNomenclatureSource.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/MySqlClient.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

// One row of a result with the import's conversions. Text columns marked so
// in the reader are trimmed.
class TRow {
public:
    explicit TRow(const TMySqlRow& ARow) : FRow(ARow) {}
    std::string Text(int i) const { return FRow.Text(i); }
    std::string Trimmed(int i) const { return Trim(Text(i), kAnySpace); }
    // Stays 0 when the text is empty or does not start with a number, and stops at the first
    // character that does not fit: "12.50 lei" gives 12.5. from_chars ignores the locale, so the
    // decimal sign is the point on any server.
    double Double(int i) const {
        const std::string t = Trimmed(i);
        double v = 0;
        std::from_chars(t.data(), t.data() + t.size(), v);
        return v;
    }
    // Whole numbers; a decimal column is taken to the nearest integer.
    int64_t Int64(int i) const { return static_cast<int64_t>(std::llround(Double(i))); }
    // Goes through Double and llround, which takes halves away from zero: "19.5" gives 20 and
    // "-2.5" gives -3. The column's values have to fit 32 bits.
    int32_t Int(int i) const { return static_cast<int32_t>(Int64(i)); }

private:
    // Refers to the client's row, so a TRow is good only inside the callback it is handed to;
    // values to be kept must be copied out.
    const TMySqlRow& FRow;
};

// Used both for connecting and for the texts shown, so the two agree on the port: " 3307 " gives
// "3307", and blanks alone give "3306".
std::string PortOf(const TNomImportConnParams& AParams) {
    const std::string port = Trim(AParams.Port, kAnySpace);
    return port.empty() ? std::string("3306") : port;
}

// 15000 ms gives 15, 1500 gives 2, and zero or a negative setting gives 1, so the client is never
// handed a wait of 0 seconds.
unsigned int Seconds(const char* AName, int ADefaultMs) {
    const int ms = TimeoutMs(AName, ADefaultMs);
    return static_cast<unsigned int>(ms <= 0 ? 1 : (ms + 999) / 1000);
}

}  // namespace

// An open connection and the deadline of its reading: once the time is over
// the connection is cancelled, so the read in progress and every one after
// it fail at once (each read of the client library has a wait of its own,
// which a byte now and then keeps from running out).
class TMySqlNomenclatureSource::TReading {
public:
    TReading(std::unique_ptr<TMySqlClient> AClient, int AMs)
        : FClient(std::move(AClient)), FMs(AMs), FThread([this] { Watch(); }) {}
    // Wakes the watcher instead of letting it sleep out its time, then waits for it to end. Only
    // afterwards are the members destroyed, the connection among them.
    ~TReading() {
        {
            // Released before the join: Watch needs this lock to wake up, so joining while holding
            // it would never end.
            std::lock_guard lock(FLock);
            FDone = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    TReading(const TReading&) = delete;
    TReading& operator=(const TReading&) = delete;

    // Runs the query; a failure is raised with the reason to give: the
    // library's own, or the reading wait's once the time ran out.
    void Query(const std::string& ASql, const std::function<void(const TRow&)>& AEach) {
        // Only the client's own errors get a reason from here; another exception passes by
        // unchanged.
        try {
            FClient->Query(ASql, [&](const TMySqlRow& r) { AEach(TRow(r)); });
        } catch (const EMySqlError& e) {
            throw std::runtime_error(Reason(e.what()));
        }
    }

private:
    // After a cancel the library reports no more than a broken connection, so the flag decides
    // which reason is told. With the default wait the text says 60 s.
    std::string Reason(const std::string& ALibraryReason) const {
        std::lock_guard lock(FLock);
        if (!FExpired) return ALibraryReason;
        return "serverul nu a trimis datele in " + std::to_string((FMs + 999) / 1000) + " s (" +
               TMySqlNomenclatureSource::ReadTimeoutName + ")";
    }

    void Watch() {
        std::unique_lock lock(FLock);
        // The predicate keeps a chance wake-up from counting as the end: the wait is over only
        // when FDone is set or the time has run out.
        if (FChanged.wait_for(lock, std::chrono::milliseconds(FMs), [this] { return FDone; }))
            return;
        // Set before the cancel and under the lock, so the query that fails because of it finds
        // the flag already true when it asks for the reason.
        FExpired = true;
        // The connection outlives this thread: the destructor joins it first.
        FClient->Cancel();
    }

    std::unique_ptr<TMySqlClient> FClient;
    const int FMs;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FDone = false;
    bool FExpired = false;
    // Declared last because its thread starts while the object is being built: the lock, the
    // condition and the flags must exist before Watch uses them.
    std::thread FThread;
};

TMySqlNomenclatureSource::TMySqlNomenclatureSource(TNomImportConnParams AParams)
    : FParams(std::move(AParams)) {}

TMySqlNomenclatureSource::~TMySqlNomenclatureSource() = default;

// Names server and database, as in "MySQL srv:3306/shop", and leaves out account and password.
std::string TMySqlNomenclatureSource::Where() const {
    return "MySQL " + Trim(FParams.Host, kAnySpace) + ":" + PortOf(FParams) + "/" +
           Trim(FParams.Database, kAnySpace);
}

std::string TMySqlNomenclatureSource::Account() const {
    return FParams.Username;
}

bool TMySqlNomenclatureSource::Open(std::string& AError) {
    AError.clear();
    // Ends an earlier reading first, so a failed attempt leaves the source closed instead of still
    // tied to the old connection.
    FReading.reset();
    const std::string host = Trim(FParams.Host, kAnySpace);
    const std::string port = PortOf(FParams);
    const std::string database = Trim(FParams.Database, kAnySpace);
    auto fail = [&](const std::string& AReason) {
        AError = "Conectare esuata la " + host + ":" + port + "/" + database + ": " + AReason +
                 " (verificati host/port/user/parola/nume baza; daca eroarea mentioneaza un "
                 "driver sau o biblioteca lipsa, e nevoie de pachetul Debian libmariadb3 instalat "
                 "pe server - vezi nota din CHANGELOG).";
        return false;
    };
    TMySqlParams params;
    {
        // The whole text has to be a number: "3306x" leaves a rest and is refused, as are 0 and
        // 70000.
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), params.Port);
        if (ec != std::errc() || end != port.data() + port.size() || params.Port == 0 ||
            params.Port > 65535)
            return fail("port invalid \"" + port + "\"");
    }
    params.Host = host;
    params.Database = database;
    params.Username = FParams.Username;
    params.Password = FParams.Password;
    params.ConnectSeconds = Seconds(ConnectTimeoutName, ConnectTimeoutDefaultMs);
    params.ReadSeconds = Seconds(ReadTimeoutName, ReadTimeoutDefaultMs);
    std::string reason;
    std::unique_ptr<TMySqlClient> client = TMySqlClient::Connect(params, reason);
    if (!client) return fail(reason);
    FReading = std::make_unique<TReading>(std::move(client),
                                          TimeoutMs(ReadTimeoutName, ReadTimeoutDefaultMs));
    return true;
}

// The table name goes into the SQL as it is, so it must be one fixed in the code, not a text from
// the user.
int32_t TMySqlNomenclatureSource::CountRows(const std::string& ATable) {
    if (!FReading) throw std::logic_error("sursa nu este deschisa");
    int32_t count = 0;
    FReading->Query("SELECT COUNT(*) AS c FROM " + ATable,
                    [&](const TRow& r) { count = r.Int(0); });
    return count;
}

// Appends to ARows without clearing it, and a failure midway leaves what was read so far, so the
// caller should start with an empty set and drop it on an error. Columns are taken by position: in
// the first query id is read last but stored second, so a select list and its indexes have to
// change together.
void TMySqlNomenclatureSource::ReadAll(TNomSourceRows& ARows) {
    if (!FReading) throw std::logic_error("sursa nu este deschisa");
    FReading->Query("SELECT idp, denumire, ord, id FROM categorii", [&](const TRow& r) {
        ARows.Categorii.push_back({r.Int64(0), r.Int64(3), r.Text(1), r.Int(2)});
    });
    FReading->Query(
        "SELECT idp, idcategorie, denumire, ord, id FROM subcategorii", [&](const TRow& r) {
            ARows.Subcategorii.push_back({r.Int64(0), r.Int64(4), r.Int64(1), r.Text(2), r.Int(3)});
        });
    FReading->Query("SELECT idp, denumire, id, codcasa FROM sectii", [&](const TRow& r) {
        ARows.Sectii.push_back({r.Int64(0), r.Int64(2), r.Text(1), r.Trimmed(3)});
    });
    FReading->Query("SELECT tva, dfiscal FROM tva", [&](const TRow& r) {
        ARows.Tva.push_back({r.Int(0), r.Trimmed(1)});
    });
    FReading->Query(
        "SELECT idp, denumire, denumire2, um, pret, pretm, pretd, categorie, subcategorie, "
        "sectie, sectie2, tva, tip, cod1, cod2, codintern, market, restaurant, delivery, sters "
        "FROM produse",
        [&](const TRow& r) {
            // Names and unit are taken as they stand, while the type and the codes lose their
            // surrounding blanks. Rows marked in sters are read too, with the mark handed on to
            // the import.
            TExtProdus p;
            p.Idp = r.Int64(0);
            p.Denumire = r.Text(1);
            p.Denumire2 = r.Text(2);
            p.Um = r.Text(3);
            p.Pret = r.Double(4);
            p.Pretm = r.Double(5);
            p.Pretd = r.Double(6);
            p.Categorie = r.Int64(7);
            p.Subcategorie = r.Int64(8);
            p.Sectie = r.Int64(9);
            p.Sectie2 = r.Int64(10);
            p.Tva = r.Int(11);
            p.Tip = r.Trimmed(12);
            p.Cod1 = r.Trimmed(13);
            p.Cod2 = r.Trimmed(14);
            p.CodIntern = r.Trimmed(15);
            p.Market = r.Int(16);
            p.Restaurant = r.Int(17);
            p.Delivery = r.Int(18);
            p.Sters = r.Int(19);
            ARows.Produse.push_back(std::move(p));
        });
}

// Destroying the reading stops the watcher and closes the connection; a second call does nothing.
void TMySqlNomenclatureSource::Close() {
    FReading.reset();
}

}  // namespace kv
