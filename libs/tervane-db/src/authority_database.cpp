// The registry as the operation factory asks for it: the records of the
// transformation lookups, lists sorted by accuracy, and the routes between
// two datums through WGS 84. Every failure is an empty or absent answer.

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "tervane_crs/factory_builders.hpp"
#include "tervane_db/area_of_use.hpp"
#include "tervane_db/database.hpp"
#include "registry_memo.hpp"

namespace tervane_db {

namespace {

// The row is taken by value so that its strings can be moved out. Its method_code is not carried
// over; what the method implies for the computation is already in full_matrix, pivot and the
// rates.
tervane_crs::HelmertOpRecord to_record(HelmertOpRow r) {
  tervane_crs::HelmertOpRecord out;
  out.accuracy = r.accuracy;
  out.code = std::move(r.code);
  out.name = std::move(r.name);
  out.extent_code = std::move(r.extent_code);
  out.source_crs_code = std::move(r.source_crs_code);
  out.target_crs_code = std::move(r.target_crs_code);
  out.tx = r.tx;
  out.ty = r.ty;
  out.tz = r.tz;
  out.rx = r.rx;
  out.ry = r.ry;
  out.rz = r.rz;
  out.scale_difference = r.scale_difference;
  out.seven_parameter = r.seven_parameter;
  out.rate_tx = r.rate_tx;
  out.rate_ty = r.rate_ty;
  out.rate_tz = r.rate_tz;
  out.rate_rx = r.rate_rx;
  out.rate_ry = r.rate_ry;
  out.rate_rz = r.rate_rz;
  out.rate_scale_difference = r.rate_scale_difference;
  out.epoch = r.epoch;
  out.full_matrix = r.full_matrix;
  out.pivot = r.pivot;
  return out;
}

// The values are matched to the record's fields by position, here and in the two overloads below,
// so a reordered field in either struct must be followed here.
tervane_crs::GridOpRecord to_record(GridTransformRecord r) {
  return {r.accuracy, std::move(r.code), std::move(r.name), std::move(r.grids), std::move(r.proj_string),
          std::move(r.extent_code)};
}

// The method's name goes into the record, its code does not. The probe goes along because checked
// still needs it.
tervane_crs::OtherOpRecord to_record(OtherOpRow r) {
  return {r.accuracy,           std::move(r.code),  std::move(r.name),       std::move(r.method_name),
          std::move(r.proj_string), std::move(r.grids), std::move(r.extent_code), std::move(r.source_crs_code),
          std::move(r.target_crs_code), r.longitude_rotation, r.probe};
}

tervane_crs::ConcatOpRecord to_record(ConcatOpRecord r) {
  return {r.accuracy, std::move(r.code), std::move(r.name), std::move(r.step_codes), std::move(r.extent_code),
          std::move(r.reversed)};
}

// The records of a lookup's rows, in its order; none when it failed.
template <class Record, class Row>
std::optional<std::vector<Record>> records_of(ProjResult<std::vector<Row>> rows) {
  // A failed lookup stays distinct from an empty list up to this point, so that the memo can keep
  // the second and not the first.
  if (!rows) return std::nullopt;
  std::vector<Record> out;
  out.reserve(rows->size());
  for (Row& r : *rows) out.push_back(to_record(std::move(r)));
  return out;
}

// Known accuracies first, ascending; the lookup's order among equals.
template <class Record>
std::vector<Record> by_accuracy(std::vector<Record> records) {
  // Accuracies none, 2, 1 come out as 1, 2, none. Two records without accuracy compare as equal,
  // which the sort needs for a valid ordering, and stability then keeps them in registry order.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return a.accuracy && (!b.accuracy || *a.accuracy < *b.accuracy);
  });
  return records;
}

