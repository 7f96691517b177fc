#pragma once
// Diagnostic events of the storage layer.
//
// Events go to one process-wide sink with a minimum level; without a sink
// nothing is formatted. QUERN_DIAG tests the level before it builds the text,
// so a disabled event costs one atomic load and never allocates.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace quern_core::diag {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

using Sink = void (*)(Level level, std::string_view text);

// Installs `sink` for events at `min_level` and above; a null sink or Off
// turns every event off.
void set_sink(Sink sink, Level min_level) noexcept;

namespace detail {
extern std::atomic<std::uint8_t> g_min_level;
void emit(Level level, std::string_view text);

inline void append(std::string& out, std::string_view s) { out.append(s); }
inline void append(std::string& out, const char* s) { out.append(s); }
inline void append(std::string& out, const std::string& s) { out.append(s); }
inline void append(std::string& out, bool b) { out.append(b ? "true" : "false"); }
template <class T>
  requires std::is_integral_v<T>
void append(std::string& out, T v) {
  out.append(std::to_string(v));
}
}  // namespace detail

inline bool enabled(Level level) noexcept {
  return static_cast<std::uint8_t>(level) >= detail::g_min_level.load(std::memory_order_relaxed);
}

// The concatenation of the parts (texts, integers, booleans).
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (detail::append(out, parts), ...);
  return out;
}

template <class... Parts>
void event(Level level, const Parts&... parts) {
  if (enabled(level)) detail::emit(level, cat(parts...));
}

}  // namespace quern_core::diag

// QUERN_DIAG(Debug, "read_page(page_idx = ", n, ")")
#define QUERN_DIAG(level, ...)                                                        \
  do {                                                                                \
    if (::quern_core::diag::enabled(::quern_core::diag::Level::level))                \
      ::quern_core::diag::detail::emit(::quern_core::diag::Level::level,              \
                                       ::quern_core::diag::cat(__VA_ARGS__));          \
  } while (0)
