/*
 * Reads and writes whole database pages, turning page numbers that start at 1 into byte offsets.
 * One storage works on a file and passes completions on to it; the other serves a constant image
 * from memory, completes within the call and refuses writes. A separate function gives an empty
 * file its first page.
 */
#include "quern_core/storage/database.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "quern_core/storage/btree_page.hpp"
#include "quern_core/storage/buffer_pool.hpp"
#include "quern_core/storage/page_cache.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"

namespace quern_core {
namespace {

bool is_page_size(std::size_t n) noexcept { return n >= kMinPageSize && n <= kMaxPageSize && std::has_single_bit(n); }

}  // namespace

QuernResult<void> DatabaseFile::read_page(std::size_t page_idx, CompletionRef c) {
  const std::size_t size = c->as_read()->len();
  if (page_idx < 1) throw InternalFault("page number 0 passed to read_page");
  if (!is_page_size(size)) return fail(QuernError(QuernError::NotADB));
  const std::size_t pos = (page_idx - 1) * size;
  // The file's read leaves the bytes past its end as they were.
  const std::uint64_t stored = TRY(file_->size());
  // Zeroes the part of the page the file does not hold. With pages of 4096 and 10000 stored bytes,
  // page 3 starts at 8192, so 1808 bytes are kept for the read and 2288 are cleared.
  if (pos + size > stored) {
    const std::size_t held = pos < stored ? static_cast<std::size_t>(stored - pos) : 0;
    const std::span<std::uint8_t> out = c->as_read()->as_mut_slice();
    std::memset(out.data() + held, 0, size - held);
  }
  return file_->pread(pos, std::move(c));
}

QuernResult<void> DatabaseFile::write_page(std::size_t page_idx, BufferRef buffer, CompletionRef c) {
  const std::size_t size = buffer->len();
  if (page_idx < 1) throw InternalFault("page number 0 passed to write_page");
  if (!is_page_size(size)) throw InternalFault("page buffer of " + std::to_string(size) + " bytes");
  return file_->pwrite((page_idx - 1) * size, std::move(buffer), std::move(c));
}

QuernResult<void> DatabaseFile::sync(CompletionRef c) { return file_->sync(std::move(c)); }

QuernResult<void> DatabaseFile::truncate(std::uint64_t bytes, CompletionRef c) {
  return file_->truncate(static_cast<std::size_t>(bytes), std::move(c));
}

std::optional<std::uint64_t> DatabaseFile::stored_size() const {
  // A failed size query becomes nullopt, so the error itself is lost to the caller.
  auto size = file_->size();
  return size ? std::optional<std::uint64_t>(*size) : std::nullopt;
}

QuernResult<void> ConstImageStorage::read_page(std::size_t page_idx, CompletionRef c) {
  const BufferRef& buf = c->as_read();
  const std::size_t size = buf->len();
  if (page_idx < 1) throw InternalFault("page number 0 passed to read_page");
  if (!is_page_size(size)) return fail(QuernError(QuernError::NotADB));
  const std::span<std::uint8_t> out = buf->as_mut_slice();
  const std::size_t pos = (page_idx - 1) * size;
  // A page partly or wholly past the image is padded with zeros and is not an error.
  const std::size_t n = pos < image_.size() ? std::min(size, image_.size() - pos) : 0;
  if (n > 0) std::memcpy(out.data(), image_.data() + pos, n);
  std::memset(out.data() + n, 0, size - n);
  c->complete(0);
  return {};
}

QuernResult<void> ConstImageStorage::write_page(std::size_t, BufferRef, CompletionRef) {
  return fail(QuernError(QuernError::ReadOnly));
}

QuernResult<void> ConstImageStorage::sync(CompletionRef c) {
  c->complete(0);
  return {};
}

// Gives a view into the image without copying. A page must lie wholly inside it: a cut-off last
// page yields nullopt, though read_page would pad it.
std::optional<std::span<const std::uint8_t>> ConstImageStorage::lend_page(std::size_t page_idx,
                                                                          std::size_t page_size) const {
  if (page_idx < 1 || !is_page_size(page_size)) return std::nullopt;
  const std::size_t pos = (page_idx - 1) * page_size;
  if (pos > image_.size() || image_.size() - pos < page_size) return std::nullopt;
  return image_.subspan(pos, page_size);
}

// Does nothing unless the file is empty. Otherwise it builds page 1 in memory, writes it and
// drives the io loop until the write completes.
QuernResult<void> maybe_init_database_file(const FileRef& file, IO& io) {
  if (TRY(file->size()) != 0) return {};
  const DatabaseHeader header;
  auto pool = std::make_shared<BufferPool>(kDefaultPageSize);
  // The pool is new, so its vector is zero-filled.
  PageRef page1 = allocate_page(1, pool, kDatabaseHeaderSize);
  // Page 1 starts with the database header, so its b-tree header goes right behind it in the same
  // buffer.
  btree_init_page(std::make_shared<BTreePageInner>(BTreePageInner{page1}), PageType::TableLeaf, kDatabaseHeaderSize,
                  static_cast<std::uint16_t>(kDefaultPageSize));
  if (!page1->contents) throw InternalFault("invariant: page1 contents initialized before write");
  page1->contents->write_database_header(header);

  // Shared with the callback, so the flag stays valid even if an early return leaves the write
  // pending.
  auto done = std::make_shared<bool>(false);
  CompletionRef c = Completion::write([done](std::int32_t) { *done = true; });
  TRY_VOID(file->pwrite(0, page1->contents->buffer, std::move(c)));
  // Bounds the wait, so a write that does not finish ends in a fault and not an endless loop.
  constexpr int kMaxRuns = 100;
  for (int i = 0; i < kMaxRuns && !*done; ++i) TRY_VOID(io.run_once());
  if (!*done) {
    throw InternalFault("Database file couldn't be initialized, io loop run for " + std::to_string(kMaxRuns) +
                        " iterations and write didn't finish");
  }
  return {};
}

}  // namespace quern_core
