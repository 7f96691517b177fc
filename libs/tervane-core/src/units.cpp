#include "tervane_core/units.hpp"

#include <iterator>

namespace tervane_core {
namespace {

constexpr UnitEntry kLinearUnits[] = {
    {"km", "1000", "Kilometer", 1000.0},
    {"m", "1", "Meter", 1.0},
    {"dm", "1/10", "Decimeter", 0.1},
    {"cm", "1/100", "Centimeter", 0.01},
    {"mm", "1/1000", "Millimeter", 0.001},
    {"kmi", "1852", "International Nautical Mile", 1852.0},
    {"in", "0.0254", "International Inch", 0.0254},
    {"ft", "0.3048", "International Foot", 0.3048},
    {"yd", "0.9144", "International Yard", 0.9144},
    {"mi", "1609.344", "International Statute Mile", 1609.344},
    {"fath", "1.8288", "International Fathom", 1.8288},
    {"ch", "20.1168", "International Chain", 20.1168},
    {"link", "0.201168", "International Link", 0.201168},
    {"us-in", "1/39.37", "U.S. Surveyor's Inch", 0.0254000508001016},
    {"us-ft", "0.304800609601219", "U.S. Surveyor's Foot", 0.3048006096012192},
    {"us-yd", "0.914401828803658", "U.S. Surveyor's Yard", 0.9144018288036576},
    {"us-ch", "20.11684023368047", "U.S. Surveyor's Chain", 20.116840233680467},
    {"us-mi", "1609.347218694437", "U.S. Surveyor's Statute Mile", 1609.3472186944373},
    {"ind-yd", "0.91439523", "Indian Yard", 0.91439523},
    {"ind-ft", "0.30479841", "Indian Foot", 0.30479841},
    {"ind-ch", "20.11669506", "Indian Chain", 20.11669506},
};
static_assert(std::size(kLinearUnits) == 21);

constexpr UnitEntry kAngularUnits[] = {
    {"rad", "1.0", "Radian", 1.0},
    {"deg", "0.017453292519943296", "Degree", 0.017453292519943295},
    {"grad", "0.015707963267948967", "Grad", 0.015707963267948967},
};

const UnitEntry* find_in(std::span<const UnitEntry> table, std::string_view id) noexcept {
  for (const auto& row : table)
    if (row.id == id) return &row;
  return nullptr;
}

}  // namespace

std::span<const UnitEntry> linear_units() noexcept { return kLinearUnits; }
std::span<const UnitEntry> angular_units() noexcept { return kAngularUnits; }

const UnitEntry* find_linear_unit(std::string_view id) noexcept { return find_in(kLinearUnits, id); }
const UnitEntry* find_angular_unit(std::string_view id) noexcept { return find_in(kAngularUnits, id); }

}  // namespace tervane_core
