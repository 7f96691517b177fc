#pragma once
// Filling a schema from the rows of the schema table, and its statistics
// from the rows of sqlite_stat1.
//
// The loaders read a query that the caller has prepared ("SELECT * FROM
// sqlite_schema [WHERE ...]", "SELECT tbl, idx, stat FROM sqlite_stat1")
// through RowSource, take the query over and release it on every path. The
// caller holds the schema exclusively while a loader runs. A loader stops at
// its first error; whatever it filed before stays in the schema.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/io.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/types.hpp"
#include "quern_ext/types.hpp"

namespace quern_core {

// A running query seen one result row at a time: what the loaders need of a
// prepared statement.
class RowSource {
 public:
  // The outcomes of one step, numbered as the interpreter numbers them.
  enum class Step : std::uint8_t { Done = 0, IO = 1, Row = 2, Interrupt = 3, Busy = 4 };

  virtual ~RowSource() = default;

  // Runs the query until it hands back a row (Row), must wait for I/O (IO:
  // run the back-end once and step again), is interrupted or busy, or has
  // finished (Done).
  virtual QuernResult<Step> step() = 0;
  // Whether a current row is available; true after a Row step until the
  // next step.
  virtual bool has_row() const = 0;
  // The value at `index` of the current row; null when the row has fewer
  // values or there is no current row. Valid until the next step.
  virtual const Value* column(std::size_t index) const = 0;
};

// What schema loading needs of the connection's virtual tables.
class VirtualTableProvider {
 public:
  virtual ~VirtualTableProvider() = default;

  // The instance registered under exactly `name` (byte for byte), or null.
  virtual std::shared_ptr<VirtualTable> registered(std::string_view name) const = 0;
  // A new table `name` of the module `module_name`, made with the module
  // arguments `args`. Takes the arguments over and releases them on every
  // path.
  virtual QuernResult<std::shared_ptr<VirtualTable>> create(std::string_view name, std::string_view module_name,
                                                             std::vector<quern_ext::types::Value> args) = 0;
};

// Files every table, virtual table, view and index that the rows of the
// schema table (type, name, tbl_name, rootpage, sql) describe. Tables and
// views are filed as their rows come; indexes with SQL text follow once all
// rows are read, in row order, and then the automatic indexes of PRIMARY KEY
// and UNIQUE constraints (rows without SQL text), grouped by table in order
// of each table's first such row. Rows of other types ("trigger") are
// ignored. A view whose text does not parse is skipped with a warning
// diagnostic. A virtual table that cannot be made (ExtensionError: its
// module is not registered, or refuses) is skipped too, and loading goes on;
// the first such error is returned once everything else is filed. Every
// other failure (a value of the wrong kind, a text that does not parse, an
// index of a table that is not a B-tree table of the schema) ends the
// loading with its error. No rows: success, nothing changed.
QuernResult<void> parse_schema_rows(std::unique_ptr<RowSource> rows, Schema& schema, IO& io,
                                    VirtualTableProvider& virtual_tables);

// Marks every b-tree table and index of the schema whose root page cannot
// be its own: page 0, page 1 (the schema table's), a page past the
// `database_size` pages of the file, or the root of another object of the
// schema. Objects marked before are left as they are and claim no page.
void mark_damaged_roots(Schema& schema, std::uint64_t database_size);

// Adds the rows of sqlite_stat1 (tbl, idx, stat) to the schema's statistics.
// A table's row count is the largest first number of its stat texts; an
// index's list holds the numbers after the first, up to the first word that
// is not an integer, and the table's last row for that index wins. Rows
// without a text tbl, a text stat or a leading integer are skipped; a row
// without a text idx counts only for the table. Fails only when stepping or
// the I/O back-end fails. No rows: success, nothing changed.
QuernResult<void> load_stat1(std::unique_ptr<RowSource> rows, Schema& schema, IO& io);

}  // namespace quern_core
