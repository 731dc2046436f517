// A record described once: the select list, the reader by position and by
// name, the binder (optional links, encrypted texts) and the JSON text that a
// description yields, on a small table of every kind of column.
#include <gtest/gtest.h>

#include <string>

#include "stores/sqlite/RecordMap.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Describes one struct and its table through constexpr maps, then checks what is derived from
// them: SQL lists, bound parameters, structs read from a row, and JSON. Most rows are written by
// Insert, where kItemWriteMap supplies both the SQL text and the binding and TFakeCipher wraps the
// phone. They are read back with kSecretItemMap and the same cipher. Reading by position needs a
// SELECT list in the map's own order, while reading by name does not.
struct TItem {
    int32_t ID = 0;
    int32_t ParentID = 0;
    std::string Name;
    double Price = 0;
    int64_t Minor = 0;
    bool Active = false;
    std::string Phone;
    // Named by no map, so it shows whether a read touches fields outside its description.
    bool Found = false;
};

// Even written as &TDerivedItem::Name, a pointer to the inherited member has the type std::string
// TItem::*, so a map of this struct must accept members of its base.
struct TDerivedItem : TItem {
    std::string Extra;
};

// The third value is the JSON key, which may differ from the column: parent_id becomes parentId.
// The id has none and stays out of the JSON.
constexpr auto kItemMap = RecordMap<TItem>({
    {"id", &TItem::ID},
    {"parent_id", &TItem::ParentID, "parentId", kOptionalLinkField},
    {"name", &TItem::Name, "name"},
    {"price", &TItem::Price, "price"},
    {"minor", &TItem::Minor, "minor"},
    {"active", &TItem::Active, "active"},
});
// Kept apart from kItemMap so that the plain columns can be read without a cipher.
constexpr auto kPhoneMap =
    RecordMap<TItem>({{"phone_encrypted", &TItem::Phone, "phone", kEncryptedField}});
constexpr auto kSecretItemMap = kItemMap + kPhoneMap;

// The columns an insert writes: the id is the table's own.
constexpr auto kItemWriteMap = RecordMap<TItem>({
    {"parent_id", &TItem::ParentID, nullptr, kOptionalLinkField},
    {"name", &TItem::Name},
    {"price", &TItem::Price},
    {"minor", &TItem::Minor},
    {"active", &TItem::Active},
    {"phone_encrypted", &TItem::Phone, nullptr, kEncryptedField},
});

// Members of a base record reach the derived one's map.
constexpr auto kDerivedMap = RecordMap<TDerivedItem>({
    {"name", &TDerivedItem::Name, "name"},
    {"extra", &TDerivedItem::Extra, "extra"},
});

// Reversible and visible: "x" is stored as "enc(x)"; a blank text as "".
struct TFakeCipher {
    std::string EncryptField(const std::string& s) const {
        return s.empty() ? "" : "enc(" + s + ")";
    }
    std::string DecryptField(const std::string& s) const {
        // "enc(0722)" has 9 characters: skipping 4 and taking 9 - 5 = 4 gives "0722". The size
        // check also keeps the unsigned subtraction from wrapping on texts shorter than 5.
        return s.size() > 5 ? s.substr(4, s.size() - 5) : "";
    }
};

class RecordMapTest : public ::testing::Test {
protected:
    kvtest::TTempDir FDir;
    TSqliteConnection FDb{FDir.File("t.sqlite3")};

    // Parent 7 is the only one, so a row can link to 7 or to nothing; another number stored as it
    // is would break the foreign key.
    void SetUp() override {
        FDb.Exec(
            "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
            "INSERT INTO parent (id) VALUES (7);"
            "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER "
            "REFERENCES parent(id), name TEXT, price REAL, minor INTEGER, active INTEGER, "
            "phone_encrypted TEXT)");
    }

    // Ignores item.ID: the write map has no id column, so SQLite assigns the key, which is
    // returned.
    int32_t Insert(const TItem& item) {
        auto st = FDb.Prepare("INSERT INTO items (" + kItemWriteMap.Columns() + ") VALUES (" +
                              kItemWriteMap.Params() + ")");
        kItemWriteMap.Bind(st, item, TFakeCipher{});
        st.Execute();
        return static_cast<int32_t>(FDb.LastInsertRowId());
    }
};

