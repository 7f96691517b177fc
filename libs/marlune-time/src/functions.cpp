/*
 * Implements the SQL time functions as a thin layer over Time. An exported function passes its raw
 * arguments to run, directly or through getter, comparison, constant or formatter; run checks the
 * count and calls a body on a span. The body decodes with time_arg and int_arg, lets Time do the
 * calendar work, and wraps the result with blob_of, blob_or_code1, text_of or a Value factory.
 * Errors travel as Failure and turn into Error values only in run. Text parsing has its own small
 * scanner, and the end of the code ties functions to their SQL names.
 */
#include "quern_time/functions.hpp"

#include <chrono>
#include <initializer_list>
#include <span>
#include <string_view>

#include "quern_time/time.hpp"

namespace quern_time {
namespace {

using quern_ext::ResultCode;
using quern_ext::types::ExtValueType;
using quern_ext::types::Value;

// Signed 64-bit, so that divisions and remainders of negative durations in split stay signed.
constexpr std::int64_t kNanosPerSec = 1'000'000'000;

// Messages handed to Failure, which keeps only a view of them; they are constants so that the text
// outlives the failure. The numbered forms serve functions that can take several arguments, the
// unnumbered ones those with a single argument.
constexpr std::string_view kFirstTime = "1st parameter: should be a time blob";
constexpr std::string_view kSecondTime = "2nd parameter: should be a time blob";
constexpr std::string_view kOnlyTime = "parameter should be a time blob";
constexpr std::string_view kSecondInt = "2nd parameter: should be an integer";
constexpr std::string_view kThirdInt = "3rd parameter: should be an integer";
constexpr std::string_view kFourthInt = "4th parameter: should be an integer";
constexpr std::string_view kOnlyInt = "parameter should be an integer";
constexpr std::string_view kAllInts = "all parameters should be integers";
constexpr std::string_view kFieldName = "2nd parameter: should be a field name";
// Shared by time_get and time_trunc for a Text whose name is not in their field table, as opposed
// to kFieldName, which reports an argument that is not Text.
constexpr std::string_view kNoSuchField = "Matching variant not found";
constexpr std::string_view kUnparsable = "error parsing datetime string";

// Why a call fails, turned into an Error value only at the boundary so that
// no owned value is made before it is known to be returned. Messages are
// static texts.
struct Failure {
  // Reported only when message is empty; a failure with a message goes out through
  // error_with_message and this code is not consulted.
  ResultCode code = ResultCode::Error;
  std::string_view message;

  // Leaves message empty, which is what makes to_value produce the bare code.
  Failure(ResultCode c) : code(c) {}
  Failure(std::string_view m) : code(ResultCode::CustomError), message(m) {}
  Failure(TimeError e) : Failure(to_string(e)) {}

