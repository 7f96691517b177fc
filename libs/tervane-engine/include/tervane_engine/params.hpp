#pragma once
// PROJ-string parameter lists.
//
// A PROJ string is a sequence of +key=value and +key parameters separated by
// white space. ParamList holds them as ordered pairs; ParamView is the
// read-only interface through which step builders read them.
//
// Lookup rules shared by every reader: keys compare exactly (byte-wise,
// case-sensitive, whole key), and the first pair with the key wins, so a
// pipeline step's own pairs, placed before the inherited global ones,
// override them. Lookups never allocate: keys and values are views into
// storage owned by the list.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_projections/build.hpp"
#include "tervane_transformations/build.hpp"

namespace tervane_engine {

// One parameter. A flag (+south) has no value; +towgs84= has the empty value.
// The views stay valid as long as the list they came from is neither
// modified nor destroyed.
struct Param {
  std::string_view key;
  std::optional<std::string_view> value;

  bool is_flag() const noexcept { return !value.has_value(); }
};

class ParamList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Param;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Param;

    const_iterator() = default;
    Param operator*() const noexcept { return (*list_)[index_]; }
    const_iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.index_ == b.index_;
    }

   private:
    friend class ParamList;
    const_iterator(const ParamList* list, std::size_t index) noexcept : list_(list), index_(index) {}
    const ParamList* list_ = nullptr;
    std::size_t index_ = 0;
  };

  ParamList() = default;

  std::size_t size() const noexcept { return slots_.size(); }
  bool empty() const noexcept { return slots_.empty(); }
  // The i-th pair in written order; i must be < size().
  Param operator[](std::size_t i) const noexcept;
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, slots_.size()}; }

  // Appends a copy of the pair; the texts may be views into this list.
  void push(std::string_view key, std::optional<std::string_view> value);
  void push(const Param& p) { push(p.key, p.value); }

  // The first pair with this key.
  std::optional<Param> find(std::string_view key) const noexcept;
  // Some pair has this key, with or without value.
  bool exists(std::string_view key) const noexcept { return find(key).has_value(); }
  // The value read by dmstor, in radians; none when absent, a flag, or not an angle.
  std::optional<double> get_dms(std::string_view key) const;
  // The value as an angle in radians; none when absent. A flag, or a value
  // that is not an angle as a whole, is an error naming the key: a typo
  // must not become the parameter's default.
  tervane_core::ProjResult<std::optional<double>> read_angle(std::string_view key) const;
  // The value read as a number; none when absent or a flag. The value with
  // white space trimmed must be a whole number text (inf and nan included);
  // failing that, the number at the very start of the untrimmed value is
  // taken, so "10m" gives 10 but " 10m" gives none.
  std::optional<double> get_f64(std::string_view key) const noexcept;
  // The value read as get_f64 reads it; none when absent. A flag, a value
  // that reads no number and one that reads as no finite number are errors
  // naming the key: a typo must not become the parameter's default.
  tervane_core::ProjResult<std::optional<double>> read_number(std::string_view key) const;
  // The trimmed value as a signed 64-bit integer (optional sign and digits,
  // nothing else, within range); none otherwise.
  std::optional<std::int64_t> get_int(std::string_view key) const noexcept;

 private:
  // Positions into text_, so that copies of the list stay self-contained.
  struct Slot {
    std::size_t key_pos;
    std::size_t key_len;
    std::size_t value_pos;
    std::size_t value_len;
    bool has_value;
  };
  std::string text_;
  std::vector<Slot> slots_;
};

namespace params {

// Splits a PROJ string into its pairs. Never fails: an empty or blank text
// gives an empty list, and malformed tokens become whatever pairs they spell.
// A double quote that starts a value opens a quoted value, which keeps its
// white space and loses the quotes (+title="A B" gives the value A B); it
// ends at the next double quote followed by white space or the end of the
// text. A token that starts with a double quote is quoted likewise and keeps
// its quotes. Every other double quote is an ordinary character, such as
// the seconds mark of an angle (+lat_1=33d20'10"), and so is an opening
// quote that nothing closes.
ParamList parse(std::string_view text);

// Appends a value written so that parse() reads it back as this one value:
// as it is where it can stand so, else between double quotes. False when
// neither keeps it whole (a value that needs quotes and holds a double
// quote followed by white space); it is appended as it is then.
bool append_value(std::string& out, std::string_view value);

}  // namespace params