// The records of a lookup's rows sorted by accuracy; none when it failed.
template <class Record, class Row>
std::optional<std::vector<Record>> sorted_records(ProjResult<std::vector<Row>> rows) {
  std::optional<std::vector<Record>> records = records_of<Record>(std::move(rows));
  if (!records) return records;
  return by_accuracy(std::move(*records));
}

// The empty text passes, as there is no character to refuse; '_' does not.
bool is_ascii_alnum(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

}  // namespace

// Gives the records in the registry's order, not by accuracy. datum_hub_candidates works on that
// order, and helmert_operations sorts its own copy.
std::vector<tervane_crs::HelmertOpRecord> AuthorityFactory::helmert_records(std::string_view source_code,
                                                                            std::string_view target_code) const {
  // memos_ may be null, and the lookups here then pass a null memo. The lambda's outer empty
  // optional means that the lookup failed; value_or turns that into an empty list for the caller.
  return memo::remembered(memos_ ? &memos_->helmert_between : nullptr, {source_code, target_code},
                          [&]() -> std::optional<std::vector<tervane_crs::HelmertOpRecord>> {
                            // Besides the list for the pair, each record is filed under its own
                            // code, so that a later helmert_op_by_code for it needs no statement.
                            auto records = records_of<tervane_crs::HelmertOpRecord>(
                                db_.helmert_ops_between(source_code, target_code));
                            // The remembering registry's records are all
                            // EPSG's, as the lookup by code asks.
                            if (records && memos_)
                              for (const tervane_crs::HelmertOpRecord& r : *records)
                                memos_->helmert_by_code.keep(memo::key_of({r.code}), r);
                            return records;
                          })
      .value_or(std::vector<tervane_crs::HelmertOpRecord>());
}

std::vector<tervane_crs::HelmertOpRecord> AuthorityFactory::helmert_operations(std::string_view source_code,
                                                                               std::string_view target_code) const {
  // The sort runs on each call, because the memo behind helmert_records holds the unsorted list.
  return by_accuracy(helmert_records(source_code, target_code));
}

std::vector<tervane_crs::GridOpRecord> AuthorityFactory::grid_operations(std::string_view source_code,
                                                                         std::string_view target_code) const {
  // Unlike the Helmert list, this one is remembered already sorted.
  return memo::remembered(memos_ ? &memos_->grid_between : nullptr, {source_code, target_code}, [&] {
           return sorted_records<tervane_crs::GridOpRecord>(db_.grid_transform_ops_between(source_code, target_code));
         }).value_or(std::vector<tervane_crs::GridOpRecord>());
}

std::vector<tervane_crs::ConcatOpRecord> AuthorityFactory::concat_operations(std::string_view source_code,
                                                                             std::string_view target_code) const {
  return memo::remembered(memos_ ? &memos_->concat_between : nullptr, {source_code, target_code}, [&] {
           return sorted_records<tervane_crs::ConcatOpRecord>(db_.concat_ops_between(source_code, target_code));
         }).value_or(std::vector<tervane_crs::ConcatOpRecord>());
}

// Lets a record through only when it can be used: one without a probe passes as it is, one with a
// probe must agree with the ballpark transformation at that point. It serves both other_operations
// and other_op_by_code, so a record refused in one is refused in the other.
std::optional<tervane_crs::OtherOpRecord> AuthorityFactory::checked(tervane_crs::OtherOpRecord record) const {
  if (!record.probe) return record;
  // The comparison needs both CRSs, so a record that does not name them, or whose CRSs cannot be
  // built, is refused rather than passed unchecked.
  if (!record.source_crs_code || !record.target_crs_code) return std::nullopt;
  const std::optional<tervane_crs::Crs> source = crs_by_code(*record.source_crs_code);
  const std::optional<tervane_crs::Crs> target = crs_by_code(*record.target_crs_code);
  if (!source || !target || !tervane_crs::other_record_agrees_with_ballpark(*source, *target, record))
    return std::nullopt;
  // The probe is cleared once the comparison has succeeded, so a record that leaves here with
  // success no longer asks for one.
  record.probe.reset();
  return record;
}

