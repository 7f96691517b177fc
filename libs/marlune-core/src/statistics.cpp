/*
 * Finds one index's statistics by table name, then index name, giving nullopt when either is
 * missing.
 */
#include "quern_core/statistics.hpp"

namespace quern_core {

std::optional<std::span<const std::int64_t>> SchemaStats::index_stats(std::string_view table_name,
                                                                      std::string_view index_name) const {
  const auto t = tables.find(table_name);
  if (t == tables.end()) return std::nullopt;
  const auto i = t->second.index_stats.find(index_name);
  if (i == t->second.index_stats.end()) return std::nullopt;
  // A view, not a copy: it must not outlive the stored numbers or a change that moves them.
  return std::span<const std::int64_t>(i->second);
}

}  // namespace quern_core
