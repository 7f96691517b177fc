#pragma once
// Horizontal-shift grids in NOAA's NADCON layout: two files over one
// lattice, the latitude shifts in the ".las" file and the longitude shifts
// in the ".los" file, both in arc-seconds, the longitude ones positive west.
// Each file is a sequence of little-endian records of 4 x (columns + 1)
// bytes. The first is the header: a 56-byte text, "NADGRD  ", int32
// columns, rows and planes (1), float32 west longitude, longitude spacing,
// south latitude, latitude spacing (degrees) and an angle. Each further
// record is one row, from the south northwards: a float32 that is not
// read, then the row's binary32 shifts from west to east.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tervane_core/error.hpp"
#include "tervane_grids/types.hpp"

namespace tervane_grids {

// Whether the bytes begin with a NADCON header (its "NADGRD" mark).
bool is_nadcon(std::span<const std::uint8_t> bytes) noexcept;

// What a NADCON file's name says it holds, and the name of the file that
// holds the other shifts: "x.las" holds latitude shifts and pairs with
// "x.los", and the reverse; the case of the extension is kept. Nothing for
// a name that ends in neither.
struct NadconName {
  bool latitude;        // ".las"; ".los" otherwise
  std::string partner;  // the other file of the pair
};
std::optional<NadconName> nadcon_name(std::string_view name);

// The pair as one grid of two bands on their common lattice: band 0 the
// latitude shifts (arc-seconds, positive north), band 1 the longitude
// shifts (arc-seconds, positive east: the file's values negated), rows
// flipped to north first. Every defect of either file, and two files whose
// headers place their nodes differently, is a refusal naming the file
// (file_refusal). The names become the source.
tervane_core::ProjResult<GridSet> read_nadcon(std::span<const std::uint8_t> lat_bytes, std::string_view lat_name,
                                              std::span<const std::uint8_t> lon_bytes, std::string_view lon_name);

}  // namespace tervane_grids