  // The empty message is the switch between the two kinds of error, so a Failure built from an
  // empty text would come out as a plain code without any words.
  Value to_value() const { return message.empty() ? Value::error(code) : Value::error_with_message(message); }
};

// Result type of the bodies and argument readers. Time's own results carry a TimeError, so the
// helpers below convert that error to a Failure before passing it on.
template <class T>
using Outcome = support::Result<T, Failure>;

using Args = std::span<const Value>;

// Runs a body behind the C boundary: a wrong count is code 2, a failure
// becomes its Error value, and nothing is thrown out of the function.
template <class F>
Value run(std::int32_t argc, const Value* argv, std::initializer_list<std::int32_t> counts, F body) noexcept {
  // The function is noexcept, so an exception that got past this block would end the process. The
  // Error values are built inside it too.
  try {
    // Compares argc with each allowed count, so {3, 6, 7, 8} refuses 4 and 5 rather than treating
    // them as a range.
    bool accepted = false;
    for (const std::int32_t c : counts) accepted = accepted || c == argc;
    // The lists hold no negative count, so a negative argc stops here and never reaches the cast
    // to size_t below. A null argv is accepted only with zero arguments. Bodies rely on this check
    // and index their arguments without testing the size again, except for optional ones.
    if (!accepted || (argc > 0 && !argv)) return Value::error(ResultCode::InvalidArgument);
    Outcome<Value> out = body(Args(argv, static_cast<std::size_t>(argc)));
    return out ? *out : out.error().to_value();
  } catch (...) {
    // Covers whatever a body throws, such as a failed allocation while a blob or text value is
    // built.
    return Value::error(ResultCode::InternalError);
  }
}

// The bytes of a Text or Blob value; none for the kinds that hold none.
std::optional<std::span<const std::uint8_t>> bytes_of(const Value& v) noexcept {
  // Text is accepted as well as Blob, so 13 bytes that arrive typed as text still decode as a
  // time. A Text without a payload counts as empty, not as a wrong type, and so fails later on its
  // size.
  if (v.value_type == ExtValueType::Text) {
    const std::string_view s = v.text_payload ? v.text_payload->view() : std::string_view();
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  // A Blob without a payload falls through to the end and is reported as a wrong type, unlike an
  // empty one.
  if (v.value_type == ExtValueType::Blob && v.blob_payload) {
    const auto* b = v.blob_payload;
    // An empty blob gives an empty span without looking at its data pointer.
    if (b->size == 0) return std::span<const std::uint8_t>();
    return std::span<const std::uint8_t>(b->data, b->size);
  }
  return std::nullopt;
}

// Two different errors come out of here: `missing` when the value holds no bytes, and the time
// error's own text when the bytes are there but do not decode. The caller picks `missing` to name
// the argument's position.
Outcome<Time> time_arg(const Value& v, std::string_view missing) noexcept {
  const auto bytes = bytes_of(v);
  if (!bytes) return support::unexpected(Failure(missing));
  TimeResult<Time> t = Time::try_from(*bytes);
  if (!t) return support::unexpected(Failure(t.error()));
  return *t;
}

// Strict about the type: a Float or a numeric Text is refused with the caller's message, not
// converted.
Outcome<std::int64_t> int_arg(const Value& v, std::string_view message) noexcept {
  if (v.value_type != ExtValueType::Integer) return support::unexpected(Failure(message));
  return v.int_value;
}

// The low 32 bits as a signed number.
std::int32_t low32(std::int64_t v) noexcept { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// A count of years or months, which must fit in 32 bits: keeping only the
// low bits would build or move to a wrong date without a word.
Outcome<std::int32_t> count32(std::int64_t v) noexcept {
  // The value must survive the trip through 32 bits. For example 4294969320, which is 2^32 + 2024,
  // narrows to 2024, differs from the original and is refused.
  if (v != static_cast<std::int32_t>(v)) return support::unexpected(Failure(TimeError::CreationError));
  return static_cast<std::int32_t>(v);
}

// A signed duration equal to seconds × 1e9 + nanos, with nanos kept in 0 to 999999999 and the sign
// carried by seconds alone. This is the form that Time's add, trunc_duration and round_duration
// expect.
struct SplitDuration {
  std::int64_t seconds;
  std::uint32_t nanos;
};

// Whole seconds rounded toward minus infinity and the nanoseconds left.
SplitDuration split(std::int64_t nanos) noexcept {
  // C++ division rounds toward zero, so a negative count can leave a negative remainder, which the
  // next step repairs. For -1 the quotient is 0 and the remainder -1, which become -1 second and
  // 999999999 nanoseconds.
  std::int64_t secs = nanos / kNanosPerSec;
  std::int64_t rest = nanos % kNanosPerSec;
  if (rest < 0) {
    secs -= 1;
    rest += kNanosPerSec;
  }
  return {secs, static_cast<std::uint32_t>(rest)};
}

// For operations that explain their failure: the TimeError text becomes the message of the Error
// value.
Outcome<Value> blob_of(TimeResult<Time> t) {
  if (!t) return support::unexpected(Failure(t.error()));
  return t->into_blob();
}

// For operations that return only an optional: with no reason to pass on, an instant outside the
// calendar becomes plain code 1.
Outcome<Value> blob_or_code1(std::optional<Time> t) {
  if (!t) return support::unexpected(Failure(ResultCode::Error));
  return t->into_blob();
}

// Turns a formatting error, such as an offset outside the range Time accepts, into its message.
// The view points into the TimeText held by `text`, so it must be used before this function
// returns.
Outcome<Value> text_of(TimeResult<TimeText> text) {
  if (!text) return support::unexpected(Failure(text.error()));
  return Value::from_text(text->view());
}

// Checks the types of the whole argument list before any int_value is read, which lets from_parts
// and from_unix_args read them freely.
bool all_integers(Args args) noexcept {
  for (const Value& a : args)
    if (a.value_type != ExtValueType::Integer) return false;
  return true;
}

// time_date and its fixed-count forms: year, month, day[, hour, minute,
// second[, nanosecond[, UTC offset of the parts in seconds]]].
Outcome<Value> from_parts(Args a) {
  // One message covers all positions, so the caller does not learn which argument was wrong.
  if (!all_integers(a)) return support::unexpected(Failure(kAllInts));
  // Reads an argument that may be absent as 0. The three-part form thus gets midnight, and the
  // six-part form gets zero nanoseconds.
  const auto part = [&](std::size_t i) { return i < a.size() ? a[i].int_value : 0; };
  // The offset is folded into the seconds, where Time::time_date carries it over into minutes,
  // hours and days. With second 0 and offset 3600 it passes -3600, one hour earlier. The
  // subtraction is checked because signed overflow is undefined, for instance with the smallest
  // 64-bit second and offset 1.
  std::int64_t second = part(5);
  if (a.size() == 8 && __builtin_sub_overflow(second, static_cast<std::int64_t>(low32(a[7].int_value)), &second))
    return support::unexpected(Failure(TimeError::CreationError));
  // Only year and month are narrowed, since Time::time_date takes the remaining parts as 64-bit
  // amounts.
  const std::int32_t year = TRY(count32(a[0].int_value));
  const std::int32_t month = TRY(count32(a[1].int_value));
  return blob_of(Time::time_date(year, month, a[2].int_value, part(3), part(4), second, part(6)));
}

// Serves time_unix with one or two arguments and to_timestamp with one; a missing second argument
// means zero nanoseconds.
Outcome<Value> from_unix_args(Args a) {
  if (!all_integers(a)) return support::unexpected(Failure(kAllInts));
  const std::uint32_t nanos = a.size() > 1 ? static_cast<std::uint32_t>(a[1].int_value) : 0;
  return blob_or_code1(Time::from_unix(a[0].int_value, nanos));
}

// A count of 1/units seconds since the Unix epoch.
Outcome<Value> from_unix_count(Args a, std::int64_t units) {
  // `units` must divide 1e9 exactly, as 1000, 1000000 and 1000000000 do, because the remainder is
  // scaled by their quotient further down.
  const std::int64_t count = TRY(int_arg(a[0], kOnlyInt));
  std::int64_t secs = count / units;
  std::int64_t rest = count % units;
  // Moves a negative remainder into the range 0 to units - 1 by borrowing one second. A count of
  // -1500 milliseconds splits into -1 and -500, then becomes -2 seconds and 500 milliseconds,
  // which is 500000000 nanoseconds.
  if (rest < 0) {
    secs -= 1;
    rest += units;
  }
  // The nanoseconds stay below 1e9, so a count never produces a leap second. The only failure left
  // is a date outside the calendar, reported as code 1.
  return blob_or_code1(Time::from_unix(secs, static_cast<std::uint32_t>(rest * (kNanosPerSec / units))));
}

// A single-time-argument function with an Integer result.
template <class F>
Value getter(std::int32_t argc, const Value* argv, F read) noexcept {
  // `read` returns various integer types, signed years and unsigned months among them; the cast
  // brings them to the one 64-bit form a Value holds. It runs only on a decoded time and so needs
  // no error path. A conversion that can fail, like time_to_nano, calls run itself.
  return run(argc, argv, {1}, [&](Args a) -> Outcome<Value> {
    const Time t = TRY(time_arg(a[0], kOnlyTime));
    return Value::from_integer(static_cast<std::int64_t>(read(t)));
  });
}

// Decodes the two times from left to right, so when both are bad the error names the first.
// `decide` sees decoded values and uses the ordering of Time, in which a leap second comes after
// the 59th second it extends.
template <class F>
Value comparison(std::int32_t argc, const Value* argv, F decide) noexcept {
  return run(argc, argv, {2}, [&](Args a) -> Outcome<Value> {
    const Time x = TRY(time_arg(a[0], kFirstTime));
    const Time y = TRY(time_arg(a[1], kSecondTime));
    return Value::from_integer(decide(x, y));
  });
}

// Still goes through run, so that passing an argument to a dur_ function is an error and not
// silently ignored.
Value constant(std::int32_t argc, const Value* argv, std::int64_t v) noexcept {
  return run(argc, argv, {0}, [&](Args) -> Outcome<Value> { return Value::from_integer(v); });
}

// a − b in nanoseconds, saturated at the 64-bit limits.
std::int64_t difference(const Time& a, const Time& b) noexcept {
  // A gap of more than about 292 years does not fit in 64 bits. The order of the two times then
  // gives the limit to return; equal times cannot get that far, because their difference is 0.
  if (const auto d = a.nanos_since(b)) return *d;
  return a > b ? INT64_MAX : INT64_MIN;
}

// Shared by the four time_fmt_ functions, which differ only in the Time method that `fmt` calls.
// Without a second argument the offset is 0, which Time formats as UTC.
template <class F>
Value formatter(std::int32_t argc, const Value* argv, F fmt) noexcept {
  return run(argc, argv, {1, 2}, [&](Args a) -> Outcome<Value> {
    const Time t = TRY(time_arg(a[0], kFirstTime));
    const std::int64_t offset = a.size() > 1 ? TRY(int_arg(a[1], kSecondInt)) : 0;
    return text_of(fmt(t, low32(offset)));
  });
}

// ---------------------------------------------------------------------------
// time_parse

struct Scanner {
  // A view of the caller's text, which must stay alive while the scanner is in use.
  std::string_view s;
  // Index of the next unread character, never beyond s.size(). A failed eat, eat_any or digits
  // leaves it where it was, but the parsers that chain several reads do not rewind.
  std::size_t i = 0;

  bool at_end() const noexcept { return i == s.size(); }
  // The bounds test comes first, so reading at the end of the text is a plain mismatch.
  bool eat(char c) noexcept {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool eat_any(std::string_view set) noexcept {
    if (i < s.size() && set.find(s[i]) != std::string_view::npos) {
      ++i;
      return true;
    }
    return false;
  }
  // min to max decimal digits.
  std::optional<std::int64_t> digits(std::size_t min, std::size_t max) noexcept {
    // Takes digits greedily up to max and leaves further ones unread. With digits(4, 4) on
    // "20245-" the 5 remains, and the caller's check for '-' fails. The callers ask for six digits
    // at most, far from overflowing v.
    std::size_t n = 0;
    std::int64_t v = 0;
    while (i + n < s.size() && n < max && s[i + n] >= '0' && s[i + n] <= '9') v = v * 10 + (s[i + n++] - '0');
    // Too few digits: i has not moved yet, because the digits were counted in n.
    if (n < min) return std::nullopt;
    i += n;
    return v;
  }
};

// Calendar parts as written in the text, not yet tied to an offset. The defaults matter:
// scan_clock fills in only the clock, so "12:30:00" alone keeps 1 January of year 1 and parses as
// 0001-01-01T12:30:00Z.
struct Civil {
  std::int64_t year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;  // within the second
};

bool valid_date(const Civil& c) noexcept {
  // The ranges are tested on the 64-bit values first, since the chrono types are narrow and would
  // not keep a large number intact.
  if (c.year < Time::kMinYear || c.year > Time::kMaxYear || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31)
    return false;
  // Day 31 passes the test above for any month, so ok() is needed to refuse dates such as 30
  // February, or 29 February outside a leap year.
  const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(c.year)},
                                        std::chrono::month{static_cast<unsigned>(c.month)},
                                        std::chrono::day{static_cast<unsigned>(c.day)}};
  return ymd.ok();
}

// Second 60 is a leap second.
bool valid_clock(const Civil& c) noexcept { return c.hour <= 23 && c.minute <= 59 && c.second <= 60; }

// The instant of validated parts read at `offset` seconds east of UTC. The
// date is counted directly, not built through time_date, whose year-0 rule
// would read year 0 as year 1.
std::optional<Time> instant_of(const Civil& c, std::int64_t offset) noexcept {
  // The calendar has no 60th second, so it is stored as second 59 with 1e9 added to the
  // nanoseconds. For 23:59:60.5 that gives second 59 and 1500000000. Offsets are whole minutes, so
  // the result stays in a 59th second, as from_unix requires.
  const bool leap = c.second == 60;
  const std::chrono::sys_days day{std::chrono::year{static_cast<int>(c.year)} /
                                  std::chrono::month{static_cast<unsigned>(c.month)} /
                                  std::chrono::day{static_cast<unsigned>(c.day)}};
  // The offset is subtracted because the parts are local: 01:00 at +01:00 is midnight UTC. The sum
  // may cross into a neighbouring day, which needs no special step when counting seconds.
  const std::int64_t secs = day.time_since_epoch().count() * 86400 + c.hour * 3600 + c.minute * 60 +
                            (leap ? 59 : c.second) - offset;
  return Time::from_unix(secs, c.nanos + (leap ? 1'000'000'000u : 0u));
}

// RFC 3339: full date, "T" (or "t" or a blank), time with an optional
// fraction (digits past nanoseconds ignored), and "Z" or a ±HH:MM offset.
std::optional<Time> parse_rfc3339(std::string_view text) noexcept {
  Scanner sc{text};
  Civil c;
  // Field widths are exact in this form, so "2024-1-2" stops at the month and is left to the
  // looser forms that parse_time_text tries next.
  const auto y = sc.digits(4, 4);
  if (!y || !sc.eat('-')) return std::nullopt;
  const auto mo = sc.digits(2, 2);
  if (!mo || !sc.eat('-')) return std::nullopt;
  const auto d = sc.digits(2, 2);
  if (!d || !sc.eat_any("Tt ")) return std::nullopt;
  const auto h = sc.digits(2, 2);
  if (!h || !sc.eat(':')) return std::nullopt;
  const auto mi = sc.digits(2, 2);
  if (!mi || !sc.eat(':')) return std::nullopt;
  const auto s = sc.digits(2, 2);
  if (!s) return std::nullopt;
  // Only collects the parts; their ranges are checked at the end, once the whole text has matched.
  c = Civil{*y, *mo, *d, *h, *mi, *s, 0};
  // The fraction is optional, but a point must be followed by at least one digit.
  if (sc.eat('.')) {
    std::size_t n = 0;
    // Digits after the ninth are still consumed so that the offset can follow, but they add
    // nothing; this cuts the fraction off without rounding.
    for (; !sc.at_end() && sc.s[sc.i] >= '0' && sc.s[sc.i] <= '9'; ++sc.i, ++n)
      if (n < 9) c.nanos = c.nanos * 10 + static_cast<std::uint32_t>(sc.s[sc.i] - '0');
    if (n == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" reads as 5 with n = 1, and eight
    // multiplications by 10 make it 500000000.
    for (; n < 9; ++n) c.nanos *= 10;
  }
  std::int64_t offset = 0;
  // An offset is required here. A text that ends after the seconds is refused by this parser and
  // may still match the UTC form that has a blank between date and time.
  if (!sc.eat_any("Zz")) {
    const bool negative = sc.eat('-');
    if (!negative && !sc.eat('+')) return std::nullopt;
    const auto oh = sc.digits(2, 2);
    if (!oh || !sc.eat(':')) return std::nullopt;
    const auto om = sc.digits(2, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // East is positive: "+05:30" gives 19800 and "-05:00" gives -18000.
    offset = (*oh * 3600 + *om * 60) * (negative ? -1 : 1);
  }
  // Trailing characters are refused, and both validity checks must come before instant_of, which
  // does not test its parts.
  if (!sc.at_end() || !valid_date(c) || !valid_clock(c)) return std::nullopt;
  return instant_of(c, offset);
}

// The strftime-style forms "%Y-%m-%d %H:%M:%S", "%Y-%m-%d" and "%H:%M:%S",
// read as UTC: %Y takes an optional sign and up to six digits, the other
// fields one or two digits.
bool scan_date(Scanner& sc, Civil& c) noexcept {
  // A leading '+' is optional, so the result of eating it is ignored. The sign is kept aside and
  // applied to the year after its digits are read.
  const bool negative = sc.eat('-');
  if (!negative) sc.eat('+');
  // Six digits can be read, but valid_date then limits the year to Time's range, so 123456 is
  // scanned and refused.
  const auto y = sc.digits(1, 6);
  if (!y || !sc.eat('-')) return false;
  const auto mo = sc.digits(1, 2);
  if (!mo || !sc.eat('-')) return false;
  const auto d = sc.digits(1, 2);
  if (!d) return false;
  // c is filled in only after all three fields have been read, but sc has moved even when the
  // function fails, so a caller must start over with a new Scanner.
  c.year = negative ? -*y : *y;
  c.month = *mo;
  c.day = *d;
  return valid_date(c);
}

// Stops after the seconds and takes neither a fraction nor an offset; the caller's at_end test
// refuses whatever follows.
bool scan_clock(Scanner& sc, Civil& c) noexcept {
  const auto h = sc.digits(1, 2);
  if (!h || !sc.eat(':')) return false;
  const auto mi = sc.digits(1, 2);
  if (!mi || !sc.eat(':')) return false;
  const auto s = sc.digits(1, 2);
  if (!s) return false;
  c.hour = *h;
  c.minute = *mi;
  c.second = *s;
  // Second 60 passes here as well, so these forms can name a leap second too.
  return valid_clock(c);
}

std::optional<Time> parse_time_text(std::string_view text) noexcept {
  // The strict form goes first because it is the only one that understands fractions and offsets.
  // "2024-01-02 03:04:05" fails there for want of an offset and is picked up by the next form.
  // "2024-01-02T03:04:05" matches none of the forms, as the looser ones accept only a blank
  // between date and time.
  if (auto t = parse_rfc3339(text)) return t;
  {
    // Each attempt gets its own Scanner and Civil, because a failed one leaves a moved position
    // and perhaps a filled-in date behind.
    Scanner sc{text};
    Civil c;
    if (scan_date(sc, c) && sc.eat(' ') && scan_clock(sc, c) && sc.at_end()) return instant_of(c, 0);
  }
  {
    Scanner sc{text};
    Civil c;
    // at_end keeps a date with unread text after it from being accepted as the date alone.
    if (scan_date(sc, c) && sc.at_end()) return instant_of(c, 0);
  }
  Scanner sc{text};
  Civil c;
  // Last form: the date parts keep their Civil defaults.
  if (scan_clock(sc, c) && sc.at_end()) return instant_of(c, 0);
  return std::nullopt;
}

}  // namespace

// Registers one function after another and stops at the first that does not return OK. Whatever
// was registered before that stays registered, as nothing here takes it back, and the caller sees
// Error instead of the failing step's own code.
ResultCode register_extension_static(const quern_ext::ExtensionApi* api) noexcept {
  if (register_time_now(api) != ResultCode::OK) return ResultCode::Error;
  if (quern_ext::register_scalar(api, {"time_date"}, ::time_date) != ResultCode::OK) return ResultCode::Error;
  if (quern_ext::register_scalar(api, {"make_date"}, ::make_date) != ResultCode::OK) return ResultCode::Error;
  if (quern_ext::register_scalar(api, {"make_timestamp"}, ::make_timestamp) != ResultCode::OK)
    return ResultCode::Error;
  // Functions with an alias must go through their register_ entry point, which knows both names. A
  // new SQL function has to be added to this list, or to the calls above it, to be installed along
  // with the others.
  for (const quern_ext::RegisterFunction entry : {
           register_time_get,         register_time_get_year,     register_time_get_month,
           register_time_get_day,     register_time_get_hour,     register_time_get_minute,
           register_time_get_second,  register_time_get_nano,     register_time_get_weekday,
           register_time_get_yearday, register_time_get_isoyear,  register_time_get_isoweek,
           register_time_unix,        register_to_timestamp,      register_time_milli,
           register_time_micro,       register_time_nano,         register_time_to_unix,
           register_time_to_milli,    register_time_to_micro,     register_time_to_nano,
           register_time_after,       register_time_before,       register_time_compare,
           register_time_equal,       register_dur_ns,            register_dur_us,
           register_dur_ms,           register_dur_s,             register_dur_m,
           register_dur_h,            register_time_add,          register_time_add_date,
           register_time_sub,         register_time_since,        register_time_until,
           register_time_trunc,       register_time_round,        register_time_fmt_iso,
           register_time_fmt_datetime, register_time_fmt_date,    register_time_fmt_time,
           register_time_parse,
       }) {
    if (entry(api) != ResultCode::OK) return ResultCode::Error;
  }
  return ResultCode::OK;
}

}  // namespace quern_time

using quern_ext::ResultCode;
using quern_ext::types::ExtValueType;
using quern_ext::types::Value;
namespace qt = quern_time;

// The helpers sit in an unnamed namespace inside quern_time, so they can be reached through the qt
// alias in this source but not from other ones.
extern "C" Value time_now(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {0}, [](qt::Args) -> qt::Outcome<Value> { return qt::Time::now().into_blob(); });
}

// Shares from_parts with make_date and make_timestamp; the list of counts is the only difference
// among the three.
extern "C" Value time_date(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {3, 6, 7, 8}, qt::from_parts);
}
extern "C" Value make_date(std::int32_t argc, const Value* argv) { return qt::run(argc, argv, {3}, qt::from_parts); }
extern "C" Value make_timestamp(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {6}, qt::from_parts);
}

extern "C" Value time_get(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {2}, [](qt::Args a) -> qt::Outcome<Value> {
    // The time is decoded first, so a bad blob is reported even if the field name is wrong as
    // well.
    const qt::Time t = TRY(qt::time_arg(a[0], qt::kFirstTime));
    if (a[1].value_type != ExtValueType::Text) return support::unexpected(qt::Failure(qt::kFieldName));
    const auto field = qt::time_field_named(a[1].text_view().value_or(""));
    if (!field) return support::unexpected(qt::Failure(qt::kNoSuchField));
    // Time chooses the kind of Value itself, since some fields are fractional; this is why the
    // function does not use getter.
    return t.time_get(*field);
  });
}

extern "C" Value time_get_year(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv, [](const qt::Time& t) { return t.year(); });
}
extern "C" Value time_get_month(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv, [](const qt::Time& t) { return t.month(); });
}
extern "C" Value time_get_day(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv, [](const qt::Time& t) { return t.day(); });
}
extern "C" Value time_get_hour(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv, [](const qt::Time& t) { return t.hour(); });
}
extern "C" Value time_get_minute(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv, [](const qt::Time& t) { return t.minute(); });
}
extern "C" Value time_get_second(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv, [](const qt::Time& t) { return t.second(); });
}
// Passes on the stored count, leap excess included, so 1500000000 is a possible result.
extern "C" Value time_get_nano(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv, [](const qt::Time& t) { return t.nanos(); });
}
extern "C" Value time_get_weekday(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv, [](const qt::Time& t) { return t.weekday(); });
}
extern "C" Value time_get_yearday(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv, [](const qt::Time& t) { return t.yearday(); });
}
extern "C" Value time_get_isoyear(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv, [](const qt::Time& t) { return t.iso_year(); });
}
extern "C" Value time_get_isoweek(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv, [](const qt::Time& t) { return t.iso_week(); });
}

