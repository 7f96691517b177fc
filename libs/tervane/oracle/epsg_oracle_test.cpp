// Every grid-free EPSG transformation and concatenated operation and every
// projected CRS of the dataset, checked at the centre of its area against
// IOGP's own formulas as this test writes them (oracle/*.cpp, sharing no
// code with the engine), through the engine's Transformer built from the
// EPSG codes (tervane::crs::Crs::from_epsg, Transformer::create).
//
// - The expected result of an operation is that of the dataset's most
//   accurate operation between the same CRSs (or geodetic CRSs of the same
//   datums) that holds at the point and needs no file; equally accurate
//   ones that give another result are ties, and either is accepted.
// - The Transformer takes and gives a geographic side longitude first, in
//   its axes' unit, a projected side east-west value first (values on a
//   south or west axis as the CRS counts them), a geocentric one X, Y, Z,
//   and a vertical side (longitude, latitude, height) in degrees and its
//   axis unit.
// - Its calls take no time: time-dependent Helmert transformations run at
//   their reference epoch, which is where the oracle evaluates them too.
// - A disagreement fails the test unless known.cpp lists it; a listed one
//   that has come to agree fails too, so the list shrinks as fixes land.
//   ORACLE_VERBOSE=1 prints every outcome; ORACLE_DEBUG=<operation code>
//   prints the coordinates of one transformation.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "dataset.hpp"
#include "known.hpp"
#include "oracle.hpp"
#include "sweep.hpp"

namespace oracle {
namespace {

#ifdef TERVANE_SANITIZED
constexpr std::size_t kStride = 13;
#else
constexpr std::size_t kStride = 1;
#endif

const Dataset& dataset() { return epsg_dataset(); }

struct Counts {
  int checked = 0, agree = 0, mismatch = 0, skipped = 0;
  std::map<std::string, int> skip_reasons;
};

std::string method_name(int code) {
  if (code == 0) return "(concatenated operations)";
  auto it = dataset().methods.find(code);
  return it == dataset().methods.end() ? std::string("?") : it->second.name;
}

// Prints the counts per method, the mismatches and the ties; fails on a
// mismatch the known list does not name and on a known entry that agrees.
void report(const char* what, const std::vector<Outcome>& outcomes, const std::map<int, const char*>& known) {
  std::map<int, Counts> per_method;
  std::vector<const Outcome*> unexpected, known_hits, ties;
  std::vector<int> stale;
  for (const Outcome& o : outcomes) {
    Counts& c = per_method[o.method];
    const bool is_known = known.count(o.code) != 0;
    switch (o.verdict) {
      case Verdict::Agree:
        ++c.checked;
        ++c.agree;
        if (is_known) stale.push_back(o.code);
        break;
      case Verdict::Mismatch:
        ++c.checked;
        ++c.mismatch;
        (is_known ? known_hits : unexpected).push_back(&o);
        break;
      case Verdict::Skipped:
        ++c.skipped;
        ++c.skip_reasons[o.detail];
        break;
    }
    if (!o.tie.empty()) ties.push_back(&o);
  }
  std::printf("\n==== %s: counts per method (checked = agree + mismatch) ====\n", what);
  std::printf("%6s %-58s %7s %6s %8s %7s\n", "method", "name", "checked", "agree", "mismatch", "skipped");
  Counts total;
  for (const auto& [m, c] : per_method) {
    std::printf("%6d %-58.58s %7d %6d %8d %7d\n", m, method_name(m).c_str(), c.checked, c.agree, c.mismatch,
                c.skipped);
    for (const auto& [reason, n] : c.skip_reasons) std::printf("%81s skipped %d: %s\n", "", n, reason.c_str());
    total.checked += c.checked;
    total.agree += c.agree;
    total.mismatch += c.mismatch;
    total.skipped += c.skipped;
  }
  std::printf("%6s %-58s %7d %6d %8d %7d\n", "", "total", total.checked, total.agree, total.mismatch,
              total.skipped);
  if (std::getenv("ORACLE_VERBOSE")) {
    std::printf("\n---- %s: every outcome ----\n", what);
    for (const Outcome& o : outcomes)
      std::printf("%6d [%d] %s expected %d: %s\n", o.code, o.method,
                  o.verdict == Verdict::Agree ? "agree" : o.verdict == Verdict::Mismatch ? "MISMATCH" : "skipped",
                  o.expected, o.detail.c_str());
  }
  std::printf("\n---- %s: known mismatches (%zu) ----\n", what, known_hits.size());
  for (const Outcome* o : known_hits)
    std::printf("%6d [%d] %s: %s\n", o->code, o->method, known.at(o->code), o->detail.c_str());
  std::printf("\n---- %s: ties (%zu) ----\n", what, ties.size());
  for (const Outcome* o : ties) {
    std::printf("%6d: expected %d, equally accurate:", o->code, o->expected);
    for (int t : o->tie) std::printf(" %d", t);
    std::printf("%s\n", o->tie_used ? " (the engine ran a tied one)" : "");
  }
  for (const Outcome* o : unexpected)
    ADD_FAILURE() << what << " " << o->code << " [" << o->method << " " << method_name(o->method)
                  << "] expected operation " << o->expected << ": " << o->detail;
  if (kStride == 1 && !stale.empty()) {
    std::string codes;
    for (int code : stale) codes += " " + std::to_string(code);
    ADD_FAILURE() << what << ": " << stale.size() << " known mismatches now agree; take them off the known list:"
                  << codes;
  }
  if (!unexpected.empty()) {
    std::string codes;
    for (const Outcome* o : unexpected) codes += " " + std::to_string(o->code);
    std::printf("\n---- %s: mismatches not on the known list:%s\n", what, codes.c_str());
  }
}

TEST(EpsgOracle, Transformations) {
  const Oracle o(dataset());
  report("transformations", sweep_operations(o, "transformation", kStride), known_transformation_mismatches());
}

TEST(EpsgOracle, ConcatenatedOperations) {
  const Oracle o(dataset());
  report("concatenated operations", sweep_operations(o, "concatenated operation", kStride),
         known_concatenated_mismatches());
}

TEST(EpsgOracle, ProjectedCrss) {
  const Oracle o(dataset());
  report("projected CRSs", sweep_projections(o, kStride), known_projection_mismatches());
}

}  // namespace
}  // namespace oracle
