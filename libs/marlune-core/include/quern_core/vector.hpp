#pragma once
// Numeric vectors (embeddings) stored as blobs, and the SQL functions over
// them: vector/vector32, vector64, vector_extract, vector_distance_cos.
//
// Blob forms:
// - float32: the elements as 4-byte little-endian singles and nothing else;
//   on input one trailing type byte 1 is also accepted.
// - float64: the elements as 8-byte little-endian doubles, then the type
//   byte 2.
// Text form: "[1,2.5,-3]"; white space around the brackets and around each
// element is allowed on input, never written on output.
//
// Every failure is a ConversionError whose text names the problem:
// "Invalid vector value", "Invalid vector type", "Invalid vector dimensions".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/function.hpp"
#include "quern_core/types.hpp"

namespace quern_core {

enum class VectorType : std::uint8_t { Float32, Float64 };

// A vector whose element bytes belong to someone else (a blob argument or a
// Vector), which must outlive the view. Only the first dims elements of
// data are ever read; data may hold more bytes (a trailing type byte, or a
// partial element of a float32 blob).
struct VectorView {
  VectorType vector_type = VectorType::Float32;
  std::size_t dims = 0;
  std::span<const std::uint8_t> data;

  // Element i (< dims) read from its little-endian bytes.
  float f32_at(std::size_t i) const noexcept;
  double f64_at(std::size_t i) const noexcept;
};

// A vector owning its element bytes, laid out as in VectorView.
struct Vector {
  VectorType vector_type = VectorType::Float32;
  std::size_t dims = 0;
  std::vector<std::uint8_t> data;

  VectorView view() const noexcept { return {vector_type, dims, data}; }
  // The first dims elements as numbers.
  std::vector<float> to_f32_vec() const;
  std::vector<double> to_f64_vec() const;
};

// The element type of a vector blob, from its length and last byte:
// an even length is float32; an odd length ending in 1 is float32 when the
// rest is whole singles, ending in 2 float64 when the rest is whole doubles
// (otherwise "Invalid vector value"); any other last byte of an odd length
// is "Invalid vector type", and an empty blob "Invalid vector value".
QuernResult<VectorType> vector_type(std::span<const std::uint8_t> blob);

// The vector of a blob whose type vector_type recognised: float64 drops the
// type byte, float32 keeps every byte and counts whole singles only.
Vector vector_deserialize(VectorType type, std::span<const std::uint8_t> blob);
VectorView vector_view(VectorType type, std::span<const std::uint8_t> blob) noexcept;

// The vector of a text in the text form, parsed at the given precision. An
// element that is empty, not a decimal number, or not finite at that
// precision (1e39 overflows a single) is "Invalid vector value".
QuernResult<Vector> parse_vector_text(std::string_view text, VectorType type);

// The vector an argument stands for. Text is read in the text form at the
// requested precision (float32 when none is requested); a blob must be of
// the requested type, if any ("Invalid vector type" otherwise); NULL and
// numbers are "Invalid vector type". The register must hold a value.
QuernResult<Vector> parse_vector(const Register& arg, std::optional<VectorType> type);

// The float64 blob of a vector: its data followed by the type byte 2.
Value vector_serialize_f64(const Vector& v);

// "[" + the first dims elements joined by "," + "]"; each element is its
// shortest decimal at the vector's precision, without exponent ("inf",
// "-inf" and "NaN" for the values only a blob can hold).
std::string vector_to_text(VectorView v);

// The cosine distance 1 - a.b / (|a| |b|), accumulated in element order at
// the vectors' own precision. The vectors must have the same length
// ("Invalid vector dimensions") and type ("Invalid vector type"), and be
// non-empty, finite and non-zero ("Invalid vector value").
QuernResult<double> do_vector_distance_cos(VectorView a, VectorView b);

// The SQL functions. Each tests its argument count first; `args` are the
// argument registers, each holding a value.
QuernResult<Value> exec_vector32(std::span<const Register> args);
QuernResult<Value> exec_vector64(std::span<const Register> args);
QuernResult<Value> exec_vector_extract(std::span<const Register> args);
QuernResult<Value> exec_vector_distance_cos(std::span<const Register> args);

// The body of a vector function kind, for the function instruction.
QuernResult<Value> exec_vector_func(VectorFunc f, std::span<const Register> args);

}  // namespace quern_core