// The read-only view that step builders receive. The list must outlive the
// view. The same six operations serve projections (ProjParamLookup) and the
// other step kinds, whose interface has the identical signatures, so one set
// of definitions answers both.
//
// A number or angle that reads as infinite or NaN is handed to the builder
// as read, and a number parameter whose value reads no number (a word, a
// flag, an empty value), an angle parameter whose value is no angle, or an
// integer parameter whose value is no integer (a fraction, a word, a flag),
// reads as absent; the view remembers the first such key: no step can be
// built on such a value, and the engine refuses the step once its builder
// has run. Keeping the check here covers every key any builder reads,
// without each builder testing its own; a builder whose key may hold a word
// or be a flag on purpose reads it as a text before it reads the number.
class ParamView : public tervane_projections::ProjParamLookup, public tervane_transformations::TransParamLookup {
 public:
  explicit ParamView(const ParamList& list) noexcept : list_(&list) {}

  const ParamList& list() const noexcept { return *list_; }

  std::optional<double> get_dms(std::string_view name) const override;
  std::optional<double> get_f64(std::string_view name) const override;
  std::optional<std::int64_t> get_int(std::string_view name) const override;
  // The value as written; the empty text for a flag.
  std::optional<std::string_view> get_str(std::string_view name) const override;
  // True for a flag and for every value except "false", "f" and "F".
  bool get_bool(std::string_view name) const override;
  bool exists(std::string_view name) const override;

  // The error for the first value read through this view that no step can
  // take: an infinite or NaN number or angle, a number parameter whose value
  // reads no number, an angle parameter whose value is no angle, or an
  // integer parameter whose value is no integer. None when every value read
  // was usable.
  std::optional<tervane_core::ProjError> refusal() const;

 private:
  void refuse(std::string_view key) const noexcept {
    if (!refused_key_) refused_key_ = key;
  }

  const ParamList* list_;
  // A view into the list, so that remembering it never allocates.
  mutable std::optional<std::string_view> refused_key_;
};

// The number a value reads as: the whole text, else the number it starts
// with ("10m" is 10).
std::optional<double> number_of(std::string_view value) noexcept;

// Whether a value reads as a number or an angle that is not finite, by the
// rules numbers and angles are read with (the leading number of a text
// included, "1e999m"). Texts that name things (ellipsoids, grids, axis
// orders) read as no number.
bool reads_as_non_finite(std::string_view value);

// Values that mean nothing. A parameter can read well and still describe
// nothing: a latitude beyond a pole, a scale factor of zero or below, a unit
// no table holds. Each step kind would make something of it (a point at the
// origin, the map turned over, metres), so such values are refused by name
// on every road that takes a PROJ string, compiled or not.

// Whether the key names a latitude: of an origin, a standard or tangent
// parallel, a point or a pole.
bool is_latitude_key(std::string_view key) noexcept;
// Whether an angle in radians lies beyond a pole by more than the rounding
// that writing 90 degrees in another unit leaves: exactly +-90 degrees is a
// pole, 90.0000001 degrees is beyond it.
bool is_beyond_pole(double radians) noexcept;
// Whether a scale factor can scale: finite and above zero.
bool is_usable_scale(double k) noexcept;
// The error naming the first parameter of the list whose value means
// nothing: a latitude beyond a pole or that reads as no finite number (other
// values that are no angle are left to whoever reads them), a `k_0` or `k`
// that is no number, not finite or not above zero, a `units` or `vunits`
// that is no unit of the table (a flag and a blank value included), a
// `to_meter` or `vto_meter` that starts with no number (a flag and a blank
// value included). Every occurrence of a repeated key counts, not only the
// first that a step reads: a CRS writes them all.
tervane_core::ProjResult<void> refuse_meaningless_values(const ParamList& list);
// The same for the parameters of a step, which besides must name no legacy
// datum that the table does not hold (a flag and a blank value included):
// the step would be built as if no datum were named.
tervane_core::ProjResult<void> refuse_meaningless_step_values(const ParamList& list);

}  // namespace tervane_engine
