#pragma once
// The ORDER BY sorter: rows whose order the loops do not deliver are stored
// in a sorter as records (sort keys first, then the result columns that are
// not keys) and read back in key order after the loops.

#include <cstddef>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

struct TranslateCtx;
struct Resolver;

struct SortMetadata {
  std::size_t sort_cursor = 0;
  std::size_t reg_sorter_data = 0;  // one sorter record, built and read back
};

// Opens the sorter with one key column per ORDER BY term, each compared
// under its term's collation. Sets ctx.meta_sort.
QuernResult<void> init_order_by(vdbe::ProgramBuilder& program, TranslateCtx& ctx,
                                const std::vector<OrderByTerm>& order_by, const TableReferences& tables);

// Stores the current row in the sorter. A result column equivalent to an
// ORDER BY term is stored once, as that term's key; the position of every
// result column in the record is written to `result_column_indexes`.
QuernResult<void> order_by_sorter_insert(vdbe::ProgramBuilder& program, const Resolver& resolver,
                                         const SortMetadata& meta, std::vector<std::size_t>& result_column_indexes,
                                         SelectPlan& plan);

// Reads the sorted rows back into the result registers and delivers them
// with OFFSET and LIMIT applied. The insertion must have been emitted.
QuernResult<void> emit_order_by(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan);

}  // namespace quern_core
