// Names of catalogue records as the interpreter shows them.

#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/vdbe/program.hpp"

namespace quern_core::vdbe {

namespace {

// Reads names of tables, indexes, virtual tables and their columns straight from the schema
// records. A column number past the end gives none, and so does a table column that has no name.
// The column results are views into the record, so they hold only while it lives unchanged.
std::optional<std::string_view> name_at(const std::vector<Column>& columns, std::size_t i) noexcept {
  if (i >= columns.size() || !columns[i].name) return std::nullopt;
  return std::string_view(*columns[i].name);
}

}  // namespace

std::string_view object_name(const BTreeTable& table) noexcept { return table.name; }
std::string_view object_name(const Index& index) noexcept { return index.name; }
std::string_view object_name(const VirtualTable& table) noexcept { return table.name; }

std::optional<std::string_view> column_name(const BTreeTable& table, std::size_t i) noexcept {
  return name_at(table.columns, i);
}
// An index column has no optional name to test, so the bounds decide alone.
std::optional<std::string_view> column_name(const Index& index, std::size_t i) noexcept {
  if (i >= index.columns.size()) return std::nullopt;
  return std::string_view(index.columns[i].name);
}
std::optional<std::string_view> column_name(const PseudoTable& table, std::size_t i) noexcept {
  return name_at(table.columns, i);
}
std::optional<std::string_view> column_name(const VirtualTable& table, std::size_t i) noexcept {
  return name_at(table.columns, i);
}

}  // namespace quern_core::vdbe