namespace {

// From how many target CRSs on a source CRS's records are read ahead.
constexpr std::size_t kReadAheadTargets = 3;

}  // namespace

// Learns which pairs have no operations and keeps empty lists for them, so that the search's later
// lookups of those pairs need no statement. Pairs that do have rows are left to the ordinary
// lookups. Without memos there is nowhere to keep the answers, and nothing is done.
void AuthorityFactory::read_ahead_between(std::span<const std::string> a, std::span<const std::string> b) const {
  if (!memos_) return;
  // Once in a process, on the connection of the first search (the one of
  // a single thread).
  std::call_once(memos_->search_statements, [this] { db_.prepare_search_lookups(); });
  const auto one_way = [this](std::span<const std::string> sources, std::span<const std::string> targets) {
    // The statement steps through the records of its source CRS whose
    // targets lie in the range of the targets' codes: for a few targets,
    // the lookups one by one cost less.
    if (targets.size() < kReadAheadTargets) return;
    for (const std::string& source : sources) {
      const auto tables = db_.operation_tables_between(source, targets);
      // A failed read says nothing about which pairs are empty, so nothing is kept for this source
      // and its pairs are looked up as usual.
      if (!tables) continue;
      for (const std::string& target : targets) {
        // The letters tell the kinds of operation apart: 'h' Helmert, 'g' grid, 'o' other, 'c'
        // concatenated, as the four memos below show.
        const auto holds = [&](char table) {
          return std::any_of(tables->begin(), tables->end(), [&](const std::pair<char, std::string>& p) {
            return p.first == table && p.second == target;
          });
        };
        // Source first, then target, in the order the lookups by pair give their own keys;
        // swapped, the empty lists would be filed under the opposite direction.
        const std::string key = memo::key_of({source, target});
        // A target listed under 'h' alone gets empty grid, other and concatenated lists, while its
        // Helmert memo is left untouched for helmert_records to fill.
        if (!holds('h')) memos_->helmert_between.keep(key, {});
        if (!holds('g')) memos_->grid_between.keep(key, {});
        if (!holds('o')) memos_->other_between.keep(key, {});
        if (!holds('c')) memos_->concat_between.keep(key, {});
      }
    }
  };
  // The threshold applies to each direction by itself. With one CRS in a and five in b, the first
  // call reads ahead for five targets with one statement, and the second returns at once, having a
  // single target per source.
  one_way(a, b);
  one_way(b, a);
}

// Sorts first and filters afterwards, so the kept records stay in order of accuracy. The filtered
// list is what is remembered, which spares building the CRSs for the probes again when the pair is
// asked for once more.
std::vector<tervane_crs::OtherOpRecord> AuthorityFactory::other_operations(std::string_view source_code,
                                                                           std::string_view target_code) const {
  return memo::remembered(memos_ ? &memos_->other_between : nullptr, {source_code, target_code},
                          [&]() -> std::optional<std::vector<tervane_crs::OtherOpRecord>> {
                            auto records = sorted_records<tervane_crs::OtherOpRecord>(
                                db_.other_ops_between(source_code, target_code));
                            if (!records) return records;
                            std::vector<tervane_crs::OtherOpRecord> kept;
                            kept.reserve(records->size());
                            // checked consumes the record, so it is the returned copy that goes
                            // on, with its probe cleared.
                            for (tervane_crs::OtherOpRecord& r : *records)
                              if (auto c = checked(std::move(r))) kept.push_back(std::move(*c));
                            return kept;
                          })
      .value_or(std::vector<tervane_crs::OtherOpRecord>());
}

