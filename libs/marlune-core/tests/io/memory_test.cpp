#include "quern_core/io/memory.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "quern_core/storage/buffer_pool.hpp"

namespace quern_core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads `n` bytes at `pos` into a buffer pre-filled with 0xAA, so that bytes
// the read does not reach are visible.
Bytes read_at(File& f, std::size_t pos, std::size_t n) {
  BufferRef buf = Buffer::make(Bytes(n, 0xAA), nullptr);
  bool called = false;
  CompletionRef c = Completion::read(buf, [&](const BufferRef&) { called = true; });
  EXPECT_TRUE(f.pread(pos, c).has_value());
  EXPECT_TRUE(called);
  EXPECT_TRUE(c->is_completed());
  return Bytes(buf->as_slice().begin(), buf->as_slice().end());
}

std::int32_t write_at(File& f, std::size_t pos, Bytes data) {
  std::int32_t written = -1;
  CompletionRef c = Completion::write([&](std::int32_t n) { written = n; });
  EXPECT_TRUE(f.pwrite(pos, Buffer::make(std::move(data), nullptr), c).has_value());
  EXPECT_TRUE(c->is_completed());
  return written;
}

TEST(MemoryFile, FromBytesCopiesIntoChunks) {
  Bytes src(9000);
  std::iota(src.begin(), src.end(), std::uint8_t{0});
  auto f = MemoryFile::from_bytes(src);
  src.assign(src.size(), 0);  // the file keeps its own copy
  EXPECT_EQ(*f->size(), 9000u);
  EXPECT_EQ(f->chunk_count(), 3u);
  // Chunk 2 holds bytes 8192..9000 and then zero padding.
  const Bytes tail = read_at(*f, 8190, 20);
  EXPECT_EQ(tail[0], static_cast<std::uint8_t>(8190));
  EXPECT_EQ(tail[9], static_cast<std::uint8_t>(8199));
  EXPECT_EQ(*MemoryFile::from_bytes({})->size(), 0u);
}

TEST(MemoryFile, ReadsStopAtTheEndOfTheFile) {
  auto f = MemoryFile::from_bytes(Bytes(100, 7));
  EXPECT_EQ(read_at(*f, 100, 4), Bytes(4, 0xAA));
  EXPECT_EQ(read_at(*f, 5000, 4), Bytes(4, 0xAA));
  EXPECT_EQ(read_at(*f, 98, 4), (Bytes{7, 7, 0xAA, 0xAA}));
  EXPECT_EQ(read_at(*f, 0, 0), Bytes{});
}

TEST(MemoryFile, WritesCreateOnlyTheChunksTheyTouch) {
  MemoryFile f;
  EXPECT_EQ(write_at(f, 10000, Bytes(100, 9)), 100);
  EXPECT_EQ(*f.size(), 10100u);
  EXPECT_EQ(f.chunk_count(), 1u);
  EXPECT_TRUE(f.has_chunk(2));
  EXPECT_EQ(read_at(f, 0, 8192), Bytes(8192, 0));
  EXPECT_EQ(read_at(f, 9999, 3), (Bytes{0, 9, 9}));
  // A write across a chunk boundary lands on both sides.
  EXPECT_EQ(write_at(f, 4094, Bytes{1, 2, 3, 4}), 4);
  EXPECT_EQ(read_at(f, 4094, 4), (Bytes{1, 2, 3, 4}));
  // An empty write completes with 0 and changes nothing.
  EXPECT_EQ(write_at(f, 50000, Bytes{}), 0);
  EXPECT_EQ(*f.size(), 10100u);
}

TEST(MemoryFile, TruncateDropsWholeChunksPastTheNewLength) {
  auto f = MemoryFile::from_bytes(Bytes(3 * 4096, 5));
  bool done = false;
  ASSERT_TRUE(f->truncate(5000, Completion::sync([&](std::int32_t r) { done = r == 0; })).has_value());
  EXPECT_TRUE(done);
  EXPECT_EQ(*f->size(), 5000u);
  EXPECT_TRUE(f->has_chunk(0));
  EXPECT_TRUE(f->has_chunk(1));
  EXPECT_FALSE(f->has_chunk(2));
  // Growing the file again over the cut part reads zeros there.
  write_at(*f, 6000, Bytes{1});
  EXPECT_EQ(read_at(*f, 4999, 3), (Bytes{5, 0, 0}));
  ASSERT_TRUE(f->truncate(0, Completion::sync(nullptr)).has_value());
  EXPECT_EQ(f->chunk_count(), 0u);
  EXPECT_EQ(*f->size(), 0u);
}

TEST(MemoryIO, OpensIndependentEmptyFiles) {
  MemoryIO io;
  FileRef a = *io.open_file("x-wal", 1, false);
  FileRef b = *io.open_file("x-wal", 1, false);
  write_at(*a, 0, Bytes(10, 1));
  EXPECT_EQ(*a->size(), 10u);
  EXPECT_EQ(*b->size(), 0u);
  EXPECT_TRUE(io.run_once().has_value());
  EXPECT_GT(io.now().secs, 1600000000);
  EXPECT_LT(io.now().micros, 1000000u);
  EXPECT_TRUE(io.get_memory_io().has_value());
  // Random numbers differ (a repeat of 64 random bits is not a concern).
  EXPECT_NE(io.generate_random_number(), io.generate_random_number());
}

TEST(Completion, ReadPayloadOfAnotherKindIsAProgrammingError) {
  CompletionRef w = Completion::write(nullptr);
  EXPECT_THROW(w->as_read(), InternalFault);
  MemoryFile f;
  EXPECT_THROW((void)f.pread(0, w), InternalFault);
  EXPECT_FALSE(w->is_completed());
}

TEST(BufferPool, RecyclesVectorsUnchanged) {
  auto pool = std::make_shared<BufferPool>(512);
  Bytes v = pool->get();
  EXPECT_EQ(v, Bytes(512, 0));
  v[0] = 42;
  pool->put(std::move(v));
  EXPECT_EQ(pool->get()[0], 42);

  // A pool buffer goes back to the pool when its last holder releases it.
  {
    BufferRef b = pool_buffer(pool);
    b->as_mut_slice()[1] = 7;
    EXPECT_EQ(pool->free_count(), 0u);
  }
  EXPECT_EQ(pool->free_count(), 1u);
  EXPECT_EQ(pool->get()[1], 7);
}

TEST(BufferPool, KeepsNoMoreThanItsCapacity) {
  auto pool = std::make_shared<BufferPool>(512, 3);
  {
    std::vector<BufferRef> held;
    for (int i = 0; i < 10; ++i) held.push_back(pool_buffer(pool));
  }
  EXPECT_EQ(pool->free_count(), 3u);
  pool->set_capacity(1);
  EXPECT_EQ(pool->free_count(), 1u);
  pool->put(Bytes(512, 0));
  EXPECT_EQ(pool->free_count(), 1u);
  // A vector of another length is never one of the pool's pages.
  pool->set_capacity(5);
  pool->put(Bytes(100, 0));
  EXPECT_EQ(pool->free_count(), 1u);
}

}  // namespace
}  // namespace quern_core
