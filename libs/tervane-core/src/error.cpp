/*
 * Builds projection errors and turns them into text. An error is a kind plus, for some factories,
 * a shared immutable pair of detail and text. The accessors supply empty values when that pair is
 * absent, and message(), equality and streaming build on them.
 */
#include "tervane_core/error.hpp"

namespace tervane_core {
namespace {

// Indexed by the numeric value of the kind, so the order must follow the enum. Three entries end
// in a colon and a space because message() appends the text to them directly.
constexpr std::string_view kMessages[ProjError::kKindCount] = {
    "invalid PROJ string syntax or operation",
    "invalid PROJ string syntax",
    "missing required operation parameter",
    "one of the operation parameters has an illegal value",
    "mutually exclusive arguments",
    "file not found or with invalid content",
    "value does not correspond to an ellipsoid",
    "generic error of coordinate transformation",
    "invalid coordinate",
    "coordinate outside projection domain",
    "no operation found matching criteria",
    "point to transform falls outside grid or subgrid",
    "point to transform falls in a grid cell that evaluates to nodata",
    "iterative algorithm did not converge",
    "missing required time coordinate",
    "Invalid CRS definition: ",
    "Coordinate out of bounds: ",
    "Projection failed: ",
    "operation not supported",
    "other error",
    "error caused by incorrect use of PROJ API",
    "no inverse operation",
    "failure when accessing a network resource",
};

// Gives detail() something that outlives the call to refer to when an error has no texts.
const std::optional<std::string> kNoDetail;

}  // namespace

// The kind is used as an index without a check, so it must be below kKindCount.
std::string_view kind_message(ProjError::Kind kind) noexcept { return kMessages[kind]; }

// The detail is kept for callers who ask for it; message() shows only the text.
ProjError ProjError::invalid_crs(std::optional<std::string> detail, std::string text) {
  return ProjError(InvalidCrs, std::make_shared<const Texts>(Texts{std::move(detail), std::move(text)}));
}

ProjError ProjError::coordinate_out_of_bounds(std::optional<std::string> detail, std::string text) {
  return ProjError(CoordinateOutOfBounds,
                   std::make_shared<const Texts>(Texts{std::move(detail), std::move(text)}));
}

ProjError ProjError::projection_failed(std::string text) {
  return ProjError(ProjectionFailed, std::make_shared<const Texts>(Texts{std::nullopt, std::move(text)}));
}

ProjError ProjError::illegal_parameter_value(std::string key) {
  return ProjError(IllegalParameterValue, std::make_shared<const Texts>(Texts{std::nullopt, std::move(key)}));
}

ProjError ProjError::invalid_file(std::string text) {
  return ProjError(FileNotFoundOrInvalid, std::make_shared<const Texts>(Texts{std::nullopt, std::move(text)}));
}

// The file name is copied into the text before it is moved into the detail, and that order
// matters. File "a.gsb" with reason "too large" gives the text "a.gsb: too large" and the detail
// "a.gsb".
ProjError ProjError::refused_file(std::string file, std::string_view why) {
  std::string text = file;
  text += ": ";
  text += why;
  return ProjError(FileNotFoundOrInvalid, std::make_shared<const Texts>(Texts{std::move(file), std::move(text)}));
}

ProjError ProjError::invalid_operation(std::string text) {
  return ProjError(InvalidOperation, std::make_shared<const Texts>(Texts{std::nullopt, std::move(text)}));
}

// The view points into the shared texts, so it must not outlive the last error that holds them.
std::string_view ProjError::text() const noexcept {
  return texts_ ? std::string_view(texts_->text) : std::string_view();
}

const std::optional<std::string>& ProjError::detail() const noexcept {
  return texts_ ? texts_->detail : kNoDetail;
}

// The first three kinds append the text even when it is empty, since their table entry already
// ends in a separator. The next three add their own separator, and only when texts exist, so a
// bare kind has no dangling colon. Other kinds ignore the text.
std::string ProjError::message() const {
  std::string out(kMessages[kind_]);
  if (kind_ == InvalidCrs || kind_ == CoordinateOutOfBounds || kind_ == ProjectionFailed)
    out.append(text());
  else if ((kind_ == IllegalParameterValue || kind_ == FileNotFoundOrInvalid || kind_ == InvalidOperation) && texts_)
    out.append(": ").append(text());
  return out;
}

// Compares contents and not pointers, so an error without texts equals one of the same kind with
// an empty text and no detail.
bool operator==(const ProjError& a, const ProjError& b) noexcept {
  return a.kind_ == b.kind_ && a.text() == b.text() && a.detail() == b.detail();
}

std::ostream& operator<<(std::ostream& os, const ProjError& e) { return os << e.message(); }

}  // namespace tervane_core
