#pragma once
// The statistics ANALYZE leaves in sqlite_stat1, as the planner reads them.

#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quern_core/schema/string_map.hpp"

namespace quern_core {

struct TableStat {
  // Index name exactly as stored -> the numbers of its stat text after the first.
  StringMap<std::vector<std::int64_t>> index_stats;
  // The largest first number of the stat texts read for the table.
  std::int64_t row_count = 0;
};

// Keyed by table name exactly as stored: names are compared as exact bytes,
// never normalised.
struct SchemaStats {
  StringMap<TableStat> tables;

  std::optional<std::span<const std::int64_t>> index_stats(std::string_view table_name,
                                                           std::string_view index_name) const;
};

}  // namespace quern_core
