/*
 * Exercises the border between the engine and its extensions. Values are converted to the
 * C-compatible ext::Value and back, and functions, virtual table modules and file systems are
 * registered through the callbacks of an ExtensionApi bound to a SymbolTable. Much of what is
 * checked is ownership: who frees a payload or a name, on success and on refusal. Symbol tables
 * are local to each test, but the list of registered file systems belongs to the whole process, so
 * entries made here outlast the test that made them.
 */
#include "quern_core/ext.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "quern_core/types.hpp"

namespace quern_core {
namespace {

namespace ext = quern_ext::types;
using quern_ext::ResultCode;

// Text and blob results own heap payloads, so each is released with free_internal_type() once it
// has been read; integers, floats and null are compared directly and need no release.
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

// A RefValue holds only an offset and a length, so to_ffi() needs the payload of the record it
// came from to find the bytes.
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
  // Column 1 is the single byte 0xFF. Relabelled as text it fails the UTF-8 check, and to_ffi()
  // throws instead of passing it on.
  EXPECT_THROW(bad.to_ffi(rec.payload()), InternalFault);
}

TEST(ExtConversion, FromFfi) {
  ext::Value json = ext::Value::from_text("[1]");
  // Kind 1 marks JSON on the way in, although to_ffi() writes 0 even for JSON text.
  json.text_payload->kind = 1;
  auto v = Value::from_ffi(json);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_text().subtype, TextSubtype::Json);
  EXPECT_EQ(v->text_view(), "[1]");

  // Bytes from an extension that are not UTF-8 are repaired, not trusted.
  ext::Value raw = ext::Value::from_text("a\xFF");
  // The stray byte 0xFF becomes EF BF BD, the UTF-8 form of the replacement character U+FFFD, and
  // the "a" before it stays.
  EXPECT_EQ(Value::from_ffi(raw)->text_view(), "a\xEF\xBF\xBD");

  EXPECT_EQ(*Value::from_ffi(ext::Value::from_integer(4)), Value::from_i64(4));
  EXPECT_EQ(*Value::from_ffi(ext::Value::from_float(1.5)), Value::from_f64(1.5));
  EXPECT_TRUE(Value::from_ffi(ext::Value::null())->is_null());
  EXPECT_EQ(Value::from_ffi(ext::Value::from_blob(std::vector<std::uint8_t>{1}))->as_blob(), Blob{1});

  // An error value becomes a failed result, not a Value. Its own message is used if it has one;
  // otherwise the result code's name supplies the text.
  auto e1 = Value::from_ffi(ext::Value::error_with_message("bad input"));
  ASSERT_FALSE(e1);
  EXPECT_EQ(e1.error().message(), "Extension error: bad input");
  auto e2 = Value::from_ffi(ext::Value::error(ResultCode::InvalidArgument));
  ASSERT_FALSE(e2);
  EXPECT_EQ(e2.error().message(), "Extension error: Invalid Argument");

  ext::Value unknown{};
  // A tag that from_ffi() does not recognise reads as null instead of failing.
  unknown.value_type = static_cast<ext::ExtValueType>(9);
  unknown.error_payload = nullptr;
  EXPECT_TRUE(Value::from_ffi(unknown)->is_null());
}

// Two callbacks that differ only in their answer, so that a call shows which one the table holds.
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
  // The context pointer leads the callback to its symbol table; without it the call is refused.
  EXPECT_EQ(api.register_scalar_function(nullptr, "g", one), ResultCode::Error);
  auto f = symbols.resolve_function("f");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "f");
  const auto* scalar = std::get_if<ExtFunc::Scalar>(&f->func->kind);
  ASSERT_TRUE(scalar);
  // The answer 2 proves that the second registration under "f" took the place of the first.
  EXPECT_EQ(scalar->func(0, nullptr).int_value, 2);
  EXPECT_EQ(symbols.resolve_function("F"), nullptr);  // keyed by the exact name
  EXPECT_EQ(symbols.resolve_function("bad\xFF"), nullptr);

  // The callbacks may be null here because nothing calls them; only the stored alternative,
  // Aggregate and not Scalar, is checked.
  EXPECT_EQ(api.register_aggregate_function(api.ctx, "agg", 1, nullptr, nullptr, nullptr), ResultCode::OK);
  EXPECT_TRUE(std::holds_alternative<ExtFunc::Aggregate>(symbols.resolve_function("agg")->func->kind));

}

// Copies a name into malloc memory, with one byte more for the terminator, because its receiver
// may free it. A string literal could not be handed over that way.
char* owned(const char* s) {
  char* out = static_cast<char*>(std::malloc(std::strlen(s) + 1));
  std::strcpy(out, s);
  return out;
}

