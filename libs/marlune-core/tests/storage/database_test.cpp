// Page-granular storage, the completion-driven page reads and writes, and
// the initialisation of an empty database file.
#include "quern_core/storage/database.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "storage_fixture.hpp"

namespace quern_core {
namespace {

using testing::Bytes;
using testing::DiagCapture;

// A file whose byte i is i / 4096 + 1: each page of 4096 bytes is filled with
// its own number.
std::shared_ptr<MemoryFile> numbered_file(std::size_t pages) {
  Bytes b(pages * 4096);
  // Byte 8192 gives 8192 / 4096 + 1 = 3, so page 3 holds only threes. The cast keeps the low eight
  // bits, so page numbers stay distinct only up to 255 pages.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i / 4096 + 1);
  return MemoryFile::from_bytes(b);
}

TEST(DatabaseStorage, PageNumbersMapToFileRanges) {
  DatabaseFile storage(numbered_file(4));
  BufferRef buf = Buffer::allocate(4096, nullptr);
  ASSERT_TRUE(storage.read_page(3, Completion::read(buf, nullptr)).has_value());
  // Page 3 covers file bytes 8192 to 12287. Checking its first and last byte catches a range that
  // is shifted as well as one that is too short.
  EXPECT_EQ(buf->as_slice()[0], 3);
  EXPECT_EQ(buf->as_slice()[4095], 3);

  // The call names no page size, so the buffer's length has to stand for it. 1000 is not a power
  // of two, and the read comes back as an error value.
  auto bad = storage.read_page(1, Completion::read(Buffer::allocate(1000, nullptr), nullptr));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "File is not a database");

  // The completion runs before write_page returns here, which is why a flag captured by reference
  // can be tested straight after the call.
  bool written = false;
  ASSERT_TRUE(storage.write_page(2, Buffer::make(Bytes(4096, 9), nullptr),
                                 Completion::write([&](std::int32_t n) { written = n == 4096; }))
                  .has_value());
  EXPECT_TRUE(written);
  ASSERT_TRUE(storage.read_page(2, Completion::read(buf, nullptr)).has_value());
  EXPECT_EQ(buf->as_slice()[0], 9);
  // A wrong length on a write throws, while the wrong length on the read above returned an error,
  // so callers have to expect two different ways of failing.
  EXPECT_THROW((void)storage.write_page(2, Buffer::allocate(100, nullptr), Completion::write(nullptr)), InternalFault);
}

TEST(PageIO, ReadFillsThePageAndReleasesTheLock) {
  auto file = MemoryFile::from_bytes(testing::simple_image(3));
  DatabaseFile storage(file);
  auto pool = std::make_shared<BufferPool>(4096);
  // Page 1 is special because the 100-byte database header comes before its b-tree header; page 3
  // stands for an ordinary page.
  for (std::size_t n : {1, 3}) {
    PageRef page = Page::make(n);
    page->set_locked();
    ASSERT_TRUE(begin_read_page(storage, pool, page, n).has_value());
    // The comparison is exact, so it proves that the lock bit set above is gone as well as that
    // the two other bits are set.
    EXPECT_EQ(page->flags(), Page::kUptodate | Page::kLoaded);
    EXPECT_EQ(page->get_contents().offset, n == 1 ? 100u : 0u);
    EXPECT_EQ(*page->get_contents().page_type(), PageType::TableLeaf);
  }

  // A page past the end of the file reads as zeros, not as whatever the
  // pooled buffer held before.
  pool->put(Bytes(4096, 13));
  PageRef beyond = Page::make(9);
  ASSERT_TRUE(begin_read_page(storage, pool, beyond, 9).has_value());
  EXPECT_EQ(beyond->get_contents().as_slice()[0], 0);
  // The pooled buffer was filled with 13, which is the type byte of a table leaf. Stale contents
  // would have decoded as a valid page, so the complaint about type 0 proves the zeroing.
  EXPECT_EQ(beyond->get_contents().page_type().error().text(), "Invalid page type: 0");

  // So do the bytes of a page the file holds in part.
  Bytes cut = testing::simple_image(3);
  // The file is now 3 * 4096 + 10 bytes long, so page 4 exists but only its first ten bytes come
  // from the file.
  cut.insert(cut.end(), 10, 7);
  DatabaseFile short_storage(MemoryFile::from_bytes(cut));
  pool->put(Bytes(4096, 13));
  PageRef part = Page::make(4);
  ASSERT_TRUE(begin_read_page(short_storage, pool, part, 4).has_value());
  const auto bytes = part->get_contents().as_slice();
  EXPECT_EQ(bytes[9], 7);
  EXPECT_EQ(std::count(bytes.begin() + 10, bytes.end(), 0), 4096 - 10);
}

TEST(ConstImageStorage, LendsPagesInPlaceAndRefusesWrites) {
  const Bytes image = testing::simple_image(3);
  // Pages are lent out of this image without a copy, so the image must outlive the storage and the
  // pages read from it.
  ConstImageStorage storage(image);
  auto pool = std::make_shared<BufferPool>(4096);
  PageRef page = Page::make(3);
  page->set_locked();
  ASSERT_TRUE(begin_read_page(storage, pool, page, 3).has_value());
  EXPECT_EQ(page->flags(), Page::kUptodate | Page::kLoaded);
  const BufferRef& lent = page->get_contents().buffer;
  EXPECT_TRUE(lent->is_borrowed());
  // Page 3 starts two pages into the image, and an equal address shows that the bytes were not
  // copied.
  EXPECT_EQ(lent->as_slice().data(), image.data() + 2 * 4096);
  EXPECT_EQ(*page->get_contents().page_type(), PageType::TableLeaf);
  EXPECT_EQ(pool->free_count(), 0u);  // no buffer was taken
  // Nothing may write through a lent page.
  EXPECT_THROW((void)page->get_contents().as_ptr(), InternalFault);
  EXPECT_THROW(page->get_contents().write_u8(0, 1), InternalFault);
  EXPECT_EQ(image, testing::simple_image(3));

  auto write = storage.write_page(2, Buffer::make(Bytes(4096, 9), nullptr), Completion::write(nullptr));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(), "Database Connection is read-only");

