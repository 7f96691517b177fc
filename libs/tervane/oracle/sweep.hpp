#pragma once
// The dataset-wide sweeps: every grid-free EPSG transformation and every
// projected CRS, each checked at the centre of its area against the
// engine's Transformer built from the EPSG codes.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "oracle.hpp"
#include "tervane/transformer.hpp"

namespace oracle {

enum class Verdict { Agree, Mismatch, Skipped };

struct Outcome {
  int code = 0;    // operation or CRS code
  int method = 0;  // method code
  Verdict verdict = Verdict::Skipped;
  std::string detail;  // the skip reason, or what the mismatch looks like
  double error = 0.0;  // metres, for mismatches
  int expected = 0;    // the operation the oracle took as expected
  std::vector<int> tie;  // equally accurate operations that also hold
  bool tie_used = false;  // the engine agreed with a tied operation, not the first
};

// The dataset file the tests read, read once.
const Dataset& epsg_dataset();

// The engine's transformer between two dataset CRSs, taking and giving the
// east-west value first (as the oracle writes positions), or why there is
// none.
struct Engine {
  std::optional<tervane::Transformer> t;
  std::string error;
};
Engine make_engine(int s, int t);

struct Tolerance {
  double horizontal;
  double vertical;
};

// Operations of the given type ("transformation" or "concatenated
// operation") that need no file.
std::vector<Outcome> sweep_operations(const Oracle& o, const std::string& type, std::size_t stride);
std::vector<Outcome> sweep_projections(const Oracle& o, std::size_t stride);

}  // namespace oracle
