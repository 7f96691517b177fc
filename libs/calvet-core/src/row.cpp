#include "calvet_core/row.hpp"

namespace calvet_core {

Row::Row(std::vector<std::string> column_names, std::vector<Value> values)
    : column_names_(std::move(column_names)), values_(std::move(values)) {
  for (std::size_t i = 0; i < column_names_.size(); ++i) name_index_.insert_or_assign(column_names_[i], i);
}

std::optional<std::size_t> Row::position_of(std::string_view name) const noexcept {
  const auto it = name_index_.find(name);
  if (it == name_index_.end()) return std::nullopt;
  return it->second;
}

const Value* Row::get(std::string_view name) const noexcept {
  const std::optional<std::size_t> i = position_of(name);
  return i ? get(*i) : nullptr;
}

}  // namespace calvet_core