namespace {

// The record of the code, read by `read` and kept: with it, the answer that
// the table has none (its lookup found nothing, or `usable` refused what it
// found). A failed lookup is not kept.
template <class Record, class Read, class Usable>
std::optional<Record> record_by_code(memo::Memo<std::optional<Record>>* memo, std::string_view code, Read&& read,
                                     Usable&& usable) {
  // Two optionals are nested: the outer one says whether the lookup gave an answer, the inner one
  // whether that answer is a record. "No such code" is therefore an outer value holding an empty
  // inner one, and can be remembered.
  std::optional<std::optional<Record>> kept =
      memo::remembered(memo, {code}, [&]() -> std::optional<std::optional<Record>> {
        auto row = read();
        // FileNotFoundOrInvalid is the lookup's way of saying that no row matches, so it counts as
        // an answer. Any other error gives the outer empty optional and leaves the code open for
        // another try.
        if (!row) {
          if (row.error().kind() == ProjError::FileNotFoundOrInvalid) return std::optional<Record>();
          return std::nullopt;
        }
        return usable(to_record(std::move(row).value()));
      });
  // Both levels collapse here: a failed lookup and a code without a usable record look the same to
  // the caller.
  return kept ? std::move(*kept) : std::nullopt;
}

// Stands in as `usable` for the kinds of record that need no check; it wraps the record in the
// optional that record_by_code expects.
template <class Record>
std::optional<Record> as_it_is(Record r) {
  return r;
}

}  // namespace

// The probe check runs inside the remembered lookup, so a refusal is kept too and the CRSs are not
// built again for the same code.
std::optional<tervane_crs::OtherOpRecord> AuthorityFactory::other_op_by_code(std::string_view code) const {
  return record_by_code<tervane_crs::OtherOpRecord>(
      memos_ ? &memos_->other_by_code : nullptr, code, [&] { return db_.other_op_by_code(code); },
      [&](tervane_crs::OtherOpRecord r) { return checked(std::move(r)); });
}

// The memo may already hold the code from helmert_records, which files the records of a pair one
// by one.
std::optional<tervane_crs::HelmertOpRecord> AuthorityFactory::helmert_op_by_code(std::string_view code) const {
  return record_by_code<tervane_crs::HelmertOpRecord>(memos_ ? &memos_->helmert_by_code : nullptr, code,
                                                      [&] { return db_.helmert_op_by_code(code); },
                                                      as_it_is<tervane_crs::HelmertOpRecord>);
}

std::optional<tervane_crs::GridOpRecord> AuthorityFactory::grid_op_by_code(std::string_view code) const {
  return record_by_code<tervane_crs::GridOpRecord>(memos_ ? &memos_->grid_by_code : nullptr, code,
                                                   [&] { return db_.grid_op_by_code(code); },
                                                   as_it_is<tervane_crs::GridOpRecord>);
}

std::optional<tervane_crs::ConcatOpRecord> AuthorityFactory::concat_op_by_code(std::string_view code) const {
  return record_by_code<tervane_crs::ConcatOpRecord>(memos_ ? &memos_->concat_by_code : nullptr, code,
                                                     [&] { return db_.concat_op_by_code(code); },
                                                     as_it_is<tervane_crs::ConcatOpRecord>);
}

// Presents a vertical conversion as an operation record. Two methods are known, matched by their
// exact names, case included; another method gives nothing, as does a failed lookup. Codes are
// always looked up under EPSG, and the result is not remembered here.
std::optional<tervane_crs::OtherOpRecord> AuthorityFactory::vertical_conversion_by_code(std::string_view code) const {
  const ProjResult<ConversionRecord> conversion = db_.get_conversion("EPSG", code);
  if (!conversion) return std::nullopt;
  tervane_crs::OtherOpRecord out;
  out.code = std::string(code);
  out.name = conversion->name;
  out.method_name = conversion->method_name;
  // A conversion is exact by definition, so it gets a known accuracy of zero and not an absent
  // one, which by_accuracy would sort last.
  out.accuracy = 0.0;
  // The swap keeps the first two coordinates and negates the third: a height of 12.5 becomes a
  // depth of -12.5. For the change of unit the noop step passes the coordinates through unscaled.
  if (conversion->method_name == "Height Depth Reversal") out.proj_string = "+proj=axisswap +order=1,2,-3";
  else if (conversion->method_name == "Change of Vertical Unit") out.proj_string = "+proj=noop";
  else return std::nullopt;
  return out;
}

