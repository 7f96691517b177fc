#pragma once
// The multi-version row store.
//
// Every row is a list of versions; each version carries the bound that began
// it and, once it is ended, the bound that ended it. A bound is either a
// commit timestamp or the id of the transaction that is still writing it. A
// transaction reads the snapshot of its begin timestamp: the versions
// committed at or before it, plus its own writes.
//
// Visibility of a version to transaction T:
//   begin Timestamp(b): committed, visible when b <= T.begin_ts.
//   begin TxId(t):      visible when t is T, or t has committed (or is
//                       committing) at a timestamp <= T.begin_ts; never
//                       while t is still writing.
//   the version is hidden when its end is visible by the same rule.
// When several versions of a row are visible, T reads its own latest write,
// or else the one committed last.
//
// All operations are safe to call from several threads. Each transaction
// and each row's version list has its own reader-writer lock; no operation
// holds a transaction's lock while it takes a version list's lock.

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "quern_core/mvcc/clock.hpp"
#include "support/result.hpp"

namespace quern_core::mvcc {

// A row's key: the table it belongs to and its rowid.
struct RowID {
  std::uint64_t table_id = 0;
  std::int64_t row_id = 0;

  friend auto operator<=>(const RowID&, const RowID&) = default;
  // "RowID { table_id: 1, row_id: 2 }"
  std::string debug() const;
};

struct Row {
  RowID id;
  std::vector<std::uint8_t> data;  // the row's record bytes

  friend bool operator==(const Row&, const Row&) = default;
};

// Where a version begins or ends: a commit timestamp, or the transaction
// that is creating or ending it.
struct VersionBound {
  enum class Kind : std::uint8_t { Timestamp, TxId };
  Kind kind = Kind::Timestamp;
  std::uint64_t value = 0;

  static constexpr VersionBound timestamp(std::uint64_t ts) noexcept { return {Kind::Timestamp, ts}; }
  static constexpr VersionBound tx_id(std::uint64_t id) noexcept { return {Kind::TxId, id}; }
  bool is_tx(std::uint64_t id) const noexcept { return kind == Kind::TxId && value == id; }

  friend bool operator==(const VersionBound&, const VersionBound&) = default;
  // "Timestamp(5)", "TxId(3)"
  std::string debug() const;
};

struct RowVersion {
  VersionBound begin;
  std::optional<VersionBound> end;  // absent while the version is current
  Row row;

  friend bool operator==(const RowVersion&, const RowVersion&) = default;
};

struct TransactionState {
  enum class Kind : std::uint8_t { Active, Preparing, Aborted, Terminated, Committed };
  Kind kind = Kind::Active;
  std::uint64_t commit_ts = 0;  // Committed only

  static constexpr TransactionState committed(std::uint64_t ts) noexcept { return {Kind::Committed, ts}; }
  friend bool operator==(const TransactionState&, const TransactionState&) = default;
  // "Active", ..., "Committed(7)"
  std::string debug() const;
};

// A TransactionState in one atomic word: Active 0, Preparing 1, Aborted 2,
// Terminated 3, Committed(ts) ts with the top bit set.
class AtomicTransactionState {
 public:
  static constexpr std::uint64_t kCommittedBit = 0x8000'0000'0000'0000ULL;

  explicit AtomicTransactionState(TransactionState s = {}) : state(encode(s)) {}

  // A commit timestamp with its top bit set cannot be encoded (InternalFault).
  static std::uint64_t encode(TransactionState s);
  // A word of 4 or more with the top bit clear is invalid (InternalFault).
  static TransactionState decode(std::uint64_t word);

  TransactionState load() const { return decode(state.load(std::memory_order_acquire)); }
  void store(TransactionState s) { state.store(encode(s), std::memory_order_release); }

  std::atomic<std::uint64_t> state;
};

class Transaction {
 public:
  Transaction(std::uint64_t id, std::uint64_t begin) : tx_id(id), begin_ts(begin) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Adds the id to the write set; no effect when it is there. The caller
  // holds `lock` for writing.
  void insert_to_write_set(RowID id) { write_set.insert(id); }

  static constexpr std::uint64_t kNoTimestamp = ~std::uint64_t{0};

  // The commit timestamp, once the commit has taken it. A transaction takes
  // it only after it became Preparing, and a Preparing transaction always
  // commits; so a reader that meets one waits for this value and knows
  // whether the writes belong to its snapshot.
  std::uint64_t wait_end_ts() const;