TEST_F(RecordMapTest, ListsColumnsAndParametersInTheirOrder) {
    EXPECT_EQ(kItemMap.Columns(), "id, parent_id, name, price, minor, active");
    EXPECT_EQ(kItemMap.Columns("o."), "o.id, o.parent_id, o.name, o.price, o.minor, o.active");
    EXPECT_EQ(kSecretItemMap.Params(),
              ":id, :parent_id, :name, :price, :minor, :active, "
              ":phone_encrypted");
    // A row placed inside the run: after the named column, or after the last.
    constexpr auto kInside = InsertAfter(kItemMap, "name", kPhoneMap);
    EXPECT_EQ(kInside.Columns(), "id, parent_id, name, phone_encrypted, price, minor, active");
    EXPECT_EQ(InsertAfter(kItemMap, "active", kPhoneMap).Columns(), kSecretItemMap.Columns());
    TItem item;
    item.Phone = "0722";
    // Keys follow the order of the map, so the phone sits between name and price, and it is
    // written as the struct holds it, without a cipher.
    EXPECT_EQ(kInside.Json(item).dump(),
              R"({"parentId":0,"name":"","phone":"0722","price":0.0,"minor":0,"active":false})");
    // Outside a constant expression the unknown column throws at run time; in a constexpr variable
    // like kInside it would stop the build.
    EXPECT_THROW(InsertAfter(kItemMap, "nume", kPhoneMap), std::logic_error);
}

TEST_F(RecordMapTest, UpdatesTheRowThroughItsSetList) {
    EXPECT_EQ(kItemMap.Assignments(),
              "id = :id, parent_id = :parent_id, name = :name, price = :price, minor = :minor, "
              "active = :active");
    TItem in;
    in.ParentID = 7;
    in.Name = "vechi";
    const int32_t id = Insert(in);
    in.ParentID = 0;
    in.Name = "nou";
    in.Price = 3.25;
    in.Phone = "0733";
    // The write map does not set id, which leaves :id to the WHERE clause and its separate Bind
    // below.
    auto st = FDb.Prepare("UPDATE items SET " + kItemWriteMap.Assignments() + " WHERE id = :id");
    kItemWriteMap.Bind(st, in, TFakeCipher{});
    st.Bind(":id", id);
    st.Execute();
    auto back = FDb.Prepare("SELECT " + kSecretItemMap.Columns() + " FROM items");
    ASSERT_TRUE(back.Step());
    const TItem out = kSecretItemMap.Read(back, 0, TFakeCipher{});
    EXPECT_EQ(out.ID, id);
    EXPECT_EQ(out.ParentID, 0);
    EXPECT_EQ(out.Name, "nou");
    EXPECT_DOUBLE_EQ(out.Price, 3.25);
    EXPECT_EQ(out.Phone, "0733");
    // Read gives 0 for NULL and for a stored 0 alike, so the column itself is asked whether the
    // link 7 was replaced by NULL.
    EXPECT_EQ(FDb.QueryInt64("SELECT COUNT(*) FROM items WHERE parent_id IS NULL"), 1);
}

TEST_F(RecordMapTest, ReadsBackWhatItBoundByPositionAndByName) {
    TItem in;
    in.ParentID = 7;
    // The literal is split because a hex escape takes every hex digit that follows: the "a" of
    // "api" would otherwise become part of \x9b.
    in.Name =
        "Cafea \xc8\x9b"
        "api";
    in.Price = 12.5;
    // Too large for 32 bits, so a narrowing anywhere on the way would show.
    in.Minor = 1234567890123;
    in.Active = true;
    in.Phone = "0722";
    const int32_t id = Insert(in);

    EXPECT_EQ(FDb.QueryText("SELECT phone_encrypted FROM items"), "enc(0722)");

    // By position, after a leading column the map does not describe.
    auto st = FDb.Prepare("SELECT 'x', " + kSecretItemMap.Columns() + " FROM items");
    ASSERT_TRUE(st.Step());
    // Starts at column 1, since column 0 holds the 'x'.
    const TItem byPos = kSecretItemMap.Read(st, 1, TFakeCipher{});
    // By name, with the columns in another order.
    auto named = FDb.Prepare(
        "SELECT phone_encrypted, active, minor, price, name, parent_id, id "
        "FROM items");
    ASSERT_TRUE(named.Step());
    const TItem byName = kSecretItemMap.ReadNamed(named, TFakeCipher{});

    for (const TItem& out : {byPos, byName}) {
        EXPECT_EQ(out.ID, id);
        EXPECT_EQ(out.ParentID, 7);
        EXPECT_EQ(out.Name, in.Name);
        EXPECT_DOUBLE_EQ(out.Price, 12.5);
        EXPECT_EQ(out.Minor, 1234567890123);
        EXPECT_TRUE(out.Active);
        EXPECT_EQ(out.Phone, "0722");
        EXPECT_FALSE(out.Found) << "a field the map does not describe is left alone";
    }
}

