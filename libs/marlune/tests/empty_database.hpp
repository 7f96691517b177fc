#pragma once
// A database opened through the client interface on an empty image made by
// the engine's own B-tree code, with a first connection to it.

#include <stdexcept>
#include <utility>

#include "../../marlune-core/tests/engine/engine_fixture.hpp"
#include "quern/quern.hpp"

namespace quern {

struct OpenedDatabase {
  Database db;
  Connection conn;
};

inline OpenedDatabase open_empty_database() {
  quern_core::engine_test::ImageBuilder b;
  auto db = Database::open_from_bytes(b.bytes());
  if (!db) throw std::runtime_error(db.error().message());
  auto conn = db->connect();
  if (!conn) throw std::runtime_error(conn.error().message());
  return OpenedDatabase{std::move(*db), std::move(*conn)};
}

}  // namespace quern