  // A page past the image is read into a buffer, as zeros; a copied read of
  // a page gives its bytes.
  EXPECT_FALSE(storage.lend_page(4, 4096));
  // Page 1 lies inside the image, yet it is not lent at a length of 1000, so an empty result does
  // not by itself mean that the page is past the end.
  EXPECT_FALSE(storage.lend_page(1, 1000));
  // The 0xAA fill makes sure that a zero found afterwards was put there by the read.
  BufferRef buf = Buffer::make(Bytes(4096, 0xAA), nullptr);
  ASSERT_TRUE(storage.read_page(4, Completion::read(buf, nullptr)).has_value());
  EXPECT_EQ(buf->as_slice()[0], 0);
  ASSERT_TRUE(storage.read_page(1, Completion::read(buf, nullptr)).has_value());
  EXPECT_TRUE(std::equal(buf->as_slice().begin(), buf->as_slice().end(), image.begin()));
}

TEST(PageIO, WriteCompletionCleansThePageEvenOnAShortWrite) {
  // A file that reports fewer bytes than it was given.
  struct ShortFile : MemoryFile {
    QuernResult<void> pwrite(std::size_t, BufferRef, CompletionRef c) override {
      // Completing inside the call means that the dirty flag and the write counter are already
      // settled when begin_write_btree_page returns.
      c->complete(100);
      return {};
    }
  };
  DatabaseFile storage(std::make_shared<ShortFile>());
  auto pool = std::make_shared<BufferPool>(4096);
  PageRef page = allocate_page(2, pool, 0);
  page->set_dirty();
  auto writes = std::make_shared<std::size_t>(0);
  // The capture has to exist before the write starts, because the message about the short count is
  // emitted during that call.
  DiagCapture diag;
  ASSERT_TRUE(begin_write_btree_page(storage, page, writes).has_value());
  EXPECT_EQ(*writes, 0u);
  EXPECT_FALSE(page->is_dirty());
  EXPECT_TRUE(diag.saw(diag::Level::Error, "wrote(100) less than expected(4096)"));
}

TEST(PageIO, SyncFlagRefusesASecondSync) {
  struct PendingSync : MemoryFile {
    QuernResult<void> sync(CompletionRef c) override {
      // Keeping the completion instead of running it holds the sync open, so the test can look at
      // the state between start and end.
      pending = c;
      return {};
    }
    CompletionRef pending;
  };
  auto file = std::make_shared<PendingSync>();
  DatabaseFile storage(file);
  auto syncing = std::make_shared<bool>(false);
  ASSERT_TRUE(begin_sync(storage, syncing).has_value());
  EXPECT_TRUE(*syncing);
  // The shared flag is the guard: begin_sync sets it, the completion clears it, and a start in
  // between throws.
  EXPECT_THROW((void)begin_sync(storage, syncing), InternalFault);
  file->pending->complete(0);
  EXPECT_FALSE(*syncing);
}

TEST(DatabaseInit, EmptyFileBecomesAOnePageDatabase) {
  MemoryIO io;
  auto file = std::make_shared<MemoryFile>();
  ASSERT_TRUE(maybe_init_database_file(file, io).has_value());
  EXPECT_EQ(*file->size(), 4096u);
  BufferRef buf = Buffer::allocate(4096, nullptr);
  ASSERT_TRUE(file->pread(0, Completion::read(buf, nullptr)).has_value());
  const auto b = buf->as_slice();
  // The length is passed explicitly because the sixteenth byte is a NUL, at which a plain C string
  // would stop after 15 characters.
  EXPECT_EQ(std::string(b.begin(), b.begin() + 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(b[100], 13);
  // These two bytes are the big-endian start of the cell area, 0x1000 = 4096. It begins at the
  // very end of the page, which means that there are no cells yet.
  EXPECT_EQ(b[105], 0x10);
  EXPECT_EQ(b[106], 0x00);
  // The b-tree header of a leaf takes eight bytes, 100 to 107, so what follows must be untouched
  // zeros.
  EXPECT_EQ(std::count(b.begin() + 108, b.end(), 0), 4096 - 108);

  // It opens as a database with an empty schema table.
  auto storage = std::make_shared<FileMemoryStorage>(file);
  // Opening takes two steps: the header read here is handed to finish_open below, which builds the
  // pager around it.
  SharedDatabaseHeader header = *Pager::begin_open(storage);
  EXPECT_EQ(*header->lock(), DatabaseHeader{});
  auto pool = std::make_shared<BufferPool>(4096);
  auto pager = Pager::finish_open(header, storage, std::make_shared<DummyWAL>(), std::make_shared<MemoryIO>(),
                                  make_page_cache(2000), pool);
  PageRef page1 = *pager->read_page(1);
  EXPECT_EQ(page1->get_contents().cell_count(), 0);

  // A file that already holds something is left alone.
  auto other = MemoryFile::from_bytes(Bytes{1, 2, 3});
  ASSERT_TRUE(maybe_init_database_file(other, io).has_value());
  // Three bytes are no valid database, but a size other than zero is enough to keep the
  // initialisation from writing.
  EXPECT_EQ(*other->size(), 3u);
}

}  // namespace
}  // namespace quern_core
