/*
 * Exercises the SQLite wrapper against real databases: opening, binding and reading values, typed
 * errors, transactions and savepoints, lock waits between connections, statement reuse and log
 * checkpoints. Tests that need a file put it in a TempDir declared ahead of the connections, so
 * the connections close before the directory is deleted. open_replica gives a connection its WAL
 * and foreign key settings, and the SqliteTest fixture adds an empty table t to that. Helpers that
 * return a value check with EXPECT, because a failed ASSERT returns nothing and compiles only in
 * void functions; inside a lambda it leaves just the lambda.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/log_checkpoints.hpp"
#include "sqlite/transaction.hpp"

namespace fs = std::filesystem;
using namespace kiv::sqlite;
using namespace std::chrono_literals;

namespace {

// Owns a fresh directory for its lifetime and deletes it with everything inside on destruction.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string
    // and not a literal.
    std::string pattern = (fs::temp_directory_path() / "kiv-sqlite-test.XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    // The error_code overload keeps remove_all from throwing on a file system error, since an
    // exception leaving a destructor ends the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Opens a connection the way the replica does: default flags, 5 s busy wait, WAL, foreign keys.
Connection open_replica(const fs::path& file) {
  auto conn = Connection::open(file.string());
  EXPECT_TRUE(conn) << conn.error().display();
  EXPECT_TRUE(conn->busy_timeout(default_busy_timeout));
  EXPECT_TRUE(conn->exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"));
  // *conn is an lvalue, so std::move is needed to move the connection out of the Result rather
  // than copy it.
  return std::move(*conn);
}

std::int64_t count_rows(Connection& conn, std::string_view table) {
  // A table name cannot be a bound parameter in SQL, so it is joined into the text; pass only
  // fixed names here. COUNT(*) without GROUP BY gives exactly one row, even for an empty table.
  auto stmt = conn.prepare("SELECT COUNT(*) FROM " + std::string(table));
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->expect_row());
  return stmt->column_int64(0).value();
}

// Gives each test its own database file with a table t. Members are destroyed in reverse order, so
// db closes its file before dir removes it; keep dir declared first.
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = open_replica(dir.path() / "test.sqlite");
    // v has no declared type, so SQLite applies no conversion and a value keeps the storage class
    // it was bound with. A TEXT column would turn the integer 42 into the text '42' and spoil the
    // type checks.
    ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY, v)"));
  }
  TempDir dir;
  Connection db;
};

}  // namespace

TEST(SqliteOpen, MissingDirectoryFailsAndCreatesNothing) {
  TempDir dir;
  // SQLite creates a missing database file but not a missing parent directory, so this open has to
  // fail.
  auto file = dir.path() / "absent" / "kiv.sqlite";
  auto conn = Connection::open(file.string());
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind, ErrorKind::Sqlite);
  EXPECT_EQ(conn.error().code, SQLITE_CANTOPEN);
  EXPECT_EQ(conn.error().display(), "unable to open database file");
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));

  // The explicit length 3 carries the nul into the string; built from the literal alone it would
  // end after "a". The reported position counts from zero, so the nul after "a" is at 1.
  auto nul = Connection::open(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().display(), "nul byte found in provided data at position: 1");

  // A read-only open must not create the file, unlike the default flags used by open_replica.
  auto ro = Connection::open((dir.path() / "none.sqlite").string(), OpenFlags{.read_only = true});
  ASSERT_FALSE(ro);
  EXPECT_FALSE(fs::exists(dir.path() / "none.sqlite"));
}

TEST(SqliteOpen, ReplicaSettingsTakeEffect) {
  TempDir dir;
  auto file = dir.path() / "kiv.sqlite";
  Connection db = open_replica(file);
  EXPECT_TRUE(fs::exists(file));

  auto mode = db.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && mode->expect_row());
  EXPECT_EQ(mode->column_text(0).value(), "wal");
  auto fk = db.prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(fk && fk->expect_row());
  EXPECT_EQ(fk->column_int64(0).value(), 1);

  // Extended result codes are on: a unique violation reports its extended code.
  ASSERT_TRUE(db.exec("CREATE TABLE u (k TEXT UNIQUE)"));
  ASSERT_TRUE(db.execute("INSERT INTO u (k) VALUES (?1)", "x"));
  // The same key again breaks the UNIQUE rule. extended_code tells this from other constraint
  // failures, such as a NOT NULL one, which share the primary code SQLITE_CONSTRAINT.
  auto dup = db.execute("INSERT INTO u (k) VALUES (?1)", "x");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().is_constraint());
  EXPECT_EQ(dup.error().extended_code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(dup.error().display(), "UNIQUE constraint failed: u.k");
}

TEST_F(SqliteTest, BindsAndReadsEveryType) {
  // Zero bytes at the start and the end show that a blob travels by its length: anything treating
  // it as a C string would lose them.
  const std::vector<std::uint8_t> bytes{0x00, 0xff, 0x10, 0x00};
  const std::vector<std::uint8_t> no_bytes;
  auto insert = db.prepare("INSERT INTO t (k, v) VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  // Stores one value under a key through a single reused statement. The reset comes first because
  // SQLite refuses to bind to a statement that has been stepped and not reset. Both parameters are
  // bound on each call, so nothing carries over from the previous row.
  auto put = [&](const char* key, const auto& value) {
    insert->reset();
    ASSERT_TRUE(insert->bind(1, key));
    ASSERT_TRUE(insert->bind(2, value)) << key;
    auto changed = insert->execute();
    ASSERT_TRUE(changed) << changed.error().display();
    EXPECT_EQ(*changed, 1);
  };
  put("int_min", std::numeric_limits<std::int64_t>::min());
  put("int_max", std::numeric_limits<std::int64_t>::max());
  // The largest 32-bit unsigned value: it would turn negative if it passed through a 32-bit int,
  // but fits the 64-bit integer that bind widens it to.
  put("u32", std::uint32_t{4294967295u});
  put("bool", true);
  // bind has no branch for floating point and would not compile with a double, so the real value
  // is written as an SQL literal.
  ASSERT_TRUE(db.exec("INSERT INTO t (k, v) VALUES ('real', 2.5)"));
  put("text", std::string("h\xC3\xA9llo \xE2\x9C\x93"));
  // A default string_view has a null data pointer, and SQLite's own text binding stores NULL for a
  // null pointer. The wrapper must still store empty text, which the typeof column confirms below.
  put("empty_text", std::string_view{});
  put("blob", bytes);
  // An empty vector may also have a null data pointer, and has to arrive as a zero-length blob,
  // not as NULL.
  put("empty_blob", no_bytes);
  put("null", null);
  put("opt_none", std::optional<std::int64_t>{});
  put("opt_text", std::optional<std::string>{"x"});

  // typeof(v) is read as column 1, so an empty text or blob can be told from NULL by what SQLite
  // stored.
  auto read = db.prepare("SELECT v, typeof(v) FROM t WHERE k = ?1");
  ASSERT_TRUE(read);
  // Puts the reader on the row of a key. The values read after it belong to that row until the
  // next call resets the statement.
  auto row = [&](const char* key) {
    read->reset();
    EXPECT_TRUE(read->bind(1, key));
    EXPECT_TRUE(read->expect_row()) << key;
  };
  row("int_min");
  EXPECT_EQ(read->get<std::int64_t>(0).value(), std::numeric_limits<std::int64_t>::min());
  row("int_max");
  EXPECT_EQ(read->column_int64(0).value(), std::numeric_limits<std::int64_t>::max());
  row("u32");
  EXPECT_EQ(read->column_int<std::uint32_t>(0).value(), 4294967295u);
  row("bool");
  EXPECT_EQ(read->get<bool>(0).value(), true);
  row("real");
  EXPECT_EQ(read->column_type(0).value(), StorageClass::Real);
  row("text");
  EXPECT_EQ(read->column_text(0).value(), "h\xC3\xA9llo \xE2\x9C\x93");
  row("empty_text");
  EXPECT_EQ(read->column_text(1).value(), "text");
  EXPECT_EQ(read->column_text(0).value(), "");
  row("blob");
  EXPECT_EQ(read->column_blob(0).value(), bytes);
  row("empty_blob");
  EXPECT_EQ(read->column_text(1).value(), "blob");
  EXPECT_EQ(read->get<std::vector<std::uint8_t>>(0).value(), no_bytes);
  row("null");
  EXPECT_EQ(read->column_type(0).value(), StorageClass::Null);
  EXPECT_EQ(read->column_opt_text(0).value(), std::nullopt);
  row("opt_none");
  EXPECT_EQ(read->get<std::optional<std::int64_t>>(0).value(), std::nullopt);
  row("opt_text");
  EXPECT_EQ(read->get<std::optional<std::string>>(0).value(), std::optional<std::string>("x"));
  EXPECT_EQ(read->column_opt_text(0).value(), std::optional<std::string>("x"));
}

TEST_F(SqliteTest, ColumnMismatchesAreTypedErrors) {
  ASSERT_TRUE(db.execute("INSERT INTO t (k, v) VALUES (?1, ?2)", "int", 42));
  ASSERT_TRUE(db.execute("INSERT INTO t (k, v) VALUES (?1, ?2)", "neg", -1));
  ASSERT_TRUE(db.execute("INSERT INTO t (k, v) VALUES (?1, ?2)", "null", null));
  // The malformed bytes take two steps into a text value: stored as a blob here, then relabelled
  // by the UPDATE, since a cast from blob to text does not check the encoding. The byte 0xff is at
  // offset 2, the index the message below must name.
  ASSERT_TRUE(db.execute("INSERT INTO t (k, v) VALUES (?1, CAST(?2 AS BLOB))", "badutf8",
                         std::string_view("ab\xff")));
  ASSERT_TRUE(db.execute("UPDATE t SET v = CAST(v AS TEXT) WHERE k = 'badutf8'"));

  // The alias id is the name that the column type errors must report.
  auto read = db.prepare("SELECT v AS id FROM t WHERE k = ?1");
  ASSERT_TRUE(read);
  auto row = [&](const char* key) {
    read->reset();
    EXPECT_TRUE(read->bind(1, key));
    EXPECT_TRUE(read->expect_row());
  };

  // One failing read and the error it must give. The function reads the current row when it is
  // called, so the row for key has to be selected first.
  struct Case {
    const char* key;
    std::function<Error()> read;
    ErrorKind kind;
    std::string display;
  };
  // The "neg" case shows the two stages of column_int: -1 reads well as a 64-bit integer, then
  // fails the range test for an unsigned 32-bit type. Index 3 is refused because the query has
  // only column 0.
  const std::vector<Case> cases{
      {"int", [&] { return read->column_text(0).error(); }, ErrorKind::InvalidColumnType,
       "Invalid column type Integer at index: 0, name: id"},
      {"int", [&] { return read->column_blob(0).error(); }, ErrorKind::InvalidColumnType,
       "Invalid column type Integer at index: 0, name: id"},
      {"null", [&] { return read->column_int64(0).error(); }, ErrorKind::InvalidColumnType,
       "Invalid column type Null at index: 0, name: id"},
      {"null", [&] { return read->column_text(0).error(); }, ErrorKind::InvalidColumnType,
       "Invalid column type Null at index: 0, name: id"},
      {"neg", [&] { return read->column_int<std::uint32_t>(0).error(); }, ErrorKind::IntegerOutOfRange,
       "Integer -1 out of range at index 0"},
      {"int", [&] { return read->column_int64(3).error(); }, ErrorKind::InvalidColumnIndex,
       "Invalid column index: 3"},
      {"badutf8", [&] { return read->column_text(0).error(); }, ErrorKind::ConversionFailure,
       "Conversion error from type Text at index: 0, invalid utf-8 sequence from index 2"},
  };
  for (const auto& c : cases) {
    row(c.key);
    Error e = c.read();
    EXPECT_EQ(e.kind, c.kind) << c.display;
    EXPECT_EQ(e.display(), c.display);
  }

  // A text column holding an integer: the reader of a UUID column reports the value it could
  // not convert with the column index and the storage class text.
  row("int");
  auto storage = read->column_type(0).value();
  Error uuid = Error::conversion_failure(0, storage, "not a UUID");
  EXPECT_EQ(uuid.display(), "Conversion error from type Integer at index: 0, not a UUID");
  EXPECT_EQ(storage_class_name(StorageClass::Blob), "Blob");

  // No current row after the statement finished.
  read->reset();
  // No row has this key, so the step finishes at once: expect_row reports the missing row, and a
  // reader called afterwards must give an error rather than a value.
  ASSERT_TRUE(read->bind(1, "absent"));
  EXPECT_EQ(read->expect_row().error().kind, ErrorKind::QueryReturnedNoRows);
  EXPECT_EQ(read->column_int64(0).error().code, SQLITE_MISUSE);
}

TEST_F(SqliteTest, StatementMisuseIsReported) {
  auto multi = db.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(multi);
  EXPECT_EQ(multi.error().display(), "Multiple statements provided");
  // Only a second statement is refused; a comment and white space after the semicolon hold no SQL
  // to run.
  EXPECT_TRUE(db.prepare("SELECT 1; -- trailing comment\n"));

  auto syntax = db.prepare("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().code, SQLITE_ERROR);
  EXPECT_EQ(syntax.error().display(), "near \"SELEC\": syntax error");

  // Two named parameters take the indexes 1 and 2, so index 3 is out of range, and bind_all with
  // one value fails on its count check before it binds anything.
  auto stmt = db.prepare("INSERT INTO t (k, v) VALUES (:k, :v)");
  ASSERT_TRUE(stmt);
  EXPECT_EQ(stmt->bind(3, 1).error().code, SQLITE_RANGE);
  EXPECT_EQ(stmt->bind_all(1).error().display(),
            "Wrong number of parameters passed to query. Got 1, needed 2");

  // execute is for statements without rows, so even a valid SELECT is an error when it yields one.
  EXPECT_EQ(db.execute("SELECT 1").error().kind, ErrorKind::ExecuteReturnedResults);
  // The explicit length keeps the nul inside the SQL. It is refused as a whole, instead of running
  // only the part before the nul.
  EXPECT_EQ(db.exec(std::string("SELECT 1;\0DROP TABLE t", 21)).error().kind, ErrorKind::NulInText);
}

TEST_F(SqliteTest, TextColumnsRefuseMalformedUtf8) {
  // Each text and the byte position of its first invalid sequence; none for a valid one.
  struct Case {
    std::string_view bytes;
    std::optional<int> bad_at;
  };
  const std::vector<Case> cases{
      {"caf\xC3\xA9 \xF0\x9F\x99\x82", std::nullopt},
      {"a\xC0\xAF", 1},                   // overlong
      {"ab\xED\xA0\x80", 2},              // a surrogate
      {"\xF4\x90\x80\x80", 0},            // above U+10FFFF
      {"abc\xE2\x9C", 3},                 // cut short
      {"\x80x", 0},                       // a lone continuation byte
      {"ok\xE2\x9C\x93\xE2\x28\xA1", 5},  // a bad continuation after a valid sequence
  };
  // The cast relabels the bound blob as text without changing its bytes, so malformed sequences
  // reach the reader just as listed.
  auto read = db.prepare("SELECT CAST(?1 AS TEXT)");
  ASSERT_TRUE(read);
  for (const auto& c : cases) {
    read->reset();
    ASSERT_TRUE(read->bind(1, std::span<const std::uint8_t>(
                                  reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size())));
    ASSERT_TRUE(read->expect_row());
    auto text = read->column_text(0);
    // This asks whether a position is present, not whether it is zero: the cases with bad_at 0 are
    // still malformed and go on to the error checks.
    if (!c.bad_at) {
      EXPECT_EQ(text.value(), c.bytes);
      continue;
    }
    ASSERT_FALSE(text) << c.bytes;
    // The index is where the bad sequence starts, not the byte that breaks it. In the last case
    // "ok" takes 0 and 1 and a valid character takes 2 to 4, so the answer is 5 although the wrong
    // byte is at 6.
    EXPECT_EQ(text.error().display(),
              "Conversion error from type Text at index: 0, invalid utf-8 sequence "
              "from index " +
                  std::to_string(*c.bad_at))
        << c.bytes;
  }
}

TEST_F(SqliteTest, RowidAndChangeCounts) {
  ASSERT_TRUE(db.exec("CREATE TABLE n (id INTEGER PRIMARY KEY AUTOINCREMENT, x INTEGER)"));
  ASSERT_TRUE(db.execute("INSERT INTO n (x) VALUES (?1)", 1));
  ASSERT_TRUE(db.execute("INSERT INTO n (x) VALUES (?1)", 1));
  EXPECT_EQ(db.last_insert_rowid(), 2);
  // Both rows hold x = 1, so the count is 2.
  auto changed = db.execute("UPDATE n SET x = ?1 WHERE x = ?2", 5, 1);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 2);
}

TEST_F(SqliteTest, TransactionRollsBackWhenDropped) {
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t (k, v) VALUES (?1, ?2)", "dropped", 1));
    EXPECT_TRUE(db.in_transaction());
    // Moving the connection keeps the guard working: it refers to the handle.
    Connection moved = std::move(db);
    // The connection goes back into the fixture before tx leaves scope, so the rollback runs while
    // the handle is still open.
    db = std::move(moved);
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count_rows(db, "t"), 0);

  {
    // Immediate takes the write lock at BEGIN instead of at the first write.
    auto tx = Transaction::begin(db, Behavior::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t (k, v) VALUES (?1, ?2)", "kept", 1));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->active());
    // The guard is spent after the first commit, so a second one is an error rather than a silent
    // success.
    EXPECT_FALSE(tx->commit());
  }
  EXPECT_EQ(count_rows(db, "t"), 1);

  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("DELETE FROM t"));
    ASSERT_TRUE(tx->rollback());
  }
  EXPECT_EQ(count_rows(db, "t"), 1);

  // A second BEGIN inside a transaction is refused by the library.
  auto outer = Transaction::begin(db);
  // outer is a local of the test body, so it rolls back before the fixture closes db.
  ASSERT_TRUE(outer);
  auto inner = Transaction::begin(db);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().display(), "cannot start a transaction within a transaction");
}

TEST_F(SqliteTest, SavepointsUndoOnlyTheirOwnChanges) {
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db.execute("INSERT INTO t (k, v) VALUES (?1, ?2)", "outer", 1));
  {
    auto sp = Savepoint::begin(db);
    ASSERT_TRUE(sp);
    ASSERT_TRUE(db.execute("INSERT INTO t (k, v) VALUES (?1, ?2)", "inner-dropped", 1));
    {
      auto nested = Savepoint::begin(db);
      ASSERT_TRUE(nested);
      ASSERT_TRUE(db.execute("INSERT INTO t (k, v) VALUES (?1, ?2)", "nested-kept", 1));
      // Committing a nested savepoint only merges its changes into the enclosing one. They still
      // vanish when that one is rolled back, which is why "nested-kept" is not in the final list.
      ASSERT_TRUE(nested->commit());
    }
  }  // dropped: both inner rows go, the outer one stays
  EXPECT_TRUE(db.in_transaction());
  {
    auto sp = Savepoint::begin(db);
    ASSERT_TRUE(sp);
    ASSERT_TRUE(db.execute("INSERT INTO t (k, v) VALUES (?1, ?2)", "released", 1));
    // The earlier rollback left the outer transaction usable, so a new savepoint can be opened and
    // kept in it.
    ASSERT_TRUE(sp->commit());
  }
  ASSERT_TRUE(tx->commit());

  auto keys = db.prepare("SELECT k FROM t ORDER BY k");
  ASSERT_TRUE(keys);
  std::vector<std::string> got;
  while (keys->step().value() == Step::Row) got.push_back(keys->column_text(0).value());
  EXPECT_EQ(got, (std::vector<std::string>{"outer", "released"}));

  // Outside a transaction a savepoint is a transaction of its own.
  {
    // In SQLite, rolling back to a savepoint undoes its changes but leaves it open. The checks
    // after this block therefore need both: the two rows are back, and no transaction remains.
    auto sp = Savepoint::begin(db);
    ASSERT_TRUE(sp);
    EXPECT_TRUE(db.in_transaction());
    ASSERT_TRUE(db.execute("DELETE FROM t"));
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count_rows(db, "t"), 2);
}

TEST(SqliteConcurrency, WriterWaitsForLockInWal) {
  TempDir dir;
  auto file = dir.path() / "kiv.sqlite";
  Connection holder = open_replica(file);
  ASSERT_TRUE(holder.exec("CREATE TABLE t (k TEXT PRIMARY KEY)"));
  Connection waiter = open_replica(file);
  // Opened without open_replica so that it gets its own short wait. It still works in WAL mode,
  // which is stored in the database file.
  auto impatient = Connection::open(file.string());
  ASSERT_TRUE(impatient);
  ASSERT_TRUE(impatient->busy_timeout(50ms));

  // Immediate makes holder own the single write lock from here on, so the other two connections
  // can only compete for it.
  auto tx = Transaction::begin(holder, Behavior::Immediate);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(holder.execute("INSERT INTO t (k) VALUES (?1)", "first"));

  // WAL: a reader is not blocked by the open write transaction and sees the committed state.
  EXPECT_EQ(count_rows(waiter, "t"), 0);

  // A short wait gives up as busy.
  auto busy = impatient->execute("INSERT INTO t (k) VALUES (?1)", "impatient");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is_busy());
  EXPECT_EQ(busy.error().code, SQLITE_BUSY);
  EXPECT_EQ(busy.error().display(), "database is locked");

  // The 5 s wait outlasts the holder, which commits after 300 ms.
  std::thread releaser([&] {
    // Only this thread uses holder until the join; the main thread works on waiter meanwhile.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(tx->commit());
  });
  auto start = std::chrono::steady_clock::now();
  auto waited = waiter.execute("INSERT INTO t (k) VALUES (?1)", "second");
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Joined before the next ASSERT: returning from the test with a joinable thread would end the
  // process.
  releaser.join();
  ASSERT_TRUE(waited) << waited.error().display();
  // The clock starts after the thread does, so part of the 300 ms may already have passed; 250 ms
  // allows for that. Staying below 4 s shows that the commit ended the wait, not the 5 s limit.
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 4s);
  EXPECT_EQ(count_rows(waiter, "t"), 2);
}

// A commit refused while a reader holds the file (a rollback journal here, no busy wait) leaves the
// transaction open: the guard rolls it back when dropped, or a later commit keeps it.
TEST(SqliteConcurrency, ARefusedCommitStaysOpenForTheGuard) {
  TempDir dir;
  const auto file = (dir.path() / "journal.sqlite").string();
  // Opened directly rather than through open_replica, which would switch to WAL, where a reader
  // does not block a commit.
  auto writer = Connection::open(file);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec("CREATE TABLE t (k TEXT PRIMARY KEY)"));
  auto reader = Connection::open(file);
  ASSERT_TRUE(reader);
  // BEGIN alone takes no lock; the SELECT inside count_rows takes the shared lock, and the open
  // transaction keeps it. The count itself does not matter.
  auto hold_the_file = [&] {
    ASSERT_TRUE(reader->exec("BEGIN"));
    EXPECT_GE(count_rows(*reader, "t"), 0);
  };

  // The first pass leaves the refused transaction to the guard, the second commits it again after
  // the reader has let go.
  for (bool retry : {false, true}) {
    hold_the_file();
    {
      auto tx = Transaction::begin(*writer, Behavior::Immediate);
      ASSERT_TRUE(tx);
      ASSERT_TRUE(writer->execute("INSERT INTO t (k) VALUES (?1)", retry ? "kept" : "dropped"));
      auto refused = tx->commit();
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().is_busy()) << refused.error().display();
      EXPECT_TRUE(tx->active());
      EXPECT_TRUE(writer->in_transaction());
      // The reader must end its transaction first, or the second commit would be refused like the
      // first.
      ASSERT_TRUE(reader->exec("COMMIT"));
      if (retry) ASSERT_TRUE(tx->commit());
    }
    EXPECT_FALSE(writer->in_transaction());
  }
  // group_concat joins all keys into one text, so a "dropped" row that survived would show up next
  // to "kept".
  auto keys = writer->prepare("SELECT group_concat(k) FROM t");
  ASSERT_TRUE(keys);
  ASSERT_TRUE(keys->expect_row());
  EXPECT_EQ(keys->column_text(0).value(), "kept");
}

TEST(Connection, TellsWhenItsFileWasRemovedOrReplaced) {
  TempDir dir;
  const auto path = (dir.path() / "r.sqlite").string();
  auto db = Connection::open(path);
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->file_replaced());
  // The connection keeps its open file through the rename, but the path no longer leads to it.
  fs::rename(path, path + ".old");
  EXPECT_TRUE(db->file_replaced());
  {
    auto other = Connection::open(path);
  }
  EXPECT_TRUE(db->file_replaced()) << "a new file at the path is not the one opened";
  fs::remove(path);
  // With the original file back at its path the answer returns to false, so it reflects the
  // present state and is not remembered from the earlier checks.
  fs::rename(path + ".old", path);
  EXPECT_FALSE(db->file_replaced());
  // An in-memory database has no file that could be replaced.
  auto memory = Connection::open(":memory:");
  ASSERT_TRUE(memory);
  EXPECT_FALSE(memory->file_replaced());
}

TEST(Connection, CachedStatementsComeBackResetAndANestedUseGetsItsOwn) {
  auto db = Connection::open(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t (k INTEGER)"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->execute("INSERT INTO t (k) VALUES (?1)", i));
  Statement* first = nullptr;
  {
    auto outer = db->prepare_cached("SELECT k FROM t ORDER BY k");
    ASSERT_TRUE(outer);
    // The first dereference opens the Result and the second reaches the lent Statement. Its
    // address is kept to recognise the same object later.
    first = &**outer;
    ASSERT_EQ((*outer)->step().value(), Step::Row);
    auto inner = db->prepare_cached("SELECT k FROM t ORDER BY k");  // the same text while lent out
    ASSERT_TRUE(inner);
    EXPECT_NE(&**inner, first);
    ASSERT_EQ((*inner)->step().value(), Step::Row);
    EXPECT_EQ((*inner)->column_int64(0).value(), 0);
    // outer had read 0 before inner ran. Getting 1 now shows that the two statements keep separate
    // positions in the same query.
    ASSERT_EQ((*outer)->step().value(), Step::Row);
    EXPECT_EQ((*outer)->column_int64(0).value(), 1);
  }
  // Locals are destroyed in reverse order, so inner was given back before outer. The statement
  // lent here is the one outer held, and it starts at 0 again although it had been left on its
  // second row.
  auto again = db->prepare_cached("SELECT k FROM t ORDER BY k");
  ASSERT_TRUE(again);
  EXPECT_EQ(&**again, first);
  ASSERT_EQ((*again)->step().value(), Step::Row);
  EXPECT_EQ((*again)->column_int64(0).value(), 0) << "returned reset, reading from the start";
}

std::string query_text(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  EXPECT_TRUE(stmt->expect_row()) << sql;
  return stmt->column_text(0).value();
}

// Rows of 500 bytes, one commit each, on a writer whose log `checkpoints` watches.
void commit_rows(Connection& writer, int from, int count) {
  // Writes the keys from up to from + count - 1. With no transaction open each INSERT commits by
  // itself, and printf pads the number with zeros to 500 digits to give the rows a known size.
  for (int i = from; i < from + count; ++i)
    ASSERT_TRUE(writer.execute("INSERT INTO t (k, v) VALUES (?1, printf('%0500d', ?1))", i));
}

// A database whose writer is watched by LogCheckpoints with the given limits. Member order
// matters: file is built from dir, checkpoints opens file, and at the end writer closes first and
// dir goes last. The callback captures this, so the object must stay at its address.
struct CheckpointedWriter {
  TempDir dir;
  fs::path file = dir.path() / "test.sqlite";
  LogCheckpoints checkpoints;
  Connection writer;

  CheckpointedWriter(int background_frames, int inline_frames)
      : checkpoints([this]() -> std::optional<Connection> { return open_replica(file); }, background_frames,
                    inline_frames),
        writer(open_replica(file)) {
    // Under WAL, synchronous = NORMAL does not sync the log at each commit, which keeps hundreds
    // of single-row commits quick.
    EXPECT_TRUE(writer.exec("PRAGMA synchronous = NORMAL; CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)"));
    checkpoints.watch(writer);
  }
  std::uintmax_t size_of(const std::string& suffix) const {
    // An empty suffix measures the database file and "-wal" its log. On failure file_size returns
    // the largest uintmax_t instead of throwing, so a missing file fails an upper bound.
    std::error_code ec;
    return fs::file_size(fs::path(file.string() + suffix), ec);
  }
};

TEST(LogCheckpoints, TheWriterCheckpointsItselfPastTheInlineLimit) {
  // The background limit is out of reach, which leaves the inline limit of 100 frames to trigger
  // the checkpoints.
  CheckpointedWriter w(1'000'000, 100);
  // A log frame is a 24-byte header and a 4096-byte page, so 1000 commits without a checkpoint
  // would need over 4 MB. The bound below is a 32-byte log header and 110 frames, or 453,232
  // bytes, ten frames above the limit.
  commit_rows(w.writer, 1, 1000);
  // Each commit adds one or two pages; the log starts again after each checkpoint.
  EXPECT_LE(w.size_of("-wal"), 32 + 110 * (4096 + 24));
  // The rows hold at least 500,000 bytes in all; 400,000 leaves room for the last commits still in
  // the log.
  EXPECT_GT(w.size_of(""), 800 * 500u) << "all but the last commits are in the database file";
  EXPECT_EQ(count_rows(w.writer, "t"), 1000);
  EXPECT_EQ(query_text(w.writer, "PRAGMA integrity_check"), "ok");
}

TEST(LogCheckpoints, TheThreadCopiesTheLogIntoTheDatabase) {
  // Here the inline limit is out of reach, so only the background thread can move pages into the
  // database file.
  CheckpointedWriter w(20, 1'000'000);
  // At most one page is in the file, so the new table itself is still only in the log.
  EXPECT_LE(w.size_of(""), 4096u) << "nothing checkpointed yet";
  commit_rows(w.writer, 1, 200);
  // A pass copies what the log held when it began; each later commit starts the next one.
  int next = 201;
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The deadline keeps a stuck checkpoint from hanging the test; the check after the loop tells
  // success from running out of time.
  while (w.size_of("") < 200 * 500u && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    commit_rows(w.writer, next++, 1);
  }
  EXPECT_GE(w.size_of(""), 200 * 500u) << "the rows reached the database file without the writer";
  // The writer has to keep working with the thread stopped. next is the first unused key, so 50
  // more rows make next + 49 in total: 250 if the loop added none.
  w.checkpoints.stop();
  commit_rows(w.writer, next, 50);
  EXPECT_EQ(count_rows(w.writer, "t"), next + 49);
  // A new connection must find the same rows, whether they lie in the database file or still in
  // the log.
  Connection reader = open_replica(w.file);
  EXPECT_EQ(count_rows(reader, "t"), next + 49);
  EXPECT_EQ(query_text(reader, "PRAGMA integrity_check"), "ok");
}