// The reason for a failed build is dropped: an unknown code and an unreadable row both give
// nothing.
std::optional<tervane_crs::Crs> AuthorityFactory::crs_by_code(std::string_view code) const {
  auto crs = build_crs("EPSG", code);
  if (!crs) return std::nullopt;
  return std::move(crs).value();
}

// A lookup that succeeds is remembered whatever it found; one that fails gives the outer empty
// optional, and value_or then flattens the two levels.
std::optional<std::string> AuthorityFactory::crs_datum_code(std::string_view crs_code) const {
  return memo::remembered(memos_ ? &memos_->datum_of_crs : nullptr, {crs_code},
                          [&]() -> std::optional<std::optional<std::string>> {
                            auto code = db_.datum_code_for_crs(crs_code);
                            if (!code) return std::nullopt;
                            return std::move(code).value();
                          })
      .value_or(std::nullopt);
}

// An empty list stands both for a datum without geodetic CRSs and for a failed lookup.
std::vector<tervane_crs::DatumCrsRecord> AuthorityFactory::datum_crs_records(std::string_view datum_code) const {
  return memo::remembered(memos_ ? &memos_->crs_kinds_of_datum : nullptr, {datum_code},
                          [&]() -> std::optional<std::vector<tervane_crs::DatumCrsRecord>> {
                            auto list = db_.geodetic_crs_kinds_for_datum(datum_code);
                            if (!list) return std::nullopt;
                            return std::move(list).value();
                          })
      .value_or(std::vector<tervane_crs::DatumCrsRecord>());
}

// Follows the nesting of crs_datum_code: the outer optional is for the lookup, the inner for the
// members found.
std::optional<tervane_crs::VerticalDatumMembers> AuthorityFactory::vertical_datum_members(
    std::string_view vertical_crs_code) const {
  return memo::remembered(memos_ ? &memos_->vertical_members : nullptr, {vertical_crs_code},
                          [&]() -> std::optional<std::optional<tervane_crs::VerticalDatumMembers>> {
                            auto members = db_.vertical_crs_of_same_datum(vertical_crs_code);
                            if (!members) return std::nullopt;
                            return std::move(members).value();
                          })
      .value_or(std::nullopt);
}

std::optional<tervane_crs::GeoBox> AuthorityFactory::extent_bbox(std::string_view extent_code) const {
  // The check comes before the memo, so refused codes never become keys.
  if (!is_ascii_alnum(extent_code)) return std::nullopt;
  return memo::remembered(memos_ ? &memos_->extent_box : nullptr, {extent_code},
                          [&]() -> std::optional<std::optional<tervane_crs::GeoBox>> {
                            auto box = db_.extent_bbox_for_code("EPSG", extent_code);
                            if (!box) return std::nullopt;
                            return std::move(box).value();
                          })
      .value_or(std::nullopt);
}

std::optional<tervane_crs::GeoBox> AuthorityFactory::crs_area_bbox(std::string_view crs_code) const {
  if (!is_ascii_alnum(crs_code)) return std::nullopt;
  return memo::remembered(memos_ ? &memos_->crs_area_box : nullptr, {crs_code},
                          [&]() -> std::optional<std::optional<tervane_crs::GeoBox>> {
                            // The tables are tried in this order and the first usage found wins,
                            // so the projected table is asked only when the geodetic one gives no
                            // area.
                            for (const std::string_view table : {"geodetic_crs", "projected_crs"}) {
                              if (auto a = usage_for(db_, table, "EPSG", crs_code))
                                return tervane_crs::GeoBox{a->west, a->south, a->east, a->north};
                            }
                            // The inner optional is spelled out on purpose: it makes "no area" an
                            // answer in its own right, where std::nullopt would report a failed
                            // lookup.
                            return std::optional<tervane_crs::GeoBox>();
                          })
      .value_or(std::nullopt);
}

