/*
 * Looks up row values by column name through a name table held by shared pointer; a name not found
 * yields nullopt or a null pointer.
 */
#include "calvet_core/row.hpp"

namespace calvet_core {

RowColumns::RowColumns(std::vector<std::string> names) : names_(std::move(names)) {
  // A repeated name overwrites its earlier position: a, b, a leaves a at 2.
  for (std::size_t i = 0; i < names_.size(); ++i) index_.insert_or_assign(names_[i], i);
}

Row::Row(std::vector<std::string> column_names, std::vector<Value> values)
    : columns_(std::make_shared<const RowColumns>(std::move(column_names))), values_(std::move(values)) {}

const RowColumns& Row::columns() const noexcept {
  // A row without a table reads this empty one, so name lookups find nothing.
  static const RowColumns kNone;
  return columns_ ? *columns_ : kNone;
}

std::optional<std::size_t> Row::position_of(std::string_view name) const noexcept {
  const auto& index = columns().index();
  const auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

const Value* Row::get(std::string_view name) const noexcept {
  const std::optional<std::size_t> i = position_of(name);
  return i ? get(*i) : nullptr;
}

}  // namespace calvet_core