TEST_F(RecordMapTest, StoresNoLinkAndBlankSecretsAsNullAndReadsNullAsEmpty) {
    TItem in;
    in.ParentID = 0;
    in.Phone = "";
    Insert(in);
    // A negative link counts as none, just like 0; both rows must appear in the count below.
    in.ParentID = -3;
    Insert(in);
    EXPECT_EQ(FDb.QueryInt64("SELECT COUNT(*) FROM items WHERE parent_id IS NULL AND "
                             "phone_encrypted IS NULL"),
              2);

    // The columns left out have no default, so all but the id are NULL.
    FDb.Exec("INSERT INTO items (id) VALUES (50)");
    auto st = FDb.Prepare("SELECT " + kSecretItemMap.Columns() + " FROM items WHERE id = 50");
    ASSERT_TRUE(st.Step());
    const TItem out = kSecretItemMap.Read(st, 0, TFakeCipher{});
    EXPECT_EQ(out.ParentID, 0);
    EXPECT_EQ(out.Name, "");
    EXPECT_EQ(out.Price, 0);
    EXPECT_EQ(out.Minor, 0);
    EXPECT_FALSE(out.Active);
    EXPECT_EQ(out.Phone, "");
}

TEST_F(RecordMapTest, AColumnThatTakesNoNullKeepsABlankSecretAsEmptyText) {
    // Without kNotNullField the blank text would be bound as NULL, which the NOT NULL column
    // refuses.
    constexpr auto kNoteMap = RecordMap<TItem>({
        {"name", &TItem::Name},
        {"note_encrypted", &TItem::Phone, nullptr, kEncryptedField | kNotNullField},
    });
    FDb.Exec("CREATE TABLE notes (name TEXT, note_encrypted TEXT NOT NULL)");
    auto st = FDb.Prepare("INSERT INTO notes (" + kNoteMap.Columns() + ") VALUES (" +
                          kNoteMap.Params() + ")");
    for (const char* phone : {"", "0722"}) {
        TItem in;
        in.Name = phone;
        in.Phone = phone;
        // SQLite takes new bindings only once a stepped statement is reset; on the first pass
        // there is nothing to undo.
        st.Reset();
        kNoteMap.Bind(st, in, TFakeCipher{});
        st.Execute();
    }
    // quote() tells an empty text, '', from NULL, which Text would both return as "".
    auto rows = FDb.Prepare("SELECT quote(note_encrypted) FROM notes ORDER BY rowid");
    for (const char* stored : {"''", "'enc(0722)'"}) {
        ASSERT_TRUE(rows.Step());
        EXPECT_EQ(rows.Text(0), stored);
    }
}

TEST_F(RecordMapTest, RefusesAnEncryptedColumnWithoutACipher) {
    Insert(TItem{});
    auto st = FDb.Prepare("SELECT " + kSecretItemMap.Columns() + " FROM items");
    ASSERT_TRUE(st.Step());
    // The stored phone is NULL here, so the refusal comes from the missing cipher and not from the
    // value.
    EXPECT_THROW(kSecretItemMap.Read(st), std::logic_error);
    // The same row serves, because the columns of kItemMap are the first six of kSecretItemMap.
    EXPECT_NO_THROW(kItemMap.Read(st));
}

// The JSON text is what the routes sent before the maps: the same keys in the
// same order, whole numbers as integers, reals in their shortest form,
// switches as true/false, texts escaped by the JSON writer.
TEST_F(RecordMapTest, WritesTheGoldenJson) {
    struct TCase {
        TItem Item;
        const char* Json;
    };
    TItem plain;
    plain.ID = 3;
    plain.ParentID = 7;
    plain.Name = "Apa \"plata\"";
    plain.Price = 4.5;
    plain.Minor = 450;
    plain.Active = true;
    plain.Phone = "0722";
    TItem empty;
    TItem odd;
    // Only binding turns such a link into NULL; the JSON keeps -1.
    odd.ParentID = -1;
    odd.Name = "\xc8\x98nitel\n";
    // The sum is not exactly 0.3, and 17 digits are needed to read the same double back.
    odd.Price = 0.1 + 0.2;
    // This is -(2^53 + 1), which a double cannot hold: passing through one would change the final
    // 3 to a 2.
    odd.Minor = -9007199254740993;
    const TCase cases[] = {
        {plain, R"({"parentId":7,"name":"Apa \"plata\"","price":4.5,"minor":450,"active":true,)"
                R"("phone":"0722"})"},
        {empty, R"({"parentId":0,"name":"","price":0.0,"minor":0,"active":false,"phone":""})"},
        {odd,
         "{\"parentId\":-1,\"name\":\"\xc8\x98nitel\\n\",\"price\":0.30000000000000004,"
         "\"minor\":-9007199254740993,\"active\":false,\"phone\":\"\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(kSecretItemMap.Json(c.Item).dump(), c.Json);

    // Written into an object that holds other keys already, after them.
    nlohmann::ordered_json j;
    // An ordered_json keeps the order of insertion, so "success" stays first; a plain json object
    // would sort its keys.
    j["success"] = true;
    TDerivedItem d;
    d.Name = "n";
    d.Extra = "e";
    kDerivedMap.WriteJson(j, d);
    EXPECT_EQ(j.dump(), R"({"success":true,"name":"n","extra":"e"})");
}

}  // namespace