// Picks the code with the smallest accuracy value, the earlier one on a tie. A code that cannot be
// read counts as having no accuracy, so a non-empty list always yields a code. Accuracies none, 3,
// 1, 1 choose the third code.
std::optional<std::string> AuthorityFactory::best_helmert_code(std::span<const std::string> codes) const {
  // Points into the caller's span, which outlives the loop; the code is copied only on return.
  const std::string* chosen = nullptr;
  std::optional<double> chosen_accuracy;
  for (const std::string& code : codes) {
    const auto op = db_.helmert_op_by_code(code);
    const std::optional<double> accuracy = op ? op->accuracy : std::nullopt;
    if (!chosen) {
      chosen = &code;
      chosen_accuracy = accuracy;
    } else if (accuracy && (!chosen_accuracy || *accuracy < *chosen_accuracy)) {
      chosen = &code;
      chosen_accuracy = accuracy;
    }
  }
  if (!chosen) return std::nullopt;
  return *chosen;
}

// Builds the routes from one datum to the other through WGS 84 (4326): a source-side leg paired
// with a target-side leg, with the area where the route holds. It works in three steps: collect
// the legs of both sides, pair them by extent, and drop the routes that a better one covers.
std::vector<tervane_crs::PivotRecord> AuthorityFactory::datum_hub_candidates(
    std::string_view source_datum_code, std::string_view target_datum_code) const {
  // The datum's geodetic CRSs, as the search lists them for its sides.
  const auto crs_of_datum = [&](std::string_view datum) {
    std::vector<std::string> codes;
    for (tervane_crs::DatumCrsRecord& r : datum_crs_records(datum)) codes.push_back(std::move(r.code));
    return codes;
  };
  const std::vector<std::string> sources = crs_of_datum(source_datum_code);
  const std::vector<std::string> targets = crs_of_datum(target_datum_code);

  // The Helmert transformations of a CRS to WGS 84 with their extents,
  // looked up once per CRS.
  struct Leg {
    tervane_crs::HelmertOpRecord record;
    std::optional<tervane_crs::GeoBox> box;
  };
  // References to a map's elements stay valid when others are inserted. The pairing loop relies on
  // this: it holds one CRS's legs while legs_of may add another's.
  std::map<std::string, std::vector<Leg>, std::less<>> legs;
  const auto legs_of = [&](const std::string& crs) -> const std::vector<Leg>& {
    auto it = legs.find(crs);
    if (it != legs.end()) return it->second;
    // One statement reads the records, in the registry's order; the search
    // between the two CRSs finds them kept.
    const std::vector<tervane_crs::HelmertOpRecord> records = helmert_records(crs, "4326");
    std::vector<Leg> list;
    list.reserve(records.size());
    for (const tervane_crs::HelmertOpRecord& record : records) {
      // A leg without a box is one whose extent is not known; the pairing below treats it as
      // setting no limit.
      std::optional<tervane_crs::GeoBox> box = record.extent_code ? extent_bbox(*record.extent_code) : std::nullopt;
      list.push_back({record, box});
    }
    // Empty lists are stored as well, so a CRS without legs is not looked up a second time.
    return legs.emplace(crs, std::move(list)).first->second;
  };

  // Every pair of a source-side and a target-side leg that hold somewhere
  // together: the route holds where both do, and the transformer picks the
  // route of each point's region. A source-side leg that no target-side leg
  // meets (the two datums have no region in common there) goes on with the
  // most accurate target-side leg, over its own extent.
  // The target side's legs first: a datum without any (WGS 84 itself, say)
  // has no route, and the source side's are then not looked up.
  bool any_target_leg = false;
  // legs_of stands on the left of the || so that it runs for each target, even after one with legs
  // has been found.
  for (const std::string& t : targets) any_target_leg = !legs_of(t).empty() || any_target_leg;
  std::vector<tervane_crs::PivotRecord> out;
  if (!any_target_leg) return out;
  for (const std::string& s : sources) {
    const std::vector<Leg>& from = legs_of(s);
    if (from.empty()) continue;
    for (const std::string& t : targets) {
      const std::vector<Leg>& to = legs_of(t);
      if (to.empty()) continue;
      // The first leg is the starting point, so there is a best one even when no accuracy is
      // known; on equal accuracies the earlier leg stays.
      const Leg* best = &to.front();
      for (const Leg& b : to)
        if (b.record.accuracy && (!best->record.accuracy || *b.record.accuracy < *best->record.accuracy)) best = &b;
      for (const Leg& a : from) {
        bool met = false;
        for (const Leg& b : to) {
          std::optional<tervane_crs::GeoBox> area;
          // With both boxes known the route holds in their overlap, and disjoint boxes make no
          // route. With one known, that box is the area; with none, the area stays empty and the
          // route has no known limit.
          if (a.box && b.box) {
            area = tervane_crs::intersect_boxes(*a.box, *b.box);
            if (!area) continue;
          } else {
            area = a.box ? a.box : b.box;
          }
          met = true;
          out.push_back({"4326", a.record.code, b.record.code, a.record, b.record, area});
        }
        // Reached only if each target-side leg had a box disjoint from this one, so a.box is
        // present here.
        if (!met) out.push_back({"4326", a.record.code, best->record.code, a.record, best->record, a.box});
      }
    }
  }

  // A route that another route covers with a better accuracy is never the
  // one chosen (the choice goes to the most accurate route that holds):
  // it is left out, which saves compiling it.
  struct Rank {
    // The accuracy of a route is the sum of its legs', so legs of 1 m and 3 m give 4 m; it is
    // absent as soon as one leg has none.
    std::optional<double> accuracy;
    bool offshore;
  };
  // Runs parallel to `out`, index for index, as does `dominated`; neither list may be reordered
  // before the last loop.
  std::vector<Rank> ranks;
  ranks.reserve(out.size());
  for (const tervane_crs::PivotRecord& p : out) {
    std::optional<double> accuracy;
    if (p.source_leg->accuracy && p.target_leg->accuracy) accuracy = *p.source_leg->accuracy + *p.target_leg->accuracy;
    ranks.push_back({accuracy, tervane_crs::names_offshore(p.source_leg->name) || tervane_crs::names_offshore(p.target_leg->name)});
  }
  std::vector<bool> dominated(out.size(), false);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Without an accuracy or an area a route cannot be compared, so it stays.
    if (!ranks[i].accuracy || !out[i].area) continue;
    for (std::size_t j = 0; j < out.size() && !dominated[i]; ++j) {
      // Offshore routes may be dropped but never cause another to be dropped. Skipping a dominated
      // route loses nothing: the route that covers it is more accurate still and contains its area
      // too.
      if (j == i || dominated[j] || !out[j].area || ranks[j].offshore || !ranks[j].accuracy) continue;
      // Both conditions must hold. A 5 m route inside the area of a 4 m route is dropped; two 4 m
      // routes over the same area both stay, because the comparison is strict and they cannot
      // remove each other.
      dominated[i] = *ranks[j].accuracy < *ranks[i].accuracy && tervane_crs::box_contains(*out[j].area, *out[i].area);
    }
  }
  std::vector<tervane_crs::PivotRecord> kept;
  kept.reserve(out.size());
  // The surviving routes keep the order in which they were paired, not an order of accuracy.
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!dominated[i]) kept.push_back(std::move(out[i]));
  return kept;
}

}  // namespace tervane_db
