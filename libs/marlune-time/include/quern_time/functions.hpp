/*
 * Declares the C boundary between SQL calls and the Time class: a value function receives argc and
 * argv, reads time blobs, integers or text from them, and hands back one Value by return. The
 * results are made to feed one another. A blob from time_now or time_parse goes into time_add or
 * time_trunc, time_sub yields a nanosecond integer that time_add accepts, and the dur_ functions
 * supply units for such integers. A caller can install the whole set through
 * register_extension_static or pick single functions through their register_ entry points.
 */
#pragma once
// The time extension's SQL functions over 13-byte time values and integer
// nanosecond durations. Each function has the extension scalar signature and
// an exported registration entry point named register_ and its name, which
// registers it under that name and, for time_now (now), time_get
// (date_part), time_add (date_add), time_sub (age) and time_trunc
// (date_trunc), under an alias as well.
//
// Every failure is an Error value: code 2 for an argument count the function
// does not accept, code 1 for an instant out of range (and a non-text
// time_parse argument), otherwise a message (code 14) naming the argument
// or the time error.

#include <cstdint>

#include "quern_ext/types.hpp"

extern "C" {
// Accepts no arguments; each call reads the system clock.
quern_ext::types::Value time_now(std::int32_t argc, const quern_ext::types::Value* argv);
// Takes 3, 6, 7 or 8 integers: the date, then the clock, then nanoseconds, then a UTC offset in
// seconds that is taken off the seconds. With the parts 2024, 1, 1, 1, 0, 0, 0, 3600 the result is
// 2024-01-01T00:00:00Z.
quern_ext::types::Value time_date(std::int32_t argc, const quern_ext::types::Value* argv);
// The same construction as time_date, but only the three-integer form is accepted, so the time of
// day is midnight.
quern_ext::types::Value make_date(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value make_timestamp(std::int32_t argc, const quern_ext::types::Value* argv);
// Takes a time and a field name. The result is an Integer, except for "second" and "epoch", which
// give a Float.
quern_ext::types::Value time_get(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_get_year(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_get_month(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_get_day(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_get_hour(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_get_minute(std::int32_t argc, const quern_ext::types::Value* argv);
// The whole second, 0 to 59. A leap second reads as 59 here, and its excess shows up in
// time_get_nano instead.
quern_ext::types::Value time_get_second(std::int32_t argc, const quern_ext::types::Value* argv);
// The stored count, which reaches 1,000,000,000 or more inside a leap second, so callers must not
// assume it stays below one second.
quern_ext::types::Value time_get_nano(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_get_weekday(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_get_yearday(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_get_isoyear(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_get_isoweek(std::int32_t argc, const quern_ext::types::Value* argv);
// Unix seconds, with an optional second argument of nanoseconds; to_timestamp accepts the seconds
// alone.
quern_ext::types::Value time_unix(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value to_timestamp(std::int32_t argc, const quern_ext::types::Value* argv);
// This function, time_micro and time_nano take one signed count since the Unix epoch, so negative
// counts give instants before 1970.
quern_ext::types::Value time_milli(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_micro(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_nano(std::int32_t argc, const quern_ext::types::Value* argv);
// Whole seconds, with the stored nanoseconds dropped. An instant half a second before the epoch
// gives -1, not 0.
quern_ext::types::Value time_to_unix(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_to_milli(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_to_micro(std::int32_t argc, const quern_ext::types::Value* argv);
// Unlike the coarser conversions this one can fail: 64 bits of nanoseconds reach only about 292
// years either side of 1970, and beyond that the result is code 1.
quern_ext::types::Value time_to_nano(std::int32_t argc, const quern_ext::types::Value* argv);
// The first argument is the subject: 1 when it is later than the second, else 0.
quern_ext::types::Value time_after(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_before(std::int32_t argc, const quern_ext::types::Value* argv);
// Gives -1, 0 or 1 for an earlier, equal or later first argument, so it can serve as a sort key.
quern_ext::types::Value time_compare(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_equal(std::int32_t argc, const quern_ext::types::Value* argv);
// The dur_ functions take no arguments and return their unit in nanoseconds, so 2 * dur_h() is a
// two-hour duration for time_add.
quern_ext::types::Value dur_ns(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value dur_us(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value dur_ms(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value dur_s(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value dur_m(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value dur_h(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_add(std::int32_t argc, const quern_ext::types::Value* argv);
// Takes a time and years, then optionally months and days. Months move before days: 2024-01-31
// plus one month and one day is clamped to 29 February, then becomes 1 March.
quern_ext::types::Value time_add_date(std::int32_t argc, const quern_ext::types::Value* argv);
// First time minus second in nanoseconds, held at the 64-bit limits instead of failing when the
// gap is too wide.
quern_ext::types::Value time_sub(std::int32_t argc, const quern_ext::types::Value* argv);
// Positive for a past time; time_until gives the opposite sign.
quern_ext::types::Value time_since(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_until(std::int32_t argc, const quern_ext::types::Value* argv);
// The second argument chooses the method: an Integer is a span in nanoseconds, a Text is a field
// name such as "month".
quern_ext::types::Value time_trunc(std::int32_t argc, const quern_ext::types::Value* argv);
// Accepts only an integer span; field names are refused here.
quern_ext::types::Value time_round(std::int32_t argc, const quern_ext::types::Value* argv);
// The four formatters take a time and an optional offset in seconds east of UTC, and use UTC when
// it is left out.
quern_ext::types::Value time_fmt_iso(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_fmt_datetime(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_fmt_date(std::int32_t argc, const quern_ext::types::Value* argv);
quern_ext::types::Value time_fmt_time(std::int32_t argc, const quern_ext::types::Value* argv);
// Text without an offset is read as UTC, and a clock time alone falls on 0001-01-01.
quern_ext::types::Value time_parse(std::int32_t argc, const quern_ext::types::Value* argv);

// These return OK once the name, and the alias if there is one, has been registered on the given
// connection.
quern_ext::ResultCode register_time_now(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_date(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_make_date(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_make_timestamp(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_get(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_get_year(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_get_month(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_get_day(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_get_hour(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_get_minute(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_get_second(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_get_nano(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_get_weekday(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_get_yearday(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_get_isoyear(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_get_isoweek(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_unix(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_to_timestamp(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_milli(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_micro(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_nano(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_to_unix(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_to_milli(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_to_micro(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_to_nano(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_after(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_before(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_compare(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_equal(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_dur_ns(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_dur_us(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_dur_ms(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_dur_s(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_dur_m(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_dur_h(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_add(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_add_date(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_sub(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_since(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_until(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_trunc(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_round(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_fmt_iso(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_fmt_datetime(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_fmt_date(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_fmt_time(const quern_ext::ExtensionApi* api);
quern_ext::ResultCode register_time_parse(const quern_ext::ExtensionApi* api);
}

namespace quern_time {

// Registers every time function on the connection behind `api`; 1 at the
// first step that fails, else 0.
quern_ext::ResultCode register_extension_static(const quern_ext::ExtensionApi* api) noexcept;

}  // namespace quern_time
