#include "quern_ext/types.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "support/numeric.hpp"

namespace quern_ext {

std::string_view to_string(ResultCode code) noexcept {
  switch (code) {
    case ResultCode::OK: return "OK";
    case ResultCode::Error: return "Error";
    case ResultCode::InvalidArgument: return "Invalid Argument";
    case ResultCode::Unknown: return "Unknown";
    case ResultCode::OutOfMemory: return "Out of Memory";
    case ResultCode::Corrupt: return "Corrupt";
    case ResultCode::NotFound: return "Not Found";
    case ResultCode::AlreadyExists: return "Already Exists";
    case ResultCode::PermissionDenied: return "Permission Denied";
    case ResultCode::Aborted: return "Aborted";
    case ResultCode::OutOfRange: return "Out of Range";
    case ResultCode::Unimplemented: return "Unimplemented";
    case ResultCode::InternalError: return "Internal Error";
    case ResultCode::Unavailable: return "Unavailable";
    case ResultCode::CustomError: return "Error ";
    case ResultCode::Eof: return "EOF";
    case ResultCode::ReadOnly: return "Read Only";
    case ResultCode::RowID: return "RowID";
    case ResultCode::Row: return "Row";
    case ResultCode::Interrupt: return "Interrupt";
    case ResultCode::Busy: return "Busy";
  }
  return "Unknown";
}

namespace types {
namespace {

// Both sides release with free(), so every record and buffer is made with
// malloc. Exhausted memory stops the operation.
template <class T>
T* alloc_record() {
  void* p = std::malloc(sizeof(T));
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

void* copy_bytes(const void* data, std::size_t size) {
  if (size == 0) return nullptr;
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  std::memcpy(p, data, size);
  return p;
}

ExtTextValue* make_text_record(std::string_view text) {
  auto* t = alloc_record<ExtTextValue>();
  t->kind = 0;
  t->len = static_cast<std::uint32_t>(text.size());
  try {
    t->text = static_cast<char*>(copy_bytes(text.data(), text.size()));
  } catch (...) {
    std::free(t);
    throw;
  }
  return t;
}

void free_text_record(ExtTextValue* t) noexcept {
  if (!t) return;
  std::free(t->text);
  std::free(t);
}

}  // namespace

Value Value::from_text(std::string_view text) {
  // The length field is 32 bits wide: longer texts cannot cross.
  if (text.size() > UINT32_MAX) throw std::length_error("text too long for an extension value");
  Value v = make(ExtValueType::Text, 0);
  v.text_payload = make_text_record(text);
  return v;
}

Value Value::from_blob(const std::vector<std::uint8_t>& bytes) { return from_blob(bytes.data(), bytes.size()); }

Value Value::from_blob(const std::uint8_t* data, std::size_t size) {
  auto* b = alloc_record<ExtBlob>();
  b->size = size;
  try {
    b->data = static_cast<std::uint8_t*>(copy_bytes(data, size));
  } catch (...) {
    std::free(b);
    throw;
  }
  Value v = make(ExtValueType::Blob, 0);
  v.blob_payload = b;
  return v;
}

Value Value::error(ResultCode code) {
  auto* e = alloc_record<ExtErrorValue>();
  e->code = code;
  e->message = nullptr;
  Value v = make(ExtValueType::Error, 0);
  v.error_payload = e;
  return v;
}

Value Value::error_with_message(std::string_view message) {
  auto* e = alloc_record<ExtErrorValue>();
  e->code = ResultCode::CustomError;
  try {
    e->message = make_text_record(message);
  } catch (...) {
    std::free(e);
    throw;
  }
  Value v = make(ExtValueType::Error, 0);
  v.error_payload = e;
  return v;
}

std::optional<std::int64_t> Value::to_integer() const noexcept {
  switch (value_type) {
    case ExtValueType::Integer: return int_value;
    case ExtValueType::Float: return support::saturating_cast<std::int64_t>(float_value);
    case ExtValueType::Text: {
      if (!text_payload) return std::nullopt;
      const std::string_view s = text_payload->view();
      if (s.empty()) return 0;
      return support::parse_i64(s).value_or(0);
    }
    default: return std::nullopt;
  }
}

std::optional<double> Value::to_float() const noexcept {
  switch (value_type) {
    case ExtValueType::Integer: return static_cast<double>(int_value);
    case ExtValueType::Float: return float_value;
    case ExtValueType::Text: {
      if (!text_payload) return std::nullopt;
      const std::string_view s = text_payload->view();
      if (s.empty()) return std::nullopt;
      return support::parse_f64(s);
    }
    default: return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> Value::to_blob() const {
  switch (value_type) {
    case ExtValueType::Text: {
      if (!text_payload) return std::vector<std::uint8_t>{};
      const std::string_view s = text_payload->view();
      return std::vector<std::uint8_t>(s.begin(), s.end());
    }
    case ExtValueType::Blob: {
      if (!blob_payload) return std::nullopt;
      if (blob_payload->size == 0) return std::vector<std::uint8_t>{};
      return std::vector<std::uint8_t>(blob_payload->data, blob_payload->data + blob_payload->size);
    }
    default: return std::nullopt;
  }
}

std::optional<std::pair<ResultCode, std::optional<std::string>>> Value::to_error_details() const {
  if (value_type != ExtValueType::Error || !error_payload) return std::nullopt;
  std::optional<std::string> message;
  if (error_payload->message) message = std::string(error_payload->message->view());
  return std::pair{error_payload->code, std::move(message)};
}

std::optional<std::string_view> Value::text_view() const noexcept {
  if (value_type != ExtValueType::Text || !text_payload) return std::nullopt;
  return text_payload->view();
}

void Value::free_internal_type() noexcept {
  switch (value_type) {
    case ExtValueType::Text: free_text_record(text_payload); break;
    case ExtValueType::Blob:
      if (blob_payload) {
        std::free(blob_payload->data);
        std::free(blob_payload);
      }
      break;
    case ExtValueType::Error:
      if (error_payload) {
        free_text_record(error_payload->message);
        std::free(error_payload);
      }
      break;
    default: break;
  }
  int_value = 0;
}

}  // namespace types

ResultCode register_scalar(const ExtensionApi* api, std::initializer_list<const char*> names,
                           ScalarFunction func) noexcept {
  if (!api) return ResultCode::Error;
  for (const char* name : names) (void)api->register_scalar_function(api->ctx, name, func);
  return ResultCode::OK;
}

}  // namespace quern_ext
