#pragma once
// A built program and the cursor table it names its cursors by.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "quern_core/types.hpp"
#include "quern_core/vdbe/insn.hpp"

namespace quern_core::vdbe {

// Identifies one table reference of a statement.
using TableReferenceId = std::size_t;

// What a cursor slot stands for: a table reference, and the index through
// which it is read when there is one. Two keys are equal when their
// references are equal and both name no index or indexes of the same name.
struct CursorKey {
  TableReferenceId table_reference_id = 0;
  std::shared_ptr<const Index> index;

  // "CursorKey { table_reference_id: 1, index: None }"
  std::string debug() const;
  friend bool operator==(const CursorKey& a, const CursorKey& b) noexcept;
};

// What a cursor slot is for; the alternative index is the fixed value
// (BTreeTable 0 .. VirtualTable 4).
struct CursorType {
  struct BTreeTable {
    std::shared_ptr<const quern_core::BTreeTable> table;
  };
  struct BTreeIndex {
    std::shared_ptr<const quern_core::Index> index;
  };
  struct Pseudo {
    std::shared_ptr<const quern_core::PseudoTable> table;
  };
  struct Sorter {};
  struct VirtualTable {
    std::shared_ptr<const quern_core::VirtualTable> table;
  };
  std::variant<BTreeTable, BTreeIndex, Pseudo, Sorter, VirtualTable> repr;
};

// Names read from the catalogue records for listings and cursor keys.
std::string_view object_name(const BTreeTable& table) noexcept;
std::string_view object_name(const Index& index) noexcept;
std::string_view object_name(const VirtualTable& table) noexcept;
// The name of the column at a position; none past the end or when the
// column has no name.
std::optional<std::string_view> column_name(const BTreeTable& table, std::size_t i) noexcept;
std::optional<std::string_view> column_name(const Index& index, std::size_t i) noexcept;
std::optional<std::string_view> column_name(const PseudoTable& table, std::size_t i) noexcept;
std::optional<std::string_view> column_name(const VirtualTable& table, std::size_t i) noexcept;

using CursorTableEntry = std::pair<std::optional<CursorKey>, CursorType>;

// One listing annotation: the address it belongs to and its text. The
// compiler passes texts that live as long as the program (literals).
using Comment = std::pair<std::uint32_t, std::string_view>;

// A compiled statement. The step loop and its state are the interpreter's;
// the builder fills every field here.
class Program {
 public:
  std::vector<std::pair<Insn, InsnFunction>> instructions;
  std::vector<CursorTableEntry> cursor_table;
  std::optional<std::vector<Comment>> comments;
  SharedDatabaseHeader header;
  std::size_t register_count = 0;
  std::int64_t change_count = 0;
  bool counts_changes = false;

  // The comment of an address, if any.
  std::optional<std::string_view> comment_at(std::uint32_t address) const noexcept;
};

// The running state a handler works on: the program counter and the
// register file (registers are numbered from 1; slot 0 is never handed out).
class ProgramState {
 public:
  explicit ProgramState(std::size_t register_count) : registers(register_count) {}

  std::uint32_t pc = 0;
  std::vector<Register> registers;
};

}  // namespace quern_core::vdbe
