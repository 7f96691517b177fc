#pragma once
// Index B-tree descriptions: CREATE INDEX indexes, the automatic indexes of
// PRIMARY KEY and UNIQUE constraints, and the key B-tree of a WITHOUT ROWID
// table seen as an index.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/util.hpp"

namespace quern_core {

struct IndexColumn {
  std::string name;  // key form
  ast::SortOrder order = ast::SortOrder::Asc;
  std::size_t pos_in_table = 0;
  std::optional<CollationSeq> collation;  // always the table column's
  std::optional<ast::Expr> default_;      // copy of the table column's DEFAULT
  Affinity affinity = Affinity::Blob;     // the table column's
  bool operator==(const IndexColumn&) const = default;
};

struct Index {
  std::string name;        // key form
  std::string table_name;  // key form
  PageNumber root_page = 0;
  std::vector<IndexColumn> columns;  // in key order
  bool unique = false;
  bool ephemeral = false;
  bool has_rowid = true;  // the key then ends with the rowid
  ast::ResolveType on_conflict = ast::ResolveType::Abort;
  // For an ephemeral set: the affinity letters its values take as they are
  // inserted, one a column; empty when they are kept as they come.
  std::string value_affinities;
  // Why the stored root page cannot be this index's; empty when it can.
  std::string root_damage;
  // The index of a PRIMARY KEY or UNIQUE constraint: it goes with the
  // constraint, never on its own.
  bool automatic = false;

  // The index a stored CREATE [UNIQUE] INDEX text describes. Only plain
  // column terms are supported; an expression term is refused.
  static QuernResult<Index> from_sql(std::string_view sql, PageNumber root_page, const BTreeTable& table);

  // The automatic indexes of a table's PRIMARY KEY and UNIQUE constraints,
  // given the table's schema rows without SQL text as (name, root page) in
  // row order. The rows are matched to the indexes by order: primary key,
  // column UNIQUEs in column order, table UNIQUEs in declaration order.
  static QuernResult<std::vector<Index>> automatic_from_primary_key_and_unique(
      const BTreeTable& table, std::vector<std::pair<std::string, PageNumber>> rows);

  // The number of automatic indexes the table's PRIMARY KEY and UNIQUE
  // constraints get, as automatic_from_primary_key_and_unique matches them
  // to rows. For a table without rowid the first stands for the primary key
  // and shares the table's root page.
  static std::size_t automatic_count(const BTreeTable& table);

  // The key B-tree of a WITHOUT ROWID table: every column in table order.
  static std::shared_ptr<Index> synthetic_for_without_rowid(const BTreeTable& table);

  bool operator==(const Index&) const = default;
};

// What an entry of `index` holds after the index's own columns to find its
// row in a table without rowid: the positions of the primary-key columns
// the index does not hold, in key order. (An entry of a rowid table's index
// ends with the rowid instead; for such a table the list is empty.)
QuernResult<std::vector<std::size_t>> row_key_tail(const BTreeTable& table, const Index& index);

// Whether `index` is the table's own B-tree: the primary-key index of a table
// without rowid, whose schema row shares the table's root page. Its entries
// are the rows; nothing writes it as an index of the table.
bool is_table_key_index(const BTreeTable& table, const Index& index) noexcept;

// The indexes in `indexes` that a write of the table keeps in step: all but
// its own key B-tree.
std::vector<std::shared_ptr<Index>> maintained_indexes(const BTreeTable& table,
                                                       std::span<const std::shared_ptr<Index>> indexes);

}  // namespace quern_core
