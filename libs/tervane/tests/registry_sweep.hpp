#pragma once
// What the registry sweeps of this directory share: the sampling stride
// under the sanitizers, and the CRSs and transformers made once per sweep.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "tervane/crs.hpp"
#include "tervane/transformer.hpp"

namespace tervane::sweep {

// Under the sanitizers every fifth case is taken.
#ifdef TERVANE_SANITIZED
inline constexpr std::size_t kStride = 5;
#else
inline constexpr std::size_t kStride = 1;
#endif

// The transformer between two registry CRSs, taking and giving the east-west
// axis (longitude) first on both sides with `xy_order`; a failure of the
// calling test when either CRS or the transformer does not build.
inline Transformer registry_transformer(std::uint32_t source, std::uint32_t target, bool xy_order = false) {
  auto s = crs::Crs::from_epsg(source);
  auto t = crs::Crs::from_epsg(target);
  EXPECT_TRUE(s.has_value() && t.has_value()) << source << " " << target;
  auto made = Transformer::create(s->value(), t->value());
  EXPECT_TRUE(made.has_value()) << source << " " << target << ": " << made.error().message();
  Transformer out = std::move(*made);
  if (xy_order) out.options.source_xy_order = out.options.target_xy_order = true;
  return out;
}

inline tervane_crs::CrsKind kind_of(const crs::Crs& crs) { return crs.value().coordinate_kind(); }

// The kinds of CRS a transformer carries points between.
inline bool supported(const crs::Crs& crs) {
  using tervane_crs::CrsKind;
  switch (kind_of(crs)) {
    case CrsKind::Geographic:
    case CrsKind::Geocentric:
    case CrsKind::Projected:
    case CrsKind::Vertical:
    case CrsKind::Compound: return true;
    default: return false;
  }
}

// Registry CRSs and the transformers between them, each made once. With
// `xy_order` the transformers give and take a projected side's east-west
// axis first, as the Python module's always_xy does (geographic sides take
// longitude first either way).
class Cache {
 public:
  explicit Cache(bool xy_order = false) : xy_order_(xy_order) {}

  const crs::Crs* crs(std::uint32_t code) {
    auto it = crss_.find(code);
    if (it == crss_.end()) {
      auto c = crs::Crs::from_epsg(code);
      if (!c) errors_[{code, 0}] = c.error().message();
      it = crss_.emplace(code, c ? std::make_unique<crs::Crs>(std::move(*c)) : nullptr).first;
    }
    return it->second.get();
  }

  const Transformer* between(std::uint32_t a, std::uint32_t b) {
    auto it = transformers_.find({a, b});
    if (it == transformers_.end()) {
      std::unique_ptr<Transformer> made;
      const crs::Crs* s = crs(a);
      const crs::Crs* t = crs(b);
      if (s != nullptr && t != nullptr) {
        auto tr = make(s->value(), t->value());
        if (tr) made = std::make_unique<Transformer>(std::move(*tr));
        else errors_[{a, b}] = tr.error().message();
      }
      it = transformers_.emplace(std::pair{a, b}, std::move(made)).first;
    }
    return it->second.get();
  }

  // Lets go of the transformers from and to the CRS: a sweep that is done
  // with a CRS keeps only the transformers other CRSs share.
  void drop(std::uint32_t code) {
    std::erase_if(transformers_, [code](const auto& kv) { return kv.first.first == code || kv.first.second == code; });
  }

  // Why a CRS (b = 0) or a transformer was not made.
  std::string why(std::uint32_t a, std::uint32_t b = 0) const {
    const auto it = errors_.find({a, b});
    if (it != errors_.end()) return it->second;
    return b != 0 && (!crss_.count(a) || !crss_.at(a) || !crss_.count(b) || !crss_.at(b)) ? "a CRS does not build"
                                                                                           : "";
  }

  // A transformer between any two CRSs, with the cache's options, not kept.
  ProjResult<Transformer> make(const tervane_crs::Crs& a, const tervane_crs::Crs& b) const {
    auto tr = Transformer::create(a, b);
    if (tr && xy_order_) tr->options.source_xy_order = tr->options.target_xy_order = true;
    return tr;
  }

 private:
  bool xy_order_;
  std::map<std::uint32_t, std::unique_ptr<crs::Crs>> crss_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<Transformer>> transformers_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> errors_;
};

}  // namespace tervane::sweep
