/*
 * Keeps file contents in memory as a sparse map from chunk index to fixed-size chunk. Writes
 * create the chunks they touch, reads take a missing chunk as zeros, and a separately kept size
 * decides where the file ends. Reads, writes, syncs and truncations complete their completion
 * before they return, so the backend's run step has nothing to do and waiting is just a check.
 * Opening ignores the path and gives a new empty file.
 */
#include "quern_core/io/memory.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "quern_core/storage/diagnostics.hpp"

namespace quern_core {

std::shared_ptr<MemoryFile> MemoryFile::from_bytes(std::span<const std::uint8_t> bytes) {
  auto f = std::make_shared<MemoryFile>();
  for (std::size_t pos = 0, i = 0; pos < bytes.size(); pos += kChunkSize, ++i) {
    Chunk& c = f->chunk_for_write(i);
    const std::size_t n = std::min(kChunkSize, bytes.size() - pos);
    std::memcpy(c.data(), bytes.data() + pos, n);
  }
  f->size_ = bytes.size();
  return f;
}

MemoryFile::Chunk& MemoryFile::chunk_for_write(std::size_t index) {
  auto& slot = chunks_[index];
  // A new chunk starts as zeros, so a write that covers part of it leaves the rest reading as
  // zeros.
  if (!slot) slot = std::make_unique<Chunk>(Chunk{});
  return *slot;
}

QuernResult<void> MemoryFile::lock_file(bool) { return {}; }
QuernResult<void> MemoryFile::unlock_file() { return {}; }

QuernResult<void> MemoryFile::pread(std::size_t pos, CompletionRef c) {
  const BufferRef& buf = c->as_read();
  const std::size_t n = buf->len();
  if (n > 0 && pos < size_) {
    // Bytes of the buffer beyond the end of the file are left as they were.
    std::size_t left = std::min(size_ - pos, n);
    std::uint8_t* out = buf->data();
    std::size_t p = pos;
    while (left > 0) {
      const std::size_t off = p % kChunkSize;
      // A run stops at the end of its chunk. If chunks held 4096 bytes, reading 100 bytes at
      // position 4050 would take 46 from chunk 0 and 54 from chunk 1.
      const std::size_t run = std::min(kChunkSize - off, left);
      auto it = chunks_.find(p / kChunkSize);
      if (it != chunks_.end()) std::memcpy(out, it->second->data() + off, run);
      else std::memset(out, 0, run);
      out += run;
      p += run;
      left -= run;
    }
  }
  c->complete(0);
  return {};
}

QuernResult<void> MemoryFile::pwrite(std::size_t pos, BufferRef buffer, CompletionRef c) {
  const std::size_t n = buffer->len();
  if (n == 0) {
    c->complete(0);
    return {};
  }
  const std::uint8_t* in = std::as_const(*buffer).data();
  std::size_t p = pos;
  std::size_t left = n;
  while (left > 0) {
    const std::size_t off = p % kChunkSize;
    const std::size_t run = std::min(kChunkSize - off, left);
    std::memcpy(chunk_for_write(p / kChunkSize).data() + off, in, run);
    in += run;
    p += run;
    left -= run;
  }
  // A write inside the file must not shorten it, hence the maximum. A write past the end leaves a
  // gap that reads as zeros.
  size_ = std::max(size_, pos + n);
  c->complete(static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX)));
  return {};
}

QuernResult<void> MemoryFile::sync(CompletionRef c) {
  c->complete(0);
  return {};
}

QuernResult<std::uint64_t> MemoryFile::size() const { return static_cast<std::uint64_t>(size_); }

QuernResult<void> MemoryFile::truncate(std::size_t len, CompletionRef c) {
  // The number of chunks to keep, rounded up. If chunks held 4096 bytes, a length of 5000 would
  // keep chunks 0 and 1 and clear chunk 1 from offset 904.
  const std::size_t keep = len / kChunkSize + (len % kChunkSize != 0 ? 1 : 0);
  chunks_.erase(chunks_.lower_bound(keep), chunks_.end());
  // Bytes of the last kept chunk beyond the new length are cleared, so that
  // growing the file again over them reads zeros as a fresh file would.
  if (len % kChunkSize != 0) {
    auto it = chunks_.find(len / kChunkSize);
    if (it != chunks_.end()) std::memset(it->second->data() + len % kChunkSize, 0, kChunkSize - len % kChunkSize);
  }
  size_ = len;
  c->complete(0);
  return {};
}

MemoryIO::MemoryIO() { QUERN_DIAG(Debug, "Using IO backend 'memory'"); }

Instant MemoryIO::now() const {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1.5
  // seconds gives -1 and -500000000, corrected here to -2 and 500000000.
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return Instant{secs, static_cast<std::uint32_t>(rem / 1000)};
}

QuernResult<FileRef> MemoryIO::open_file(std::string_view, int, bool) {
  return FileRef(std::make_shared<MemoryFile>());
}

QuernResult<void> MemoryIO::run_once() { return {}; }

QuernResult<void> MemoryIO::wait_for_completion(CompletionRef c) {
  // Every MemoryFile request completes inside the call that issued it.
  if (!c->is_completed()) throw InternalFault("memory I/O completion was not completed");
  return {};
}

std::int64_t MemoryIO::generate_random_number() {
  std::uint8_t bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // The call may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all eight are filled.
    const ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw InternalFault("the operating system's random source failed");
    }
    got += static_cast<std::size_t>(r);
  }
  std::int64_t v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

std::optional<std::shared_ptr<MemoryIO>> MemoryIO::get_memory_io() { return std::make_shared<MemoryIO>(); }

}  // namespace quern_core
