/*
 * Applies hand-built replicated file and chunk events to a temporary local database and checks
 * what lands in the files, versions, chunks and archives tables and what the read functions
 * return. The fixture builds events for one current file id, applies them singly through the batch
 * path and folds read results into plain strings. Event order matters, because version numbers
 * follow from what is already stored and chunk data is matched to a version by number. Some tests
 * apply the same event object twice to check replays, and others damage rows with raw SQL to reach
 * the error paths.
 */
#include <gtest/gtest.h>

#include "kiv-core/base64.hpp"
#include "replica/files.hpp"
#include "replica/tests/helpers.hpp"

namespace kiv::replica::test {
namespace {

std::string content_text(const FileContent& c) {
  return std::string(c.content.begin(), c.content.end());
}

// The database lives inside home, so home must stay declared before db: members are built in this
// order and destroyed in reverse, which closes the connection before the directory object goes
// away.
struct FilesTest : ::testing::Test {
  TempHome home;
  sqlite::Connection db = open_db(home.db());
  core::Uuid device = core::new_id();
  // The builders read this id at call time, so a test switches to a fresh file by assigning a new
  // one; events built earlier keep the old id.
  core::Uuid file = core::new_id();
  // Incremented before use, so the first event gets 1. Events that are rejected or concern chunks
  // use up a number too.
  std::int64_t seq = 0;

  // Missing content and empty content differ: nullopt leaves content_base64 unset, while "" sets
  // it to the encoding of zero bytes. Version 0 is the default for tests that leave the numbering
  // to the replica.
  static sync::FilePayload body(std::optional<std::string> content, std::uint32_t version = 0,
                                std::string hash = "", std::int64_t size = 0) {
    sync::FilePayload p;
    p.name = "notes.txt";
    p.content_hash = std::move(hash);
    p.size_bytes = size;
    p.version = version;
    if (content) p.content_base64 = core::encode_base64(std::string_view(*content));
    p.metadata = js(R"({"tag":"x"})");
    return p;
  }

  // Only builds the event. Applying the returned object twice repeats the same event id and
  // sequence number, which is how the replay checks work; calling this again makes a distinct
  // event.
  sync::SyncEvent event(sync::EventOp op, const sync::FilePayload& p) {
    return sync_event(++seq, device, "file", file, op, payload(p));
  }
  core::Status apply(const sync::SyncEvent& e) { return apply_one(db, e); }
  // Applies at once and must succeed. Each call has a new entity id, so a chunk is tied to its
  // content only by file, version and index in the payload. The count stays 4 however many chunks
  // a test sends.
  void chunk(std::uint32_t version, std::uint32_t index, std::string data,
             sync::EventOp op = sync::EventOp::Append) {
    sync::FileChunkPayload p;
    p.file_id = file;
    p.version = version;
    p.chunk_index = index;
    p.chunk_count = 4;
    p.data_base64 = core::encode_base64(std::string_view(data));
    must(apply(sync_event(++seq, device, "file_chunk", core::new_id(), op, payload(p))));
  }
  std::string read(std::optional<std::uint32_t> version = std::nullopt) {
    auto c = read_file_content(db, file, version);
    if (!c) return failure(c);
    if (!*c) return "<none>";
    return content_text(**c);
  }
};

TEST_F(FilesTest, VersionsAreNumberedAfterTheStoredOneAndAppliedOnce) {
  auto create = event(sync::EventOp::Create, body("v5", 5));
  must(apply(create));
  must(apply(create));
  EXPECT_EQ(must(get_file(db, file))->version, 5);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM file_versions"), 1);

  // The payload asks for version 2 while 5 is stored, so the update becomes 6 instead of
  // overwriting or going backwards.
  auto older = body("later", 2);
  older.name = "renamed.txt";
  must(apply(event(sync::EventOp::Update, older)));
  auto record = must(get_file(db, file));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, 6);
  EXPECT_EQ(record->name, "renamed.txt");
  EXPECT_EQ(record->content_hash, hash_content(std::vector<std::uint8_t>{'l', 'a', 't', 'e', 'r'}));
  EXPECT_EQ(record->size_bytes, 5);
  EXPECT_EQ(record->seq, 2);
  EXPECT_EQ(json::to_text(record->metadata), R"({"tag":"x"})");

  EXPECT_EQ(read(), "later");
  EXPECT_EQ(read(5), "v5");
  // An unknown version of a known file is an error, whereas an unknown file, checked at the end of
  // this test, is a success without a value.
  EXPECT_EQ(read(9), "file version 9 not found");
  auto versions = must(list_file_versions(db, file, 200));
  ASSERT_EQ(versions.size(), 2u);
  // Versions are listed newest first, so index 0 is the update and index 1 the create.
  EXPECT_EQ(versions[0].version, 6u);
  EXPECT_EQ(versions[0].author_device_id, device);
  EXPECT_EQ(versions[1].source_event_id, create.event_id);

