#pragma once
// The disagreements with the engine that are known and being worked on,
// by operation or CRS code, each with its cause.

#include <map>

namespace oracle {

const std::map<int, const char*>& known_transformation_mismatches();
const std::map<int, const char*>& known_concatenated_mismatches();
const std::map<int, const char*>& known_projection_mismatches();

// Operations whose dataset parameters the formulas cannot use as they stand,
// skipped with the reason.
const std::map<int, const char*>& dataset_anomalies();

}  // namespace oracle
