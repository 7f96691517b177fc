// make_registry refuses registry texts it cannot turn into an exact image,
// so a mistake in registry.sql stops the build instead of shipping.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the generator on `sql`; its exit status, and whether it wrote a source.
std::pair<int, bool> make_registry(const std::string& sql) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  // Calls within one process reuse the path, which works because each call removes the directory
  // at its end.
  const fs::path dir = fs::temp_directory_path() / ("make_registry_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path in = dir / "registry.sql";
  const fs::path out = dir / "image.cpp";
  fs::remove(out);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the generator reads it.
  std::ofstream(in) << sql;
  // The quotes keep paths with spaces in one argument. Error output is dropped because most cases
  // are meant to be refused.
  const std::string cmd = std::string("\"") + TERVANE_MAKE_REGISTRY + "\" \"" + in.string() + "\" \"" + out.string() +
                          "\" 2>/dev/null";
  // This is the raw result of std::system, not a decoded exit code, so callers only compare it
  // with 0.
  const int status = std::system(cmd.c_str());
  // Must be asked before remove_all deletes the output along with its directory.
  const bool written = fs::exists(out);
  fs::remove_all(dir);
  return {status, written};
}

constexpr const char* kTable =
    "CREATE TABLE unit_of_measure(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "CONSTRAINT pk PRIMARY KEY (auth_name, code)) WITHOUT ROWID;\n";

TEST(MakeRegistry, WritesAnImageOfAValidText) {
  // Covers a code given as a number and as text, a comment, several rows in one INSERT and a
  // doubled quote inside a literal.
  const auto [status, written] =
      make_registry(std::string(kTable) + "-- units\nINSERT INTO unit_of_measure VALUES ('EPSG', 9001, 'metre'), "
                                          "('EPSG', '9002', 'foot'), ('X', 'it''s', 'quoted');\n");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(written);
}

TEST(MakeRegistry, RefusesTextsItCannotPlaceExactly) {
  const struct Case {
    const char* what;
    std::string sql;
  } cases[] = {
      // '9001' is stored as the integer 9001 under INTEGER_OR_TEXT.
      {"duplicate key", std::string(kTable) + "INSERT INTO unit_of_measure VALUES ('EPSG', 9001, 'a'), ('EPSG', '9001', 'b');"},
      {"NULL in a NOT NULL column", std::string(kTable) + "INSERT INTO unit_of_measure VALUES ('EPSG', 9001, NULL);"},
      {"unknown table", std::string(kTable) + "INSERT INTO units VALUES ('EPSG', 9001, 'metre');"},
      {"unknown column", std::string(kTable) + "INSERT INTO unit_of_measure(auth_name, code, nam) VALUES ('EPSG', 1, 'm');"},
      {"wrong value count", std::string(kTable) + "INSERT INTO unit_of_measure VALUES ('EPSG', 9001);"},
      {"value that is not a literal", std::string(kTable) + "INSERT INTO unit_of_measure VALUES ('EPSG', 1 + 1, 'm');"},
      {"key columns after others",
       "CREATE TABLE t(name TEXT, auth_name TEXT, code INTEGER_OR_TEXT, PRIMARY KEY (auth_name, code)) WITHOUT ROWID;"},
      {"syntax error", std::string(kTable) + "INSERT INTO unit_of_measure VALUES ('EPSG', 9001, 'm';"},
      {"statement of another kind", std::string(kTable) + "DELETE FROM unit_of_measure;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [status, written] = make_registry(c.sql);
    // Both checks are needed: a refusal must report failure and also leave no source behind for a
    // build to pick up.
    EXPECT_NE(status, 0);
    EXPECT_FALSE(written);
  }
}

}  // namespace
