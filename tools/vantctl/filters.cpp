#include "filters.h"

namespace vantctl {

Table filter_row(const std::vector<std::string>& items) {
    Table t;
    t.rows.emplace_back();
    for (const auto& item : items) {
        const auto eq = item.find('=');
        t.columns.push_back(item.substr(0, eq));
        t.rows[0].push_back(eq == std::string::npos ? std::string() : item.substr(eq + 1));
    }
    return t;
}

bool check_filter(const Table& rows, const std::vector<SchemaTable>& tables, const std::string& table_name,
                  const std::string& names_from, const std::function<std::string(size_t)>& where, std::string& error) {
    const SchemaTable* table = find_table(tables, table_name);
    for (const auto& name : rows.columns) {
        // The SDK skips an item without a name: it would select every row.
        if (name.empty()) {
            error = names_from + ": a filter needs a field name before '=' (with none it would select every row)";
            return false;
        }
        if (name.find_first_of("=\t\r\n") != std::string::npos) {
            error = names_from + ": '" + name + "' cannot be a field name";
            return false;
        }
    }
    // An unknown table or field is named by the SDK itself (-100, -101), alike
    // for the three.
    return table == nullptr || check_values(rows, *table, ValueUse::Select, where, error);
}

}  // namespace vantctl
