#pragma once
// The in-memory I/O back-end.
//
// A MemoryFile keeps its bytes in 4096-byte chunks keyed by chunk index, so
// writing never moves existing data and a region that was never written
// costs no memory (it reads as zeros). Every request completes inside the
// call that issues it. Files opened by name start empty and are unrelated to
// each other: nothing outlives the handles of the file that holds it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "quern_core/io.hpp"

namespace quern_core {

class MemoryFile : public File {
 public:
  static constexpr std::size_t kChunkSize = 4096;

  MemoryFile() = default;
  // A file holding a copy of `bytes`.
  static std::shared_ptr<MemoryFile> from_bytes(std::span<const std::uint8_t> bytes);

  QuernResult<void> lock_file(bool exclusive) override;
  QuernResult<void> unlock_file() override;
  QuernResult<void> pread(std::size_t pos, CompletionRef c) override;
  QuernResult<void> pwrite(std::size_t pos, BufferRef buffer, CompletionRef c) override;
  QuernResult<void> sync(CompletionRef c) override;
  QuernResult<std::uint64_t> size() const override;
  QuernResult<void> truncate(std::size_t len, CompletionRef c) override;

  // The chunk indexes present, in ascending order (for inspection).
  std::size_t chunk_count() const noexcept { return chunks_.size(); }
  bool has_chunk(std::size_t index) const noexcept { return chunks_.count(index) != 0; }

 private:
  using Chunk = std::array<std::uint8_t, kChunkSize>;
  Chunk& chunk_for_write(std::size_t index);

  std::map<std::size_t, std::unique_ptr<Chunk>> chunks_;
  std::size_t size_ = 0;
};

class MemoryIO : public IO {
 public:
  MemoryIO();

  Instant now() const override;
  // Ignores its arguments: every call gives a new, empty file.
  QuernResult<FileRef> open_file(std::string_view path, int flags, bool direct) override;
  QuernResult<void> run_once() override;
  QuernResult<void> wait_for_completion(CompletionRef c) override;
  std::int64_t generate_random_number() override;
  std::optional<std::shared_ptr<MemoryIO>> get_memory_io() override;
};

}  // namespace quern_core
