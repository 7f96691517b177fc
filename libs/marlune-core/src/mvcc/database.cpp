/*
 * Keeps several versions of a row in memory and gives a transaction a view fixed at its begin
 * timestamp. A write adds a version whose begin bound names the writer's id, and readers turn such
 * an id into a timestamp by looking up the writer's state. Commit goes through Preparing,
 * publishes an end timestamp, logs stamped copies, turns Committed, stamps the live versions and
 * only then forgets the transaction; readers rely on that order. Separate locks guard the
 * transaction map, the row map, a row's version list and the log.
 */
#include "quern_core/mvcc/database.hpp"

#include <limits>
#include <thread>
#include <utility>

#include "quern_core/error.hpp"
#include "quern_core/storage/diagnostics.hpp"

namespace quern_core::mvcc {

std::string RowID::debug() const {
  return diag::cat("RowID { table_id: ", table_id, ", row_id: ", row_id, " }");
}

std::string VersionBound::debug() const {
  return diag::cat(kind == Kind::Timestamp ? "Timestamp(" : "TxId(", value, ")");
}

std::string TransactionState::debug() const {
  switch (kind) {
    case Kind::Active: return "Active";
    case Kind::Preparing: return "Preparing";
    case Kind::Aborted: return "Aborted";
    case Kind::Terminated: return "Terminated";
    case Kind::Committed: return diag::cat("Committed(", commit_ts, ")");
  }
  return {};
}

// Packs state and commit timestamp into one word, so both change in a single atomic store. The
// flag bit keeps Committed(2), stored as kCommittedBit | 2, apart from Aborted, stored as plain 2;
// a timestamp that already uses that bit is refused.
std::uint64_t AtomicTransactionState::encode(TransactionState s) {
  switch (s.kind) {
    case TransactionState::Kind::Active: return 0;
    case TransactionState::Kind::Preparing: return 1;
    case TransactionState::Kind::Aborted: return 2;
    case TransactionState::Kind::Terminated: return 3;
    case TransactionState::Kind::Committed:
      if ((s.commit_ts & kCommittedBit) != 0)
        throw InternalFault("assertion failed: ts & 0x8000_0000_0000_0000 == 0");
      return s.commit_ts | kCommittedBit;
  }
  throw InternalFault("Invalid transaction state");
}

TransactionState AtomicTransactionState::decode(std::uint64_t word) {
  if ((word & kCommittedBit) != 0) return TransactionState::committed(word & ~kCommittedBit);
  switch (word) {
    case 0: return {TransactionState::Kind::Active};
    case 1: return {TransactionState::Kind::Preparing};
    case 2: return {TransactionState::Kind::Aborted};
    case 3: return {TransactionState::Kind::Terminated};
    default: throw InternalFault("Invalid transaction state");
  }
}

std::string DatabaseError::message() const {
  switch (kind) {
    case Kind::NoSuchTransactionID: return diag::cat("no such transaction ID: ", tx_id);
    case Kind::WriteWriteConflict: return "write-write conflict";
    case Kind::TxTerminated: return "transaction is terminated";
    case Kind::Io: return "I/O error: " + text;
  }
  return {};
}

// Spins until commit_tx publishes the end timestamp. read gets here holding a row's list lock
// shared, so commit_tx must publish before it asks for a list lock exclusively, or the two would
// wait on each other.
std::uint64_t Transaction::wait_end_ts() const {
  std::uint64_t ts;
  while ((ts = end_ts.load(std::memory_order_acquire)) == kNoTimestamp) std::this_thread::yield();
  return ts;
}

std::uint64_t MvStore::begin_tx() {
  const std::uint64_t tx_id = next_tx_id_.fetch_add(1, std::memory_order_acq_rel);
  const std::uint64_t begin_ts = clock_.get_timestamp();
  auto tx = std::make_shared<Transaction>(tx_id, begin_ts);
  {
    std::unique_lock lock(txs_lock_);
    txs_.emplace(tx_id, std::move(tx));
  }
  QUERN_DIAG(Trace, "begin_tx(tx_id=", tx_id, ")");
  return tx_id;
}

// Returns shared ownership, so a caller can go on using the transaction after forget_tx has
// dropped it from the map.
std::shared_ptr<Transaction> MvStore::find_tx(std::uint64_t tx_id) const {
  std::shared_lock lock(txs_lock_);
  auto it = txs_.find(tx_id);
  return it == txs_.end() ? nullptr : it->second;
}

// The pointer is used after rows_lock_ is released. It survives other insertions because the map
// owns the list through a unique_ptr; erasing an entry would leave it dangling.
MvStore::VersionList* MvStore::find_list(RowID id) const {
  std::shared_lock lock(rows_lock_);
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second.get();
}

MvStore::VersionList& MvStore::get_or_create_list(RowID id) {
  if (VersionList* list = find_list(id)) return *list;
  std::unique_lock lock(rows_lock_);
  // Looked up again under the exclusive lock: another thread may have created the list since
  // find_list let go of the shared one, and replacing it would lose its versions.
  auto& slot = rows_[id];
  if (!slot) slot = std::make_unique<VersionList>();
  return *slot;
}

MvResult<void> MvStore::insert(std::uint64_t tx_id, Row row) {
  QUERN_DIAG(Trace, "insert(tx_id=", tx_id, ", row.id=", row.id.debug(), ")");
  std::shared_ptr<Transaction> tx = find_tx(tx_id);
  if (!tx) return support::unexpected(DatabaseError::no_such_transaction(tx_id));
  {
    // Released before the row's list is locked: no operation holds both.
    std::unique_lock lock(tx->lock);
    // State check and write-set entry share one lock with start_preparing, so no id can join the
    // set once the transaction is Preparing.
    const TransactionState s = tx->state.load();
    if (s.kind != TransactionState::Kind::Active)
      throw InternalFault("write by transaction " + std::to_string(tx_id) + " in state " + s.debug());
    tx->insert_to_write_set(row.id);
  }
  VersionList& list = get_or_create_list(row.id);
  std::unique_lock lock(list.lock);
  insert_version_raw(list.versions, RowVersion{VersionBound::tx_id(tx_id), std::nullopt, std::move(row)});
  return {};
}

MvResult<std::optional<Row>> MvStore::read(std::uint64_t tx_id, RowID id) const {
  std::shared_ptr<Transaction> tx = find_tx(tx_id);
  if (!tx) return support::unexpected(DatabaseError::no_such_transaction(tx_id));
  const VersionList* list = find_list(id);
  if (!list) return std::optional<Row>{};
  std::shared_lock lock(list->lock);
  // The list is in begin order, but a commit restamps versions with a
  // timestamp later than the begin they were sorted by, so the last visible
  // version is not always the newest. Of equal ranks (one transaction's
  // writes) the front one was inserted last.
  const RowVersion* newest = nullptr;
  // Example: A begins at 3 and commits at 9, B begins at 5 and commits at 7. The list then holds 9
  // before 7, and a reader that began at 10 must keep 9. The strict comparison below leaves the
  // front one of equal ranks chosen.
  std::uint64_t newest_ts = 0;
  for (const RowVersion& v : list->versions) {
    const std::optional<std::uint64_t> ts = visible_since(*tx, v);
    if (ts && (!newest || *ts > newest_ts)) {
      newest = &v;
      newest_ts = *ts;
    }
  }
  if (!newest) return std::optional<Row>{};
  return std::optional<Row>(newest->row);
}

// Gives the time at which a begin or end bound took effect for tx, or nullopt if it has not within
// its snapshot. A commit at exactly begin_ts counts as inside. Another transaction's bound has no
// effect while it is Active, Aborted or Terminated.
std::optional<std::uint64_t> MvStore::bound_timestamp(const Transaction& tx, const VersionBound& bound) const {
  if (bound.kind == VersionBound::Kind::Timestamp)
    return bound.value <= tx.begin_ts ? std::optional<std::uint64_t>(bound.value) : std::nullopt;
  if (bound.value == tx.tx_id) return kOwnWrite;
  std::shared_ptr<Transaction> other = find_tx(bound.value);
  if (!other) return std::nullopt;
  // Loaded once, so the branches judge the same state. If Preparing turns Committed in between,
  // wait_end_ts still yields the same timestamp.
  const TransactionState s = other->state.load();
  std::uint64_t ts;
  if (s.kind == TransactionState::Kind::Committed) ts = s.commit_ts;
  else if (s.kind == TransactionState::Kind::Preparing) ts = other->wait_end_ts();
  else return std::nullopt;
  return ts <= tx.begin_ts ? std::optional<std::uint64_t>(ts) : std::nullopt;
}

// With begin 4 and end 8, a reader that began at 6 gets 4, while one that began at 8 gets nullopt
// because the end already counts for it.
std::optional<std::uint64_t> MvStore::visible_since(const Transaction& tx, const RowVersion& v) const {
  const std::optional<std::uint64_t> begin = bound_timestamp(tx, v.begin);
  if (!begin || (v.end && bound_timestamp(tx, *v.end))) return std::nullopt;
  return begin;
}

// Lets one caller through: a second commit that finds the transaction Preparing or Committed
// throws. Terminated gives false instead.
bool MvStore::start_preparing(Transaction& tx) {
  std::unique_lock lock(tx.lock);
  const TransactionState s = tx.state.load();
  if (s.kind == TransactionState::Kind::Terminated) return false;
  if (s.kind != TransactionState::Kind::Active)
    throw InternalFault("transaction " + std::to_string(tx.tx_id) + " is " + s.debug() + ", not Active");
  tx.state.store({TransactionState::Kind::Preparing});
  return true;
}

void MvStore::forget_tx(std::uint64_t tx_id) {
  std::unique_lock lock(txs_lock_);
  txs_.erase(tx_id);
}

MvResult<void> MvStore::commit_tx(std::uint64_t tx_id) {
  QUERN_DIAG(Trace, "commit_tx(tx_id=", tx_id, ")");
  std::shared_ptr<Transaction> tx = find_tx(tx_id);
  if (!tx) return support::unexpected(DatabaseError::no_such_transaction(tx_id));
  QUERN_DIAG(Trace, "prepare_tx(tx_id=", tx_id, ")");
  if (!start_preparing(*tx)) return {};
  // Taken after Preparing is published: a transaction that saw this one
  // Active began before this timestamp, so the writes stay outside its
  // snapshot for good; one that sees Preparing waits for the timestamp.
  const std::uint64_t end_ts = clock_.get_timestamp();
  tx->end_ts.store(end_ts, std::memory_order_release);
  std::vector<RowID> write_set;
  {
    std::shared_lock lock(tx->lock);
    write_set.assign(tx->write_set.begin(), tx->write_set.end());
  }
  QUERN_DIAG(Trace, "prepared(tx_id=", tx_id, ")");

  const VersionBound mine = VersionBound::tx_id(tx_id);
  const VersionBound stamp = VersionBound::timestamp(end_ts);
  // The log is written before the live versions are stamped, so it takes copies carrying the final
  // timestamp, both for versions this transaction began and for those it ended.
  LogRecord record{end_ts, {}};
  for (const RowID& id : write_set) {
    const VersionList* list = find_list(id);
    if (!list) continue;
    std::shared_lock lock(list->lock);
    for (const RowVersion& v : list->versions) {
      const bool began = v.begin == mine;
      const bool ended = v.end && *v.end == mine;
      if (!began && !ended) continue;
      RowVersion copy = v;
      if (began) copy.begin = stamp;
      if (ended) copy.end = stamp;
      insert_version_raw(record.row_versions, std::move(copy));
    }
  }
  {
    std::lock_guard lock(log_lock_);
    log_.push_back(std::move(record));
  }
  QUERN_DIAG(Trace, "logged(tx_id=", tx_id, ")");

  // Readers already take the transaction's bounds as the commit timestamp;
  // stamping the versions changes nothing they see.
  tx->state.store(TransactionState::committed(end_ts));
  // Lists are stamped one at a time. A reader may meet some stamped and others still naming the
  // transaction, and gets end_ts from both.
  for (const RowID& id : write_set) {
    VersionList* list = find_list(id);
    if (!list) continue;
    std::unique_lock lock(list->lock);
    for (RowVersion& v : list->versions) {
      if (v.begin == mine) v.begin = stamp;
      if (v.end && *v.end == mine) v.end = stamp;
    }
  }
  QUERN_DIAG(Trace, "updated(tx_id=", tx_id, ")");
  // Must come last: bound_timestamp treats an id it cannot find as having no effect, so forgetting
  // earlier would hide committed rows whose versions are not stamped yet.
  forget_tx(tx_id);
  return {};
}

// For an unstamped version this is the writer's begin timestamp, not its commit time, which may
// not exist yet.
std::uint64_t MvStore::get_begin_timestamp(const RowVersion& version) const {
  if (version.begin.kind == VersionBound::Kind::Timestamp) return version.begin.value;
  std::shared_ptr<Transaction> tx = find_tx(version.begin.value);
  if (!tx) {
    QUERN_DIAG(Debug, "get_begin_timestamp: tx ", version.begin.value, " no longer tracked; sorting as 0");
    return 0;
  }
  std::shared_lock lock(tx->lock);
  return tx->begin_ts;
}

// Searches from the back, since new versions mostly belong there, and stops in front of equal
// ranks. Adding 5 to 3, 5, 5, 8 puts it at position 1, so a transaction's latest write leads its
// group, as read expects. Takes no lock on the vector; the caller must have it to itself.
void MvStore::insert_version_raw(std::vector<RowVersion>& versions, RowVersion version) const {
  const std::uint64_t b = get_begin_timestamp(version);
  std::size_t pos = versions.size();
  while (pos > 0 && get_begin_timestamp(versions[pos - 1]) >= b) --pos;
  const std::size_t from_end = versions.size() - pos;
  if (from_end > 3) QUERN_DIAG(Debug, "Inserting a row version ", from_end, " positions from the end");
  versions.insert(versions.begin() + static_cast<std::ptrdiff_t>(pos), std::move(version));
}

// Lists ids whatever their visibility, including rows whose only version is uncommitted; read
// decides what a transaction sees.
std::vector<RowID> MvStore::scan_row_ids_for_table(std::uint64_t table_id) const {
  QUERN_DIAG(Trace, "scan_row_ids_for_table(table_id=", table_id, ")");
  std::vector<RowID> ids;
  std::shared_lock lock(rows_lock_);
  auto first = rows_.lower_bound(RowID{table_id, 0});
  auto last = rows_.upper_bound(RowID{table_id, std::numeric_limits<std::int64_t>::max()});
  for (auto it = first; it != last; ++it) ids.push_back(it->first);
  return ids;
}

// A finished commit gives nullopt, not Committed, because commit_tx forgets the transaction at its
// end.
std::optional<TransactionState> MvStore::transaction_state(std::uint64_t tx_id) const {
  std::shared_ptr<Transaction> tx = find_tx(tx_id);
  if (!tx) return std::nullopt;
  return tx->state.load();
}

std::vector<RowVersion> MvStore::row_versions(RowID id) const {
  const VersionList* list = find_list(id);
  if (!list) return {};
  std::shared_lock lock(list->lock);
  return list->versions;
}

// Records stand in the order they were appended. Overlapping commits take their timestamps before
// log_lock_, so that order can differ from timestamp order.
std::vector<LogRecord> MvStore::log_records() const {
  std::lock_guard lock(log_lock_);
  return log_;
}

}  // namespace quern_core::mvcc