  const std::uint64_t tx_id;
  const std::uint64_t begin_ts;
  std::atomic<std::uint64_t> end_ts{kNoTimestamp};
  std::set<RowID> write_set;  // guarded by lock
  std::set<RowID> read_set;   // guarded by lock; not filled by the store
  AtomicTransactionState state;
  mutable std::shared_mutex lock;
};

struct DatabaseError {
  enum class Kind : std::uint8_t { NoSuchTransactionID, WriteWriteConflict, TxTerminated, Io };
  Kind kind = Kind::Io;
  std::uint64_t tx_id = 0;  // NoSuchTransactionID
  std::string text;         // Io

  static DatabaseError no_such_transaction(std::uint64_t id) { return {Kind::NoSuchTransactionID, id, {}}; }

  friend bool operator==(const DatabaseError&, const DatabaseError&) = default;
  // "no such transaction ID: 7", "write-write conflict", "transaction is
  // terminated", "I/O error: {text}"
  std::string message() const;
};

template <class T>
using MvResult = support::Result<T, DatabaseError>;

// What a commit records: its timestamp and the versions the transaction
// began or ended, with the timestamp in place of the transaction's id.
struct LogRecord {
  std::uint64_t tx_timestamp = 0;
  std::vector<RowVersion> row_versions;

  friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

class MvStore {
 public:
  MvStore() = default;
  MvStore(const MvStore&) = delete;
  MvStore& operator=(const MvStore&) = delete;

  // Registers a new Active transaction and returns its id. Ids start at 1;
  // the begin timestamp comes from the clock.
  std::uint64_t begin_tx();

  // Adds a version of `row` begun by the transaction. An unknown id is
  // NoSuchTransactionID and leaves the store unchanged; a transaction that
  // is not Active is an InternalFault.
  MvResult<void> insert(std::uint64_t tx_id, Row row);

  // The row of `id` in the transaction's snapshot.
  MvResult<std::optional<Row>> read(std::uint64_t tx_id, RowID id) const;

  // Commits: the transaction's versions take a fresh commit timestamp, a
  // LogRecord is appended to the log, and the transaction is forgotten. A
  // Terminated transaction ends the commit at once; any other state but
  // Active is an InternalFault.
  MvResult<void> commit_tx(std::uint64_t tx_id);

  // Inserts `version` in front of every version whose begin timestamp is
  // equal or larger; the caller holds the list's write lock.
  void insert_version_raw(std::vector<RowVersion>& versions, RowVersion version) const;

  // The version's begin as a timestamp: a transaction's begin timestamp for
  // a TxId, 0 for a transaction that is no longer registered.
  std::uint64_t get_begin_timestamp(const RowVersion& version) const;

  // The ids of the table's rows with rowid 0 or more, in key order.
  std::vector<RowID> scan_row_ids_for_table(std::uint64_t table_id) const;

  // Inspection: the registered transaction's state; a copy of a row's
  // versions; a copy of the log.
  std::optional<TransactionState> transaction_state(std::uint64_t tx_id) const;
  std::vector<RowVersion> row_versions(RowID id) const;
  std::vector<LogRecord> log_records() const;

 private:
  struct VersionList {
    mutable std::shared_mutex lock;
    std::vector<RowVersion> versions;
  };

  // Ranks a transaction's own writes above every commit in its snapshot;
  // commit timestamps keep their top bit clear, so none reaches it.
  static constexpr std::uint64_t kOwnWrite = ~std::uint64_t{0};

  std::shared_ptr<Transaction> find_tx(std::uint64_t tx_id) const;
  // The list of `id`, or null; lists are never removed, so the pointer stays
  // valid for the store's life.
  VersionList* find_list(RowID id) const;
  VersionList& get_or_create_list(RowID id);
  // When `bound` has taken effect in the snapshot of `tx`: its commit
  // timestamp, or kOwnWrite for a bound of `tx` itself; none otherwise.
  std::optional<std::uint64_t> bound_timestamp(const Transaction& tx, const VersionBound& bound) const;
  // The begin as by bound_timestamp, when the version is visible to `tx`.
  std::optional<std::uint64_t> visible_since(const Transaction& tx, const RowVersion& v) const;
  // Moves an Active transaction to Preparing; answers false for Terminated,
  // and any other state is an InternalFault.
  static bool start_preparing(Transaction& tx);
  void forget_tx(std::uint64_t tx_id);

  LocalClock clock_;
  std::atomic<std::uint64_t> next_tx_id_{1};

  mutable std::shared_mutex rows_lock_;
  std::map<RowID, std::unique_ptr<VersionList>> rows_;

  mutable std::shared_mutex txs_lock_;
  std::map<std::uint64_t, std::shared_ptr<Transaction>> txs_;

  mutable std::mutex log_lock_;
  std::vector<LogRecord> log_;
};

}  // namespace quern_core::mvcc
