#pragma once
// One result row: its column names, its values and an index from column name
// to position.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calvet_core/value.hpp"

namespace calvet_core {

// The column names of a result and their index, shared by all its rows.
// Where several columns share a name, the index points to the last of them.
class RowColumns {
 public:
  RowColumns() = default;
  explicit RowColumns(std::vector<std::string> names);

  const std::vector<std::string>& names() const noexcept { return names_; }
  const std::map<std::string, std::size_t, std::less<>>& index() const noexcept { return index_; }

 private:
  std::vector<std::string> names_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

class Row {
 public:
  Row() = default;
  // Keeps the names and values unchanged (one value per column is the
  // caller's concern).
  Row(std::vector<std::string> column_names, std::vector<Value> values);
  // A row of a result whose columns are already indexed.
  static Row of_columns(std::shared_ptr<const RowColumns> columns, std::vector<Value> values) {
    Row r;
    r.columns_ = std::move(columns);
    r.values_ = std::move(values);
    return r;
  }

  const std::vector<std::string>& column_names() const noexcept { return columns().names(); }
  const std::vector<Value>& values() const noexcept { return values_; }
  const std::map<std::string, std::size_t, std::less<>>& name_index() const noexcept { return columns().index(); }
  std::size_t size() const noexcept { return values_.size(); }

  // The value at a position, or of a column name; null when there is none.
  const Value* get(std::size_t position) const noexcept {
    return position < values_.size() ? &values_[position] : nullptr;
  }
  const Value* get(std::string_view name) const noexcept;
  // The position the name index gives a column name.
  std::optional<std::size_t> position_of(std::string_view name) const noexcept;

 private:
  const RowColumns& columns() const noexcept;

  std::shared_ptr<const RowColumns> columns_;
  std::vector<Value> values_;
};

}  // namespace calvet_core
