#pragma once
// Registry rows held in memory, for building PROJ strings without the
// registry database. Counts the lookups it answers.

#include <map>
#include <string>
#include <string_view>

#include "tervane_db/records.hpp"

namespace tervane_db::testing {

class FakeRegistryRows : public RegistryRows {
 public:
  std::map<std::string, EllipsoidRecord, std::less<>> ellipsoids;
  std::map<std::string, UnitRecord, std::less<>> units;
  std::map<std::string, DatumRecord, std::less<>> datums;
  mutable int lookups = 0;

  // A few EPSG units, datums and ellipsoids as the registry stores them.
  // Like the registry, it has no factor for the sexagesimal unit 9110.
  static FakeRegistryRows epsg_sample() {
    FakeRegistryRows r;
    r.units["9001"] = {"metre", "length", 1.0};
    r.units["9002"] = {"foot", "length", 0.3048};
    r.units["9003"] = {"US survey foot", "length", 0.30480060960121924};
    r.units["9102"] = {"degree", "angle", 0.017453292519943295};
    r.units["9105"] = {"grad", "angle", 0.015707963267948967};
    r.units["9201"] = {"unity", "scale", 1.0};
    r.datums["6277"] = {"Ordnance Survey of Great Britain 1936", "7001", "8901"};
    r.datums["6267"] = {"North American Datum 1927", "7008", "8901"};
    r.datums["6242"] = {"Jamaica 1969", "7008", "8901"};
    r.datums["6156"] = {"System of the Unified Trigonometrical Cadastral Network", "7004", "8901"};
    r.ellipsoids["7004"] = {"Bessel 1841", 6377397.155, 299.1528128, std::nullopt};
    return r;
  }

  ProjResult<EllipsoidRecord> get_ellipsoid(std::string_view authority, std::string_view code) const override {
    return find(ellipsoids, authority, code);
  }
  ProjResult<UnitRecord> get_unit(std::string_view authority, std::string_view code) const override {
    return find(units, authority, code);
  }
  ProjResult<DatumRecord> get_datum(std::string_view authority, std::string_view code) const override {
    return find(datums, authority, code);
  }

 private:
  template <class T>
  ProjResult<T> find(const std::map<std::string, T, std::less<>>& rows, std::string_view authority,
                     std::string_view code) const {
    ++lookups;
    if (authority != "EPSG" || code.empty()) return tervane_core::fail(ProjError::IllegalParameterValue);
    auto it = rows.find(code);
    if (it == rows.end()) return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
    return it->second;
  }
};

}  // namespace tervane_db::testing
