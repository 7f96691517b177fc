/*
 * Builds the completion objects that carry an I/O request's buffer and callback, and runs the
 * callback that fits the request's kind once its result is handed in.
 */
#include "quern_core/io.hpp"

namespace quern_core {

void Buffer::refuse_write() { throw InternalFault("write to a page of a read-only database image"); }

CompletionRef Completion::read(BufferRef buf, ReadCallback cb) {
  return std::make_shared<Completion>(Kind::Read, std::move(buf), std::move(cb), nullptr);
}

CompletionRef Completion::write(ResultCallback cb) {
  return std::make_shared<Completion>(Kind::Write, nullptr, nullptr, std::move(cb));
}

CompletionRef Completion::sync(ResultCallback cb) {
  return std::make_shared<Completion>(Kind::Sync, nullptr, nullptr, std::move(cb));
}

void Completion::complete(std::int32_t result) {
  if (kind_ == Kind::Read) {
    if (read_cb_) read_cb_(buf_);
  } else if (result_cb_) {
    result_cb_(result);
  }
  // Set only after the callback has returned, so whoever sees the flag with an acquire load also
  // sees what the callback wrote.
  completed_.store(true, std::memory_order_release);
}

const BufferRef& Completion::as_read() const {
  if (kind_ != Kind::Read) throw InternalFault("internal error: entered unreachable code");
  return buf_;
}

}  // namespace quern_core
