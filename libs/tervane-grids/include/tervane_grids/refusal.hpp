#pragma once
// Refusing grid files whose header cannot say where their nodes are or what
// they mean, and the lattice checks the readers share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tervane_core/error.hpp"
#include "tervane_grids/types.hpp"

namespace tervane_grids {

// FileNotFoundOrInvalid naming the file and what in it cannot be used:
// "<file>: <what>" (ProjError::refused_file). Only a file that was found is
// refused so; one that is not there fails with its name alone.
tervane_core::ProjError file_refusal(std::string_view file, std::string_view what);

// Whether an error refuses a file that was found for what it says (a
// file_refusal), not for lacking something a grid needs, nor for not being
// there.
bool is_file_refusal(const tervane_core::ProjError& e) noexcept;

// The file name a grid was read under (the latitude file of a NADCON pair);
// empty for grids made in memory.
std::string_view source_path(const GridSource& source) noexcept;

// Header values are doubles, often written from decimal text or single
// precision, and a node's position is an anchor plus a count of spacings:
// the rounding of a spacing grows with the count. A position counts as
// rounding when it lies within rounding_slack(count) spacings of where the
// header puts it: a thousandth of a cell, and a millionth more per cell of
// the count (a spacing given to six or seven digits, or in single precision,
// across the grid). A node a tenth of a cell off is no rounding.
double rounding_slack(double cells) noexcept;

// Whether `span` is a whole number of spacings `inc`, within rounding.
bool whole_cells(double span, double inc) noexcept;

// What places nodes where none can be: beyond a pole, or columns spanning
// more than one turn of longitude (a global grid may repeat its first
// column once, at one turn), each beyond rounding.
enum class LatticeFault { None, SouthOfPole, NorthOfPole, MoreThanATurn };
LatticeFault lattice_fault(const GridExtent& extent) noexcept;

// The extent of `rows` by `columns` nodes whose south-western node lies at
// (`south`, `west`) and whose spacings are `lat_inc` and `lon_inc`, in
// degrees, as GTX and NADCON headers state a grid; or, for a header that
// places no such lattice, the text of its refusal.
std::optional<std::string_view> south_west_lattice(double south, double west, double lat_inc, double lon_inc,
                                                   std::int32_t rows, std::int32_t columns, GridExtent& out) noexcept;

// A number for a refusal's text: the shortest form that reads back, with
// an exponent where that is shorter.
std::string number_text(double v);

}  // namespace tervane_grids
