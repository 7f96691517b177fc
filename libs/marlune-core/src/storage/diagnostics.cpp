/*
 * Holds the process-wide diagnostic sink and its minimum level, which set_sink keeps at Off while
 * there is no sink.
 */
#include "quern_core/storage/diagnostics.hpp"

namespace quern_core::diag {
namespace detail {
std::atomic<std::uint8_t> g_min_level{static_cast<std::uint8_t>(Level::Off)};
namespace {
std::atomic<Sink> g_sink{nullptr};
}  // namespace

void emit(Level level, std::string_view text) {
  // One load serves both test and call, so a concurrent set_sink(nullptr) cannot come between
  // them.
  if (Sink s = g_sink.load(std::memory_order_acquire)) s(level, text);
}
}  // namespace detail

void set_sink(Sink sink, Level min_level) noexcept {
  detail::g_sink.store(sink, std::memory_order_release);
  detail::g_min_level.store(static_cast<std::uint8_t>(sink ? min_level : Level::Off),
                            std::memory_order_relaxed);
}

}  // namespace quern_core::diag