extern "C" Value time_unix(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {1, 2}, qt::from_unix_args);
}
extern "C" Value to_timestamp(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {1}, qt::from_unix_args);
}

extern "C" Value time_milli(std::int32_t argc, const Value* argv) {
  // units is the number of counts in one second, so milliseconds pass 1000 and each of them is
  // worth 1000000 nanoseconds.
  return qt::run(argc, argv, {1}, [](qt::Args a) { return qt::from_unix_count(a, 1000); });
}
extern "C" Value time_micro(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {1}, [](qt::Args a) { return qt::from_unix_count(a, 1'000'000); });
}
extern "C" Value time_nano(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {1}, [](qt::Args a) { return qt::from_unix_count(a, 1'000'000'000); });
}

extern "C" Value time_to_unix(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv, [](const qt::Time& t) { return t.unix_seconds(); });
}
// The nanoseconds are never negative, so adding them is right before the epoch too: half a second
// before it is stored as second -1 with 500000000, giving -1000 + 500 = -500. A leap second's
// excess is added as well.
extern "C" Value time_to_milli(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv,
                    [](const qt::Time& t) { return t.unix_seconds() * 1000 + t.nanos() / 1'000'000; });
}
// The product fits in 64 bits throughout the calendar: its furthest year lies about 1.1e12 seconds
// from the epoch, or 1.1e18 microseconds, against a limit of about 9.2e18.
extern "C" Value time_to_micro(std::int32_t argc, const Value* argv) {
  return qt::getter(argc, argv,
                    [](const qt::Time& t) { return t.unix_seconds() * 1'000'000 + t.nanos() / 1000; });
}
// At nanosecond scale the product can overflow, so this goes through the checked unix_nanos and
// reports code 1, which getter has no way to do.
extern "C" Value time_to_nano(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {1}, [](qt::Args a) -> qt::Outcome<Value> {
    const qt::Time t = TRY(qt::time_arg(a[0], qt::kOnlyTime));
    const auto ns = t.unix_nanos();
    if (!ns) return support::unexpected(qt::Failure(ResultCode::Error));
    return Value::from_integer(*ns);
  });
}

