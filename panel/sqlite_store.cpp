// The SQLite implementation of PanelStore. One connection, serialised by a
// mutex: sessions run on their own threads, and the store is small.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>

#include "panel/store.h"

namespace vant::panel {

// Admits a name only if it can sit between double quotes in SQL as a table or field name: 1 to 127
// ASCII letters, digits or underscores, not starting with '_' (kept for the hidden columns and key
// indexes), and not starting with "sqlite_" in any case, a prefix SQLite reserves. For example
// "Zone_2" passes, while "_x", "SQLite_seq" and "a-b" fail.
bool valid_identifier(std::string_view name) {
    if (name.empty() || name.size() > 127 || name.front() == '_') return false;
    if (name.size() >= 7) {
        std::string prefix(name.substr(0, 7));
        for (auto& ch : prefix) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (prefix == "sqlite_") return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Maps a field's type letter to how it is stored. Upper and lower case mean the same, and any
// other letter gives none, which column_definition turns into a column with no declared type or
// default.
ColumnKind column_kind(char letter) {
    switch (letter) {
        case 'i': case 'I': case 'l': case 'L': return ColumnKind::number;
        case 's': case 'S': return ColumnKind::text;
        case 'b': case 'B': return ColumnKind::bytes;
        default: return ColumnKind::none;
    }
}

namespace {

// A validated identifier in double quotes (valid_identifier admits no quote).
std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Hidden columns of every schema table: the row number (never reused, so a
// mark cannot pass to a later row) and the new-record mark. Schema names
// never start with '_', so they cannot collide.
constexpr const char* kRowColumn = "\"_row\"";
constexpr const char* kReportedColumn = "\"_reported\"";

// The column's type and default: a row written without a field reads back
// as 0 or empty, never as NULL.
std::string column_definition(char letter) {
    // The NOT NULL DEFAULT pairs are also what lets create_tables add such a column to a table
    // that already has rows, since each old row takes the default.
    switch (column_kind(letter)) {
        case ColumnKind::number: return " INTEGER NOT NULL DEFAULT 0";
        case ColumnKind::text: return " TEXT NOT NULL DEFAULT ''";
        case ColumnKind::bytes: return " BLOB NOT NULL DEFAULT x''";
        case ColumnKind::none: return "";
    }
    return "";
}

// Lowercases ASCII letters so names compare the way SQL compares identifiers, ignoring case.
// create_tables uses it for its duplicate and missing-field checks.
std::string folded(std::string_view name) {
    std::string out(name);
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// Host parameters per statement, well under SQLite's limit: long lists of
// selections go in several statements.
constexpr size_t kMaxBound = 900;

// Owns one prepared statement. Every failing prepare, bind or step throws StoreError with SQLite's
// message, and copying is deleted so the destructor finalizes the handle once.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw StoreError(std::string("prepare: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the text at bind time, so the view may end as soon as
        // this returns.
        check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, int64_t value) {
        check(sqlite3_bind_int64(stmt_, i, value));
        return *this;
    }
    // A field value by its column's kind; the bytes are not copied, so the
    // value must live until the statement has run.
    Statement& bind(int i, ColumnKind kind, const FieldValue& v) {
        // A zero-length text bound from a null pointer would become SQL NULL and break the NOT
        // NULL columns, so an empty value is bound from this static empty array instead.
        static const char kEmpty[] = "";
        switch (kind) {
            case ColumnKind::number:
                check(sqlite3_bind_int64(stmt_, i, static_cast<int64_t>(v.number)));
                break;
            case ColumnKind::text:
                check(sqlite3_bind_text(stmt_, i, v.bytes.empty() ? kEmpty : v.bytes.data(),
                                        static_cast<int>(v.bytes.size()), SQLITE_STATIC));
                break;
            case ColumnKind::bytes:
                // Likewise, an empty blob goes in as a zero-length blob rather than NULL.
                if (v.bytes.empty())
                    check(sqlite3_bind_zeroblob(stmt_, i, 0));
                else
                    check(sqlite3_bind_blob(stmt_, i, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_STATIC));
                break;
            case ColumnKind::none:
                check(sqlite3_bind_null(stmt_, i));
                break;
        }
        return *this;
    }
    // Ready to run again with new values.
    void reset() {
        // sqlite3_reset lets the statement step again from the start. Clearing the bindings sets
        // every parameter to NULL, so no value carries over into the next use.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // Counts rows changed by the latest INSERT, UPDATE or DELETE on the whole connection, so it
    // must be read right after this statement ran, as delete_rows does.
    int changes() const { return sqlite3_changes(db_); }
    // A column's value as the kind of its field.
    FieldValue value(int column, ColumnKind kind) const {
        FieldValue v;
        if (kind == ColumnKind::number) {
            v.number = static_cast<uint64_t>(sqlite3_column_int64(stmt_, column));
        } else if (kind != ColumnKind::none) {
            // Text columns are read through the blob accessor too, so their bytes come back as
            // stored, unconverted; a NULL or zero-length column leaves bytes empty.
            const void* p = sqlite3_column_blob(stmt_, column);
            const int n = sqlite3_column_bytes(stmt_, column);
            if (p != nullptr && n > 0) v.bytes = std::string_view(static_cast<const char*>(p), static_cast<size_t>(n));
        }
        return v;
    }
    // True while a row is available.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // Any other result throws, such as SQLITE_BUSY after the busy timeout or a broken
        // constraint; a surrounding Transaction then rolls back.
        throw StoreError(std::string("step: ") + sqlite3_errmsg(db_));
    }
    // Steps to the end, discarding rows, then resets so the statement can run again. Bindings are
    // kept, and callers bind every parameter again before each run.
    void run() {
        while (step()) {
        }
        sqlite3_reset(stmt_);
    }
    std::string text(int column) const {
        const auto* p = sqlite3_column_text(stmt_, column);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) throw StoreError(std::string("bind: ") + sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Leaves a kept statement ready for its next use however its run ended.
struct ResetAfter {
    explicit ResetAfter(Statement& st) : st_(st) {}
    ~ResetAfter() { st_.reset(); }
    ResetAfter(const ResetAfter&) = delete;
    ResetAfter& operator=(const ResetAfter&) = delete;
    Statement& st_;
};

// All work goes through the one connection db_. Each public method takes mutex_ before touching
// it, and each method that writes with several statements wraps them in a Transaction, so either
// all its changes land or none.
class SqliteStore final : public PanelStore {
public:
    explicit SqliteStore(const std::string& path) {
        // An empty path opens a private in-memory database, which is gone once the store is
        // destroyed.
        const std::string name = path.empty() ? ":memory:" : path;
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
        // sqlite3_open_v2 can return a connection even when it fails, and that handle still needs
        // closing; a null handle means SQLite could not allocate one.
        if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw StoreError("cannot open database: " + why);
        }
        // Waits up to five seconds for a lock held by another connection to the same file before a
        // statement fails with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
        exec(std::string("CREATE TABLE IF NOT EXISTS ") + kParamTable +
             " (name TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
        exec(std::string("CREATE TABLE IF NOT EXISTS ") + kControlTable +
             " (id INTEGER PRIMARY KEY, at_ms INTEGER, session INTEGER, operation INTEGER,"
             " p1 INTEGER, p2 INTEGER, p3 INTEGER, p4 INTEGER, options TEXT)");
    }
    ~SqliteStore() override {
        param_lookup_.reset();  // a statement left open keeps the database from closing
        sqlite3_close(db_);
    }

    std::optional<std::string> param(std::string_view name) override {
        std::lock_guard lock(mutex_);
        // Asked on every request a session serves: prepared once, run again.
        if (!param_lookup_)
            param_lookup_ = std::make_unique<Statement>(
                db_, (std::string("SELECT value FROM ") + kParamTable + " WHERE name = ?1").c_str());
        Statement& st = *param_lookup_;
        // Resetting on every exit, including the early return and a throw, leaves the kept
        // statement ready for the next call.
        const ResetAfter reset(st);
        st.bind(1, name);
        // name is the primary key, so at most one row comes back.
        if (!st.step()) return std::nullopt;
        return st.text(0);
    }

    void set_params(const std::vector<std::pair<std::string, std::string>>& pairs) override {
        std::lock_guard lock(mutex_);
        // All pairs land in one transaction, so a failure on any pair rolls back the ones before
        // it. Pairs run in order, so a name given twice ends with its later value.
        Transaction tx(*this);
        Statement st(db_, (std::string("INSERT INTO ") + kParamTable +
                           " (name, value) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET value = excluded.value")
                              .c_str());
        for (const auto& [name, value] : pairs) st.bind(1, name).bind(2, value).run();
        tx.commit();
    }

    void set_default_param(std::string_view name, std::string_view value) override {
        std::lock_guard lock(mutex_);
        // An existing value is kept; the pair is written only when the name is absent.
        Statement st(db_, (std::string("INSERT OR IGNORE INTO ") + kParamTable + " (name, value) VALUES (?1, ?2)").c_str());
        st.bind(1, name).bind(2, value).run();
    }

    void remove_param(std::string_view name) override {
        std::lock_guard lock(mutex_);
        Statement st(db_, (std::string("DELETE FROM ") + kParamTable + " WHERE name = ?1").c_str());
        st.bind(1, name).run();
    }

    void record_control(const ControlRecord& r) override {
        std::lock_guard lock(mutex_);
        // id is left out so SQLite assigns it, and controls reads the records back in id order.
        Statement st(db_, (std::string("INSERT INTO ") + kControlTable +
                           " (at_ms, session, operation, p1, p2, p3, p4, options) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)")
                              .c_str());
        st.bind(1, r.at_ms).bind(2, int64_t{r.session}).bind(3, int64_t{r.operation});
        for (int i = 0; i < 4; ++i) st.bind(4 + i, int64_t{r.param[i]});
        st.bind(8, r.options).run();
    }

    std::vector<ControlRecord> controls() override {
        std::lock_guard lock(mutex_);
        Statement st(db_, (std::string("SELECT at_ms, session, operation, p1, p2, p3, p4, options FROM ") +
                           kControlTable + " ORDER BY id")
                              .c_str());
        std::vector<ControlRecord> out;
        while (st.step()) {
            ControlRecord r;
            r.at_ms = st.integer(0);
            r.session = static_cast<uint32_t>(st.integer(1));
            r.operation = static_cast<uint8_t>(st.integer(2));
            for (int i = 0; i < 4; ++i) r.param[i] = static_cast<uint8_t>(st.integer(3 + i));
            r.options = st.text(7);
            out.push_back(std::move(r));
        }
        return out;
    }

    void create_tables(const std::vector<TableShape>& tables) override {
        std::lock_guard lock(mutex_);
        // One transaction covers all shapes. A bad name in a later table throws and undoes tables
        // created or altered earlier in the same call, since SQLite schema changes are
        // transactional.
        Transaction tx(*this);
        for (const auto& t : tables) {
            if (!valid_identifier(t.name)) throw StoreError("table name not usable: " + t.name);
            // _row is the rowid, and AUTOINCREMENT keeps a deleted row's number from being handed
            // out again. _reported starts at 0 for every new row.
            std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(t.name) + " (" + kRowColumn +
                              " INTEGER PRIMARY KEY AUTOINCREMENT, " + kReportedColumn + " INTEGER NOT NULL DEFAULT 0";
            std::set<std::string> seen;  // SQL names ignore case
            for (const auto& c : t.columns) {
                if (!valid_identifier(c.name)) throw StoreError("field name not usable: " + c.name);
                // For example, fields "Level" and "level" are refused together, since SQL would
                // take them as one column.
                if (!seen.insert(folded(c.name)).second) throw StoreError("field named twice: " + c.name);
                sql += ", " + quoted(c.name) + column_definition(c.type);
            }
            sql += ")";
            exec(sql);

            // A database file kept from an earlier run: add the fields it lacks.
            std::set<std::string> present;
            {
                Statement info(db_, ("PRAGMA table_info(" + quoted(t.name) + ")").c_str());
                while (info.step()) present.insert(folded(info.text(1)));
            }
            // A table of that name made without the hidden columns cannot be read or marked by row
            // number, so it is refused rather than altered.
            if (!present.count("_row") || !present.count("_reported"))
                throw StoreError("table " + t.name + " of the database file lacks row numbers; start with a new file");
            // Only missing fields are added. Columns in the file but not in the shape stay, and an
            // existing field whose type letter changed keeps its old column.
            for (const auto& c : t.columns)
                if (!present.count(folded(c.name)))
                    exec("ALTER TABLE " + quoted(t.name) + " ADD COLUMN " + quoted(c.name) + column_definition(c.type));
            // The key: one row per value of the first field.
            if (t.keyed && !t.columns.empty())
                exec("CREATE UNIQUE INDEX IF NOT EXISTS " + quoted("_key_" + t.name) + " ON " + quoted(t.name) + " (" +
                     quoted(t.columns[0].name) + ")");
        }
        // If existing rows already repeat a value of the first field, creating the unique key
        // index throws before this point and the whole call rolls back.
        tx.commit();
    }

    std::vector<std::string> table_names() override {
        std::lock_guard lock(mutex_);
        // Leaves out names beginning with '_' and SQLite's own "sqlite_" tables, such as the one
        // AUTOINCREMENT keeps. The backslash makes '_' match itself rather than any one character,
        // and LIKE ignores ASCII case.
        Statement st(db_, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE '\\_%' ESCAPE '\\'"
                          " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
        std::vector<std::string> out;
        while (st.step()) out.push_back(st.text(0));
        return out;
    }


    void write_rows(const TableShape& table, std::span<const size_t> columns,
                    std::span<const FieldValue> values) override {
        // With no columns nothing is written, even if values is non-empty.
        if (columns.empty()) return;
        // values holds whole rows one after another, in the order of columns: with columns {0, 2}
        // and six values, three rows are written.
        if (values.size() % columns.size() != 0) throw StoreError("write: values do not fill whole rows");
        // A keyed table finds its existing row by the first field, so every write must carry it.
        if (table.keyed && std::find(columns.begin(), columns.end(), size_t{0}) == columns.end())
            throw StoreError("write to " + table.name + " without its key " + table.columns.at(0).name);
        std::string names, marks, updates;
        for (size_t k = 0; k < columns.size(); ++k) {
            const std::string name = quoted(table.columns.at(columns[k]).name);
            names += (k ? ", " : "") + name;
            marks += (k ? ", ?" : "?") + std::to_string(k + 1);
            // The key is never in the update list. On a clash only the other given fields are
            // overwritten, and _row and _reported keep their values.
            if (columns[k] != 0) updates += (updates.empty() ? "" : ", ") + name + " = excluded." + name;
        }
        std::string sql = "INSERT INTO " + quoted(table.name) + " (" + names + ") VALUES (" + marks + ")";
        if (table.keyed) {
            sql += " ON CONFLICT (" + quoted(table.columns[0].name) + ") DO ";
            // If only the key was given there is nothing to update, so a clash leaves the row as
            // it was. For key "id" and field "v" the tail reads ON CONFLICT ("id") DO UPDATE SET
            // "v" = excluded."v".
            sql += updates.empty() ? "NOTHING" : "UPDATE SET " + updates;
        }
        std::vector<ColumnKind> kinds;
        for (size_t c : columns) kinds.push_back(column_kind(table.columns.at(c).type));

        std::lock_guard lock(mutex_);
        Transaction tx(*this);
        Statement st(db_, sql.c_str());
        for (size_t at = 0; at < values.size(); at += columns.size()) {
            for (size_t k = 0; k < columns.size(); ++k) st.bind(static_cast<int>(k + 1), kinds[k], values[at + k]);
            // Text and bytes are bound without copying, and values outlives the whole call, so
            // they stay valid while each row runs.
            st.run();
            st.reset();
        }
        tx.commit();
    }

    uint64_t count_rows(const TableShape& table, const std::vector<Selection>& any_of) override {
        std::lock_guard lock(mutex_);
        // An empty list counts every row of the table.
        if (any_of.empty()) {
            Statement st(db_, ("SELECT COUNT(*) FROM " + quoted(table.name)).c_str());
            return st.step() ? static_cast<uint64_t>(st.integer(0)) : 0;
        }
        // Rows that pass several selections count once.
        std::set<int64_t> rows;
        // Selections are joined by OR within a batch, but one row may pass selections that fall in
        // different batches, so row numbers are gathered in a set and each is counted once.
        for_each_batch(table, any_of, "SELECT " + std::string(kRowColumn) + " FROM ", [&](Statement& st) {
            while (st.step()) rows.insert(st.integer(0));
        });
        return rows.size();
    }

    uint64_t delete_rows(const TableShape& table, const std::vector<Selection>& any_of) override {
        std::lock_guard lock(mutex_);
        // All batches share one transaction, so a failing batch restores rows deleted by earlier
        // ones.
        Transaction tx(*this);
        uint64_t removed = 0;
        // An empty list runs no batch, so nothing is deleted and 0 is returned; in count_rows an
        // empty list means every row.
        for_each_batch(table, any_of, "DELETE FROM ", [&](Statement& st) {
            st.run();
            removed += static_cast<uint64_t>(st.changes());
        });
        tx.commit();
        return removed;
    }

    void read_rows(const TableShape& table, const RowQuery& query, const RowSink& sink) override {
        // Result column 0 is always _row, so the query's field k is result column k + 1, as the
        // read loop uses.
        std::string sql = std::string("SELECT ") + kRowColumn;
        std::vector<ColumnKind> kinds;
        for (size_t c : query.columns) {
            const TableColumn& column = table.columns.at(c);
            kinds.push_back(column_kind(column.type));
            sql += ", " + quoted(column.name);
        }
        // The selection's parameters start at 1. The unreported test binds nothing, so the
        // numbering is unaffected.
        sql += " FROM " + quoted(table.name) + " WHERE " + where_clause(table, query.where, 1);
        if (query.unreported_only) sql += std::string(" AND ") + kReportedColumn + " = 0";
        // AUTOINCREMENT row numbers only grow, so this is the order in which rows were first
        // inserted.
        sql += std::string(" ORDER BY ") + kRowColumn;

        std::lock_guard lock(mutex_);
        Statement st(db_, sql.c_str());
        bind_selection(st, table, query.where, 1);
        // One vector is refilled for every row, so a sink that keeps values past its call must
        // copy them.
        std::vector<FieldValue> values(query.columns.size());
        while (st.step()) {
            for (size_t k = 0; k < kinds.size(); ++k) values[k] = st.value(static_cast<int>(k + 1), kinds[k]);
            sink(st.integer(0), values);
        }
    }

    void mark_reported(const TableShape& table, std::span<const int64_t> rows) override {
        if (rows.empty()) return;
        std::lock_guard lock(mutex_);
        Transaction tx(*this);
        // Row numbers not in the table match nothing and are passed over without error; marking an
        // already marked row leaves it at 1.
        Statement st(db_, ("UPDATE " + quoted(table.name) + " SET " + kReportedColumn + " = 1 WHERE " + kRowColumn +
                           " = ?1")
                              .c_str());
        for (int64_t row : rows) {
            st.bind(1, row).run();
            st.reset();
        }
        tx.commit();
    }

private:
    // The SQL of a selection, its parameters numbered from first: every
    // condition holds ("1" for none).
    static std::string where_clause(const TableShape& table, const Selection& where, int first) {
        // An empty selection matches every row. For conditions equal on "a" and at_least on "b"
        // with first = 3, the result is ("a" = ?3 AND "b" >= ?4), and bind_selection must then be
        // called with the same first.
        if (where.empty()) return "1";
        std::string sql = "(";
        int n = first;
        for (size_t k = 0; k < where.size(); ++k) {
            const Condition& c = where[k];
            // Any test other than equal or at_least is written as <=.
            const char* op = c.test == Condition::Test::equal ? " = ?" : c.test == Condition::Test::at_least ? " >= ?" : " <= ?";
            sql += (k ? " AND " : "") + quoted(table.columns.at(c.column).name) + op + std::to_string(n++);
        }
        return sql + ")";
    }

    static void bind_selection(Statement& st, const TableShape& table, const Selection& where, int first) {
        int n = first;
        for (const Condition& c : where) st.bind(n++, column_kind(table.columns.at(c.column).type), c.value);
    }

    // Runs "<head> table WHERE s1 OR s2 ..." over the selections, as many at
    // a time as the parameter budget allows.
    template <typename Run>
    void for_each_batch(const TableShape& table, const std::vector<Selection>& any_of, const std::string& head, Run run) {
        // Each batch takes selections while their total condition count stays within kMaxBound,
        // numbering parameters afresh from 1. Sizes 400, 400, 200 give batches {400, 400} and
        // {200}. The do-while always takes at least one selection, so one larger than kMaxBound
        // still runs alone, and an empty selection adds "1", matching every row.
        size_t at = 0;
        while (at < any_of.size()) {
            size_t end = at, bound = 0;
            std::string where;
            do {
                where += (end > at ? " OR " : "") + where_clause(table, any_of[end], static_cast<int>(bound + 1));
                bound += any_of[end].size();
                ++end;
            } while (end < any_of.size() && bound + any_of[end].size() <= kMaxBound);
            // A statement is prepared for each batch, since its WHERE text and parameter count
            // change every time.
            Statement st(db_, (head + quoted(table.name) + " WHERE " + where).c_str());
            int n = 1;
            for (size_t k = at; k < end; ++k) {
                bind_selection(st, table, any_of[k], n);
                n += static_cast<int>(any_of[k].size());
            }
            run(st);
            at = end;
        }
    }

    // Rolls back unless committed.
    class Transaction {
    public:
        // BEGIN IMMEDIATE takes the write lock at once, waiting up to the busy timeout, so later
        // writes inside cannot fail for want of it.
        explicit Transaction(SqliteStore& s) : s_(s) { s_.exec("BEGIN IMMEDIATE"); }
        ~Transaction() {
            // Calls sqlite3_exec directly and ignores its result, since a throw from a destructor
            // during another exception's unwinding would end the program.
            if (!done_) sqlite3_exec(s_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        void commit() {
            // If COMMIT throws, done_ stays false and the destructor rolls back.
            s_.exec("COMMIT");
            done_ = true;
        }

    private:
        SqliteStore& s_;
        bool done_ = false;
    };

    // Runs SQL that takes no parameters. SQLite allocates the error message, so it is freed with
    // sqlite3_free before the throw.
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string why = error ? error : "unknown";
            sqlite3_free(error);
            throw StoreError(why);
        }
    }

    sqlite3* db_ = nullptr;
    std::mutex mutex_;
    std::unique_ptr<Statement> param_lookup_;  // under mutex_
};

}  // namespace

// A failure to open the database or create its fixed tables throws StoreError out of the
// constructor.
std::unique_ptr<PanelStore> open_sqlite_store(const std::string& path) { return std::make_unique<SqliteStore>(path); }

}  // namespace vant::panel
