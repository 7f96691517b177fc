// JSON merge patch (RFC 7396), applied in place.
//
// Every change addresses its member by a path from the root and goes
// through path navigation and the path operations, so the headers of all
// enclosing containers are brought up to date after each change. Nested
// patch objects are merged breadth-first from a queue, which keeps the
// stack flat however deep the patch is.

#include <deque>
#include <string>
#include <vector>

#include "quern_core/json/jsonb.hpp"
#include "quern_core/json/path.hpp"

namespace quern_core::json {
namespace {

struct PatchMember {
  std::string key;  // the key's content, escapes decoded
  ElementType type;
  std::size_t pos;
  std::size_t header_size;
  std::size_t payload_size;
};

struct PendingObject {
  JsonPath path;    // where the object is merged into the target
  std::size_t pos;  // the object in the patch
};

// The members of the patch object at `pos`, in order.
QuernResult<void> read_members(const Jsonb& patch, std::size_t pos, std::vector<PatchMember>& members) {
  members.clear();
  const ElementHeader h = TRY(read_bounded(patch, pos, patch.data().size()));
  const std::size_t end = pos + h.header_size + h.payload_size;
  const auto text = [&patch](std::size_t at, std::size_t n) {
    return std::string_view(reinterpret_cast<const char*>(patch.data().data()) + at, n);
  };
  std::size_t p = pos + h.header_size;
  while (p < end) {
    const ElementHeader kh = TRY(read_bounded(patch, p, end));
    if (!is_text(kh.type)) return fail(QuernError::parse("Invalid key type"));
    const std::string_view content = text(p + kh.header_size, kh.payload_size);
    const std::size_t value = p + kh.header_size + kh.payload_size;
    if (value >= end) return fail(malformed_json());
    const ElementHeader vh = TRY(read_bounded(patch, value, end));
    members.push_back(PatchMember{key_content(content, kh.type), vh.type, value, vh.header_size, vh.payload_size});
    p = value + vh.header_size + vh.payload_size;
  }
  return {};
}

}  // namespace

QuernResult<void> Jsonb::patch(const Jsonb& patch) {
  if (&patch == this) {
    // Merging a value into itself: the member values must not move under
    // the edits, so they are read from a copy.
    const Jsonb copy = patch;
    return this->patch(copy);
  }
  const ElementHeader top = TRY(patch.read_header(0));
  if (top.type != ElementType::OBJECT) {
    data_ = patch.data_;
    return {};
  }
  if (TRY(element_type_at(0)) != ElementType::OBJECT) data_.assign(1, static_cast<std::uint8_t>(ElementType::OBJECT));

  static constexpr std::uint8_t kEmptyObject[] = {static_cast<std::uint8_t>(ElementType::OBJECT)};
  std::deque<PendingObject> queue;
  queue.push_back(PendingObject{JsonPath{{Root{}}}, 0});
  std::vector<PatchMember> members;
  while (!queue.empty()) {
    PendingObject item = std::move(queue.front());
    queue.pop_front();
    TRY_VOID(read_members(patch, item.pos, members));
    JsonPath& path = item.path;
    for (PatchMember& m : members) {
      path.elements.emplace_back(Key{std::move(m.key), false});
      const std::span<const std::uint8_t> value(patch.data_.data() + m.pos, m.header_size + m.payload_size);
      // A member whose path cannot be navigated is skipped. Once navigation
      // has succeeded the operation cannot meet bytes it has not checked, so
      // an operation error means damage and ends the merge.
      if (m.type == ElementType::NULL_) {
        if (auto r = navigate_path(*this, path, PathMode::ReplaceOnly)) {
          TRY_VOID(DeleteOperation().execute(*this, std::move(*r)));
        }
      } else if (m.type == ElementType::OBJECT) {
        if (auto r = navigate_path(*this, path, PathMode::ReplaceOnly)) {
          const std::size_t at = std::get<ValueResult>(r->back()).value_pos;
          if (TRY(element_type_at(at)) != ElementType::OBJECT) {
            // Replaced by a copy, which the queued merge then clears of its
            // null members.
            TRY_VOID(ReplaceOperation(value).execute(*this, std::move(*r)));
          }
          queue.push_back(PendingObject{path, m.pos});
        } else if (auto created = navigate_path(*this, path, PathMode::InsertOrReplace)) {
          TRY_VOID(SetOperation(kEmptyObject).execute(*this, std::move(*created)));
          queue.push_back(PendingObject{path, m.pos});
        }
      } else if (auto r = navigate_path(*this, path, PathMode::InsertOrReplace)) {
        TRY_VOID(SetOperation(value).execute(*this, std::move(*r)));
      }
      path.elements.pop_back();
    }
  }
  return {};
}

}  // namespace quern_core::json