extern "C" Value time_after(std::int32_t argc, const Value* argv) {
  return qt::comparison(argc, argv, [](const qt::Time& x, const qt::Time& y) { return x > y ? 1 : 0; });
}
extern "C" Value time_before(std::int32_t argc, const Value* argv) {
  return qt::comparison(argc, argv, [](const qt::Time& x, const qt::Time& y) { return x < y ? 1 : 0; });
}
extern "C" Value time_compare(std::int32_t argc, const Value* argv) {
  // Tests less-than, then greater-than, so 0 is left for times that are equal in day, second and
  // nanoseconds.
  return qt::comparison(argc, argv, [](const qt::Time& x, const qt::Time& y) { return x < y ? -1 : (x > y ? 1 : 0); });
}
extern "C" Value time_equal(std::int32_t argc, const Value* argv) {
  return qt::comparison(argc, argv, [](const qt::Time& x, const qt::Time& y) { return x == y ? 1 : 0; });
}

extern "C" Value dur_ns(std::int32_t argc, const Value* argv) { return qt::constant(argc, argv, 1); }
extern "C" Value dur_us(std::int32_t argc, const Value* argv) { return qt::constant(argc, argv, 1000); }
extern "C" Value dur_ms(std::int32_t argc, const Value* argv) { return qt::constant(argc, argv, 1'000'000); }
extern "C" Value dur_s(std::int32_t argc, const Value* argv) { return qt::constant(argc, argv, 1'000'000'000); }
extern "C" Value dur_m(std::int32_t argc, const Value* argv) {
  // The factor is given as a 64-bit type because the product, 60000000000, does not fit in 32
  // bits.
  return qt::constant(argc, argv, 60 * std::int64_t{1'000'000'000});
}
extern "C" Value dur_h(std::int32_t argc, const Value* argv) {
  return qt::constant(argc, argv, 3600 * std::int64_t{1'000'000'000});
}

extern "C" Value time_add(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {2}, [](qt::Args a) -> qt::Outcome<Value> {
    const qt::Time t = TRY(qt::time_arg(a[0], qt::kFirstTime));
    // A negative duration moves back in time: -1 is passed as -1 second plus 999999999
    // nanoseconds, which adds up to one nanosecond less.
    const qt::SplitDuration d = qt::split(TRY(qt::int_arg(a[1], qt::kSecondInt)));
    // Leaving the calendar is reported as code 1, whereas time_add_date reports its failures with
    // a message.
    return qt::blob_or_code1(t.add(d.seconds, d.nanos));
  });
}

extern "C" Value time_add_date(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {2, 3, 4}, [](qt::Args a) -> qt::Outcome<Value> {
    const qt::Time t = TRY(qt::time_arg(a[0], qt::kFirstTime));
    const std::int64_t years = TRY(qt::int_arg(a[1], qt::kSecondInt));
    // Left-out months and days count as 0.
    const std::int64_t months = a.size() > 2 ? TRY(qt::int_arg(a[2], qt::kThirdInt)) : 0;
    const std::int64_t days = a.size() > 3 ? TRY(qt::int_arg(a[3], qt::kFourthInt)) : 0;
    // The types of all arguments have been checked by now, so a days argument of the wrong type is
    // reported before a year count that is too large. Days stay 64-bit, because time_add_date
    // takes them that way.
    return qt::blob_of(t.time_add_date(TRY(qt::count32(years)), TRY(qt::count32(months)), days));
  });
}

extern "C" Value time_sub(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {2}, [](qt::Args a) -> qt::Outcome<Value> {
    const qt::Time x = TRY(qt::time_arg(a[0], qt::kFirstTime));
    const qt::Time y = TRY(qt::time_arg(a[1], qt::kSecondTime));
    // Saturates instead of failing, so two valid times give an Integer however far apart they are.
    return Value::from_integer(qt::difference(x, y));
  });
}

extern "C" Value time_since(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {1}, [](qt::Args a) -> qt::Outcome<Value> {
    // The clock is read before the argument is decoded, so the time spent decoding does not enter
    // the difference.
    const qt::Time now = qt::Time::now();
    const qt::Time t = TRY(qt::time_arg(a[0], qt::kOnlyTime));
    return Value::from_integer(qt::difference(now, t));
  });
}

extern "C" Value time_until(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {1}, [](qt::Args a) -> qt::Outcome<Value> {
    const qt::Time now = qt::Time::now();
    const qt::Time t = TRY(qt::time_arg(a[0], qt::kOnlyTime));
    // The operands are swapped compared with time_since, so a future time gives a positive result.
    return Value::from_integer(qt::difference(t, now));
  });
}

extern "C" Value time_trunc(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {2}, [](qt::Args a) -> qt::Outcome<Value> {
    const qt::Time t = TRY(qt::time_arg(a[0], qt::kFirstTime));
    // The type of the second argument selects the path. An integer of 3600000000000 splits into
    // 3600 seconds and 0 nanoseconds and takes 10:47 back to 10:00, while a Text is looked up as a
    // field name.
    if (a[1].value_type == ExtValueType::Integer) {
      const qt::SplitDuration d = qt::split(a[1].int_value);
      // Zero and negative spans are not filtered here; trunc_duration refuses them, and its error
      // text becomes the message.
      return qt::blob_of(t.trunc_duration(d.seconds, d.nanos));
    }
    // Neither Integer nor Text: the message asks for a field name, although an integer span would
    // have been accepted as well.
    if (a[1].value_type != ExtValueType::Text) return support::unexpected(qt::Failure(qt::kFieldName));
    const auto field = qt::trunc_field_named(a[1].text_view().value_or(""));
    if (!field) return support::unexpected(qt::Failure(qt::kNoSuchField));
    return qt::blob_of(t.trunc_field(*field));
  });
}

