#pragma once
// Page-granular access to a database file.
//
// Page n (counted from 1) occupies bytes (n - 1) * size to n * size of the
// file, where size is the length of the request's buffer. The pager never
// touches a database file in any other way.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "quern_core/io.hpp"

namespace quern_core {

class DatabaseStorage {
 public:
  virtual ~DatabaseStorage() = default;
  // Reads one page into the buffer of a Read completion. A buffer whose
  // length is not a power of two from 512 to 65536 is NotADB.
  virtual QuernResult<void> read_page(std::size_t page_idx, CompletionRef c) = 0;
  virtual QuernResult<void> write_page(std::size_t page_idx, BufferRef buffer, CompletionRef c) = 0;
  virtual QuernResult<void> sync(CompletionRef c) = 0;
  // Cuts the stored bytes down to `bytes`; storage that is never written
  // keeps what it holds.
  virtual QuernResult<void> truncate(std::uint64_t bytes, CompletionRef c) {
    (void)bytes;
    c->complete(0);
    return {};
  }
  // The bytes of page `page_idx` (pages of `page_size` bytes) when the
  // storage holds them in constant memory that outlives every reader, to be
  // read in place; none when the page has to be read into a buffer.
  virtual std::optional<std::span<const std::uint8_t>> lend_page(std::size_t page_idx, std::size_t page_size) const {
    return std::nullopt;
  }
  // Whether read_page sets every byte of the buffer (zeros past the end of
  // the stored pages); otherwise the reader clears the buffer first.
  virtual bool reads_whole_buffers() const noexcept { return false; }
  // The number of bytes stored; none when the storage cannot tell.
  virtual std::optional<std::uint64_t> stored_size() const { return std::nullopt; }
};

using DatabaseStorageRef = std::shared_ptr<DatabaseStorage>;

// The storage of a database opened from an image.
class DatabaseFile : public DatabaseStorage {
 public:
  explicit DatabaseFile(FileRef file) : file_(std::move(file)) {}
  QuernResult<void> read_page(std::size_t page_idx, CompletionRef c) override;
  QuernResult<void> write_page(std::size_t page_idx, BufferRef buffer, CompletionRef c) override;
  QuernResult<void> sync(CompletionRef c) override;
  QuernResult<void> truncate(std::uint64_t bytes, CompletionRef c) override;
  bool reads_whole_buffers() const noexcept override { return true; }
  std::optional<std::uint64_t> stored_size() const override;
  const FileRef& file() const noexcept { return file_; }

 private:
  FileRef file_;
};

// The storage of a database image in constant memory that outlives the
// storage and is never written: every page is lent in place, and writing
// one is refused with ReadOnly.
class ConstImageStorage final : public DatabaseStorage {
 public:
  explicit ConstImageStorage(std::span<const std::uint8_t> image) : image_(image) {}
  // Copies the page into the completion's buffer; bytes past the end of
  // the image read as zeros.
  QuernResult<void> read_page(std::size_t page_idx, CompletionRef c) override;
  QuernResult<void> write_page(std::size_t page_idx, BufferRef buffer, CompletionRef c) override;
  QuernResult<void> sync(CompletionRef c) override;
  std::optional<std::span<const std::uint8_t>> lend_page(std::size_t page_idx, std::size_t page_size) const override;
  std::optional<std::uint64_t> stored_size() const override { return image_.size(); }

 private:
  std::span<const std::uint8_t> image_;
};

// The storage of an ephemeral database; it behaves as DatabaseFile does.
class FileMemoryStorage final : public DatabaseFile {
 public:
  using DatabaseFile::DatabaseFile;
};

// Turns an empty file into a valid one-page database (an empty schema
// table on page 1 behind a default header). A file that is not empty is
// left alone.
QuernResult<void> maybe_init_database_file(const FileRef& file, IO& io);

}  // namespace quern_core
