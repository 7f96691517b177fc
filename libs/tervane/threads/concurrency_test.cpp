// Eight threads at once building CRSs from EPSG codes, WKT and PROJ strings,
// building transformers, transforming batches on transformers of their own
// and on transformers they share, and reading the registry. Every result
// must be exactly what one thread alone computes. scripts/tsan.sh runs this
// test under ThreadSanitizer, which reports any data race among them.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tervane/crs.hpp"
#include "tervane/transformer.hpp"
#include "tervane_db/database.hpp"

namespace tervane {
namespace {

using crs::Crs;

constexpr int kThreads = 8;

// A CRS text as the Python module takes it.
ProjResult<Crs> from_text(std::string_view text) {
  const crs::CrsText t = crs::classify_crs_text(text);
  switch (t.kind) {
    case crs::CrsTextKind::Epsg: return Crs::from_epsg(t.code);
    case crs::CrsTextKind::Wkt: return Crs::from_wkt(t.text);
    case crs::CrsTextKind::Proj: return Crs::from_proj(t.text);
    default: return tervane_core::fail(ProjError::Other);
  }
}

void put(std::string& out, double v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx ", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
  out += buf;
}

// What a CRS says of itself.
std::string describe(const ProjResult<Crs>& c) {
  if (!c) return "error: " + c.error().message();
  std::string out = *c->to_wkt();
  const auto proj = c->to_proj_string();
  out += "\n" + (proj ? *proj : proj.error().message());
  return out;
}

struct Pair {
  const char* source;
  const char* target;
  double x0, y0, step;  // the batch: a 10 x 10 lattice in source units
};

const Pair kPairs[] = {
    {"EPSG:4326", "EPSG:32632", 9.0, 48.0, 0.3},
    {"EPSG:27700", "EPSG:4326", 300000.0, 200000.0, 40000.0},
    {"EPSG:4314", "EPSG:4326", 6.0, 47.5, 0.6},
    {"EPSG:2056", "EPSG:4258", 2600000.0, 1200000.0, 8000.0},
    {"EPSG:3857", "EPSG:4326", -500000.0, 6000000.0, 90000.0},
    {"+proj=utm +zone=33 +ellps=intl +towgs84=-87,-98,-121 +units=m +no_defs +type=crs",
     "+proj=longlat +datum=WGS84 +no_defs +type=crs", 400000.0, 5000000.0, 20000.0},
    {"EPSG:4277", "EPSG:27700", -4.0, 50.5, 0.5},
};

// The transformer of a pair; with several candidates it picks one per point.
ProjResult<Transformer> make_transformer(const Pair& p) {
  auto s = from_text(p.source);
  if (!s) return tervane_core::fail(s.error());
  auto t = from_text(p.target);
  if (!t) return tervane_core::fail(t.error());
  auto tr = Transformer::create(s->value(), t->value());
  if (tr && tr->candidates().size() > 1) tr->options.per_point_selection = true;
  return tr;
}

std::string run_batch(const Transformer& t, const Pair& p) {
  std::string out;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      const auto r = t.transform_3d(p.x0 + p.step * i, p.y0 + p.step * j, 10.0 * i);
      if (!r) {
        out += "! " + r.error().message() + "\n";
        continue;
      }
      for (const double v : *r) put(out, v);
      out += "\n";
    }
  return out;
}

std::string read_registry(std::uint32_t code) {
  auto db = tervane_db::Database::open_bundled();
  if (!db) return "no handle";
  std::string out;
  const auto rows = db->query("SELECT name, type FROM geodetic_crs WHERE auth_name = $1 AND code = $2",
                              {calvet_core::Value::text("EPSG"), calvet_core::Value::i64(code)});
  if (!rows) return "error";
  for (const auto& row : *rows)
    for (const auto& v : row.values()) out += v.debug() + "|";
  const auto projected = db->get_projected_crs_row("EPSG", std::to_string(code + 28406));  // 4326 -> 32732
  out += projected ? projected->name : projected.error().message();
  return out;
}

TEST(Concurrency, ThreadsComputeWhatOneThreadComputes) {
  // The work, as named tasks that each give a text.
  std::vector<std::string> names;
  std::vector<std::function<std::string()>> tasks;
  const auto add = [&](std::string name, std::function<std::string()> f) {
    names.push_back(std::move(name));
    tasks.push_back(std::move(f));
  };

  std::vector<std::string> texts = {"EPSG:4326",  "EPSG:32632", "EPSG:2056", "EPSG:27700", "EPSG:3857",
                                    "EPSG:4258",  "EPSG:7415",  "EPSG:5514", "EPSG:4314",  "EPSG:2154",
                                    "+proj=lcc +lat_1=49 +lat_2=44 +lat_0=46.5 +lon_0=3 +x_0=700000 +y_0=6600000 "
                                    "+ellps=GRS80 +units=m +no_defs +type=crs",
                                    "+proj=longlat +ellps=bessel +towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7"};
  // The WKT of some of them, in both versions, read back as CRSs too.
  for (const char* code : {"EPSG:32632", "EPSG:2056", "EPSG:7415", "EPSG:4314"}) {
    const auto c = from_text(code);
    ASSERT_TRUE(c) << code;
    texts.push_back(*c->to_wkt());
    texts.push_back(*c->value().to_wkt(2));
  }
  for (const std::string& text : texts) add("crs " + text.substr(0, 40), [text] { return describe(from_text(text)); });

  std::vector<std::unique_ptr<Transformer>> shared;
  for (const Pair& p : kPairs) {
    auto t = make_transformer(p);
    ASSERT_TRUE(t) << p.source << " " << t.error().message();
    shared.push_back(std::make_unique<Transformer>(std::move(*t)));
    const Transformer* s = shared.back().get();
    add(std::string("own ") + p.source, [&p] {
      const auto t2 = make_transformer(p);
      return t2 ? t2->operation_info().name + "\n" + run_batch(*t2, p) : t2.error().message();
    });
    add(std::string("shared ") + p.source, [s, &p] { return s->operation_info().name + "\n" + run_batch(*s, p); });
  }
  for (const std::uint32_t code : {4326u, 4258u, 4314u, 4277u, 1u})
    add("registry " + std::to_string(code), [code] { return read_registry(code); });

  // One thread alone.
  std::vector<std::string> expected;
  for (const auto& task : tasks) expected.push_back(task());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(expected[i].find("error"), std::string::npos) << names[i] << "\n" << expected[i];
    // Batches transform most of their points.
    std::size_t failed = 0;
    for (std::size_t at = expected[i].find("\n!"); at != std::string::npos; at = expected[i].find("\n!", at + 1))
      ++failed;
    EXPECT_LT(failed, 20u) << names[i] << "\n" << expected[i];
  }
  EXPECT_NE(expected[tasks.size() - 5].find("WGS 84 / UTM zone 32S"), std::string::npos) << expected[tasks.size() - 5];
  bool some_per_point = false;
  for (const auto& t : shared) some_per_point = some_per_point || t->options.per_point_selection;
  EXPECT_TRUE(some_per_point) << "no pair chooses its candidate per point";

