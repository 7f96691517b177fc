#pragma once
// One result row: its column names, its values and an index from column name
// to position.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calvet_core/value.hpp"

namespace calvet_core {

class Row {
 public:
  Row() = default;
  // Keeps the names and values unchanged (one value per column is the
  // caller's concern). Where several columns share a name, the name index
  // points to the last of them.
  Row(std::vector<std::string> column_names, std::vector<Value> values);

  const std::vector<std::string>& column_names() const noexcept { return column_names_; }
  const std::vector<Value>& values() const noexcept { return values_; }
  const std::map<std::string, std::size_t, std::less<>>& name_index() const noexcept { return name_index_; }
  std::size_t size() const noexcept { return values_.size(); }

  // The value at a position, or of a column name; null when there is none.
  const Value* get(std::size_t position) const noexcept {
    return position < values_.size() ? &values_[position] : nullptr;
  }
  const Value* get(std::string_view name) const noexcept;
  // The position the name index gives a column name.
  std::optional<std::size_t> position_of(std::string_view name) const noexcept;

 private:
  std::vector<std::string> column_names_;
  std::vector<Value> values_;
  std::map<std::string, std::size_t, std::less<>> name_index_;
};

}  // namespace calvet_core
