// The cursor record, its page stack, stepping in key order and reading the
// current entry.
#include <algorithm>
#include <string>

#include "btree_internal.hpp"
#include "quern_core/storage/btree.hpp"

namespace quern_core {

using btree_detail::compare_plain_payload;
using btree_detail::PageLimits;
using btree_detail::satisfies;
using btree_detail::seek_key_of;

QuernResult<BTreePage> btree_read_page(Pager& pager, std::size_t page_idx) {
  PageRef page = TRY(pager.read_page(page_idx));
  return std::make_shared<BTreePageInner>(BTreePageInner{std::move(page)});
}

// ---------------------------------------------------------------------------
// PageStack.

namespace {

QuernError stack_overflow() { return QuernError::corrupt("corrupted database, stack is bigger than expected"); }

}  // namespace

QuernResult<void> PageStack::_push(BTreePage page, std::int32_t cell_index) {
  if (current_page_ + 1 >= kMaxDepth) return fail(stack_overflow());
  ++current_page_;
  pages_[static_cast<std::size_t>(current_page_)] = std::move(page);
  cell_indices_[static_cast<std::size_t>(current_page_)] = cell_index;
  return {};
}

QuernResult<void> PageStack::push_ref(PageRef page, std::int32_t cell_index) {
  if (current_page_ + 1 >= kMaxDepth) return fail(stack_overflow());
  ++current_page_;
  BTreePage& slot = pages_[static_cast<std::size_t>(current_page_)];
  if (slot && slot.use_count() == 1) {
    slot->page = std::move(page);
  } else {
    slot = std::make_shared<BTreePageInner>(BTreePageInner{std::move(page)});
  }
  cell_indices_[static_cast<std::size_t>(current_page_)] = cell_index;
  return {};
}

void PageStack::pop() {
  if (current_page_ <= 0) return;
  const auto slot = static_cast<std::size_t>(current_page_);
  cell_indices_[slot] = 0;
  // The handle itself is kept for reuse when nobody else holds it; the page
  // reference goes either way.
  if (pages_[slot] && pages_[slot].use_count() == 1) {
    pages_[slot]->page.reset();
  } else {
    pages_[slot].reset();
  }
  --current_page_;
}

void PageStack::clear() {
  for (int i = 0; i <= current_page_; ++i) {
    BTreePage& slot = pages_[static_cast<std::size_t>(i)];
    if (slot && slot.use_count() == 1) {
      slot->page.reset();
    } else {
      slot.reset();
    }
  }
  current_page_ = -1;
}

void PageStack::advance() {
  std::int32_t& idx = cell_indices_[static_cast<std::size_t>(current_page_)];
  if (idx < kFromRight) ++idx;
}

void PageStack::retreat() {
  std::int32_t& idx = cell_indices_[static_cast<std::size_t>(current_page_)];
  if (idx > std::numeric_limits<std::int32_t>::min()) --idx;
}

// ---------------------------------------------------------------------------
// Construction.

IndexKeyLayout IndexKeyLayout::from_columns(std::span<const bool> descending, bool has_rowid) {
  IndexKeyLayout layout;
  for (std::size_t i = 0; i < descending.size() && i < 64; ++i) {
    if (descending[i]) layout.sort_order_mask |= std::uint64_t{1} << i;
  }
  layout.has_rowid = has_rowid;
  layout.key_column_count = descending.size() + (has_rowid ? 1 : 0);
  return layout;
}

BTreeCursor::BTreeCursor(PagerRef p, std::size_t root)
    : CursorLink(p ? p->cursors() : nullptr), pager(std::move(p)), root_page(root) {}

BTreeCursor BTreeCursor::new_index(PagerRef pager, std::size_t root_page, IndexKeyLayout layout,
                                   std::vector<CollationSeq> collations) {
  BTreeCursor c(std::move(pager), root_page);
  c.index_key_layout = layout;
  c.collations = std::move(collations);
  return c;
}

std::size_t BTreeCursor::usable_space() const { return PageLimits::usable(*pager); }

// ---------------------------------------------------------------------------
// Page readiness and descent.

QuernResult<bool> BTreeCursor::page_ready(const BTreePage& handle) {
  PageRef& page = handle->page;
  if (page->is_locked()) return false;
  if (!page->is_loaded() || !page->contents) {
    page = TRY(pager->read_page(page->id));
    // A read that neither finished nor is in flight can never finish: the
    // cache holds a page that was freed while the tree still points at it.
    if (!page->is_locked() && (!page->is_loaded() || !page->contents)) {
      return fail(QuernError::corrupt("Page " + std::to_string(page->id) + " cannot be loaded"));
    }
    return false;
  }
  return true;
}

namespace {

// A child pointer must name a page of the database other than page 1 and
// the page that holds it; anything else is damage, reported before the
// walk follows it. (With an empty stack the page is a tree's root.)
QuernResult<void> check_child(Pager& pager, std::size_t page_no, const PageStack& stack) {
  if (stack.empty()) return {};
  const std::size_t db_size = pager.db_header()->lock()->database_size;
  if (page_no < 2 || page_no > db_size || stack.top()->page->id == page_no) {
    return fail(QuernError::corrupt("Invalid page number " + std::to_string(page_no)));
  }
  return {};
}

}  // namespace

QuernResult<void> BTreeCursor::push_child(std::size_t page_no, std::int32_t cell_index) {
  TRY_VOID(check_child(*pager, page_no, stack));
  PageRef page = TRY(pager->read_page(page_no));
  return stack.push_ref(std::move(page), cell_index);
}

QuernResult<void> BTreeCursor::move_to_root() {
  // The statement was made for a schema an undo took back.
  if (tree_removed_) return fail(QuernError(QuernError::SchemaChanged));
  stack.clear();
  seek_state = CursorSeekState{};
  going_upwards = false;
  // Starting again from the root, the cursor no longer stands at a place
  // it remembered.
  positioned_by_delete_ = false;
  if (valid_state == CursorValidState::Saved) {
    valid_state = CursorValidState::Valid;
    saved_position.reset();
  }
  return push_child(root_page, -1);
}

void BTreeCursor::invalidate_record() {
  if (cached_record) cached_record->invalidate();
  record_partial_ = false;
}

ImmutableRecord& BTreeCursor::get_immutable_record_or_create() {
  if (!cached_record) cached_record.emplace(4096, 10);
  return *cached_record;
}

// ---------------------------------------------------------------------------
// Stepping.

QuernResult<IoOutcome<bool>> BTreeCursor::get_next_record() {
  const PageLimits limits(*pager);
  for (;;) {
    if (stack.empty()) return false;
    const BTreePage& top = stack.top();
    if (!TRY(page_ready(top))) return IoPending;
    const PageContent& content = top->page->get_contents();
    const PageType type = TRY(content.page_type());
    const bool leaf = btree_detail::is_leaf(type);
    const std::int32_t count = content.cell_count();
    std::int32_t i = stack.current_cell_index();

    if (btree_detail::is_index(type) && going_upwards && i >= 0 && i < count) {
      going_upwards = false;
      return true;
    }
    // A backward walk that ran off the first entry climbs to the root and
    // stands before its first cell: the next entry is the first of the
    // tree, found by descending, not the root's first entry.
    if (going_upwards && i < 0) going_upwards = false;
    stack.advance();
    i = stack.current_cell_index();
    if (i == count) {
      if (!leaf) {
        stack.advance();
        TRY_VOID(push_child(content.read_u32(8), -1));
        continue;
      }
      if (!stack.has_parent()) return false;
      going_upwards = true;
      stack.pop();
      continue;
    }
    if (i > count || i < 0) {
      if (!stack.has_parent()) return false;
      going_upwards = true;
      stack.pop();
      continue;
    }
    const BTreeCell cell = TRY(limits.cell(content, type, static_cast<std::size_t>(i)));
    if (const auto* ti = std::get_if<TableInteriorCell>(&cell)) {
      TRY_VOID(push_child(ti->_left_child_page, -1));
      continue;
    }
    if (const auto* ii = std::get_if<IndexInteriorCell>(&cell)) {
      if (going_upwards) {
        going_upwards = false;
        return true;
      }
      TRY_VOID(push_child(ii->left_child_page, -1));
      continue;
    }
    return true;
  }
}

QuernResult<IoOutcome<bool>> BTreeCursor::get_prev_record() {
  const PageLimits limits(*pager);
  for (;;) {
    if (stack.empty()) return false;
    const BTreePage& top = stack.top();
    if (!TRY(page_ready(top))) return IoPending;
    const PageContent& content = top->page->get_contents();
    const PageType type = TRY(content.page_type());
    const bool leaf = btree_detail::is_leaf(type);
    const bool index = btree_detail::is_index(type);
    const std::int32_t count = content.cell_count();
    const std::int32_t i = stack.current_cell_index();

    if (i == PageStack::kFromRight && !going_upwards && !leaf) {
      TRY_VOID(check_child(*pager, content.read_u32(8), stack));
      PageRef child = TRY(pager->read_page(content.read_u32(8)));
      TRY_VOID(stack.push_ref(std::move(child), PageStack::kFromRight));
      continue;
    }
    // On an index interior page the cell index names the entry the cursor
    // stands on or the child the walk came up from, in both directions; the
    // entry before that child's keys is the cell before it.
    if (i >= count) {
      stack.set_cell_index(count - 1);
    } else if (i >= 0) {
      if (!(index && !leaf) || going_upwards) stack.retreat();
    }
    bool climbed = false;
    while (stack.current_cell_index() < 0) {
      if (!stack.has_parent()) return false;
      going_upwards = true;
      stack.pop();
      climbed = true;
    }
    if (climbed) continue;

    const auto idx = static_cast<std::size_t>(stack.current_cell_index());
    const BTreeCell cell = TRY(limits.cell(content, type, idx));
    if (const auto* ti = std::get_if<TableInteriorCell>(&cell)) {
      going_upwards = false;
      TRY_VOID(push_child(ti->_left_child_page, PageStack::kFromRight));
      continue;
    }
    if (const auto* ii = std::get_if<IndexInteriorCell>(&cell)) {
      if (going_upwards) {
        going_upwards = false;
        return true;
      }
      TRY_VOID(push_child(ii->left_child_page, PageStack::kFromRight));
      continue;
    }
    return true;
  }
}

namespace {

// Descends from the root along rightmost children; on the leaf, `leaf_index`
// chooses the cell index from the cell count. Answers whether the leaf has
// cells.
template <class LeafIndex>
QuernResult<IoOutcome<bool>> descend_rightmost(BTreeCursor& c, LeafIndex leaf_index) {
  TRY_VOID(c.move_to_root());
  for (;;) {
    const BTreePage& top = c.stack.top();
    // Fetched anew by number, so that a page reloaded since it was pushed is
    // the one read.
    top->page = TRY(c.pager->read_page(top->page->id));
    if (top->page->is_locked()) return IoPending;
    if (!top->page->is_loaded() || !top->page->contents) {
      return fail(QuernError::corrupt("Page " + std::to_string(top->page->id) + " cannot be loaded"));
    }
    const PageContent& content = top->page->get_contents();
    const PageType type = TRY(content.page_type());
    const std::int32_t count = content.cell_count();
    if (btree_detail::is_leaf(type)) {
      const std::int32_t idx = leaf_index(count);
      c.stack.set_cell_index(idx);
      return count > 0;
    }
    c.stack.set_cell_index(count + 1);
    TRY_VOID(check_child(*c.pager, content.read_u32(8), c.stack));
    PageRef child = TRY(c.pager->read_page(content.read_u32(8)));
    TRY_VOID(c.stack.push_ref(std::move(child), -1));
  }
}

}  // namespace

QuernResult<IoOutcome<bool>> BTreeCursor::move_to_rightmost() {
  return descend_rightmost(*this, [](std::int32_t count) { return count > 0 ? count - 1 : -1; });
}

QuernResult<IoOutcome<void>> BTreeCursor::seek_end() {
  auto r = TRY(descend_rightmost(*this, [](std::int32_t count) { return count; }));
  if (r.is_pending()) return IoPending;
  return IoOutcome<void>::done();
}

QuernResult<IoOutcome<void>> BTreeCursor::seek_to_last() {
  auto r = TRY(move_to_rightmost());
  if (r.is_pending()) return IoPending;
  at_entry = r.value();
  invalidate_record();
  if (!at_entry) {
    // An empty rightmost leaf is only possible in an empty tree.
    PageRef root = TRY(pager->read_page(root_page));
    if (root->is_locked() || !root->is_loaded() || !root->contents) return IoPending;
    if (root->get_contents().cell_count() != 0) {
      return fail(QuernError::corrupt("Rightmost leaf is empty while the root page has cells"));
    }
  }
  return IoOutcome<void>::done();
}

QuernResult<IoOutcome<void>> BTreeCursor::rewind() {
  TRY_VOID(move_to_root());
  auto r = TRY(get_next_record());
  if (r.is_pending()) return IoPending;
  invalidate_record();
  at_entry = r.value();
  return IoOutcome<void>::done();
}

QuernResult<IoOutcome<void>> BTreeCursor::last() {
  auto r = TRY(move_to_rightmost());
  if (r.is_pending()) return IoPending;
  invalidate_record();
  at_entry = r.value();
  return IoOutcome<void>::done();
}

QuernResult<IoOutcome<bool>> BTreeCursor::next() {
  positioned_by_delete_ = false;
  if (valid_state == CursorValidState::Saved) [[unlikely]]
    return step_from_saved(true);
  if (TRY(restore_context()).is_pending()) return IoPending;
  auto r = TRY(get_next_record());
  if (r.is_pending()) return IoPending;
  at_entry = r.value();
  invalidate_record();
  return at_entry;
}

QuernResult<IoOutcome<bool>> BTreeCursor::prev() {
  positioned_by_delete_ = false;
  if (valid_state == CursorValidState::Saved) [[unlikely]]
    return step_from_saved(false);
  if (TRY(restore_context()).is_pending()) return IoPending;
  auto r = TRY(get_prev_record());
  if (r.is_pending()) return IoPending;
  at_entry = r.value();
  invalidate_record();
  return at_entry;
}

QuernResult<IoOutcome<void>> BTreeCursor::restore_context() {
  if (!saved_position || valid_state == CursorValidState::Valid) return IoOutcome<void>::done();
  CursorContext ctx = std::move(*saved_position);
  saved_position.reset();
  QuernResult<IoOutcome<bool>> r = std::visit(
      [&](auto& key) -> QuernResult<IoOutcome<bool>> {
        using K = std::decay_t<decltype(key)>;
        if constexpr (std::is_same_v<K, std::int64_t>) {
          return seek(SeekKey(key), SeekOp::ge(true));
        } else {
          return seek(SeekKey(&key), SeekOp::ge(true));
        }
      },
      ctx);
  if (!r) return fail(std::move(r).error());
  if (r->is_pending()) {
    saved_position = std::move(ctx);
    return IoPending;
  }
  valid_state = CursorValidState::Valid;
  return IoOutcome<void>::done();
}

// ---------------------------------------------------------------------------
// Places remembered while other cursors write.

namespace {

// Gives up after this many turns of the back-end for one page: a read that
// never completes.
constexpr int kMaxSaveRuns = 1000;

}  // namespace

QuernResult<void> BTreeCursor::save_other_cursors() {
  if (!pager) return {};
  for (CursorLink* link : pager->cursors()->cursors())
    if (link != this && link->placed_in_tree(root_page)) TRY_VOID(link->save_position());
  return {};
}

QuernResult<IoOutcome<std::optional<CursorContext>>> BTreeCursor::current_key() {
  using Key = std::optional<CursorContext>;
  if (!at_entry || stack.empty()) return Key();
  const BTreePage& top = stack.top();
  if (!TRY(page_ready(top))) return IoPending;
  const PageContent& content = top->page->get_contents();
  const PageType type = TRY(content.page_type());
  const std::int32_t idx = stack.current_cell_index();
  if (idx < 0 || idx >= content.cell_count()) return Key();
  if (!btree_detail::is_index(type)) {
    if (type != PageType::TableLeaf) return Key();
    return Key(CursorContext(TRY(content.table_leaf_rowid(static_cast<std::size_t>(idx)))));
  }
  auto r = TRY(record());
  if (r.is_pending()) return IoPending;
  if (!r.value()) return Key();
  return Key(CursorContext(seek_key_record(*r.value())));
}

ImmutableRecord BTreeCursor::seek_key_record(const ImmutableRecord& entry) const {
  // The other values of a row of a table without rowid are no part of its
  // place: the row keeps it when they change.
  if (!index_key_layout || index_key_layout->has_rowid || entry.column_count() <= index_key_layout->key_column_count)
    return entry;
  std::vector<Value> key;
  key.reserve(index_key_layout->key_column_count);
  for (std::size_t i = 0; i < index_key_layout->key_column_count; ++i) key.push_back(entry.to_owned(i));
  return ImmutableRecord::from_values(key);
}

QuernResult<void> BTreeCursor::save_position() {
  // A cursor in the middle of its own write keeps its own state; one that
  // already remembers a place keeps that one.
  if (valid_state != CursorValidState::Valid || cursor_state != CursorState::None || stack.empty()) return {};
  std::optional<CursorContext> key;
  QuernResult<void> read;
  if (std::exchange(positioned_by_delete_, false)) {
    if (const auto& deleted = delete_info.post_balancing_seek_key) {
      if (const auto* rowid = std::get_if<std::int64_t>(&*deleted)) key.emplace(*rowid);
      else key.emplace(seek_key_record(std::get<ImmutableRecord>(*deleted)));
    }
  } else {
    for (int runs = 0;; ++runs) {
      auto k = current_key();
      if (!k) {
        read = fail(std::move(k).error());
        break;
      }
      if (k->is_done()) {
        key = std::move(k->value());
        at_entry = key.has_value();
        break;
      }
      if (runs == kMaxSaveRuns) {
        read = fail(QuernError::internal("a cursor's page could not be read to remember its place"));
        break;
      }
      if (auto ran = pager->io()->run_once(); !ran) {
        read = fail(std::move(ran).error());
        break;
      }
    }
  }
  // Without its key the cursor finds no more entries. The way back starts
  // at the root.
  if (!read) at_entry = false;
  saved_position = std::move(key);
  valid_state = CursorValidState::Saved;
  seek_state = CursorSeekState{};
  invalidate_record();
  return read;
}

QuernResult<IoOutcome<void>> BTreeCursor::restore_saved_entry() {
  if (valid_state != CursorValidState::Saved) return IoOutcome<void>::done();
  if (!saved_position) {
    at_entry = false;
    return IoOutcome<void>::done();
  }
  CursorContext key = std::move(*saved_position);
  saved_position.reset();
  valid_state = CursorValidState::Valid;
  // Reading the entry is no step: a cursor on its NULL row stays there.
  const bool on_null_row = null_row;
  auto r = seek(seek_key_of(key), SeekOp::ge(true));
  null_row = on_null_row;
  if (!r || r->is_pending() || !r->value()) {
    // Gone, or not yet found: the next step starts from the key again.
    saved_position = std::move(key);
    valid_state = CursorValidState::Saved;
    if (!r) return fail(std::move(r).error());
    if (r->is_pending()) return IoPending;
    at_entry = false;
  }
  return IoOutcome<void>::done();
}

QuernResult<IoOutcome<bool>> BTreeCursor::step_from_saved(bool forward) {
  if (!saved_position) {
    at_entry = false;
    invalidate_record();
    return false;
  }
  CursorContext key = std::move(*saved_position);
  saved_position.reset();
  valid_state = CursorValidState::Valid;
  auto r = seek(seek_key_of(key), forward ? SeekOp::gt() : SeekOp::lt());
  if (!r || r->is_pending()) {
    saved_position = std::move(key);
    valid_state = CursorValidState::Saved;
    if (!r) return fail(std::move(r).error());
    return IoPending;
  }
  return r->value();
}

// ---------------------------------------------------------------------------
// The current entry.

namespace {

// A cell's payload: the bytes on its page, the first overflow page when the
// rest spills, and the whole payload's size.
struct CellPayload {
  std::span<const std::uint8_t> local;
  std::optional<std::uint32_t> overflow;
  std::uint64_t size = 0;
};

CellPayload payload_of(const BTreeCell& cell) {
  if (const auto* tl = std::get_if<TableLeafCell>(&cell))
    return {tl->_payload, tl->first_overflow_page, tl->payload_size};
  if (const auto* ii = std::get_if<IndexInteriorCell>(&cell))
    return {ii->payload, ii->first_overflow_page, ii->payload_size};
  if (const auto* il = std::get_if<IndexLeafCell>(&cell))
    return {il->payload, il->first_overflow_page, il->payload_size};
  throw InternalFault("a table interior cell holds no record");
}

}  // namespace

QuernResult<IoOutcome<void>> BTreeCursor::read_cell_record(const BTreeCell& cell) {
  const CellPayload p = payload_of(cell);
  if (p.overflow) return process_overflow_read(p.local, *p.overflow, p.size);
  record_partial_ = false;
  TRY_VOID(read_record(p.local, get_immutable_record_or_create()));
  return IoOutcome<void>::done();
}

QuernResult<IoOutcome<BTreeCell>> BTreeCursor::current_cell() {
  const BTreePage& top = stack.top();
  if (!TRY(page_ready(top))) return IoPending;
  const PageContent& content = top->page->get_contents();
  const PageType type = TRY(content.page_type());
  const std::int32_t idx = stack.current_cell_index();
  if (idx < 0) throw InternalFault("record() on a cursor without a current cell");
  return TRY(PageLimits(*pager).cell(content, type, static_cast<std::size_t>(idx)));
}

QuernResult<IoOutcome<const ImmutableRecord*>> BTreeCursor::record() { return record_through(SIZE_MAX); }

QuernResult<IoOutcome<const ImmutableRecord*>> BTreeCursor::record_through(std::size_t column) {
  if (!at_entry) return static_cast<const ImmutableRecord*>(nullptr);
  if (valid_state == CursorValidState::Saved) [[unlikely]] {
    if (TRY(restore_saved_entry()).is_pending()) return IoPending;
    if (!at_entry) return static_cast<const ImmutableRecord*>(nullptr);
  }
  if (cached_record && !cached_record->is_invalidated()) {
    if (record_partial_ && cached_record->column_count() <= column) {
      // Inline for the common columns; the full step for the rest.
      ImmutableRecord& rec = *cached_record;
      RefValue v;
      while (rec.column_count() <= column && record_reader_.try_next(rec.payload(), v)) rec.append_value(v);
      if (rec.column_count() <= column) TRY_VOID(decode_record_through(column));
    }
    return static_cast<const ImmutableRecord*>(&*cached_record);
  }
  auto current = TRY(current_cell());
  if (current.is_pending()) return IoPending;
  const BTreeCell cell = std::move(current.value());
  const CellPayload p = payload_of(cell);
  if (column == SIZE_MAX || p.overflow || overflow_read) {
    // The whole record: read as one, its header checked before any column.
    if (TRY(read_cell_record(cell)).is_pending()) return IoPending;
    return static_cast<const ImmutableRecord*>(&*cached_record);
  }
  ImmutableRecord& rec = get_immutable_record_or_create();
  rec.start_recreating();
  if (p.local.size() > ImmutableRecord::kMaxPayload) return fail(QuernError::corrupt("Record payload too large"));
  rec.append_payload(p.local);
  if (!record_reader_.try_start(rec.payload(), rec.payload().size())) {
    auto started = record_reader_.start(rec.payload(), rec.payload().size());
    if (!started) {
      invalidate_record();
      return fail(std::move(started).error());
    }
  }
  record_partial_ = true;
  RefValue v;
  while (rec.column_count() <= column && record_reader_.try_next(rec.payload(), v)) rec.append_value(v);
  if (rec.column_count() <= column) TRY_VOID(decode_record_through(column));
  return static_cast<const ImmutableRecord*>(&*cached_record);
}

QuernResult<void> BTreeCursor::decode_record_through(std::size_t column) {
  ImmutableRecord& rec = *cached_record;
  const std::span<const std::uint8_t> payload = rec.payload();
  while (rec.column_count() <= column) {
    RefValue v;
    if (record_reader_.try_next(payload, v)) {
      rec.append_value(v);
      continue;
    }
    auto step = record_reader_.next(payload, v);
    if (!step) {
      // A damaged column fails every read of the entry, not only this one.
      invalidate_record();
      return fail(std::move(step).error());
    }
    if (*step != RecordReader::Step::Column) {
      record_partial_ = false;
      break;
    }
    rec.append_value(v);
  }
  return {};
}

QuernResult<IoOutcome<void>> BTreeCursor::process_overflow_read(std::span<const std::uint8_t> local_payload,
                                                                std::uint32_t first_overflow,
                                                                std::uint64_t payload_size) {
  const auto chain_error = [this] {
    overflow_read.reset();
    return fail(QuernError::corrupt("we can't have more pages to read while also have read everything"));
  };
  std::uint32_t db_size = 0;
  std::size_t usable = 0;
  {
    auto header = pager->db_header()->lock();
    db_size = header->database_size;
    usable = header->usable_size();
  }
  const auto valid_page = [db_size](std::uint32_t n) { return n >= 2 && n <= db_size; };

  if (!overflow_read) {
    if (local_payload.size() > payload_size) return chain_error();
    const std::uint64_t remaining = payload_size - local_payload.size();
    // A chain longer than the database, or a payload past what a record can
    // hold, is damage; checked up front so that a lying size cannot make the
    // read allocate without bound.
    if (!valid_page(first_overflow)) return fail(QuernError::corrupt("Invalid overflow page number"));
    if (payload_size > ImmutableRecord::kMaxPayload || remaining > std::uint64_t{db_size} * (usable - 4)) {
      return chain_error();
    }
    BTreePage page = TRY(btree_read_page(*pager, first_overflow));
    overflow_payload_.clear();
    overflow_payload_.reserve(static_cast<std::size_t>(payload_size));
    overflow_payload_.insert(overflow_payload_.end(), local_payload.begin(), local_payload.end());
    overflow_read.emplace(ReadPayloadOverflow{std::move(page), static_cast<std::size_t>(remaining), 1});
    return IoPending;
  }

  ReadPayloadOverflow& state = *overflow_read;
  if (!TRY(page_ready(state.page))) return IoPending;
  std::span<const std::uint8_t> bytes = state.page->page->get_contents().as_slice();
  if (bytes.size() < usable) return chain_error();
  const std::uint32_t next = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                             (std::uint32_t{bytes[2]} << 8) | bytes[3];
  const std::size_t n = std::min(state.remaining_to_read, usable - 4);
  overflow_payload_.insert(overflow_payload_.end(), bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(n));
  state.remaining_to_read -= n;

  if (next == 0 && state.remaining_to_read == 0) {
    overflow_read.reset();
    record_partial_ = false;
    TRY_VOID(read_record(overflow_payload_, get_immutable_record_or_create()));
    return IoOutcome<void>::done();
  }
  if (next == 0 || state.remaining_to_read == 0 || !valid_page(next) || state.pages_read >= db_size) {
    return chain_error();
  }
  auto page = pager->read_page(next);
  if (!page) {
    overflow_read.reset();
    return fail(std::move(page).error());
  }
  state.page->page = std::move(*page);
  ++state.pages_read;
  return IoPending;
}

QuernResult<IoOutcome<std::optional<std::int64_t>>> BTreeCursor::rowid() {
  if (!at_entry) return std::optional<std::int64_t>{};
  if (valid_state == CursorValidState::Saved) [[unlikely]] {
    if (TRY(restore_saved_entry()).is_pending()) return IoPending;
    if (!at_entry) return std::optional<std::int64_t>{};
  }
  const BTreePage& top = stack.top();
  if (!TRY(page_ready(top))) return IoPending;
  const PageContent& content = top->page->get_contents();
  const PageType type = TRY(content.page_type());
  if (btree_detail::is_index(type)) {
    if (TRY(record()).is_pending()) return IoPending;
    return TRY(get_index_rowid_from_record());
  }
  // A table row's rowid is in its cell: the payload, which may span
  // overflow pages, is not read.
  const std::int32_t idx = stack.current_cell_index();
  if (idx < 0) throw InternalFault("rowid() on a cursor without a current cell");
  if (type != PageType::TableLeaf) throw InternalFault("rowid() on a table interior cell");
  return std::optional<std::int64_t>(TRY(content.table_leaf_rowid(static_cast<std::size_t>(idx))));
}

QuernResult<std::optional<std::int64_t>> BTreeCursor::get_index_rowid_from_record() const {
  if (index_key_layout && !index_key_layout->has_rowid) return std::optional<std::int64_t>{};
  if (!cached_record || cached_record->column_count() == 0 ||
      cached_record->values().back().value_type() != ValueType::Integer) {
    return fail(QuernError::corrupt("index where has_rowid() is true should have an integer rowid as the last value"));
  }
  return std::optional<std::int64_t>(cached_record->values().back().as_integer());
}

QuernResult<std::size_t> BTreeCursor::compared_columns(std::size_t record_columns, std::size_t key_columns) const {
  // A row of a table without rowid written before ADD COLUMN ends early: its
  // key, the leading columns, is whole, and a key that goes on past it can
  // only be the same row's (its missing values are defaults), so the values
  // it has decide.
  std::size_t compared = key_columns;
  if (record_columns < compared && index_key_layout && !index_key_layout->has_rowid && record_columns > 0)
    compared = record_columns;
  if (record_columns < compared) return fail(QuernError::corrupt("Index record has fewer values than the key"));
  return compared;
}

QuernResult<std::pair<std::strong_ordering, bool>> BTreeCursor::compare_with_current_record(KeyView key,
                                                                                            SeekOp op) const {
  if (!cached_record) return fail(QuernError::corrupt("Index record has fewer values than the key"));
  const std::size_t compared = TRY(compared_columns(cached_record->column_count(), key.values.size()));
  const std::uint64_t mask = index_key_layout ? index_key_layout->sort_order_mask : 0;
  const KeyView probe{key.values.first(compared), key.payload};
  const std::strong_ordering ord = compare_immutable(cached_record->key(compared), probe, mask, collations);
  return std::pair<std::strong_ordering, bool>(ord, satisfies(ord, op));
}

QuernResult<std::optional<std::pair<std::strong_ordering, bool>>> BTreeCursor::compare_payload_with_key(
    std::span<const std::uint8_t> bytes, std::uint64_t payload_size, KeyView key, SeekOp op) const {
  using Step = RecordReader::Step;
  const std::uint64_t mask = index_key_layout ? index_key_layout->sort_order_mask : 0;
  if (const auto ord = compare_plain_payload(bytes, payload_size, key, mask, collations))
    return std::optional<std::pair<std::strong_ordering, bool>>(std::pair(*ord, satisfies(*ord, op)));
  const std::optional<std::pair<std::strong_ordering, bool>> beyond;
  RecordReader body;
  if (!body.try_start(bytes, payload_size) && TRY(body.start(bytes, payload_size)) == Step::Beyond) return beyond;
  // The header first, as far as the key goes: an entry shorter than the key
  // is told apart before any column is compared.
  RecordReader header = body;
  const std::size_t n = key.values.size();
  std::size_t columns = 0;
  for (std::uint64_t st = 0; columns < n; ++columns) {
    if (header.try_next_type(bytes, st)) continue;
    const Step step = TRY(header.next_type(bytes, st));
    if (step == Step::Beyond) return beyond;
    if (step == Step::End) break;
  }
  const std::size_t compared = columns == n ? n : TRY(compared_columns(columns, n));
  std::strong_ordering ord = std::strong_ordering::equal;
  for (std::size_t i = 0; i < compared; ++i) {
    RefValue v;
    if (!body.try_next(bytes, v) && TRY(body.next(bytes, v)) != Step::Column) return beyond;
    const CollationSeq c = i < collations.size() ? collations[i] : CollationSeq();
    const std::strong_ordering o = compare_key_column(v, bytes, key.values[i], key.payload, c);
    if (o != 0) {
      ord = i < 64 && ((mask >> i) & 1u) ? 0 <=> o : o;
      break;
    }
  }
  return std::optional<std::pair<std::strong_ordering, bool>>(std::pair(ord, satisfies(ord, op)));
}

QuernResult<IoOutcome<std::pair<std::strong_ordering, bool>>> BTreeCursor::compare_cell_with_key(
    const BTreeCell& cell, KeyView key, SeekOp op) {
  // An overflow read under way belongs to this cell: the comparison needed
  // its whole payload when it started.
  if (!overflow_read) {
    const CellPayload p = payload_of(cell);
    const auto decided = TRY(compare_payload_with_key(p.local, p.overflow ? p.size : p.local.size(), key, op));
    if (decided) return *decided;
  }
  if (TRY(read_cell_record(cell)).is_pending()) return IoPending;
  return TRY(compare_with_current_record(key, op));
}

}  // namespace quern_core
