#pragma once
// An operation that runs when it is driven, not when it is made.

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace calvet_core {

// Each poll runs one step of the operation; the step that finishes it
// yields the outcome, which that poll hands over. Whatever the step refers
// to must outlive the operation. Polling a finished operation is a logic
// error (std::logic_error).
template <class T>
class Deferred {
 public:
  // One step: the outcome when finished, nothing while work remains.
  using Step = std::function<std::optional<T>()>;

  explicit Deferred(Step step) : step_(std::move(step)) {}

  bool finished() const noexcept { return finished_; }

  std::optional<T> poll() {
    if (finished_) throw std::logic_error("deferred operation polled after it finished");
    std::optional<T> outcome = step_();
    if (outcome) {
      finished_ = true;
      step_ = nullptr;
    }
    return outcome;
  }

  // Polls until the operation finishes and returns its outcome.
  T run() && {
    for (;;)
      if (std::optional<T> outcome = poll()) return std::move(*outcome);
  }

 private:
  Step step_;
  bool finished_ = false;
};

}  // namespace calvet_core
