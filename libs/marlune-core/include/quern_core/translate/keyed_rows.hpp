#pragma once
// The writes of a table without rowid. Its rows are the entries of an index
// B-tree keyed by the primary key (the leading columns, in key order); an
// entry of one of its other indexes holds the indexed columns followed by
// the primary-key columns it does not hold already, by which the row is
// found again.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// One index of the table besides its key B-tree, with a write cursor.
struct KeyedIndex {
  std::shared_ptr<Index> index;
  std::size_t cursor = 0;
  std::vector<std::size_t> tail;  // the primary-key columns the entry ends with

  std::size_t entry_len() const noexcept { return index->columns.size() + tail.size(); }
};

// The table, a write cursor on its key B-tree and one on each other index.
struct KeyedTable {
  std::shared_ptr<BTreeTable> table;
  std::shared_ptr<Index> key;
  std::size_t cursor = 0;
  std::size_t key_len = 0;  // number of primary-key columns
  std::vector<KeyedIndex> indexes;

  std::size_t column_count() const noexcept { return table->columns.size(); }
};

// A row is its own key only when the primary key is the leading columns in
// key order; `what` ("INSERT into", "UPDATE of") names the refused statement
// otherwise.
QuernResult<void> check_key_leads(const BTreeTable& table, const std::string& what);

// Allocates the cursors; nothing is emitted.
QuernResult<KeyedTable> alloc_keyed_table(vdbe::ProgramBuilder& program, const Schema& schema,
                                          const std::shared_ptr<BTreeTable>& table);

// OpenWrite on the key B-tree and on every index.
void open_keyed_table(vdbe::ProgramBuilder& program, const KeyedTable& keyed);

// The entry of `index` for the row whose values (table column order) start
// at `values`, in fresh registers; returns the first of them.
std::size_t emit_keyed_entry(vdbe::ProgramBuilder& program, const KeyedIndex& index, std::size_t values);

// Writes the row (values from `values`) into the key B-tree, counted as a
// change when `counted`, and its entries into the indexes whose flag in
// `which` is set (all of them when `which` is empty).
void emit_keyed_row_write(vdbe::ProgramBuilder& program, const KeyedTable& keyed, std::size_t values,
                          const std::vector<bool>& which = {}, bool counted = true);

// Removes the entries of the row (values from `values`) from the indexes
// whose flag in `which` is set (all of them when `which` is empty).
void emit_keyed_entries_delete(vdbe::ProgramBuilder& program, const KeyedTable& keyed, std::size_t values,
                               const std::vector<bool>& which = {});

// Deletes the row the key cursor stands on, and its entries in every index.
void emit_keyed_row_deletion(vdbe::ProgramBuilder& program, const KeyedTable& keyed);

// The primary key of the row whose entry the cursor of `index` stands on, in
// fresh registers; returns the first of them.
std::size_t emit_entry_primary_key(vdbe::ProgramBuilder& program, const KeyedTable& keyed, const KeyedIndex& index);

// Puts the key cursor on the row with the primary key in `key` (key_len
// registers); jumps to `missing` when there is none.
void emit_seek_row(vdbe::ProgramBuilder& program, const KeyedTable& keyed, std::size_t key,
                   vdbe::BranchOffset missing);

// Jumps to `differ` unless the key_len registers from `a` and from `b` hold
// the same stored values.
void emit_key_differs(vdbe::ProgramBuilder& program, const KeyedTable& keyed, std::size_t a, std::size_t b,
                      vdbe::BranchOffset differ);

// "t.a, t.b": the columns of a key as a constraint failure names them.
std::string keyed_index_description(const BTreeTable& table, const Index& index);

}  // namespace quern_core
