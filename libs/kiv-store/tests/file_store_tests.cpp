// The file store: versions, hashes, archives and restores, atomicity and concurrent events.
#include "content_fixture.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/sha256.hpp"
#include "kiv-store/content_helpers.hpp"
#include "kiv-store/files.hpp"
#include "testing/race.hpp"

using namespace kiv;
using store::FileEventOutcome;

namespace {

// Tests send one event at a time through apply, which gives it a transaction of its own, and then
// look at the outcome and at the rows. The helpers return column values as text.
class FileStoreTest : public store::test::ContentTest {
 protected:
  // Content and hash agree here, so a test can spoil one member and know that this one is the
  // cause of the refusal.
  static sync::FilePayload content(std::string_view text, std::uint32_t version = 1) {
    sync::FilePayload p;
    p.name = "notes.txt";
    p.content_base64 = core::encode_base64(text);
    p.content_hash = core::sha256_hex(text);
    p.size_bytes = 999;  // ignored when content is present
    p.version = version;
    p.metadata = json::Value::object();
    return p;
  }

  // The default event id is made anew for each call, so repeated calls count as different events.
  // Pass an id when the test looks for it in the version row.
  store::Outcome<FileEventOutcome> apply(const core::Uuid& file, std::string_view op,
                                         const sync::FilePayload& p, const core::Uuid& device,
                                         core::Uuid event = core::new_id()) {
    return atomically([&](pqxx::dbtransaction& tx) {
      return store::apply_file_event(tx, user, device, file, event, op, p);
    });
  }

  std::string file_col(const core::Uuid& file, const std::string& col) {
    // col is placed into the SQL as it stands, so it may be an expression over the row as well as
    // a column name.
    return value("SELECT " + col + " FROM files WHERE id = '" + file.to_string() + "'");
  }
  // A fingerprint of every file table, to show that a refused event wrote nothing.
  std::string tables() {
    // The newest updated_at catches a changed file row where the counts stay equal. Without
    // coalesce an empty files table would make the whole text NULL.
    return value(
        "SELECT (SELECT count(*) FROM files) || '/' || (SELECT count(*) FROM file_versions) || '/' || "
        "(SELECT count(*) FROM file_archives) || '/' || (SELECT coalesce(max(updated_at)::text, '') FROM "
        "files)");
  }
};

}  // namespace

TEST_F(FileStoreTest, CreateThenUpdatesAddVersionsAndReplaceTheRow) {
  auto file = core::new_id();
  auto event = core::new_id();
  auto p = content("hello", 0);
  p.relative_path = "docs/notes.txt";
  p.mime_type = "text/plain";
  p.project_id = core::new_id();
  auto created = apply(file, "create", p, laptop, event);
  ASSERT_TRUE(created) << created.error().text();
  auto* c = std::get_if<FileEventOutcome::Created>(&created->value);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->file.version, 1);  // 0 reads as 1
  EXPECT_EQ(c->file.content_hash, core::sha256_hex("hello"));
  EXPECT_EQ(c->file.size_bytes, 5);
  EXPECT_EQ(c->file.created_by_device_id, laptop);
  EXPECT_EQ(c->file.current_version_id, c->version.id);
  EXPECT_EQ(c->file.replication_state, "local");
  EXPECT_EQ(c->version.chunk_count, 1);
  EXPECT_EQ(c->version.source_event_id, event);
  EXPECT_EQ(c->version.author_device_id, laptop);
  EXPECT_EQ(value("SELECT encode(content, 'escape') FROM file_versions WHERE id = '" +
                  c->version.id.to_string() + "'"),
            "hello");

  // The stored version counts, not the payload's; omitted optional members are cleared.
  exec("UPDATE files SET version = 7, replication_state = 'complete'");
  // The payload leaves out path, type and project, and its version 2 disagrees with the stored 7,
  // so the result shows which source each column is taken from.
  auto q = content("hello again", 2);
  q.metadata = json::Value{{"k", 1}};
  auto updated = apply(file, "update", q, phone);
  ASSERT_TRUE(updated) << updated.error().text();
  auto* u = std::get_if<FileEventOutcome::Updated>(&updated->value);
  ASSERT_TRUE(u);
  // 7 in the row plus one gives 8, for the file and its new version row alike.
  EXPECT_EQ(u->file.version, 8);
  EXPECT_EQ(u->version.version, 8);
  EXPECT_EQ(u->file.current_version_id, u->version.id);
  EXPECT_EQ(u->file.relative_path, std::nullopt);
  EXPECT_EQ(u->file.mime_type, std::nullopt);
  EXPECT_EQ(u->file.project_id, std::nullopt);
  EXPECT_EQ(u->file.metadata, (json::Value{{"k", 1}}));
  // The phone wrote this version, but the file keeps the device that created it. The replication
  // state also survives an update, whereas a delete sets it back to local.
  EXPECT_EQ(u->file.created_by_device_id, laptop);
  EXPECT_EQ(u->file.replication_state, "complete");
  EXPECT_EQ(u->version.author_device_id, phone);

  // An append is reported as an update and counts on from the stored 8, not from the payload's 1.
  auto appended = apply(file, "append", content("more", 1), phone);
  ASSERT_TRUE(appended);
  ASSERT_TRUE(std::holds_alternative<FileEventOutcome::Updated>(appended->value));
  EXPECT_EQ(std::get<FileEventOutcome::Updated>(appended->value).file.version, 9);
  // One row each for versions 1, 8 and 9; the jump comes from the UPDATE above, which touched the
  // file row alone.
  EXPECT_EQ(count("file_versions"), "3");
}

