/*
 * Implements the SQL vector functions on float32 and float64 vectors stored as blobs or written as
 * text such as [1,2]. exec_vector_func picks the function by its enum value, and each function
 * checks its argument count before it touches the arguments. Blobs are classified by length and
 * last byte and then read in place, while text is parsed into little-endian element bytes. Bad
 * user input comes back as a conversion error; a register that holds no plain value throws
 * InternalFault instead.
 */
#include "quern_core/vector.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "quern_core/value_length.hpp"
#include "support/numeric.hpp"
#include "support/unicode.hpp"

namespace quern_core {
namespace {

// Last byte of an odd-length blob, read by vector_type to tell the element type. Even-length blobs
// carry no tag.
constexpr std::uint8_t kFloat32Tag = 1;
constexpr std::uint8_t kFloat64Tag = 2;

QuernError conversion(std::string text) { return QuernError(QuernError::ConversionError, std::move(text)); }
QuernError invalid_value() { return conversion("Invalid vector value"); }
QuernError invalid_type() { return conversion("Invalid vector type"); }

const Value& value_of(const Register& r) {
  const Value* v = std::get_if<Value>(&r.content);
  if (v == nullptr) throw InternalFault("internal error: entered unreachable code");
  return *v;
}

template <class F>
void append_le(std::vector<std::uint8_t>& out, F x) {
  using Bits = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
  // The shifts fix the byte order whatever the host: 1.0f has the bits 0x3F800000 and is stored as
  // 00 00 80 3F.
  const Bits bits = std::bit_cast<Bits>(x);
  for (std::size_t k = 0; k < sizeof(F); ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
}

template <class F>
F read_le(const std::uint8_t* p) noexcept {
  using Bits = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
  Bits bits = 0;
  // A little-endian host can copy the bytes as they are. memcpy is used because an element inside
  // a blob need not be aligned for its type; big-endian hosts assemble the value byte by byte.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, p, sizeof bits);
  } else {
    for (std::size_t k = 0; k < sizeof(F); ++k) bits |= static_cast<Bits>(p[k]) << (8 * k);
  }
  return std::bit_cast<F>(bits);
}

template <class F>
std::optional<F> parse_element(std::string_view element_text) noexcept {
  if constexpr (sizeof(F) == 4) return support::parse_f32(element_text);
  else return support::parse_f64(element_text);
}

// Parses the text between the brackets, which the caller has already trimmed. Empty text gives a
// vector of zero dimensions. For "1, 2" the comma count reserves room for two elements; the first
// pass takes "1", the second takes "2" after trimming, and finding no further comma ends the loop.
template <class F>
QuernResult<Vector> parse_elements(std::string_view inner, VectorType type) {
  Vector v{type, 0, {}};
  if (inner.empty()) return v;
  std::size_t count = 1;
  for (char c : inner) count += c == ',';
  v.data.reserve(count * sizeof(F));
  for (std::size_t start = 0;;) {
    const std::size_t comma = inner.find(',', start);
    const std::string_view element_text =
        support::trim_white_space(inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start));
    const std::optional<F> x = parse_element<F>(element_text);
    // One bad element rejects the whole vector. Infinity and NaN are refused here even if the
    // number parser accepts them.
    if (!x || !std::isfinite(*x)) return fail(invalid_value());
    append_le(v.data, *x);
    ++v.dims;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return v;
}

// A blob argument in place, when it is of the requested type (if any).
QuernResult<VectorView> blob_view(const Blob& blob, std::optional<VectorType> type) {
  const VectorType found = TRY(vector_type(blob));
  if (type && *type != found) return fail(invalid_type());
  return vector_view(found, blob);
}

// The vector of an argument value, viewed in place when it is a blob and
// parsed into `storage` when it is text; parse_vector without the copy of
// a blob's bytes.
QuernResult<VectorView> argument_view(const Value& arg, std::optional<VectorType> type, Vector& storage) {
  switch (arg.value_type()) {
    case ValueType::Text:
      // The returned view points into storage, so the caller must keep storage alive and unchanged
      // for as long as it uses the view.
      storage = TRY(parse_vector_text(arg.text_view(), type.value_or(VectorType::Float32)));
      return storage.view();
    case ValueType::Blob: return blob_view(arg.as_blob(), type);
    default: return fail(invalid_type());
  }
}

// Accumulation of the cosine distance at the precision F.
template <class F>
QuernResult<double> cosine_distance(VectorView a, VectorView b) {
  F dot = 0, sum_a = 0, sum_b = 0;
  // Non-finite input is only noted in the loop and reported after it. The check is needed because
  // a blob can hold any bit pattern, unlike text, whose elements were checked while parsing.
  bool finite = true;
  for (std::size_t i = 0; i < a.dims; ++i) {
    F x, y;
    if constexpr (sizeof(F) == 4) x = a.f32_at(i), y = b.f32_at(i);
    else x = a.f64_at(i), y = b.f64_at(i);
    finite &= std::isfinite(x) && std::isfinite(y);
    dot += x * y;
    sum_a += x * x;
    sum_b += y * y;
  }
  if (!finite || a.dims == 0) return fail(invalid_value());
  // A zero sum would make the division below meaningless. It arises from an all-zero vector, and
  // also from elements so small that their squares vanish at the precision F.
  if (sum_a == 0 || sum_b == 0) return fail(invalid_value());
  // Sums beyond the range of F leave no meaningful quotient (inf / inf).
  if (!std::isfinite(dot) || !std::isfinite(sum_a) || !std::isfinite(sum_b)) return fail(invalid_value());
  F norms = std::sqrt(sum_a * sum_b);
  // The product of two finite, positive sums can still overflow or vanish
  // (large or tiny elements): taking the roots first keeps it in range.
  if (!std::isnormal(sum_a * sum_b)) norms = std::sqrt(sum_a) * std::sqrt(sum_b);
  // For [1,0] and [0,1], dot is 0 and norms is 1, so the distance is 1. Vectors of the same
  // direction give about 0 and opposite ones about 2.
  const F quotient = dot / norms;
  return 1.0 - static_cast<double>(quotient);
}

std::string_view count_error(VectorFunc f) noexcept {
  switch (f) {
    case VectorFunc::Vector:
    case VectorFunc::Vector32: return "vector32 requires exactly one argument";
    case VectorFunc::Vector64: return "vector64 requires exactly one argument";
    case VectorFunc::VectorExtract: return "vector_extract requires exactly one argument";
    case VectorFunc::VectorDistanceCos: return "vector_distance_cos requires exactly two arguments";
  }
  return {};
}

}  // namespace

float VectorView::f32_at(std::size_t i) const noexcept { return read_le<float>(data.data() + 4 * i); }
double VectorView::f64_at(std::size_t i) const noexcept { return read_le<double>(data.data() + 8 * i); }

// Decodes four bytes per element without looking at the vector's type, so it is meant for float32
// vectors only; to_f64_vec does the same with eight bytes.
std::vector<float> Vector::to_f32_vec() const {
  std::vector<float> out;
  out.reserve(dims);
  for (std::size_t i = 0; i < dims; ++i) out.push_back(view().f32_at(i));
  return out;
}

std::vector<double> Vector::to_f64_vec() const {
  std::vector<double> out;
  out.reserve(dims);
  for (std::size_t i = 0; i < dims; ++i) out.push_back(view().f64_at(i));
  return out;
}

// Decides the element type from the length first and the last byte second. An even length means
// untagged float32. An odd length needs a tag, and the bytes before it must be whole elements: 9
// bytes ending in 1 are two floats, 17 bytes ending in 2 are two doubles.
QuernResult<VectorType> vector_type(std::span<const std::uint8_t> blob) {
  const std::size_t n = blob.size();
  if (n == 0) return fail(invalid_value());
  if (n % 2 == 0) return VectorType::Float32;
  switch (blob.back()) {
    case kFloat32Tag:
      if ((n - 1) % 4 != 0) return fail(invalid_value());
      return VectorType::Float32;
    case kFloat64Tag:
      if ((n - 1) % 8 != 0) return fail(invalid_value());
      return VectorType::Float64;
    default: return fail(invalid_type());
  }
}

// Does no validation, so the type should come from vector_type. A float64 view drops the tag byte,
// while a float32 view keeps the entire blob and lets the division round down: 9 bytes give 2
// dimensions with the tag left unread at the end.
VectorView vector_view(VectorType type, std::span<const std::uint8_t> blob) noexcept {
  if (type == VectorType::Float64) {
    const std::span<const std::uint8_t> body = blob.empty() ? blob : blob.first(blob.size() - 1);
    return {type, body.size() / 8, body};
  }
  return {type, blob.size() / 4, blob};
}

Vector vector_deserialize(VectorType type, std::span<const std::uint8_t> blob) {
  const VectorView v = vector_view(type, blob);
  return {v.vector_type, v.dims, std::vector<std::uint8_t>(v.data.begin(), v.data.end())};
}

// Needs an enclosing pair of brackets, and the size test keeps a lone "[" from serving as both.
// White space is dropped outside and inside the brackets, so " [ 1,2 ] " hands "1,2" to
// parse_elements and "[ ]" yields an empty vector.
QuernResult<Vector> parse_vector_text(std::string_view text, VectorType type) {
  const std::string_view s = support::trim_white_space(text);
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return fail(invalid_value());
  const std::string_view inner = support::trim_white_space(s.substr(1, s.size() - 2));
  if (type == VectorType::Float32) return parse_elements<float>(inner, type);
  return parse_elements<double>(inner, type);
}

QuernResult<Vector> parse_vector(const Register& arg, std::optional<VectorType> type) {
  const Value& v = value_of(arg);
  switch (v.value_type()) {
    case ValueType::Text: return parse_vector_text(v.text_view(), type.value_or(VectorType::Float32));
    case ValueType::Blob: {
      const VectorView view = TRY(blob_view(v.as_blob(), type));
      // The view supplies only the checked type here; the original blob is passed on because
      // vector_deserialize strips the tag itself, and a second strip would cut into the last
      // element.
      return vector_deserialize(view.vector_type, v.as_blob());
    }
    default: return fail(invalid_type());
  }
}

// Expects the data without a tag and appends it. Two doubles take 16 bytes and become a 17-byte
// blob, which vector_type recognises again.
Value vector_serialize_f64(const Vector& v) {
  Blob out;
  out.reserve(v.data.size() + 1);
  out.assign(v.data.begin(), v.data.end());
  out.push_back(kFloat64Tag);
  return Value::from_blob(std::move(out));
}

std::string vector_to_text(VectorView v) {
  std::string out;
  out.reserve(2 + v.dims * 8);
  out += '[';
  for (std::size_t i = 0; i < v.dims; ++i) {
    if (i > 0) out += ',';
    if (v.vector_type == VectorType::Float32) support::append_shortest_digits(out, v.f32_at(i));
    else support::append_shortest_digits(out, v.f64_at(i));
    // Four bytes of the blob may take twenty characters.
    check_value_length(out.size());
  }
  out += ']';
  return out;
}

QuernResult<double> do_vector_distance_cos(VectorView a, VectorView b) {
  // Must come before the accumulation, which reads both vectors up to the dimension count of the
  // first.
  if (a.dims != b.dims) return fail(conversion("Invalid vector dimensions"));
  if (a.vector_type != b.vector_type) return fail(invalid_type());
  if (a.vector_type == VectorType::Float32) return cosine_distance<float>(a, b);
  return cosine_distance<double>(a, b);
}

QuernResult<Value> exec_vector32(std::span<const Register> args) {
  if (args.size() != 1) return fail(conversion(std::string(count_error(VectorFunc::Vector32))));
  const Value& arg = value_of(args[0]);
  Vector storage;
  const VectorView v = TRY(argument_view(arg, VectorType::Float32, storage));
  // A float32 blob comes back byte for byte, trailing bytes included.
  if (arg.is_blob()) return Value::from_blob(v.data);
  return Value::from_blob(std::move(storage.data));
}

QuernResult<Value> exec_vector64(std::span<const Register> args) {
  if (args.size() != 1) return fail(conversion(std::string(count_error(VectorFunc::Vector64))));
  // For a blob argument the tag is removed on parsing and added again on serializing.
  const Vector v = TRY(parse_vector(args[0], VectorType::Float64));
  return vector_serialize_f64(v);
}

QuernResult<Value> exec_vector_extract(std::span<const Register> args) {
  if (args.size() != 1) return fail(conversion(std::string(count_error(VectorFunc::VectorExtract))));
  const Value& arg = value_of(args[0]);
  if (!arg.is_blob()) return fail(conversion("Expected blob value"));
  const Blob& blob = arg.as_blob();
  // Handled ahead of vector_type, which rejects an empty blob as invalid.
  if (blob.empty()) return Value::build_text("[]");
  const VectorType type = TRY(vector_type(blob));
  return Value::build_text(vector_to_text(vector_view(type, blob)));
}

QuernResult<Value> exec_vector_distance_cos(std::span<const Register> args) {
  if (args.size() != 2) return fail(conversion(std::string(count_error(VectorFunc::VectorDistanceCos))));
  // One storage for each argument, since both views have to stay valid until the distance is
  // computed.
  Vector storage_a, storage_b;
  const VectorView a = TRY(argument_view(value_of(args[0]), std::nullopt, storage_a));
  const VectorView b = TRY(argument_view(value_of(args[1]), std::nullopt, storage_b));
  const double d = TRY(do_vector_distance_cos(a, b));
  return Value::from_f64(d);
}

QuernResult<Value> exec_vector_func(VectorFunc f, std::span<const Register> args) {
  switch (f) {
    case VectorFunc::Vector:
    case VectorFunc::Vector32: return exec_vector32(args);
    case VectorFunc::Vector64: return exec_vector64(args);
    case VectorFunc::VectorExtract: return exec_vector_extract(args);
    case VectorFunc::VectorDistanceCos: return exec_vector_distance_cos(args);
  }
  // Reached only with a value outside the enumerators above.
  throw InternalFault("internal error: entered unreachable code");
}

}  // namespace quern_core