  file = core::new_id();
  must(apply(event(sync::EventOp::Create, body("zero", 0))));
  EXPECT_EQ(must(get_file(db, file))->version, 1);
  EXPECT_EQ(read_file_content(db, core::new_id(), 3).value(), std::nullopt);
}

TEST_F(FilesTest, ContentHashesAreComputedAndCheckedOnRead) {
  // The payload's own hash and size are ignored when the bytes travel inline.
  must(apply(event(sync::EventOp::Create, body("abc", 1, "bogus", 99))));
  auto record = must(get_file(db, file));
  EXPECT_EQ(record->content_hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(record->size_bytes, 3);

  // Empty inline content is a zero-length blob and never looks at chunks.
  must(apply(event(sync::EventOp::Update, body(""))));
  EXPECT_EQ(text_of_query(db, "SELECT typeof(content) FROM file_versions WHERE version = 2"), "blob");
  chunk(2, 0, "ignored");
  EXPECT_EQ(read(), "");

  // Without inline content, the chunks of that version are joined in index order, gaps and all.
  const std::string joined =
      "ab"
      "cd"
      "ef";
  must(apply(event(
      sync::EventOp::Append,
      body(std::nullopt, 0, hash_content(std::vector<std::uint8_t>(joined.begin(), joined.end())), 6))));
  EXPECT_EQ(read(3), "file version 3 failed checksum verification");
  // Sent out of order and without index 2. The Delete operation on chunk 0 makes no difference, as
  // its "ab" is still part of the joined result.
  chunk(3, 3, "ef");
  chunk(3, 0, "ab", sync::EventOp::Delete);
  chunk(3, 1, "cd");
  EXPECT_EQ(read(3), "abcdef");
  // Different bytes for index 1 change the joined content, so it no longer matches the hash
  // recorded with version 3.
  chunk(3, 1, "CD");
  EXPECT_EQ(read(3), "file version 3 failed checksum verification");

  // The hash comparison is case-sensitive: the content of version 1 is untouched, yet an uppercase
  // digest fails.
  exec(db, "UPDATE file_versions SET content_hash = upper(content_hash) WHERE version = 1");
  EXPECT_EQ(read(1), "file version 1 failed checksum verification");
  exec(db, "UPDATE file_chunks SET data = 'text' WHERE chunk_index = 1");
  EXPECT_EQ(read(3), "Invalid column type Text at index: 0, name: data");

  struct Case {
    sync::FilePayload payload;
    std::string message;
  };
  auto bad_base64 = body(std::nullopt);
  bad_base64.content_base64 = "YW=";
  // Only the start of each message is compared, since rfind with position 0 can match nowhere
  // else. The second case has neither inline content nor a hash to check later chunks against.
  for (const Case& c : std::vector<Case>{{bad_base64, "invalid replicated file content: "},
                                         {body(std::nullopt, 1, ""), "file event needs a content hash"}}) {
    EXPECT_EQ(failure(apply(event(sync::EventOp::Update, c.payload))).rfind(c.message, 0), 0u) << c.message;
  }
  sync::FileChunkPayload bad_chunk;
  bad_chunk.file_id = file;
  bad_chunk.data_base64 = "A";
  EXPECT_EQ(
      failure(apply(sync_event(++seq, device, "file_chunk", file, sync::EventOp::Append, payload(bad_chunk))))
          .rfind("invalid replicated file chunk: ", 0),
      0u);
  // None of the rejected events moved the file past version 3.
  EXPECT_EQ(must(get_file(db, file))->version, 3);
}

TEST_F(FilesTest, ArchiveAndRestore) {
  must(apply(event(sync::EventOp::Create, body("data", 1))));
  const auto archive = core::new_id();
  auto remove = body(std::nullopt, 1, "hash-as-given");
  remove.archive_id = archive;
  remove.reason = "old";
  auto deleted = event(sync::EventOp::Delete, remove);
  must(apply(deleted));
  EXPECT_TRUE(must(get_file(db, file))->archived_at.has_value());
  EXPECT_TRUE(must(list_files(db, false, 500)).empty());
  EXPECT_EQ(must(list_files(db, true, 500)).size(), 1u);
  // The archive row takes the hash from the delete payload as it stands, with no check against the
  // stored content. Archiving also keeps the content readable.
  EXPECT_EQ(text_of_query(
                db, "SELECT id || ' ' || version || ' ' || content_hash || ' ' || reason FROM file_archives"),
            archive.to_string() + " 1 hash-as-given old");
  EXPECT_EQ(read(), "data");

  // The same delete again replaces its archive row; one without an archive id adds another.
  must(apply(deleted));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM file_archives"), 1);
  must(apply(event(sync::EventOp::Delete, body(std::nullopt))));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM file_archives"), 2);

  must(apply(event(sync::EventOp::Restore, body(std::nullopt))));
  EXPECT_FALSE(must(get_file(db, file))->archived_at.has_value());
  // One restore closes both open archive rows, not just the latest.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM file_archives WHERE restored_at IS NULL"), 0);
  EXPECT_EQ(must(list_files(db, false, 500)).size(), 1u);
  // The file keeps the sequence number of its create, 1, although two deletes and a restore with
  // numbers 2 to 4 came after it.
  EXPECT_EQ(must(get_file(db, file))->seq, 1);

  // An update un-archives the file but leaves its archive row open.
  must(apply(event(sync::EventOp::Delete, body(std::nullopt))));
  must(apply(event(sync::EventOp::Update, body("again"))));
  EXPECT_FALSE(must(get_file(db, file))->archived_at.has_value());
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM file_archives WHERE restored_at IS NULL"), 1);

  // Delete and restore of an unknown file change no file row; the delete still records its archive.
  file = core::new_id();
  must(apply(event(sync::EventOp::Delete, body(std::nullopt))));
  must(apply(event(sync::EventOp::Restore, body(std::nullopt))));
  EXPECT_EQ(must(get_file(db, file)), std::nullopt);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM file_archives WHERE file_id = '" + file.to_string() + "'"), 1);
}

TEST_F(FilesTest, AnArchiveOrRestoreAppliedAgainDoesNotUndoLaterChanges) {
  must(apply(event(sync::EventOp::Create, body("one", 1))));
  auto archived = event(sync::EventOp::Delete, body(std::nullopt));
  must(apply(archived));
  must(apply(event(sync::EventOp::Update, body("two"))));
  // The device's own archive, pulled back from the centre after its later upload.
  must(apply(archived));
  EXPECT_FALSE(must(get_file(db, file))->archived_at.has_value());
  EXPECT_EQ(read(), "two");

  // Built before the next delete, so it carries the lower sequence number, yet its first
  // application still takes effect. Only the repeat is without effect.
  auto restored = event(sync::EventOp::Restore, body(std::nullopt));
  must(apply(event(sync::EventOp::Delete, body(std::nullopt))));
  must(apply(restored));
  must(apply(event(sync::EventOp::Delete, body(std::nullopt))));
  must(apply(restored));
  EXPECT_TRUE(must(get_file(db, file))->archived_at.has_value());
  // Three distinct deletes were applied. The first restore closed the archives of the first two,
  // so just the last one remains open; a count of 3 would mean that restore had been skipped.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM file_archives WHERE restored_at IS NULL"), 1);
}

TEST_F(FilesTest, RowReading) {
  must(apply(event(sync::EventOp::Create, body("data", 1))));
  // Unreadable values in these columns are tolerated: metadata reads as null, the archive time as
  // absent, and the creation time falls back to the current time, hence the lower bound taken
  // before the read.
  exec(db, "UPDATE files SET metadata_json = 'nope', archived_at = 'someday', created_at = 'then'");
  const auto before = core::now_utc();
  auto record = must(get_file(db, file));
  EXPECT_TRUE(record->metadata.is_null());
  EXPECT_FALSE(record->archived_at.has_value());
  EXPECT_GE(record->created_at, before);
  // The default listing tests the column for NULL, so the unreadable mark still hides the file.
  EXPECT_TRUE(must(list_files(db, false, 500)).empty());
  // A limit of 0 returns no rows; it does not mean unlimited.
  EXPECT_TRUE(must(list_files(db, true, 0)).empty());
  // Malformed ids, unlike the columns above, fail the whole read. The expected index 9 is the
  // column's position in the query, so reordering the selected columns changes this message.
  exec(db, "UPDATE files SET project_id = 'nope'");
  EXPECT_EQ(failure(get_file(db, file))
                .rfind("could not read file: Conversion error from type Text at index: 9", 0),
            0u);
  EXPECT_EQ(failure(list_files(db, true, 10)).rfind("could not list files: ", 0), 0u);
  exec(db, "UPDATE file_versions SET author_device_id = 'nope'");
  EXPECT_EQ(failure(list_file_versions(db, file, 10)).rfind("could not list file versions: ", 0), 0u);
}

}  // namespace
}  // namespace kiv::replica::test
