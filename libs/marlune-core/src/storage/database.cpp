#include "quern_core/storage/database.hpp"

#include <bit>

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
  return file_->pread((page_idx - 1) * size, std::move(c));
}

QuernResult<void> DatabaseFile::write_page(std::size_t page_idx, BufferRef buffer, CompletionRef c) {
  const std::size_t size = buffer->len();
  if (page_idx < 1) throw InternalFault("page number 0 passed to write_page");
  if (!is_page_size(size)) throw InternalFault("page buffer of " + std::to_string(size) + " bytes");
  return file_->pwrite((page_idx - 1) * size, std::move(buffer), std::move(c));
}

QuernResult<void> DatabaseFile::sync(CompletionRef c) { return file_->sync(std::move(c)); }

QuernResult<void> maybe_init_database_file(const FileRef& file, IO& io) {
  if (TRY(file->size()) != 0) return {};
  const DatabaseHeader header;
  auto pool = std::make_shared<BufferPool>(kDefaultPageSize);
  // The pool is new, so its vector is zero-filled.
  PageRef page1 = allocate_page(1, pool, kDatabaseHeaderSize);
  btree_init_page(std::make_shared<BTreePageInner>(BTreePageInner{page1}), PageType::TableLeaf, kDatabaseHeaderSize,
                  static_cast<std::uint16_t>(kDefaultPageSize));
  if (!page1->contents) throw InternalFault("invariant: page1 contents initialized before write");
  page1->contents->write_database_header(header);

  auto done = std::make_shared<bool>(false);
  CompletionRef c = Completion::write([done](std::int32_t) { *done = true; });
  TRY_VOID(file->pwrite(0, page1->contents->buffer, std::move(c)));
  constexpr int kMaxRuns = 100;
  for (int i = 0; i < kMaxRuns && !*done; ++i) TRY_VOID(io.run_once());
  if (!*done) {
    throw InternalFault("Database file couldn't be initialized, io loop run for " + std::to_string(kMaxRuns) +
                        " iterations and write didn't finish");
  }
  return {};
}

}  // namespace quern_core