TEST_F(FileStoreTest, HashRulesDecideTheStoredHashOrRefuseBeforeAnyWrite) {
  auto digest = core::sha256_hex("data");
  // Empty hash with content: the digest is stored.
  auto p = content("data");
  // This file stays in place and later serves as the existing id for the refused payloads.
  p.content_hash = "";
  auto file = core::new_id();
  ASSERT_TRUE(apply(file, "create", p, laptop));
  EXPECT_EQ(file_col(file, "content_hash"), digest);

  // Hash only: stored unchecked with the payload's size and no content.
  sync::FilePayload hash_only = content("x");
  hash_only.content_base64.reset();
  // Without content there is nothing to compute a digest from, so any text that is not empty is
  // taken as the hash.
  hash_only.content_hash = "sha-of-something-elsewhere";
  // Differs from the length of "x", so the stored 4096 can only come from the payload.
  hash_only.size_bytes = 4096;
  auto remote = core::new_id();
  auto out = apply(remote, "create", hash_only, laptop);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(file_col(remote, "content_hash"), "sha-of-something-elsewhere");
  EXPECT_EQ(value("SELECT size_bytes || '/' || (content IS NULL) FROM file_versions WHERE file_id = '" +
                  remote.to_string() + "'"),
            "4096/true");

  // The hash comparison is case-sensitive: the same digest in capitals is a mismatch, and the
  // message shows both spellings.
  std::string upper = digest;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto upper_case = content("data");
  upper_case.content_hash = upper;
  auto nothing = content("x");
  nothing.content_base64.reset();
  nothing.content_hash = "";
  auto bad_b64 = content("x");
  // The proper encoding of "x" is eA==, so only the padding is wrong while name and hash still
  // fit.
  bad_b64.content_base64 = "eA";
  struct Case {
    sync::FilePayload payload;
    std::string message;
  };
  const std::vector<Case> refused = {
      {upper_case, "invalid input: file checksum mismatch: expected " + upper + ", got " + digest},
      {nothing, "invalid input: file event needs a content hash"},
      {bad_b64, "invalid input: invalid base64 file content: Invalid padding"},
  };
  auto before = tables();
  for (const auto& c : refused) {
    // On a new id and on an existing one alike.
    for (const auto& id : {core::new_id(), file}) {
      // The message is the same whether or not the id has a row, so the payload is judged
      // independently of the stored file.
      auto r = apply(id, "update", c.payload, laptop);
      ASSERT_FALSE(r) << c.message;
      ASSERT_TRUE(r.error().refusal());
      EXPECT_EQ(r.error().text(), c.message);
    }
  }
  // Compared after all the refusals, as one partial write among them would be enough to change the
  // counts or the newest time.
  EXPECT_EQ(tables(), before);
}

