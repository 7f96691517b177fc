#pragma once
// The UUID extension. Each function has the extension scalar signature and
// an exported registration entry point named register_ and its name; the
// SQL names are uuid4_str and gen_random_uuid (uuid4_str), uuid4
// (uuid4_blob), uuid7_str, uuid7, uuid7_timestamp_ms (uuid7_ts), uuid_str
// and uuid_blob. Texts are RFC 9562 hyphenated lower case; texts read as
// UUIDs may also be 32 bare digits, braced or "urn:uuid:" prefixed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quern_ext/types.hpp"

extern "C" {
quern_ext::types::Value uuid4_str(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value uuid4_blob(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value uuid7_str(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value uuid7(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value uuid7_ts(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value uuid_str(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value uuid_blob(std::int32_t argc, const quern_ext::types::Value* argv);

quern_ext::ResultCode register_uuid4_str(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_uuid4_blob(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_uuid7_str(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_uuid7(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_uuid7_ts(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_uuid_str(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_uuid_blob(const quern_ext::ExtensionApi* api);
}

namespace quern_uuid {

using Uuid = std::array<std::uint8_t, 16>;

// A random version 4 UUID.
Uuid new_v4();
// A version 7 UUID for a Unix time in milliseconds (low 48 bits), with a
// freshly seeded counter.
Uuid new_v7(std::uint64_t unix_ms);
// The hyphenated lower-case form.
std::string to_text(const Uuid& u);
// Any of the four accepted text forms.
std::optional<Uuid> parse(std::string_view text) noexcept;

// Registers every UUID function; 1 at the first failing step, else 0.
quern_ext::ResultCode register_extension_static(const quern_ext::ExtensionApi* api) noexcept;

}  // namespace quern_uuid