extern "C" Value time_round(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {2}, [](qt::Args a) -> qt::Outcome<Value> {
    const qt::Time t = TRY(qt::time_arg(a[0], qt::kFirstTime));
    const qt::SplitDuration d = qt::split(TRY(qt::int_arg(a[1], qt::kSecondInt)));
    // Same span rules as truncation, but to the nearest multiple with halves going up: with a span
    // of one hour, 10:30 becomes 11:00.
    return qt::blob_of(t.round_duration(d.seconds, d.nanos));
  });
}

extern "C" Value time_fmt_iso(std::int32_t argc, const Value* argv) {
  return qt::formatter(argc, argv, [](const qt::Time& t, std::int32_t off) { return t.fmt_iso(off); });
}
extern "C" Value time_fmt_datetime(std::int32_t argc, const Value* argv) {
  return qt::formatter(argc, argv, [](const qt::Time& t, std::int32_t off) { return t.fmt_datetime(off); });
}
extern "C" Value time_fmt_date(std::int32_t argc, const Value* argv) {
  return qt::formatter(argc, argv, [](const qt::Time& t, std::int32_t off) { return t.fmt_date(off); });
}
extern "C" Value time_fmt_time(std::int32_t argc, const Value* argv) {
  return qt::formatter(argc, argv, [](const qt::Time& t, std::int32_t off) { return t.fmt_time(off); });
}

