/*
 * Checks the text, blob, cast and LIKE functions of Value by direct calls, along with the helpers
 * that fold identifiers, map type names to affinities and read numbers from text. Tables of Call
 * rows go through run, which compares each result with Same; sizes, exceptions, parser results and
 * cache counts are checked one by one. Non-ASCII text is mostly spelled as UTF-8 bytes, so the
 * expected bytes are visible where characters and bytes are counted differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "value_helpers.hpp"
#include "quern_core/functions/like.hpp"
#include "quern_core/types.hpp"
#include "quern_core/util.hpp"
#include "quern_core/value_length.hpp"

namespace quern_core {
namespace {

using namespace quern_core::testing;

// The unnamed namespace keeps this type and run private to the file, so other test files can
// define the same names without a clash.
struct Call {
  const char* what;
  std::function<Value()> call;
  Value want;
};

// A mismatch does not stop the table, but an exception from a row leaves run and skips the rows
// after it. Calls expected to throw therefore belong in EXPECT_THROW, outside the table.
void run(std::initializer_list<Call> calls) {
  for (const Call& c : calls) EXPECT_TRUE(Same(c.call(), c.want)) << c.what;
}

TEST(ScalarText, CaseAndLength) {
  // é takes two bytes, so this text has 5 characters but 6 octets.
  const Value heh = T("h\xC3\xA9llo");  // héllo
  // Case mapping can change the length of a text: ß becomes SS, and İ becomes i plus a combining
  // dot. length counts characters in text, bytes in blobs and the display text of numbers, so -1.5
  // gives 4. A literal is split after a hex escape when the next character is itself a hex digit,
  // since "\x9Fe" would be read as one escape.
  run({
      // Numbers come back as the numbers, blobs as the same bytes.
      {"lower(12)", [] { return I(12).exec_lower(); }, I(12)},
      {"upper(12.5)", [] { return F(12.5).exec_upper(); }, F(12.5)},
      {"upper(999999999999999.9)", [] { return F(999999999999999.9).exec_upper(); }, F(999999999999999.9)},
      {"upper(X'80616263')", [] { return B({0x80, 0x61, 0x62, 0x63}).exec_upper(); }, B({0x80, 0x61, 0x62, 0x63})},
      {"lower(NULL)", [] { return N().exec_lower(); }, N()},
      {"upper('straße')", [] { return T("stra\xC3\x9F" "e").exec_upper(); }, T("STRASSE")},
      {"upper('ǆ ﬁ')", [] { return T("\xC7\x86 \xEF\xAC\x81").exec_upper(); }, T("\xC7\x84 FI")},
      {"lower('ÀÉ İ')", [] { return T("\xC3\x80\xC3\x89 \xC4\xB0").exec_lower(); },
       T("\xC3\xA0\xC3\xA9 i\xCC\x87")},
      {"lower('ΟΔΟΣ Σ')", [] { return T("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3").exec_lower(); },
       T("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83")},
      {"length('héllo')", [&] { return heh.exec_length(); }, I(5)},
      {"octet_length('héllo')", [&] { return heh.exec_octet_length(); }, I(6)},
      {"length(X'0001')", [] { return B({0, 1}).exec_length(); }, I(2)},
      {"length(NULL)", [] { return N().exec_length(); }, N()},
      {"length(-1.5)", [] { return F(-1.5).exec_length(); }, I(4)},
      {"octet_length(NULL)", [] { return N().exec_octet_length(); }, N()},
      {"typeof(lower(12))", [] { return I(12).exec_lower().exec_typeof(); }, T("integer")},
      {"typeof(1.0)", [] { return F(1).exec_typeof(); }, T("real")},
      {"typeof(NULL)", [] { return N().exec_typeof(); }, T("null")},
      {"typeof(X'')", [] { return B({}).exec_typeof(); }, T("blob")},
  });
}

// ASCII text changes case byte by byte (identifiers fold that way too);
// text with any other byte keeps the full mappings, which also look at
// the ASCII letters around it.
TEST(ScalarText, CaseOfAsciiTextAndOfTextWithOtherBytes) {
  // The 128 bytes include NUL at the front, so the text must be carried by its length; stopping at
  // NUL would lose everything.
  std::string all;
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  std::string lower = all, upper = all;
  // The letters of the two cases lie 32 apart, 'A' being 65 and 'a' 97. The range check matters:
  // adding 32 without it would also turn '[' (91) into '{' (123).
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  // Sigma shows why the whole text has to be looked at: after A at the end of a word it becomes
  // the final form CF 82, but before A it becomes CF 83. Folding the ASCII letters separately
  // would lose that context.
  run({
      {"lower(every ASCII byte)", [&] { return T(all).exec_lower(); }, T(lower)},
      {"upper(every ASCII byte)", [&] { return T(all).exec_upper(); }, T(upper)},
      {"lower('AΣ') ends a word with the final sigma", [] { return T("A\xCE\xA3").exec_lower(); },
       T("a\xCF\x82")},
      {"lower('ΣA')", [] { return T("\xCE\xA3" "A").exec_lower(); }, T("\xCF\x83" "a")},
      {"upper('aß')", [] { return T("a\xC3\x9F").exec_upper(); }, T("ASS")},
      {"lower('A' and a stray byte) keeps the byte", [] { return T("A\xFF").exec_lower(); }, T("a\xFF")},
  });
  // The surrounding double quotes are removed, and a quoted name is still folded to lower case.
  EXPECT_EQ(normalize_ident("\"MiXeD_Name42\""), "mixed_name42");
  EXPECT_EQ(normalize_ident("ÀbC"), "\xC3\xA0" "bc");
}

TEST(ScalarText, InstrSubstrReplace) {
  const Value abcdef = T("abcdef");
  // Positions start at 1, and 0 means not found. An empty needle is found at 1, and a needle
  // longer than the blob gives 0. Two blobs are searched by bytes, text by characters, and numbers
  // by their text, so 34 is found in 12345 at 3.
  run({
      {"instr('abc','')", [] { return T("abc").exec_instr(T("")); }, I(1)},
      {"instr('héllo','l') counts characters", [] { return T("h\xC3\xA9llo").exec_instr(T("l")); }, I(3)},
      {"instr('日本語','語')", [] { return T("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E").exec_instr(T("\xE8\xAA\x9E")); }, I(3)},
      {"instr(X'010203',X'0203')", [] { return B({1, 2, 3}).exec_instr(B({2, 3})); }, I(2)},
      {"instr(X'01',X'')", [] { return B({1}).exec_instr(B({})); }, I(1)},
      {"instr(X'01',X'0102')", [] { return B({1}).exec_instr(B({1, 2})); }, I(0)},
      {"instr(12345, 34)", [] { return I(12345).exec_instr(I(34)); }, I(3)},
      {"instr('a', NULL)", [] { return T("a").exec_instr(N()); }, N()},
  });
  // The length is passed by pointer: null means up to the end, whereas a pointer to nul makes the
  // whole result NULL.
  const Value three = I(3), neg2 = I(-2), zero = I(0), nul = N(), big = I(INT64_MAX);
  // Position 0 lies just before the first character and uses up one of the length, so (0,3) gives
  // 'ab'. A negative length takes the characters before the position: (3,-2) also gives 'ab'.
  // Lengths and positions at the 64-bit limits must not overflow: 2 plus INT64_MAX does not fit,
  // yet the answer is 'bc'. replace scans from the left without overlaps, so 'aaa' becomes 'ba',
  // and an empty pattern changes nothing.
  run({
      {"substr('abcdef',0,3)", [&] { return abcdef.exec_substring(I(0), &three); }, T("ab")},
      {"substr('abcdef',-2)", [&] { return abcdef.exec_substring(I(-2), nullptr); }, T("ef")},
      {"substr('abcdef',3,-2)", [&] { return abcdef.exec_substring(I(3), &neg2); }, T("ab")},
      {"substr('abc',5)", [] { return T("abc").exec_substring(I(5), nullptr); }, T("")},
      {"substr('abc',2,0)", [&] { return T("abc").exec_substring(I(2), &zero); }, T("")},
      // Numbers are cut from their text, blobs by bytes; positions are read
      // as integers; a NULL anywhere gives NULL.
      {"substr(12345,2,3)", [&] { return I(12345).exec_substring(I(2), &three); }, T("234")},
      {"substr(-1.5,2)", [] { return F(-1.5).exec_substring(I(2), nullptr); }, T("1.5")},
      {"substr(X'0102C2B0',3,1)", [] {
         const Value one = I(1);
         return B({1, 2, 0xC2, 0xB0}).exec_substring(I(3), &one);
       }, B({0xC2})},
      {"substr(X'010203',-2)", [] { return B({1, 2, 3}).exec_substring(I(-2), nullptr); }, B({2, 3})},
      {"substr('abc',2.9)", [] { return T("abc").exec_substring(F(2.9), nullptr); }, T("bc")},
      {"substr('abc','2','1')", [] {
         const Value one = T("1");
         return T("abc").exec_substring(T("2"), &one);
       }, T("b")},
      {"substr('abc',2,NULL)", [&] { return T("abc").exec_substring(I(2), &nul); }, N()},
      {"substr('abc',NULL)", [] { return T("abc").exec_substring(N(), nullptr); }, N()},
      {"substr(NULL,1)", [] { return N().exec_substring(I(1), nullptr); }, N()},
      {"substr('abc',-9e18)", [] { return T("abc").exec_substring(I(INT64_MIN), nullptr); }, T("abc")},
      {"substr('abc',2,max)", [&] { return T("abc").exec_substring(I(2), &big); }, T("bc")},
      {"substr('héllo',2,2) counts characters", [&] {
         const Value two = I(2);
         return T("h\xC3\xA9llo").exec_substring(I(2), &two);
       }, T("\xC3\xA9l")},
      {"substr('a°b°c',-2,1)", [&] {
         // Counting from the end goes by characters too. The text has 5 characters in 7 bytes, so
         // -2 is the fourth character, the second °; by bytes it would start in the middle of that
         // character.
         const Value one = I(1);
         return T("a\xC2\xB0" "b\xC2\xB0" "c").exec_substring(I(-2), &one);
       }, T("\xC2\xB0")},
      {"replace('aaa','aa','b')", [] { return T("aaa").exec_replace(T("aa"), T("b")); }, T("ba")},
      {"replace('abc','','x')", [] { return T("abc").exec_replace(T(""), T("x")); }, T("abc")},
      {"replace(NULL,'a','b')", [] { return N().exec_replace(T("a"), T("b")); }, N()},
      {"replace(1.5,'.',',')", [] { return F(1.5).exec_replace(T("."), T(",")); }, T("1,5")},
  });
}

TEST(ScalarText, TrimQuoteHex) {
  // A null pointer trims Unicode white space, including the no-break and ideographic spaces. A
  // NULL set leaves ' a ' as it is instead of making the result NULL.
  const Value x = T("x"), sp = T(" "), nul = N(), zero = T("0");
  // quote doubles inner quotes and ends the text at the first NUL; that row passes the length 5
  // explicitly because a plain literal would already stop there. A real comes back from quote as a
  // number, not as text. hex encodes the text of a number, so 10 becomes '3130', the bytes of '1'
  // and '0'.
  run({
      {"trim(tab sp x sp lf)", [] { return T("\t x \n").exec_trim(nullptr); }, T("x")},
      {"trim(nbsp x ideographic)", [] { return T("\xC2\xA0x\xE3\x80\x80").exec_trim(nullptr); }, T("x")},
      {"ltrim('xxaxx','x')", [&] { return T("xxaxx").exec_ltrim(&x); }, T("axx")},
      {"rtrim('xxaxx','x')", [&] { return T("xxaxx").exec_rtrim(&x); }, T("xxa")},
      {"rtrim(1200,'0')", [&] { return I(1200).exec_rtrim(&zero); }, T("12")},
      {"trim(X'20',' ')", [&] { return B({0x20}).exec_trim(&sp); }, B({0x20})},
      // Without a set a number is returned as it is; with one it is trimmed
      // as its text.
      {"trim(5)", [] { return I(5).exec_trim(nullptr); }, I(5)},
      {"ltrim(2.5)", [] { return F(2.5).exec_ltrim(nullptr); }, F(2.5)},
      {"rtrim(999999999999999.9)", [] { return F(999999999999999.9).exec_rtrim(nullptr); }, F(999999999999999.9)},
      {"trim(X'80')", [] { return B({0x80}).exec_trim(nullptr); }, B({0x80})},
      {"trim(' a ', NULL)", [&] { return T(" a ").exec_trim(&nul); }, T(" a ")},
      {"trim(NULL)", [] { return N().exec_trim(nullptr); }, N()},
      {"trim('éaé','é')", [] {
         const Value e = T("\xC3\xA9");
         return T("\xC3\xA9" "a\xC3\xA9").exec_trim(&e);
       }, T("a")},
      {"quote('it''s')", [] { return T("it's").exec_quote(); }, T("'it''s'")},
      {"quote(text with NUL)", [] { return T(std::string_view("ab\0cd", 5)).exec_quote(); }, T("'ab'")},
      {"quote(X'0aff')", [] { return B({0x0a, 0xff}).exec_quote(); }, T("X'0AFF'")},
      {"quote(NULL)", [] { return N().exec_quote(); }, T("NULL")},
      {"quote(1.5)", [] { return F(1.5).exec_quote(); }, F(1.5)},
      {"hex(NULL)", [] { return N().exec_hex(); }, N()},
      {"hex('é')", [] { return T("\xC3\xA9").exec_hex(); }, T("C3A9")},
      {"hex(X'')", [] { return B({}).exec_hex(); }, T("")},
      {"hex(10)", [] { return I(10).exec_hex(); }, T("3130")},
  });
}

TEST(ScalarText, UnhexUnicodeSoundex) {
  const Value dash = T("-"), nul = N(), num = I(4);
  // unhex gives NULL for an odd digit count or a stray character; the ignored set helps at the
  // ends, as in '--41--', but not between digit pairs. In soundex, neighbours with the same code
  // count once, even across h: 'Ashcraft' takes one 2 for s and c, then 6 for r and 1 for f,
  // giving A261. A vowel separates them: in 'Tymczak' m gives 5, cz gives 2 and k gives 2 again,
  // so T522.
  run({
      {"unhex('4a4B')", [] { return T("4a4B").exec_unhex(nullptr); }, B({0x4a, 0x4b})},
      {"unhex('4')", [] { return T("4").exec_unhex(nullptr); }, N()},
      {"unhex('zz')", [] { return T("zz").exec_unhex(nullptr); }, N()},
      {"unhex(' 41')", [] { return T(" 41").exec_unhex(nullptr); }, N()},
      {"unhex('')", [] { return T("").exec_unhex(nullptr); }, B({})},
      {"unhex('--41--','-')", [&] { return T("--41--").exec_unhex(&dash); }, B({0x41})},
      {"unhex('41-42','-')", [&] { return T("41-42").exec_unhex(&dash); }, N()},
      {"unhex('41',NULL)", [&] { return T("41").exec_unhex(&nul); }, N()},
      {"unhex('41',4)", [&] { return T("41").exec_unhex(&num); }, N()},
      {"unhex(NULL)", [] { return N().exec_unhex(nullptr); }, N()},
      {"unicode('')", [] { return T("").exec_unicode(); }, N()},
      {"unicode('€')", [] { return T("\xE2\x82\xAC").exec_unicode(); }, I(8364)},
      {"unicode(NULL)", [] { return N().exec_unicode(); }, N()},
      {"unicode(5)", [] { return I(5).exec_unicode(); }, I('5')},
      {"soundex('')", [] { return T("").exec_soundex(); }, T("0000")},
      {"soundex('O''Hara')", [] { return T("O'Hara").exec_soundex(); }, T("?000")},
      {"soundex(42)", [] { return I(42).exec_soundex(); }, T("?000")},
      {"soundex('Ashcraft')", [] { return T("Ashcraft").exec_soundex(); }, T("A261")},
      {"soundex('Robert')", [] { return T("Robert").exec_soundex(); }, T("R163")},
      {"soundex('Tymczak')", [] { return T("Tymczak").exec_soundex(); }, T("T522")},
      {"soundex('Pfister')", [] { return T("Pfister").exec_soundex(); }, T("P236")},
      {"soundex('Lee')", [] { return T("Lee").exec_soundex(); }, T("L000")},
      {"soundex('Wheaton')", [] { return T("Wheaton").exec_soundex(); }, T("W350")},
  });
}

TEST(ScalarText, Blobs) {
  // A size that is negative, NULL or not a number gives an empty blob, not NULL. Text must be a
  // number as a whole, so ' 3' counts as 0 while '3' gives three bytes; 2.9 is cut to 2.
  run({
      {"zeroblob(-3)", [] { return I(-3).exec_zeroblob(); }, B({})},
      {"zeroblob('x')", [] { return T("x").exec_zeroblob(); }, B({})},
      {"zeroblob('3')", [] { return T("3").exec_zeroblob(); }, B({0, 0, 0})},
      {"zeroblob(' 3')", [] { return T(" 3").exec_zeroblob(); }, B({})},
      {"zeroblob(2.9)", [] { return F(2.9).exec_zeroblob(); }, B({0, 0})},
      {"zeroblob(NULL)", [] { return N().exec_zeroblob(); }, B({})},
  });
  // Unlike zeroblob, randomblob returns at least one byte, so 0, -5 and 'x' all give size 1. The
  // contents change between calls, so the size is what can be checked.
  EXPECT_EQ(I(0).exec_randomblob().as_blob().size(), 1u);
  EXPECT_EQ(I(-5).exec_randomblob().as_blob().size(), 1u);
  EXPECT_EQ(T("x").exec_randomblob().as_blob().size(), 1u);
  EXPECT_EQ(F(16.5).exec_randomblob().as_blob().size(), 16u);
  // Sizes past the longest value stop the statement ("string or blob too
  // big") instead of exhausting memory.
  EXPECT_THROW(I(INT64_MAX).exec_zeroblob(), ValueTooBig);
  // 1e300 does not fit a 64-bit integer, and converting such a double directly is undefined in
  // C++, so the range has to be handled before the conversion.
  EXPECT_THROW(F(1e300).exec_randomblob(), ValueTooBig);
  EXPECT_THROW(I(1'000'000'001).exec_zeroblob(), ValueTooBig);
}

TEST(ScalarText, Concat) {
  // NULL on either side gives NULL. Two blobs join into a blob, but a blob beside any other type
  // here gives text: X'41'||2 is 'A2'. Reals are written without an exponent, so 1e-7 becomes
  // 0.0000001, and 10.0/3 needs all 17 digits to read back as the same double.
  run({
      {"'a'||NULL", [] { return T("a").exec_concat(N()); }, N()},
      {"1||2", [] { return I(1).exec_concat(I(2)); }, T("12")},
      // A real is written in full: the shortest positional text that reads
      // back to it, without a fraction when it is integral.
      {"1.0||''", [] { return F(1.0).exec_concat(T("")); }, T("1")},
      {"1||100.0", [] { return I(1).exec_concat(F(100.0)); }, T("1100")},
      {"(10.0/3)||''", [] { return F(10.0 / 3).exec_concat(T("")); }, T("3.3333333333333335")},
      {"-36.82851853425445||''", [] { return F(-36.82851853425445).exec_concat(T("")); }, T("-36.82851853425445")},
      {"'a'||0.1", [] { return T("a").exec_concat(F(0.1)); }, T("a0.1")},
      {"1e20||''", [] { return F(1e20).exec_concat(T("")); }, T("100000000000000000000")},
      {"'a'||1e-7", [] { return T("a").exec_concat(F(1e-7)); }, T("a0.0000001")},
      {"-inf||''", [] { return F(-HUGE_VAL).exec_concat(T("")); }, T("-inf")},
      {"inf||''", [] { return F(HUGE_VAL).exec_concat(T("")); }, T("inf")},
      // CAST keeps its own form.
      {"CAST(1.0 AS TEXT)", [] { return F(1.0).exec_cast("TEXT"); }, T("1.0")},
      {"X'41'||X'42'", [] { return B({0x41}).exec_concat(B({0x42})); }, B({0x41, 0x42})},
      {"X'41'||2", [] { return B({0x41}).exec_concat(I(2)); }, T("A2")},
      // Beside a blob a real takes its display text.
      {"1.0||X'41'", [] { return F(1.0).exec_concat(B({0x41})); }, T("1.0A")},
      // Blob bytes enter the text as they are, UTF-8 or not.
      {"X'FF'||'a'", [] { return B({0xFF}).exec_concat(T("a")); }, T("\xFF" "a")},
  });
}

TEST(ScalarText, Cast) {
  // Text is read up to the last character that still forms a number: '.5e1x' gives 5.0 and '1e'
  // gives 1.0. Casting a real to an integer cuts toward zero, and NaN gives 0. INTEGER and NUMERIC
  // part ways beyond 64 bits: INTEGER stops at the limit, while NUMERIC keeps '1e20' as a real.
  // 9223372036854775808 is one past INT64_MAX and is held there, but its negative is exactly
  // INT64_MIN.
  run({
      {"CAST(3.99 AS INTEGER)", [] { return F(3.99).exec_cast("INTEGER"); }, I(3)},
      {"CAST(-3.99 AS INTEGER)", [] { return F(-3.99).exec_cast("INTEGER"); }, I(-3)},
      {"CAST(1e30 AS INTEGER)", [] { return F(1e30).exec_cast("INTEGER"); }, I(INT64_MAX)},
      {"CAST(NaN AS INTEGER)", [] { return F(std::nan("")).exec_cast("INTEGER"); }, I(0)},
      {"CAST(' 12abc' AS INT)", [] { return T(" 12abc").exec_cast("INT"); }, I(12)},
      {"CAST('+12abc' AS INT)", [] { return T("+12abc").exec_cast("INT"); }, I(12)},
      {"CAST('+12' AS INT)", [] { return T("+12").exec_cast("INT"); }, I(12)},
      // Beyond the range: the nearest end of it.
      {"CAST('99999999999999999999' AS INT)", [] { return T("99999999999999999999").exec_cast("INT"); }, I(INT64_MAX)},
      {"CAST('9223372036854775808' AS INT)", [] { return T("9223372036854775808").exec_cast("INT"); }, I(INT64_MAX)},
      {"CAST('-9223372036854775808' AS INT)", [] { return T("-9223372036854775808").exec_cast("INT"); }, I(INT64_MIN)},
      {"CAST('-99999999999999999999x' AS INT)", [] { return T("-99999999999999999999x").exec_cast("INT"); }, I(INT64_MIN)},
      {"CAST(X'3432' AS INT)", [] { return B({0x34, 0x32}).exec_cast("BIGINT"); }, I(42)},
      {"CAST(' 12abc' AS REAL)", [] { return T(" 12abc").exec_cast("REAL"); }, F(12.0)},
      {"CAST('abc' AS REAL)", [] { return T("abc").exec_cast("DOUBLE"); }, F(0.0)},
      {"CAST('.5e1x' AS REAL)", [] { return T(".5e1x").exec_cast("FLOAT"); }, F(5.0)},
      {"CAST('1e' AS REAL)", [] { return T("1e").exec_cast("REAL"); }, F(1.0)},
      {"CAST(3 AS REAL)", [] { return I(3).exec_cast("REAL"); }, F(3.0)},
      {"CAST('abc' AS NUMERIC)", [] { return T("abc").exec_cast("NUMERIC"); }, I(0)},
      {"CAST('2.50' AS NUMERIC)", [] { return T("2.50").exec_cast("DECIMAL"); }, F(2.5)},
      {"CAST('-7 apples' AS NUMERIC)", [] { return T("-7 apples").exec_cast("NUMERIC"); }, I(-7)},
      // A real that names an integer exactly is that integer; '.' names
      // no number.
      {"CAST('1.0' AS NUMERIC)", [] { return T("1.0").exec_cast("NUMERIC"); }, I(1)},
      {"CAST('-2e3' AS NUMERIC)", [] { return T("-2e3").exec_cast("NUMERIC"); }, I(-2000)},
      {"CAST('.' AS NUMERIC)", [] { return T(".").exec_cast("NUMERIC"); }, I(0)},
      {"CAST('1e20' AS NUMERIC)", [] { return T("1e20").exec_cast("NUMERIC"); }, F(1e20)},
      {"CAST('123456789012345678901' AS NUMERIC)", [] { return T("123456789012345678901").exec_cast("NUMERIC"); },
       F(123456789012345678901.0)},
      {"CAST('+2.5' AS REAL)", [] { return T("+2.5").exec_cast("REAL"); }, F(2.5)},
      {"CAST(NULL AS TEXT)", [] { return N().exec_cast("TEXT"); }, N()},
      {"CAST(1.5 AS TEXT)", [] { return F(1.5).exec_cast("VARCHAR(10)"); }, T("1.5")},
      {"CAST(12 AS BLOB)", [] { return I(12).exec_cast("BLOB"); }, B({'1', '2'})},
      {"CAST(X'FF' AS BLOB)", [] { return B({0xFF}).exec_cast("BLOB"); }, B({0xFF})},
      {"CAST('x' AS '')", [] { return T("x").exec_cast(""); }, B({'x'})},
  });
}

TEST(SchemaUtil, AffinityAndNumericPrefix) {
  // The type name is searched for known fragments, so FLOATING counts as Real though it is no
  // exact type name. A lower-case name falls through to Numeric, so case has to be settled before
  // the call.
  EXPECT_EQ(affinity("INTEGER"), Affinity::Integer);
  EXPECT_EQ(affinity("POINT"), Affinity::Integer);  // contains INT
  EXPECT_EQ(affinity("CLOB"), Affinity::Text);
  EXPECT_EQ(affinity("ANY"), Affinity::Blob);
  EXPECT_EQ(affinity("FLOATING"), Affinity::Real);
  EXPECT_EQ(affinity("real"), Affinity::Numeric);  // the tests are case-sensitive
  struct Case {
    const char* text;
    NumericPrefix::Kind kind;
    const char* prefix;
  };
  // The prefix is the longest leading number after white space: " -12.5e+3x " stops at x, and
  // "1.2.3" stops at the second point. "12e+" drops its unfinished exponent from the text but
  // stays Real, so the kind cannot be worked out from the prefix alone.
  const Case cases[] = {
      {" -12.5e+3x ", NumericPrefix::Real, "-12.5e+3"}, {"12e+", NumericPrefix::Real, "12"},
      {"+5", NumericPrefix::Integer, "+5"},             {"e5", NumericPrefix::None, ""},
      {".e1", NumericPrefix::None, ""},                 {"-", NumericPrefix::None, ""},
      {"1.2.3", NumericPrefix::Real, "1.2"},            {"", NumericPrefix::None, ""},
  };
  for (const Case& c : cases) {
    const NumericPrefix p = parse_numeric_str(c.text);
    EXPECT_EQ(p.kind, c.kind) << c.text;
    EXPECT_EQ(p.text, c.prefix) << c.text;
  }
  EXPECT_EQ(cast_text_to_integer("\xE2\x80\x83-9\t"), -9);  // Unicode white space trimmed
  // A sign without digits yields no value here, which lets a caller tell it from a real 0; CAST of
  // 'abc' AS NUMERIC above gives 0.
  EXPECT_EQ(checked_cast_text_to_numeric("-"), std::nullopt);
}

TEST(Like, PatternsAndCache) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool want;
  };
  // Only % and _ are wildcards in these patterns; the point, brackets, star and backslash stand
  // for themselves, so "a\\%" needs a backslash after a. _ takes one whole character, both bytes
  // of é, and % may match nothing or cross a newline. "%a%b%c" fails on "abcab" because the
  // pattern must end at a c and "ab" is left over.
  const Case cases[] = {
      {"a%", "abc", true},       {"%c", "abc", true},      {"a_c", "abc", true},   {"a_c", "ac", false},
      {"ABC", "abc", true},      {"%b%", "abc", true},     {"%", "", true},        {"_", "", false},
      {"a%%b", "ab", true},      {"%a%b%c%", "xaxbxcx", true}, {"%a%b%c", "abcab", false},
      {"a.c", "abc", false},     {"a\\%", "a\\bc", true},  {"[a]", "[a]", true},   {"a*", "aaa", false},
      {"_", "\xC3\xA9", true},   {"\xC3\x89%", "\xC3\xA9t\xC3\xA9", true},
      {"a%", "a\nb", true},      {"%x", "abc", false},
  };
  // A null cache is allowed, and matching must give the same answers without one.
  for (const Case& c : cases)
    EXPECT_EQ(Value::exec_like(nullptr, c.pattern, c.subject), c.want) << c.pattern << " / " << c.subject;

  LikeCache cache;
  EXPECT_TRUE(Value::exec_like(&cache, "a%", "ab"));
  // This reuses the pattern of the call before with another subject and must give false, so a
  // cached entry may not carry over the earlier answer.
  EXPECT_FALSE(Value::exec_like(&cache, "a%", "b"));
  EXPECT_TRUE(Value::exec_like(&cache, "b", "B"));
  // Three calls used two different patterns, "a%" and "b", so two entries remain; a pattern
  // without wildcards is stored as well.
  EXPECT_EQ(cache.size(), 2u);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace quern_core
