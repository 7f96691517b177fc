/*
 * Builds the diagnostic text of a PellorError. The debug method visits the held variant, and its
 * branch appends to one shared string. Fields writes the variant name, the braces and the
 * separators, while the put_ helpers append quoted text, byte lists and floats in place. The
 * stream operator prints the same text.
 */
#include "pellor_core/error.hpp"

#include <cmath>
#include <type_traits>

#include "support/numeric.hpp"

namespace pellor_core {
namespace {

// Puts a backslash before quotes and backslashes only, so a" becomes "a\"" with its quotes. Other
// characters, line breaks included, pass through unchanged.
void put_text(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Writes the bytes as decimal numbers, so {1, 2} gives [1, 2] and an empty list gives [].
void put_bytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

// Floats print with a fraction even when integral ("2.0"), as the rest of the
// diagnostic forms of the library do.
void put_float(std::string& out, double v) {
  std::string s = support::format_f64_shortest(v);
  // Infinities and NaN keep the formatter's text, as a fraction would be meaningless on them.
  if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
  out += s;
}

// Writes `Name { a: x, b: y }` field by field.
class Fields {
 public:
  // Keeps a reference to the caller's string, which must outlive this object.
  Fields(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  // The closing brace is written when the object leaves its scope, so the fields must be complete
  // by then. With no field written there was no opening brace either, and the bare name stands.
  ~Fields() { out_ += first_ ? "" : " }"; }
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;
  std::string& field(std::string_view name) {
    // The first field opens the brace and later ones are set off by a comma: "CrcMismatch" grows
    // to "CrcMismatch { expected: " and, once the value is appended, goes on with ", computed: ".
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    // Returns the whole output string, positioned for the value; the caller must append that value
    // before asking for the next field.
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string PellorError::debug() const {
  using E = PellorError;
  std::string out;
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // Written by hand because the error is nested in parentheses, a shape that Fields does not
        // produce.
        if constexpr (std::is_same_v<V, E::Io>) {
          out += "Io(Error { kind: ";
          out += v.error.kind == IoError::Kind::UnexpectedEof ? "UnexpectedEof" : "Other";
          out += ", message: ";
          put_text(out, v.error.message);
          out += " })";
        } else if constexpr (std::is_same_v<V, E::InvalidMagic>) {
          Fields f(out, "InvalidMagic");
          put_bytes(f.field("expected"), v.expected);
          put_bytes(f.field("found"), v.found);
        } else if constexpr (std::is_same_v<V, E::UnsupportedMethod>) {
          Fields f(out, "UnsupportedMethod");
          put_text(f.field("method"), v.method);
        } else if constexpr (std::is_same_v<V, E::CrcMismatch>) {
          Fields f(out, "CrcMismatch");
          f.field("expected") += std::to_string(v.expected);
          f.field("computed") += std::to_string(v.computed);
        } else if constexpr (std::is_same_v<V, E::InvalidHuffmanCode>) {
          Fields f(out, "InvalidHuffmanCode");
          f.field("bit_position") += std::to_string(v.bit_position);
        } else if constexpr (std::is_same_v<V, E::CorruptedData>) {
          Fields f(out, "CorruptedData");
          f.field("offset") += std::to_string(v.offset);
          put_text(f.field("message"), v.message);
        } else if constexpr (std::is_same_v<V, E::InvalidHeader>) {
          Fields f(out, "InvalidHeader");
          put_text(f.field("message"), v.message);
        } else if constexpr (std::is_same_v<V, E::UnexpectedEof>) {
          Fields f(out, "UnexpectedEof");
          f.field("expected") += std::to_string(v.expected);
        } else if constexpr (std::is_same_v<V, E::BufferTooSmall>) {
          Fields f(out, "BufferTooSmall");
          f.field("needed") += std::to_string(v.needed);
          f.field("available") += std::to_string(v.available);
        } else if constexpr (std::is_same_v<V, E::InvalidDistance>) {
          Fields f(out, "InvalidDistance");
          f.field("distance") += std::to_string(v.distance);
          f.field("history_size") += std::to_string(v.history_size);
        } else if constexpr (std::is_same_v<V, E::PathTraversal>) {
          Fields f(out, "PathTraversal");
          put_text(f.field("path"), v.path);
        } else if constexpr (std::is_same_v<V, E::ZipBomb>) {
          Fields f(out, "ZipBomb");
          put_float(f.field("ratio"), v.ratio);
          put_float(f.field("threshold"), v.threshold);
        } else if constexpr (std::is_same_v<V, E::EntryNotFound>) {
          Fields f(out, "EntryNotFound");
          put_text(f.field("name"), v.name);
        } else if constexpr (std::is_same_v<V, E::EncodingError>) {
          Fields f(out, "EncodingError");
          put_text(f.field("message"), v.message);
        } else if constexpr (std::is_same_v<V, E::Cancelled>) {
          out += "Cancelled";
        } else {
          // The last branch accepts whatever is left over, so a variant added to Value without a
          // branch of its own stops the build here instead of being printed under the wrong name.
          static_assert(std::is_same_v<V, E::MemoryBudgetExceeded>);
          Fields f(out, "MemoryBudgetExceeded");
          f.field("budget") += std::to_string(v.budget);
          f.field("requested") += std::to_string(v.requested);
        }
      },
      value_);
  // Each Fields object was local to its branch, so the closing brace is already in the string.
  return out;
}

std::ostream& operator<<(std::ostream& os, const PellorError& e) { return os << e.debug(); }

}  // namespace pellor_core