extern "C" Value time_parse(std::int32_t argc, const Value* argv) {
  return qt::run(argc, argv, {1}, [](qt::Args a) -> qt::Outcome<Value> {
    // A value of another type gives plain code 1, while text that matches none of the forms gives
    // a message.
    if (a[0].value_type != ExtValueType::Text) return support::unexpected(qt::Failure(ResultCode::Error));
    const auto t = qt::parse_time_text(a[0].text_view().value_or(""));
    if (!t) return support::unexpected(qt::Failure(qt::kUnparsable));
    return t->into_blob();
  });
}

// These five entry points are written out because they pass two names for the same function; the
// macro below can pass only one.
extern "C" ResultCode register_time_now(const quern_ext::ExtensionApi* api) {
  return quern_ext::register_scalar(api, {"time_now", "now"}, time_now);
}
extern "C" ResultCode register_time_get(const quern_ext::ExtensionApi* api) {
  return quern_ext::register_scalar(api, {"time_get", "date_part"}, time_get);
}
extern "C" ResultCode register_time_add(const quern_ext::ExtensionApi* api) {
  return quern_ext::register_scalar(api, {"time_add", "date_add"}, time_add);
}
extern "C" ResultCode register_time_sub(const quern_ext::ExtensionApi* api) {
  return quern_ext::register_scalar(api, {"time_sub", "age"}, time_sub);
}
extern "C" ResultCode register_time_trunc(const quern_ext::ExtensionApi* api) {
  return quern_ext::register_scalar(api, {"time_trunc", "date_trunc"}, time_trunc);
}

