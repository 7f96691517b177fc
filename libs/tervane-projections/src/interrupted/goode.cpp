// Goode homolosine, uninterrupted: the sinusoidal between the parallels of
// 40 deg 44', the Mollweide poleward of them, shifted by 0.0528 towards the
// equator so that the two meet.

#include <cmath>

#include "interrupted.hpp"

namespace tervane_projections::interrupted::goode {
namespace {

// 40 deg 44' exactly; compared with the latitude forwards and with the
// projected y backwards.
constexpr double kLimit = 0.7109307819790236;
constexpr double kShift = 0.0528;

class Goode final : public Projection<Goode> {
 public:
  static constexpr const char* kName = "Goode";

  Goode(std::unique_ptr<Operation> s, std::unique_ptr<Operation> m) : sinu(std::move(s)), moll(std::move(m)) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (std::fabs(phi) <= kLimit) return sinu->forward_2d(lam, phi);
    auto r = moll->forward_2d(lam, phi);
    if (!r) return r;
    return Xy{(*r)[0], (*r)[1] - (phi >= 0 ? kShift : -kShift)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    if (std::fabs(y) <= kLimit) return sinu->inverse_2d(x, y);
    return moll->inverse_2d(x, y >= 0 ? y + kShift : y - kShift);
  }

  std::string fields() const {
    return FieldList().add_text("sinu", sinu->debug()).add_text("moll", moll->debug()).str();
  }

 private:
  std::unique_ptr<Operation> sinu;
  std::unique_ptr<Operation> moll;
};

}  // namespace

Built make(const ProjBuildContext&) {
  auto s = TRY(build_sub("sinu"));
  auto m = TRY(build_sub("moll"));
  return ProjBuild::make<Goode>(std::move(s), std::move(m));
}

}  // namespace tervane_projections::interrupted::goode
