#pragma once
// The I/O interfaces of the SQL engine.
//
// Every byte read from or written to a database or write-ahead-log file goes
// through a File of an IO back-end. Requests carry a Completion: the back-end
// calls its callback once the request has finished, and operations further
// up answer IoPending until then. The in-memory back-end completes every
// request inside the call that issues it, so by the time a File operation
// returns its callback has run.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quern_core/error.hpp"

namespace quern_core {

// A point in time: seconds since 1970-01-01T00:00:00 UTC and microseconds
// within that second.
struct Instant {
  std::int64_t secs = 0;
  std::uint32_t micros = 0;
  friend bool operator==(const Instant&, const Instant&) = default;
};

// One I/O buffer. Its bytes do not move while the buffer exists, so a
// back-end may hold their address during a request. Releasing the buffer
// hands the bytes to its drop action (a pool takes them back; a one-off
// buffer lets them go).
//
// A buffer may instead lend bytes that someone else owns and that nobody
// writes (a page of a database image held in constant memory): it reads
// them in place, and asking it for writable bytes is an InternalFault.
class Buffer {
 public:
  using Drop = std::function<void(std::vector<std::uint8_t>&&)>;

  Buffer(std::vector<std::uint8_t> data, Drop drop)
      : data_(std::move(data)), drop_(std::move(drop)), bytes_(data_.data()), size_(data_.size()) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (drop_) drop_(std::move(data_));
  }

  // A buffer of `size` zero bytes.
  static std::shared_ptr<Buffer> allocate(std::size_t size, Drop drop) {
    return std::make_shared<Buffer>(std::vector<std::uint8_t>(size, 0), std::move(drop));
  }
  static std::shared_ptr<Buffer> make(std::vector<std::uint8_t> data, Drop drop) {
    return std::make_shared<Buffer>(std::move(data), std::move(drop));
  }
  // A buffer over constant bytes that outlive it; it never writes them.
  static std::shared_ptr<Buffer> borrow(std::span<const std::uint8_t> bytes) {
    auto b = std::make_shared<Buffer>(std::vector<std::uint8_t>(), Drop());
    b->bytes_ = bytes.data();
    b->size_ = bytes.size();
    b->borrowed_ = true;
    return b;
  }

  std::size_t len() const noexcept { return size_; }
  bool is_borrowed() const noexcept { return borrowed_; }
  std::span<const std::uint8_t> as_slice() const noexcept { return {bytes_, size_}; }
  std::span<std::uint8_t> as_mut_slice() { return {writable(), size_}; }
  const std::uint8_t* data() const noexcept { return bytes_; }
  std::uint8_t* data() { return writable(); }
  const Drop& drop_action() const noexcept { return drop_; }

 private:
  std::uint8_t* writable() {
    if (borrowed_) [[unlikely]] refuse_write();
    return data_.data();
  }
  [[noreturn]] static void refuse_write();

  std::vector<std::uint8_t> data_;
  Drop drop_;
  // The bytes read: data_'s, or the lent ones.
  const std::uint8_t* bytes_;
  std::size_t size_;
  bool borrowed_ = false;
};

using BufferRef = std::shared_ptr<Buffer>;

// The result of one request, carried back to whoever issued it. A Read
// completion carries the buffer to fill; Write receives the number of bytes
// written and Sync a status (0 for success).
class Completion {
 public:
  enum class Kind : std::uint8_t { Read, Write, Sync };
  using ReadCallback = std::function<void(const BufferRef&)>;
  using ResultCallback = std::function<void(std::int32_t)>;

  static std::shared_ptr<Completion> read(BufferRef buf, ReadCallback cb);
  static std::shared_ptr<Completion> write(ResultCallback cb);
  static std::shared_ptr<Completion> sync(ResultCallback cb);

  Kind kind() const noexcept { return kind_; }
  // Runs the callback (a Read gets its buffer, ignoring `result`) and marks
  // the completion completed.
  void complete(std::int32_t result);
  bool is_completed() const noexcept { return completed_.load(std::memory_order_acquire); }
  // The buffer of a Read completion; asking another kind is a programming
  // error.
  const BufferRef& as_read() const;

  Completion(Kind kind, BufferRef buf, ReadCallback rcb, ResultCallback cb)
      : kind_(kind), buf_(std::move(buf)), read_cb_(std::move(rcb)), result_cb_(std::move(cb)) {}

 private:
  Kind kind_;
  BufferRef buf_;
  ReadCallback read_cb_;
  ResultCallback result_cb_;
  std::atomic<bool> completed_{false};
};

using CompletionRef = std::shared_ptr<Completion>;

// Marks that an operation issued a request that has not completed yet.
struct IoPendingTag {
  explicit constexpr IoPendingTag() = default;
};
inline constexpr IoPendingTag IoPending{};

// The outcome of an operation that may have to wait for I/O: Done with its
// value, or IoPending. After IoPending the caller lets the back-end run
// (IO::run_once) and calls the operation again; it resumes where it stopped.
template <class T>
class IoOutcome {
 public:
  IoOutcome(IoPendingTag) {}  // NOLINT(google-explicit-constructor)
  IoOutcome(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  bool is_done() const noexcept { return value_.has_value(); }
  bool is_pending() const noexcept { return !value_.has_value(); }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }

 private:
  std::optional<T> value_;
};

template <>
class IoOutcome<void> {
 public:
  IoOutcome(IoPendingTag) : done_(false) {}  // NOLINT(google-explicit-constructor)
  static IoOutcome done() { return IoOutcome(true); }
  bool is_done() const noexcept { return done_; }
  bool is_pending() const noexcept { return !done_; }

 private:
  explicit IoOutcome(bool d) : done_(d) {}
  bool done_;
};

// One open file with positioned reads and writes. An operation that succeeds
// has completed its completion or will complete it during a later
// IO::run_once.
class File {
 public:
  virtual ~File() = default;
  virtual QuernResult<void> lock_file(bool exclusive) = 0;
  virtual QuernResult<void> unlock_file() = 0;
  // Reads as many bytes as the Read completion's buffer holds, from `pos`.
  virtual QuernResult<void> pread(std::size_t pos, CompletionRef c) = 0;
  // Writes the whole buffer at `pos`; completes with the byte count.
  virtual QuernResult<void> pwrite(std::size_t pos, BufferRef buffer, CompletionRef c) = 0;
  virtual QuernResult<void> sync(CompletionRef c) = 0;
  virtual QuernResult<std::uint64_t> size() const = 0;
  virtual QuernResult<void> truncate(std::size_t len, CompletionRef c) = 0;
};

using FileRef = std::shared_ptr<File>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

class MemoryIO;

// An I/O back-end: the clock, opening files, driving pending requests and
// random numbers.
class IO : public Clock {
 public:
  virtual QuernResult<FileRef> open_file(std::string_view path, int flags, bool direct) = 0;
  // Lets pending requests make progress.
  virtual QuernResult<void> run_once() = 0;
  // Returns once `c` is completed; takes the caller's handle.
  virtual QuernResult<void> wait_for_completion(CompletionRef c) = 0;
  // Eight bytes of the operating system's random source.
  virtual std::int64_t generate_random_number() = 0;
  // An in-memory back-end beside this one, for ephemeral databases.
  virtual std::optional<std::shared_ptr<MemoryIO>> get_memory_io() = 0;
};

using IORef = std::shared_ptr<IO>;

}  // namespace quern_core
