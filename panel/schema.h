// The schema text the panel reports (command 6): the built-in one, or a file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "panel/store.h"

namespace vant::panel {

// Largest schema text served; a host keeps it in a 4096-byte area.
inline constexpr size_t kSchemaArea = 4096;

// The built-in schema of an access-control panel: users, authorisations,
// holidays, time zones, the event table "transaction" and more, followed by
// the log-format line named by rtlog ("none" adds none) and, when asked, a
// "logfmt" line. Lines end with CR LF.
std::string builtin_schema(std::string_view rtlog, bool logfmt_table);

// The event table: it has no key, every write appends a row.
inline constexpr std::string_view kEventTable = "transaction";

// The table shapes of a schema text: one per line with a usable table id,
// the first line of a name winning, fields in line order. Lines whose names
// cannot be SQL identifiers (or that name a field twice, as SQL names ignore
// case) are skipped and named in *skipped.
std::vector<TableShape> table_shapes(std::string_view schema_text, std::vector<std::string>* skipped = nullptr);

}  // namespace vant::panel
