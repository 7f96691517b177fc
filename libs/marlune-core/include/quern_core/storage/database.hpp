#pragma once
// Page-granular access to a database file.
//
// Page n (counted from 1) occupies bytes (n - 1) * size to n * size of the
// file, where size is the length of the request's buffer. The pager never
// touches a database file in any other way.

#include <cstddef>
#include <memory>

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
};

using DatabaseStorageRef = std::shared_ptr<DatabaseStorage>;

// The storage of a database opened from an image.
class DatabaseFile : public DatabaseStorage {
 public:
  explicit DatabaseFile(FileRef file) : file_(std::move(file)) {}
  QuernResult<void> read_page(std::size_t page_idx, CompletionRef c) override;
  QuernResult<void> write_page(std::size_t page_idx, BufferRef buffer, CompletionRef c) override;
  QuernResult<void> sync(CompletionRef c) override;
  const FileRef& file() const noexcept { return file_; }

 private:
  FileRef file_;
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