// Names handed to the module and file-system callbacks pass to the engine,
// which frees them whatever the outcome, except when a null argument made
// it refuse at once (the sanitizer build finds a leak or a double free).
TEST(SymbolTable, ModuleAndVfsNamesAreTakenOver) {
  SymbolTable symbols;
  const quern_ext::ExtensionApi api = make_extension_api(symbols);
  quern_ext::VTabModuleImpl module{};
  const auto tvf = quern_ext::VTabKind::TableValuedFunction;
  EXPECT_EQ(api.register_vtab_module(api.ctx, owned("series"), &module, tvf), ResultCode::OK);
  EXPECT_EQ(api.register_vtab_module(api.ctx, owned("series"), &module, tvf), ResultCode::OK);  // replaces
  // The name is refused but still taken over, so the test must not free it.
  EXPECT_EQ(api.register_vtab_module(api.ctx, owned("bad\xFF"), &module, tvf), ResultCode::Error);
  EXPECT_EQ(api.register_vtab_module(api.ctx, nullptr, &module, tvf), ResultCode::Error);
  // One buffer serves both refused calls, which is possible only because neither takes it; the
  // test then frees it itself.
  char* kept = owned("kept");
  EXPECT_EQ(api.register_vtab_module(nullptr, kept, &module, tvf), ResultCode::Error);
  EXPECT_EQ(api.register_vtab_module(api.ctx, kept, nullptr, tvf), ResultCode::Error);
  std::free(kept);
  ASSERT_TRUE(symbols.vtab_module("series"));
  EXPECT_EQ(symbols.vtab_module("series")->kind, tvf);
  EXPECT_EQ(symbols.vtab_module("kept"), nullptr);

  // The list of file systems is the process's: a second module under a
  // name keeps the first.
  static const int first = 0, second = 0;
  EXPECT_EQ(api.register_vfs(owned("ext_test_vfs"), &first), ResultCode::OK);
  // Reports OK although the list keeps the first module, so the result code alone does not tell
  // whether the module was added.
  EXPECT_EQ(api.register_vfs(owned("ext_test_vfs"), &second), ResultCode::OK);
  EXPECT_EQ(api.register_vfs(owned("ext_test_bad\xFF"), &first), ResultCode::Error);
  EXPECT_EQ(api.register_vfs(nullptr, &first), ResultCode::Error);
  kept = owned("ext_test_null");
  EXPECT_EQ(api.register_vfs(kept, nullptr), ResultCode::Error);
  std::free(kept);
  // The process-wide list may hold entries from elsewhere, so only names made by this test are
  // examined. One match pointing at first shows that the duplicate added nothing.
  std::vector<const void*> found;
  for (const auto& [name, vfs] : registered_vfs_modules()) {
    EXPECT_TRUE(name.rfind("ext_test_bad", 0) != 0 && name != "ext_test_null") << name;
    if (name == "ext_test_vfs") found.push_back(vfs->vfs);
  }
  EXPECT_EQ(found, std::vector<const void*>{&first});
}

TEST(SymbolTable, BuiltinVfsList) {
  // A file system's record: its name first, then whatever the module keeps.
  struct Record {
    char* name;
    int state;
  };
  quern_ext::ExtensionApi api{};
  // A null api and an api with a count of zero both give an empty list, not an error.
  EXPECT_TRUE(add_builtin_vfs_extensions(nullptr)->empty());
  EXPECT_TRUE(add_builtin_vfs_extensions(&api)->empty());

  Record one{owned("one"), 1}, two{owned("two"), 2};
  // The null entry is skipped: three entries yield two modules, in list order, each pointing at
  // its original record.
  const void* list[] = {&one, nullptr, &two};
  api.builtin_vfs = list;
  api.builtin_vfs_count = 3;
  auto modules = add_builtin_vfs_extensions(&api);
  ASSERT_TRUE(modules);
  ASSERT_EQ(modules->size(), 2u);
  EXPECT_EQ((*modules)[0].first, "one");
  EXPECT_EQ((*modules)[0].second->vfs, &one);
  EXPECT_EQ((*modules)[1].first, "two");
  EXPECT_EQ((*modules)[1].second->vfs, &two);

  // A name that is not UTF-8 fails the list; the names after it stay with
  // their records.
  Record good{owned("good"), 0}, bad{owned("bad\xFF"), 0}, after{owned("after"), 0};
  const void* failing[] = {&good, &bad, &after};
  api.builtin_vfs = failing;
  auto refused = add_builtin_vfs_extensions(&api);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Extension error: unable to register vfs extension");
  // Only this name is freed here: the walk stopped at "bad", having already taken the names of
  // good and bad.
  std::free(after.name);
}

TEST(SymbolTable, BuiltinExtensions) {
  SymbolTable symbols;
  ASSERT_TRUE(register_builtins(symbols).has_value());
  for (const char* name : {"uuid4_str", "gen_random_uuid", "uuid4", "uuid7", "uuid7_str", "uuid7_timestamp_ms",
                           "uuid_str", "uuid_blob", "time_now", "now", "date_part", "date_add", "age", "date_trunc",
                           "time_parse"})
    EXPECT_TRUE(symbols.resolve_function(name)) << name;
  // An extension function called the way the interpreter calls it.
  const auto f = symbols.resolve_function("uuid_str");
  // Sixteen bytes of 0xAB give 32 hex digits, which uuid_str groups as 8-4-4-4-12.
  const ext::Value arg = Value::from_blob(Blob(16, 0xAB)).to_ffi();
  auto out = Value::from_ffi(std::get<ExtFunc::Scalar>(f->func->kind).func(1, &arg));
  // arg is const, so the payload is released through a copy that holds the same pointer. This must
  // come after the call that reads it.
  ext::Value(arg).free_internal_type();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text_view(), "abababab-abab-abab-abab-abababababab");
}

}  // namespace
}  // namespace quern_core