TEST_F(FileStoreTest, DeleteArchivesAndRestoreMarksTheNewestArchiveOnly) {
  auto file = core::new_id();
  ASSERT_TRUE(apply(file, "create", content("v1"), laptop));
  ASSERT_TRUE(apply(file, "update", content("v2"), laptop));
  exec("UPDATE files SET replication_state = 'complete'");

  // A delete needs neither content nor hash. The archive takes its version and hash from the file
  // as stored, here 2 and the digest of "v2".
  sync::FilePayload del;
  del.archive_id = core::new_id();
  del.reason = "tidy up";
  auto archived = apply(file, "delete", del, phone);
  ASSERT_TRUE(archived) << archived.error().text();
  const auto& a = std::get<FileEventOutcome::Archived>(archived->value).archive;
  EXPECT_EQ(a.id, *del.archive_id);
  EXPECT_EQ(a.version, 2);
  EXPECT_EQ(a.content_hash, core::sha256_hex("v2"));
  EXPECT_EQ(a.reason, "tidy up");
  EXPECT_EQ(a.restored_at, std::nullopt);
  // Both times must be equal and set; testing for equality alone would give NULL, not false, for a
  // file that was never archived.
  EXPECT_EQ(file_col(file, "archived_at = deleted_at AND deleted_at IS NOT NULL"), "t");
  EXPECT_EQ(file_col(file, "replication_state"), "local");
  EXPECT_EQ(value("SELECT archived_by_device_id FROM file_archives"), phone_text);
  // Archiving adds no version and removes none.
  EXPECT_EQ(count("file_versions"), "2");

  // An archived file: a second delete and a write both fail and change nothing.
  auto before = tables();
  // The same archive id is sent again, yet the answer is that the file is not found, so the
  // archived state is noticed before the id could clash with the existing archive.
  auto again = apply(file, "delete", del, phone);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "not found: file " + file.to_string());
  auto write = apply(file, "update", content("v3"), phone);
  ASSERT_FALSE(write);
  // Unlike the second delete, a write to an archived file comes back as a store error and not as a
  // refusal, which matters to callers that treat the two differently.
  ASSERT_TRUE(write.error().store_error());
  EXPECT_EQ(tables(), before);

  // The payload is empty, so the archive to mark is found from the file id alone.
  auto restored = apply(file, "restore", {}, phone);
  ASSERT_TRUE(restored) << restored.error().text();
  const auto& r = std::get<FileEventOutcome::Restored>(restored->value).file;
  EXPECT_EQ(r.deleted_at, std::nullopt);
  EXPECT_EQ(r.archived_at, std::nullopt);
  // A restore brings back the row as it was and does not count as a new version.
  EXPECT_EQ(r.version, 2);
  // Kept for the end of the second round, to show that a later restore leaves the time of the
  // first archive alone.
  auto first_restored_at =
      value("SELECT restored_at FROM file_archives WHERE id = '" + del.archive_id->to_string() + "'");
  EXPECT_NE(first_restored_at, "NULL");

  // Neither archive id nor reason is given, and an archive row is still written.
  sync::FilePayload plain;
  ASSERT_TRUE(apply(file, "delete", plain, phone));
  EXPECT_EQ(count("file_archives"), "2");
  ASSERT_TRUE(apply(file, "restore", {}, phone));
  // Both archives are now marked, the first by the earlier restore and the second by this one. The
  // unchanged time checked next proves that the second restore did not mark the first archive
  // again.
  EXPECT_EQ(value("SELECT count(*) FROM file_archives WHERE restored_at IS NULL"), "0");
  EXPECT_EQ(value("SELECT restored_at FROM file_archives WHERE id = '" + del.archive_id->to_string() + "'"),
            first_restored_at);

  // Restoring an active file only moves updated_at; an unknown id is not found.
  auto updated_at = file_col(file, "updated_at");
  // No archive is open at this point, and the restore still succeeds.
  ASSERT_TRUE(apply(file, "restore", {}, phone));
  EXPECT_NE(file_col(file, "updated_at"), updated_at);
  auto unknown = core::new_id();
  auto missing = apply(unknown, "restore", {}, phone);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "not found: file " + unknown.to_string());
  // An id without a file gives the same kind of refusal for a delete as for a restore.
  auto missing_delete = apply(unknown, "delete", {}, phone);
  ASSERT_FALSE(missing_delete);
  ASSERT_TRUE(missing_delete.error().refusal());
  EXPECT_EQ(missing_delete.error().refusal()->kind, core::Kind::NotFound);
}

