// The SQLite implementation of PanelStore. One connection, serialised by a
// mutex: sessions run on their own threads, and the store is small.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "panel/store.h"

namespace vant::panel {

bool valid_identifier(std::string_view name) {
    if (name.empty() || name.size() > 127 || name.front() == '_') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

namespace {

// A validated identifier in double quotes (valid_identifier admits no quote).
std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

const char* column_type(char letter) {
    switch (letter) {
        case 'i': case 'I': case 'l': case 'L': return "INTEGER";
        case 's': case 'S': return "TEXT";
        case 'b': case 'B': return "BLOB";
        default: return "";
    }
}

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
        check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, int64_t value) {
        check(sqlite3_bind_int64(stmt_, i, value));
        return *this;
    }
    // True while a row is available.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw StoreError(std::string("step: ") + sqlite3_errmsg(db_));
    }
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

class SqliteStore final : public PanelStore {
public:
    explicit SqliteStore(const std::string& path) {
        const std::string name = path.empty() ? ":memory:" : path;
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
        if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw StoreError("cannot open database: " + why);
        }
        sqlite3_busy_timeout(db_, 5000);
        exec(std::string("CREATE TABLE IF NOT EXISTS ") + kParamTable +
             " (name TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
        exec(std::string("CREATE TABLE IF NOT EXISTS ") + kControlTable +
             " (id INTEGER PRIMARY KEY, at_ms INTEGER, session INTEGER, operation INTEGER,"
             " p1 INTEGER, p2 INTEGER, p3 INTEGER, p4 INTEGER, options TEXT)");
    }
    ~SqliteStore() override { sqlite3_close(db_); }

    std::optional<std::string> param(std::string_view name) override {
        std::lock_guard lock(mutex_);
        Statement st(db_, (std::string("SELECT value FROM ") + kParamTable + " WHERE name = ?1").c_str());
        st.bind(1, name);
        if (!st.step()) return std::nullopt;
        return st.text(0);
    }

    void set_params(const std::vector<std::pair<std::string, std::string>>& pairs) override {
        std::lock_guard lock(mutex_);
        Transaction tx(*this);
        Statement st(db_, (std::string("INSERT INTO ") + kParamTable +
                           " (name, value) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET value = excluded.value")
                              .c_str());
        for (const auto& [name, value] : pairs) st.bind(1, name).bind(2, value).run();
        tx.commit();
    }

    void set_default_param(std::string_view name, std::string_view value) override {
        std::lock_guard lock(mutex_);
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
        Transaction tx(*this);
        for (const auto& t : tables) {
            if (!valid_identifier(t.name)) throw StoreError("table name not usable: " + t.name);
            std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(t.name) + " (";
            std::set<std::string> seen;  // SQL names ignore case
            bool first = true;
            for (const auto& c : t.columns) {
                if (!valid_identifier(c.name)) throw StoreError("field name not usable: " + c.name);
                std::string folded = c.name;
                for (auto& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (!seen.insert(folded).second) continue;
                if (!first) sql += ", ";
                sql += quoted(c.name);
                if (*column_type(c.type)) sql += std::string(" ") + column_type(c.type);
                first = false;
            }
            if (first) sql += "\"_row\" INTEGER";  // a table line without fields
            sql += ")";
            exec(sql);
        }
        tx.commit();
    }

    std::vector<std::string> table_names() override {
        std::lock_guard lock(mutex_);
        Statement st(db_, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE '\\_%' ESCAPE '\\'"
                          " ORDER BY name");
        std::vector<std::string> out;
        while (st.step()) out.push_back(st.text(0));
        return out;
    }

private:
    // Rolls back unless committed.
    class Transaction {
    public:
        explicit Transaction(SqliteStore& s) : s_(s) { s_.exec("BEGIN IMMEDIATE"); }
        ~Transaction() {
            if (!done_) sqlite3_exec(s_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        void commit() {
            s_.exec("COMMIT");
            done_ = true;
        }

    private:
        SqliteStore& s_;
        bool done_ = false;
    };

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
};

}  // namespace

std::unique_ptr<PanelStore> open_sqlite_store(const std::string& path) { return std::make_unique<SqliteStore>(path); }

}  // namespace vant::panel
