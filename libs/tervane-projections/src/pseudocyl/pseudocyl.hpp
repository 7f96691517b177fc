#pragma once
// Internals of the pseudocylindrical family: the constructor of every key
// (all with one signature, so the builder can keep them in a table) and the
// small helpers the projection types share.
//
// The projection types themselves live in the source files of their modules;
// only the constructors are visible outside them.

#include <numbers>
#include <string>
#include <string_view>

#include "support/numeric.hpp"
#include "tervane_projections/build.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::pseudocyl {

using Built = ProjResult<ProjBuild>;
using Constructor = Built (*)(const ProjBuildContext& ctx);

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kHalfPi = std::numbers::pi / 2;

// Sinusoidal, Mollweide and the general sine series.
namespace sinu { Built make(const ProjBuildContext& ctx); }
namespace moll { Built make(const ProjBuildContext& ctx); }
namespace wag4 { Built make(const ProjBuildContext& ctx); }
namespace wag5 { Built make(const ProjBuildContext& ctx); }
namespace gn_sinu {
Built make(const ProjBuildContext& ctx);
Built make_mbtfps(const ProjBuildContext& ctx);
}  // namespace gn_sinu
namespace eck6 { Built make(const ProjBuildContext& ctx); }
namespace urmfps {
Built make(const ProjBuildContext& ctx);
Built make_wag1(const ProjBuildContext& ctx);
}  // namespace urmfps
namespace urm5 { Built make(const ProjBuildContext& ctx); }
namespace fouc_s { Built make(const ProjBuildContext& ctx); }

// Eckert III family, sine-tangent family, Eckert I, II, IV and V.
namespace eck3 {
Built make_eck3(const ProjBuildContext& ctx);
Built make_putp1(const ProjBuildContext& ctx);
Built make_wag6(const ProjBuildContext& ctx);
Built make_kav7(const ProjBuildContext& ctx);
}  // namespace eck3
namespace sts {
Built make_kav5(const ProjBuildContext& ctx);
Built make_mbt_s(const ProjBuildContext& ctx);
Built make_fouc(const ProjBuildContext& ctx);
Built make_qua_aut(const ProjBuildContext& ctx);
}  // namespace sts
namespace eckert {
Built make_eck1(const ProjBuildContext& ctx);
Built make_eck2(const ProjBuildContext& ctx);
Built make_eck4(const ProjBuildContext& ctx);
Built make_eck5(const ProjBuildContext& ctx);
}  // namespace eckert

// Putnins, Wagner II and III, Werenskiold I.
namespace putp {
Built make_putp2(const ProjBuildContext& ctx);
Built make_putp3(const ProjBuildContext& ctx);
Built make_putp3p(const ProjBuildContext& ctx);
Built make_putp4p(const ProjBuildContext& ctx);
Built make_weren(const ProjBuildContext& ctx);
Built make_putp5(const ProjBuildContext& ctx);
Built make_putp5p(const ProjBuildContext& ctx);
Built make_putp6(const ProjBuildContext& ctx);
Built make_putp6p(const ProjBuildContext& ctx);
}  // namespace putp
namespace wagner {
Built make_wag2(const ProjBuildContext& ctx);
Built make_wag3(const ProjBuildContext& ctx);
}  // namespace wagner

// Table and polynomial world maps.
namespace robin { Built make(const ProjBuildContext& ctx); }
namespace eqearth { Built make(const ProjBuildContext& ctx); }
namespace natearth {
Built make_natearth(const ProjBuildContext& ctx);
Built make_natearth2(const ProjBuildContext& ctx);
}  // namespace natearth

// The remaining single-formula projections.
namespace simple {
Built make_boggs(const ProjBuildContext& ctx);
Built make_collg(const ProjBuildContext& ctx);
Built make_crast(const ProjBuildContext& ctx);
Built make_denoy(const ProjBuildContext& ctx);
Built make_fahey(const ProjBuildContext& ctx);
Built make_hatano(const ProjBuildContext& ctx);
Built make_nell(const ProjBuildContext& ctx);
Built make_nell_h(const ProjBuildContext& ctx);
}  // namespace simple
namespace mbt {
Built make_mbtfpp(const ProjBuildContext& ctx);
Built make_mbtfpq(const ProjBuildContext& ctx);
Built make_mbt_fps(const ProjBuildContext& ctx);
}  // namespace mbt
namespace loxim { Built make(const ProjBuildContext& ctx); }
namespace wink1 { Built make(const ProjBuildContext& ctx); }
namespace wink2 { Built make(const ProjBuildContext& ctx); }
namespace oea { Built make(const ProjBuildContext& ctx); }

// Debug form of a projection's fields: "name: value, name: value".
class FieldList {
 public:
  FieldList& add(const char* name, double v) {
    sep(name);
    support::append_f64_shortest(out_, v);
    return *this;
  }
  FieldList& add(const char* name, bool v) {
    sep(name);
    out_ += v ? "true" : "false";
    return *this;
  }
  FieldList& add_text(const char* name, std::string_view text) {
    sep(name);
    out_ += text;
    return *this;
  }
  std::string str() { return std::move(out_); }

 private:
  void sep(const char* name) {
    if (!out_.empty()) out_ += ", ";
    out_ += name;
    out_ += ": ";
  }
  std::string out_;
};

// A projection without fields prints its type name alone.
template <class Derived>
class Fieldless : public Projection<Derived> {
 public:
  std::string debug() const override { return Derived::kName; }
  std::string fields() const { return {}; }
};

}  // namespace tervane_projections::pseudocyl
