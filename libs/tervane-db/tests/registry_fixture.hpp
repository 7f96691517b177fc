#pragma once
// A test suite over the bundled registry: one factory, opened once for the
// suite, and the current EPSG codes of its tables.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tervane_db/database.hpp"
#include "tervane_db/sql_helpers.hpp"

namespace tervane_db {

class RegistryFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto opened = AuthorityFactory::open();
    ASSERT_TRUE(opened);
    factory_ = opened->release();
  }
  static void TearDownTestSuite() {
    delete factory_;
    factory_ = nullptr;
  }
  static const AuthorityFactory& factory() { return *factory_; }

  // The non-deprecated EPSG codes of a table (with `where` appended to its
  // condition), in code order, every `step`-th of them.
  static std::vector<std::string> codes(std::string_view table, std::string_view where = "", std::size_t step = 1) {
    const auto rows = factory().database().query("SELECT code FROM " + std::string(table) +
                                                 " WHERE auth_name='EPSG' AND deprecated=0" + std::string(where) +
                                                 " ORDER BY code");
    EXPECT_TRUE(rows.has_value()) << table;
    std::vector<std::string> out;
    if (!rows) return out;
    for (std::size_t i = 0; i < rows->size(); i += step)
      if (auto code = sql_helpers::row_code((*rows)[i], 0)) out.push_back(*code);
    return out;
  }

 private:
  static inline AuthorityFactory* factory_ = nullptr;
};

}  // namespace tervane_db