// PostgreSQL refuses further statements in a transaction after an error until it is rolled back to
// a savepoint. The event must therefore undo its own writes, so that the caller can go on in the
// same transaction.
TEST_F(FileStoreTest, FailureInTheMiddleOfAnEventLeavesNoPartialRowsAndTheTransactionUsable) {
  // The version insert fails after the file row was written.
  exec(
      "CREATE FUNCTION refuse_version() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'version store offline'; END $$");
  exec(
      "CREATE TRIGGER refuse_version BEFORE INSERT ON file_versions FOR EACH ROW EXECUTE FUNCTION "
      "refuse_version()");
  auto file = core::new_id();
  bool outer_ok = false;
  auto out = atomically([&](pqxx::dbtransaction& tx) -> store::Outcome<int> {
    // Called directly and not through apply, because the rest of this transaction has to run after
    // the failure.
    auto applied = store::apply_file_event(tx, user, laptop, file, core::new_id(), "create", content("x"));
    EXPECT_FALSE(applied);
    if (!applied) {
      EXPECT_NE(applied.error().text().find("version store offline"), std::string::npos);
    }
    // This insert would fail if the error had left the transaction aborted. Its row is looked for
    // after the commit.
    tx.exec("INSERT INTO audit_logs (action, detail) VALUES ('after', '{}')");
    outer_ok = true;
    return 1;
  });
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(outer_ok);
  EXPECT_EQ(count("files"), "0");
  EXPECT_EQ(count("file_versions"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM audit_logs WHERE action = 'after'"), "1");

  // An update of an existing file is undone as a whole as well.
  exec("DROP TRIGGER refuse_version ON file_versions");
  // The trigger is away just long enough to create the file. The id is the one whose create
  // failed, which works because no row of it was left behind.
  ASSERT_TRUE(apply(file, "create", content("x"), laptop));
  exec(
      "CREATE TRIGGER refuse_version BEFORE INSERT ON file_versions FOR EACH ROW EXECUTE FUNCTION "
      "refuse_version()");
  // The whole row as text, so a new version, hash, pointer or time left over from the failed
  // update would show.
  auto row = value("SELECT row(f.*)::text FROM files f");
  ASSERT_FALSE(apply(file, "update", content("y"), phone));
  EXPECT_EQ(value("SELECT row(f.*)::text FROM files f"), row);
}

// Each writer reads the current version and adds one. If two read the same number, one update
// would be lost or two versions would share a number, so the events of one file have to take
// turns.
TEST_F(FileStoreTest, ConcurrentEventsForOneFileLoseNoVersion) {
  auto file = core::new_id();
  ASSERT_TRUE(apply(file, "create", content("base"), laptop));
  constexpr int kWriters = 8;
  // Sized before the writers begin. Each writes to its own element, so no lock is needed.
  std::vector<std::string> errors(kWriters);
  kiv::testing::race(kWriters, [&](int i, const auto& start) {
    // Every writer needs its own connection, as a pqxx connection must not be used by several
    // threads at once. It is opened before start() so that the set-up time stays out of the race.
    pqxx::connection c(url);
    start();
    auto out = pg::with_transaction(c, [&](pqxx::dbtransaction& tx) {
      return store::apply_file_event(tx, user, phone, file, core::new_id(), "update",
                                     content("writer " + std::to_string(i)));
    });
    if (!out) errors[i] = out.error().text();
  });
  for (const auto& e : errors) EXPECT_EQ(e, "");
  // One create and eight updates end at version 9. The list of versions below also rules out gaps
  // and duplicates, which the last number alone would not.
  EXPECT_EQ(file_col(file, "version"), std::to_string(kWriters + 1));
  EXPECT_EQ(value("SELECT string_agg(version::text, ',' ORDER BY version) FROM file_versions"),
            "1,2,3,4,5,6,7,8,9");
  // The file must point at the version row with its own number; a pointer left by an earlier
  // writer would give 0.
  EXPECT_EQ(
      value(
          "SELECT count(*) FROM files f JOIN file_versions v ON v.id = f.current_version_id AND v.version = "
          "f.version"),
      "1");
}
