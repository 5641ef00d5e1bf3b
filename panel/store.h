// The panel's data store: parameters, the control log and (from the schema
// text) its tables. One interface, one SQLite implementation; the command
// handlers see only this interface.
//
// Every method is safe to call from several session threads at once. A
// failure of the database throws StoreError; the command dispatch turns it
// into a refusal of the request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vant::panel {

struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One control command (5) as the panel received it.
struct ControlRecord {
    int64_t at_ms = 0;     // milliseconds since the epoch
    uint32_t session = 0;  // the panel's number of the session that sent it
    uint8_t operation = 0;
    uint8_t param[4] = {};
    std::string options;
};

// A table of the schema, as the store creates it.
struct TableColumn {
    std::string name;  // the field name of the schema
    char type = 0;     // the schema's type letter
    int32_t id = 0;    // the field id
};
struct TableShape {
    std::string name;
    int32_t id = 0;
    std::vector<TableColumn> columns;  // in schema order; the first one is the table's key
    bool keyed = true;                 // false for the event table: every write appends
};

// What a value of a column is, for binding and reading.
enum class ColumnKind { number, text, bytes, none };
ColumnKind column_kind(char type_letter);

// A value of a table field: numbers for i, I, L and l (64 bits; an L value
// of 2^63 or more is kept as the same bit pattern), text or bytes for S, s,
// B and b. The view must outlive the call it is passed to; a value handed
// out by read_rows lives until the callback returns.
struct FieldValue {
    uint64_t number = 0;
    std::string_view bytes;
};

// A condition on one column (an index into TableShape::columns).
struct Condition {
    enum class Test { equal, at_least, at_most };
    size_t column = 0;
    Test test = Test::equal;
    FieldValue value;
};
// A selection: every condition holds (no condition: every row).
using Selection = std::vector<Condition>;

// A read: the columns to report, in order, the rows that pass the
// selection, oldest first; with unreported_only, only rows no read has
// been marked as having reported.
struct RowQuery {
    std::vector<size_t> columns;
    Selection where;
    bool unreported_only = false;
};
// Receives each row of a read: its row number (for marks) and one value per
// requested column.
using RowSink = std::function<void(int64_t row, std::span<const FieldValue> values)>;

class PanelStore {
public:
    virtual ~PanelStore() = default;

    // Parameters.
    virtual std::optional<std::string> param(std::string_view name) = 0;
    // Writes every pair in one transaction: all or none.
    virtual void set_params(const std::vector<std::pair<std::string, std::string>>& pairs) = 0;
    // Writes the value only when the parameter does not exist yet.
    virtual void set_default_param(std::string_view name, std::string_view value) = 0;
    virtual void remove_param(std::string_view name) = 0;

    // The control log.
    virtual void record_control(const ControlRecord& record) = 0;
    virtual std::vector<ControlRecord> controls() = 0;

    // Creates (when missing) one table per shape. Names reach SQL only as
    // validated, quoted identifiers.
    virtual void create_tables(const std::vector<TableShape>& tables) = 0;
    // Names of the schema tables the store holds.
    virtual std::vector<std::string> table_names() = 0;

    // Writes rows in one transaction, all or none: values holds
    // columns.size() values per row, row after row. A keyed table updates
    // the row with the same key (only the columns given) or inserts one; the
    // event table appends. A keyed write must include the key column.
    virtual void write_rows(const TableShape& table, std::span<const size_t> columns,
                            std::span<const FieldValue> values) = 0;
    // Rows that pass any of the selections; no selection counts every row.
    virtual uint64_t count_rows(const TableShape& table, const std::vector<Selection>& any_of) = 0;
    // Deletes the rows that pass any of the selections (no selection deletes
    // nothing) and returns how many went.
    virtual uint64_t delete_rows(const TableShape& table, const std::vector<Selection>& any_of) = 0;
    // Hands each row of a read to sink, oldest first.
    virtual void read_rows(const TableShape& table, const RowQuery& query, const RowSink& sink) = 0;
    // Marks rows as reported, so that unreported_only reads pass them over.
    // Rows deleted since are skipped; row numbers are never reused.
    virtual void mark_reported(const TableShape& table, std::span<const int64_t> rows) = 0;
};

// The SQLite store: path empty means a private in-memory database.
// Throws StoreError when the database cannot be opened or prepared.
std::unique_ptr<PanelStore> open_sqlite_store(const std::string& path);

// Whether a schema name may become an SQL identifier: 1-127 characters of
// letters, digits and '_', not starting with '_' (the store's own tables and
// columns do) nor with "sqlite_" (SQLite's own).
bool valid_identifier(std::string_view name);

// Internal table names of the store (also the names a test reads with sqlite3).
inline constexpr const char* kParamTable = "_panel_param";
inline constexpr const char* kControlTable = "_panel_control";

}  // namespace vant::panel
