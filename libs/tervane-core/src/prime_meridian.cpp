/*
 * Looks up named prime meridians and converts their longitude text to a number through dmstor. The
 * table is constant, and lookups return pointers into it.
 */
#include "tervane_core/prime_meridian.hpp"

#include <iterator>

#include "tervane_core/dms.hpp"

namespace tervane_core {
namespace {

// The trailing letter carries the sign: Lisbon's 9d07'54.862"W lies about 9.1319 degrees west,
// hence negative.
constexpr PrimeMeridianEntry kPrimeMeridians[] = {
    {"greenwich", "0dE"},
    {"lisbon", "9d07'54.862\"W"},
    {"paris", "2d20'14.025\"E"},
    {"bogota", "74d04'51.3\"W"},
    {"madrid", "3d41'16.58\"W"},
    {"rome", "12d27'8.4\"E"},
    {"bern", "7d26'22.5\"E"},
    {"jakarta", "106d48'27.79\"E"},
    {"ferro", "17d40'W"},
    {"brussels", "4d22'4.71\"E"},
    {"stockholm", "18d3'29.8\"E"},
    {"athens", "23d42'58.815\"E"},
    {"oslo", "10d43'22.5\"E"},
    {"copenhagen", "12d34'40.35\"E"},
};
static_assert(std::size(kPrimeMeridians) == 14);

}  // namespace

std::span<const PrimeMeridianEntry> prime_meridians() noexcept { return kPrimeMeridians; }

const PrimeMeridianEntry* find_prime_meridian(std::string_view id) noexcept {
  for (const auto& row : kPrimeMeridians)
    if (row.id == id) return &row;
  return nullptr;
}

// An unknown name is reported as an illegal parameter value; a failure in dmstor is passed on
// unchanged.
ProjResult<double> prime_meridian_offset(std::string_view id) {
  const PrimeMeridianEntry* row = find_prime_meridian(id);
  if (!row) return fail(ProjError::IllegalParameterValue);
  return dmstor(row->angle);
}

}  // namespace tervane_core
