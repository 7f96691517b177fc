#include "quern_core/ext.hpp"

#include <gtest/gtest.h>

#include "quern_core/types.hpp"

namespace quern_core {
namespace {

namespace ext = quern_ext::types;
using quern_ext::ResultCode;

TEST(ExtConversion, ToFfi) {
  ext::Value t = Value::from_text(Text{"{}", TextSubtype::Json}).to_ffi();
  ASSERT_EQ(t.value_type, ext::ExtValueType::Text);
  EXPECT_EQ(t.text_payload->kind, 0);  // the JSON subtype does not cross
  EXPECT_EQ(t.text_view(), "{}");
  t.free_internal_type();

  EXPECT_EQ(Value::from_i64(-3).to_ffi().int_value, -3);
  EXPECT_EQ(Value::from_f64(0.5).to_ffi().float_value, 0.5);
  EXPECT_EQ(Value::null().to_ffi().value_type, ext::ExtValueType::Null);
  ext::Value b = Value::from_blob(Blob{7, 8}).to_ffi();
  EXPECT_EQ(b.to_blob(), (std::vector<std::uint8_t>{7, 8}));
  b.free_internal_type();
}

TEST(ExtConversion, RefValueToFfiChecksUtf8) {
  const Value row[] = {Value::build_text("ok"), Value::from_blob(Blob{0xFF})};
  const ImmutableRecord rec = ImmutableRecord::from_values(row);
  ext::Value t = rec.get(0).to_ffi(rec.payload());
  EXPECT_EQ(t.text_view(), "ok");
  t.free_internal_type();
  ext::Value b = rec.get(1).to_ffi(rec.payload());
  EXPECT_EQ(b.to_blob(), std::vector<std::uint8_t>{0xFF});
  b.free_internal_type();
  // A text column pointing at bytes that are not UTF-8 breaks the record invariant.
  const RefValue bad = RefValue::text(rec.get(1).offset(), 1);
  EXPECT_THROW(bad.to_ffi(rec.payload()), InternalFault);
}

TEST(ExtConversion, FromFfi) {
  ext::Value json = ext::Value::from_text("[1]");
  json.text_payload->kind = 1;
  auto v = Value::from_ffi(json);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_text().subtype, TextSubtype::Json);
  EXPECT_EQ(v->text_view(), "[1]");

  // Bytes from an extension that are not UTF-8 are repaired, not trusted.
  ext::Value raw = ext::Value::from_text("a\xFF");
  EXPECT_EQ(Value::from_ffi(raw)->text_view(), "a\xEF\xBF\xBD");

  EXPECT_EQ(*Value::from_ffi(ext::Value::from_integer(4)), Value::from_i64(4));
  EXPECT_EQ(*Value::from_ffi(ext::Value::from_float(1.5)), Value::from_f64(1.5));
  EXPECT_TRUE(Value::from_ffi(ext::Value::null())->is_null());
  EXPECT_EQ(Value::from_ffi(ext::Value::from_blob(std::vector<std::uint8_t>{1}))->as_blob(), Blob{1});

  auto e1 = Value::from_ffi(ext::Value::error_with_message("bad input"));
  ASSERT_FALSE(e1);
  EXPECT_EQ(e1.error().message(), "Extension error: bad input");
  auto e2 = Value::from_ffi(ext::Value::error(ResultCode::InvalidArgument));
  ASSERT_FALSE(e2);
  EXPECT_EQ(e2.error().message(), "Extension error: Invalid Argument");

  ext::Value unknown{};
  unknown.value_type = static_cast<ext::ExtValueType>(9);
  unknown.error_payload = nullptr;
  EXPECT_TRUE(Value::from_ffi(unknown)->is_null());
}

extern "C" ext::Value one(std::int32_t, const ext::Value*) { return ext::Value::from_integer(1); }
extern "C" ext::Value two(std::int32_t, const ext::Value*) { return ext::Value::from_integer(2); }

TEST(SymbolTable, RegistrationCallbacks) {
  SymbolTable symbols;
  const quern_ext::ExtensionApi api = make_extension_api(symbols);
  EXPECT_EQ(api.builtin_vfs, nullptr);
  EXPECT_EQ(api.builtin_vfs_count, 0);
  EXPECT_EQ(api.register_scalar_function(api.ctx, "f", one), ResultCode::OK);
  EXPECT_EQ(api.register_scalar_function(api.ctx, "f", two), ResultCode::OK);  // replaces
  EXPECT_EQ(api.register_scalar_function(api.ctx, "bad\xFF", one), ResultCode::InvalidArgument);
  EXPECT_EQ(api.register_scalar_function(nullptr, "g", one), ResultCode::Error);
  auto f = symbols.resolve_function("f");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "f");
  const auto* scalar = std::get_if<ExtFunc::Scalar>(&f->func->kind);
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->func(0, nullptr).int_value, 2);
  EXPECT_EQ(symbols.resolve_function("F"), nullptr);  // keyed by the exact name
  EXPECT_EQ(symbols.resolve_function("bad\xFF"), nullptr);

  EXPECT_EQ(api.register_aggregate_function(api.ctx, "agg", 1, nullptr, nullptr, nullptr), ResultCode::OK);
  EXPECT_TRUE(std::holds_alternative<ExtFunc::Aggregate>(symbols.resolve_function("agg")->func->kind));

  quern_ext::VTabModuleImpl module{};
  EXPECT_EQ(api.register_vtab_module(api.ctx, "series", &module, quern_ext::VTabKind::TableValuedFunction),
            ResultCode::OK);
  EXPECT_EQ(api.register_vtab_module(nullptr, "series", &module, quern_ext::VTabKind::VirtualTable),
            ResultCode::Error);
  ASSERT_TRUE(symbols.vtab_module("series"));
  EXPECT_EQ(symbols.vtab_module("series")->kind, quern_ext::VTabKind::TableValuedFunction);
  EXPECT_EQ(api.register_vfs(nullptr, &module), ResultCode::Error);
}

TEST(SymbolTable, BuiltinExtensions) {
  SymbolTable symbols;
  ASSERT_TRUE(register_builtins(symbols).has_value());
  for (const char* name : {"uuid4_str", "gen_random_uuid", "uuid4", "uuid7", "uuid7_str", "uuid7_timestamp_ms",
                           "uuid_str", "uuid_blob"})
    EXPECT_TRUE(symbols.resolve_function(name)) << name;
  // An extension function called the way the interpreter calls it.
  const auto f = symbols.resolve_function("uuid_str");
  const ext::Value arg = Value::from_blob(Blob(16, 0xAB)).to_ffi();
  auto out = Value::from_ffi(std::get<ExtFunc::Scalar>(f->func->kind).func(1, &arg));
  ext::Value(arg).free_internal_type();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text_view(), "abababab-abab-abab-abab-abababababab");
}

}  // namespace
}  // namespace quern_core
