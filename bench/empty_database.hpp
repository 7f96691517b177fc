// The image of an empty database, which the engine's benchmarks open and
// fill with their tables, and a connection to one.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "quern/quern.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"

namespace bench {

// Page 1 holds the header and an empty schema table.
inline std::vector<std::uint8_t> empty_image(std::uint16_t page_size = 4096) {
  std::vector<std::uint8_t> img(page_size, 0);
  quern_core::DatabaseHeader h;
  h.page_size = page_size;
  h.database_size = 1;
  quern_core::encode_database_header(h, img);
  img[100] = 13;  // a table leaf
  // Its cell content area starts at the page end.
  img[105] = static_cast<std::uint8_t>(page_size >> 8);
  img[106] = static_cast<std::uint8_t>(page_size);
  return img;
}

// A new empty database and a connection to it.
struct EmptyDatabase {
  explicit EmptyDatabase(std::vector<std::uint8_t> image = empty_image()) {
    auto db = quern::Database::open_from_bytes(image);
    if (!db) throw std::runtime_error("open: " + db.error().message());
    database = std::make_unique<quern::Database>(std::move(*db));
    auto c = database->connect();
    if (!c) throw std::runtime_error("connect: " + c.error().message());
    conn = std::make_unique<quern::Connection>(std::move(*c));
  }
  std::unique_ptr<quern::Database> database;
  std::unique_ptr<quern::Connection> conn;
};

}  // namespace bench
