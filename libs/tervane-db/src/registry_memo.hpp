#pragma once
// Answers read from the bundled registry, kept for the life of the process.
// The image is constant, so an answer once read stays true: only answers
// read without failure are kept. Safe to use from any number of threads.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tervane_crs/crs.hpp"
#include "tervane_crs/factory.hpp"
#include "tervane_db/records.hpp"

namespace tervane_db::memo {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// A table of answers by key. A full table starts again empty, which bounds
// its memory whatever sequence of keys it sees (a sweep over the whole
// registry included).
template <class V>
class Memo {
 public:
  explicit Memo(std::size_t capacity) : capacity_(capacity) {}
  Memo(const Memo&) = delete;
  Memo& operator=(const Memo&) = delete;

  std::optional<V> find(std::string_view key) const {
    std::shared_lock guard(lock_);
    const auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  void keep(std::string_view key, const V& value) {
    std::unique_lock guard(lock_);
    if (map_.size() >= capacity_) map_.clear();
    map_.try_emplace(std::string(key), value);
  }

 private:
  const std::size_t capacity_;
  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, V, TextHash, std::equal_to<>> map_;
};

// The key of a lookup by several texts; the separator is a byte that no
// code, authority or table name holds.
inline std::string key_of(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    out += p;
    out += '\x1f';
  }
  return out;
}

// The value of `read()` (none when it failed), kept under the key of
// `parts`; without a table, `read()` itself.
template <class V, class Read>
std::optional<V> remembered(Memo<V>* memo, std::initializer_list<std::string_view> parts, Read&& read) {
  if (!memo) return read();
  const std::string key = key_of(parts);
  if (std::optional<V> hit = memo->find(key)) return hit;
  std::optional<V> value = read();
  if (value) memo->keep(key, *value);
  return value;
}

}  // namespace tervane_db::memo

namespace tervane_db {

// A row's name column: none without a row; a row whose name is no text
// holds none inside.
using NameRow = std::optional<std::optional<std::string>>;

// What factories over the bundled registry remember, shared by all of them.
struct RegistryMemos {
  // CRSs by authority and code: as create_crs gives them (with area of
  // use) and as build_crs does.
  memo::Memo<std::shared_ptr<const tervane_crs::Crs>> created{512};
  memo::Memo<std::shared_ptr<const tervane_crs::Crs>> built{512};
  // Transformations between two CRSs (the Helmert ones in the registry's
  // order, which routes through WGS 84 take too), and by code.
  memo::Memo<std::vector<tervane_crs::HelmertOpRecord>> helmert_between{1024};
  memo::Memo<std::vector<tervane_crs::GridOpRecord>> grid_between{1024};
  memo::Memo<std::vector<tervane_crs::ConcatOpRecord>> concat_between{1024};
  memo::Memo<std::vector<tervane_crs::OtherOpRecord>> other_between{1024};
  // By code, none kept too where the table has no such record: a chain's
  // step is looked for in every table until one has it.
  memo::Memo<std::optional<tervane_crs::HelmertOpRecord>> helmert_by_code{4096};
  memo::Memo<std::optional<tervane_crs::GridOpRecord>> grid_by_code{4096};
  memo::Memo<std::optional<tervane_crs::ConcatOpRecord>> concat_by_code{4096};
  memo::Memo<std::optional<tervane_crs::OtherOpRecord>> other_by_code{4096};
  // Datums of CRSs and CRSs of datums.
  memo::Memo<std::optional<std::string>> datum_of_crs{4096};
  memo::Memo<std::vector<tervane_crs::DatumCrsRecord>> crs_kinds_of_datum{1024};
  memo::Memo<std::optional<tervane_crs::VerticalDatumMembers>> vertical_members{1024};
  memo::Memo<std::optional<tervane_crs::GeoBox>> extent_box{4096};
  // The boxes of the areas of use of geodetic and projected CRSs by code.
  memo::Memo<std::optional<tervane_crs::GeoBox>> crs_area_box{4096};
  // Rows that many CRSs share: units, ellipsoids, datums, prime meridians
  // and geodetic datum ensembles (none for a datum that is no ensemble).
  memo::Memo<UnitRecord> unit{512};
  memo::Memo<EllipsoidRecord> ellipsoid{512};
  memo::Memo<DatumRecord> datum{2048};
  memo::Memo<PrimeMeridianRecord> prime_meridian{128};
  memo::Memo<std::optional<DatumEnsembleRecord>> geodetic_ensemble{2048};
  // Geodetic datums by the lookup form of a name.
  memo::Memo<std::vector<NamedDatum>> datums_by_name{2048};
  // Vertical datums by the lookup form of a name, and their vertical CRSs.
  memo::Memo<std::vector<NamedDatum>> vertical_datums_by_name{512};
  memo::Memo<std::vector<tervane_crs::VerticalCrsRecord>> vertical_crs_of_datum{512};
  // Whether the statements of a search's lookups have been prepared: the
  // first search prepares them all, where each would otherwise be prepared
  // by the first search that needs it.
  std::once_flag search_statements;
  // The filter of transformations by authority (one entry).
  memo::Memo<std::string> authority_gate{1};
  // Names of conversion methods and parameters by code.
  memo::Memo<NameRow> method_name{256};
  memo::Memo<NameRow> param_name{256};
  // Codes of the registry's methods written as a PROJ projection that the
  // WKT method table does not hold, by projection.
  memo::Memo<std::vector<std::string>> other_methods_of_projection{64};

  // The tables of the process, made on first use and never destroyed.
  static RegistryMemos& bundled() {
    static RegistryMemos* const memos = new RegistryMemos();
    return *memos;
  }
};

}  // namespace tervane_db
