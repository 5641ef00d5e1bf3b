// The one check of the rows that select: --where of table get and count, and
// the lines of table delete's FILE.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "output.h"
#include "records.h"

namespace vantctl {

// The --where items (NAME=VALUE) as one row of a table.
Table filter_row(const std::vector<std::string>& items);

// Checks rows that select rows of a table: each column names a field (not
// empty, no '=', tab or line break; whether the table has it is the SDK's
// check, -101) and each value fits its field. `names_from` says where
// the names came from ("--where", the file), `where` names a row ("row 3"). False with the first refusal in error.
bool check_filter(const Table& rows, const std::vector<SchemaTable>& tables, const std::string& table_name,
                  const std::string& names_from, const std::function<std::string(size_t)>& where, std::string& error);

}  // namespace vantctl
