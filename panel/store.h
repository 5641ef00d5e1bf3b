// The panel's data store: parameters, the control log and (from the schema
// text) its tables. One interface, one SQLite implementation; the command
// handlers see only this interface, so table rows (read, write, count,
// delete, new-record marks) are added here as further methods.
//
// Every method is safe to call from several session threads at once. A
// failure of the database throws StoreError; the command dispatch turns it
// into a refusal of the request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
};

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
};

// The SQLite store: path empty means a private in-memory database.
// Throws StoreError when the database cannot be opened or prepared.
std::unique_ptr<PanelStore> open_sqlite_store(const std::string& path);

// Whether a schema name may become an SQL identifier: 1-127 characters of
// letters, digits and '_', not starting with '_' (the store's own tables do).
bool valid_identifier(std::string_view name);

// Internal table names of the store (also the names a test reads with sqlite3).
inline constexpr const char* kParamTable = "_panel_param";
inline constexpr const char* kControlTable = "_panel_control";

}  // namespace vant::panel