// The entry points that register one name each.
#define QUERN_TIME_REGISTER(name)                                      \
  extern "C" ResultCode register_##name(const quern_ext::ExtensionApi* api) { \
    return quern_ext::register_scalar(api, {#name}, name);            \
  }
// The macro turns its argument into both the SQL name and the function to call, so
// register_time_date binds "time_date" to time_date. An SQL name therefore cannot drift from its C
// name. Functions with an alias must stay off this list, since their entry point is already
// defined above and a second definition would not compile.
QUERN_TIME_REGISTER(time_date)
QUERN_TIME_REGISTER(make_date)
QUERN_TIME_REGISTER(make_timestamp)
QUERN_TIME_REGISTER(time_get_year)
QUERN_TIME_REGISTER(time_get_month)
QUERN_TIME_REGISTER(time_get_day)
QUERN_TIME_REGISTER(time_get_hour)
QUERN_TIME_REGISTER(time_get_minute)
QUERN_TIME_REGISTER(time_get_second)
QUERN_TIME_REGISTER(time_get_nano)
QUERN_TIME_REGISTER(time_get_weekday)
QUERN_TIME_REGISTER(time_get_yearday)
QUERN_TIME_REGISTER(time_get_isoyear)
QUERN_TIME_REGISTER(time_get_isoweek)
QUERN_TIME_REGISTER(time_unix)
QUERN_TIME_REGISTER(to_timestamp)
QUERN_TIME_REGISTER(time_milli)
QUERN_TIME_REGISTER(time_micro)
QUERN_TIME_REGISTER(time_nano)
QUERN_TIME_REGISTER(time_to_unix)
QUERN_TIME_REGISTER(time_to_milli)
QUERN_TIME_REGISTER(time_to_micro)
QUERN_TIME_REGISTER(time_to_nano)
QUERN_TIME_REGISTER(time_after)
QUERN_TIME_REGISTER(time_before)
QUERN_TIME_REGISTER(time_compare)
QUERN_TIME_REGISTER(time_equal)
QUERN_TIME_REGISTER(dur_ns)
QUERN_TIME_REGISTER(dur_us)
QUERN_TIME_REGISTER(dur_ms)
QUERN_TIME_REGISTER(dur_s)
QUERN_TIME_REGISTER(dur_m)
QUERN_TIME_REGISTER(dur_h)
QUERN_TIME_REGISTER(time_add_date)
QUERN_TIME_REGISTER(time_since)
QUERN_TIME_REGISTER(time_until)
QUERN_TIME_REGISTER(time_round)
QUERN_TIME_REGISTER(time_fmt_iso)
QUERN_TIME_REGISTER(time_fmt_datetime)
QUERN_TIME_REGISTER(time_fmt_date)
QUERN_TIME_REGISTER(time_fmt_time)
QUERN_TIME_REGISTER(time_parse)
#undef QUERN_TIME_REGISTER