  // Every thread runs every task, each starting at another place, twice.
  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < 2 * tasks.size(); ++k) {
        const std::size_t i = (k * 7 + static_cast<std::size_t>(t) * 5) % tasks.size();
        if (tasks[i]() != expected[i]) mismatches[t].push_back(names[i]);
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (const auto& name : mismatches[t]) ADD_FAILURE() << "thread " << t << ": " << name;
}

}  // namespace
}  // namespace tervane

namespace tervane {
namespace {

// A transformer's candidates compile when a point first needs them: threads
// that share a transformer no one has used yet compile them at once, each
// point the same as one thread alone then computes.
TEST(Concurrency, CandidatesCompiledByTheFirstThreadThatNeedsThem) {
  const Pair ed50{"EPSG:4230", "EPSG:4326", -8.0, 36.5, 2.2};  // Iberia to Scandinavia
  auto made = make_transformer(ed50);
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_GT(made->candidates().size(), 5u);
  const Transformer& shared = *made;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { results[t] = run_batch(shared, ed50); });
  for (auto& th : threads) th.join();
  const std::string alone = run_batch(shared, ed50);
  EXPECT_EQ(alone.find('!'), std::string::npos) << alone;
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], alone) << "thread " << t;
}

}  // namespace
}  // namespace tervane
