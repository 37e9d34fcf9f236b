/*
 * Checks the stores for agent tasks, agent events and voice transcripts by saving through their
 * functions, reading back both through them and with SQL, and then damaging rows to see the
 * readers refuse them. A task keeps one row that later saves replace, an event gets a new id on
 * each save, and a transcript is inserted once. The damage comes last in each test, since a bad
 * row makes the list that contains it fail.
 */
#include <gtest/gtest.h>

#include "replica/agents.hpp"
#include "replica/tests/helpers.hpp"
#include "replica/voice.hpp"

namespace kiv::replica::test {
namespace {

// created_at is the same for every task made here, so the order of a list can come only from
// updated_at.
api::AgentTaskState task(std::string id, api::AgentTaskStatus status, std::string updated_at) {
  api::AgentTaskState t;
  t.task_id = std::move(id);
  t.agent_id = "opencode";
  t.workspace = "/w";
  t.status = status;
  t.created_at = at("2025-01-01T00:00:00Z");
  t.updated_at = at(updated_at);
  return t;
}

TEST(AgentStore, TasksKeepTheirLatestStateAndListNewestFirst) {
  TempHome home;
  auto db = open_db(home.db());
  // An unknown id is an empty result and not an error.
  EXPECT_EQ(must(get_agent_task(db, "none")), std::nullopt);
  must(save_agent_task(db, task("a", api::AgentTaskStatus::Queued, "2025-01-01T00:00:01Z")));
  must(save_agent_task(db, task("a", api::AgentTaskStatus::Running, "2025-01-01T00:00:02Z")));
  auto done = task("a", api::AgentTaskStatus::Completed, "2025-01-01T00:00:05Z");
  done.result = "ok";
  must(save_agent_task(db, done));
  // b and c are saved after a but carry earlier times, 4 and 3 seconds against 5. A list ordered
  // by when the rows were saved would put c first.
  must(save_agent_task(db, task("b", api::AgentTaskStatus::Failed, "2025-01-01T00:00:04Z")));
  must(save_agent_task(db, task("c", api::AgentTaskStatus::Cancelled, "2025-01-01T00:00:03Z")));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM agent_tasks"), 3);
  // The status and time columns must follow the saved state along with the JSON, since the list is
  // ordered by the column. Times are stored with +00:00 where the input had Z.
  EXPECT_EQ(text_of_query(db, "SELECT status || ' ' || updated_at FROM agent_tasks WHERE task_id = 'a'"),
            "completed 2025-01-01T00:00:05+00:00");
  auto read = must(get_agent_task(db, "a")).value();
  EXPECT_EQ(read.status, api::AgentTaskStatus::Completed);
  EXPECT_EQ(read.result, "ok");
  auto listed = must(list_agent_tasks(db, 2));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].task_id, "a");
  EXPECT_EQ(listed[1].task_id, "b");

  // The added text makes the JSON of c invalid. The list then fails as a whole instead of leaving
  // the bad task out.
  exec(db, "UPDATE agent_tasks SET state_json = state_json || ' x' WHERE task_id = 'c'");
  EXPECT_EQ(failure(get_agent_task(db, "c")).rfind("invalid saved agent task: ", 0), 0u);
  EXPECT_EQ(failure(list_agent_tasks(db, 10)).rfind("invalid saved agent task: ", 0), 0u);
}

TEST(AgentStore, EventsListPerTaskAfterAnIdAndIdsAreNeverReused) {
  TempHome home;
  auto db = open_db(home.db());
  std::vector<std::int64_t> ids;
  // The two tasks take turns, so the ids of t1 have gaps and a list that forgot to filter by task
  // would show events of t2.
  for (int k = 0; k < 3; ++k) {
    ids.push_back(must(save_agent_event(
        db, api::AgentProgress{"t1", "step " + std::to_string(k), at("2025-01-01T00:00:00Z")})));
    must(save_agent_event(db, api::AgentStarted{"t2", "opencode", at("2025-01-01T00:00:00Z")}));
  }
  EXPECT_EQ(
      text_of_query(db, "SELECT kind || ' ' || at FROM agent_events WHERE id = " + std::to_string(ids[0])),
      "progress 2025-01-01T00:00:00+00:00");
  auto all = must(list_agent_events(db, "t1", 0, 1000));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, ids[0]);
  EXPECT_EQ(std::get<api::AgentProgress>(all[2].event).text, "step 2");
  EXPECT_TRUE(must(list_agent_events(db, "t1", ids[2], 1000)).empty());
  // The limit keeps the oldest events, so a reader can go on from the last id it got without
  // missing one.
  auto cut = must(list_agent_events(db, "t1", 0, 2));
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[1].id, ids[1]);

  exec(db, "DELETE FROM agent_events WHERE id = (SELECT MAX(id) FROM agent_events)");
  const auto after_delete = must(save_agent_event(db, api::AgentCancelled{"t1", at("2025-01-01T00:00:00Z")}));
  // The deleted row was t2's last event, saved right after ids[2]. With ids 1 to 6, ids[2] is 5
  // and 6 was deleted, so the next must be above 6. A plain rowid would give 6 again, and a reader
  // already past 6 would miss the event.
  EXPECT_GT(after_delete, ids[2] + 1);

  exec(db,
       "UPDATE agent_events SET payload = "
       "'{\"type\":\"paused\",\"task_id\":\"t1\",\"at\":\"2025-01-01T00:00:00Z\"}' "
       "WHERE id = " +
           std::to_string(ids[1]));
  // The payload is still valid JSON, but its type is not one the reader knows, and that too fails
  // the list of the task.
  EXPECT_EQ(failure(list_agent_events(db, "t1", 0, 10)).rfind("invalid saved agent event: ", 0), 0u);
  EXPECT_EQ(must(list_agent_events(db, "t2", 0, 10)).size(), 2u);  // its newest was deleted above
}

TEST(VoiceStore, TranscriptsAreSavedOnceAndReadStrictly) {
  TempHome home;
  auto db = open_db(home.db());
  api::VoiceTranscript said;
  said.id = core::new_id();
  said.speaker = api::TranscriptSpeaker::Assistant;
  said.text = "hello";
  said.created_at = at("2025-03-01T09:30:00.5Z");
  must(save_voice_transcript(db, said));
  // The same id with another text must be refused, and the first text must stay, as the later
  // reads show.
  auto again = said;
  again.text = "changed";
  EXPECT_EQ(failure(save_voice_transcript(db, again)).rfind("could not save voice transcript: ", 0), 0u);
  api::VoiceTranscript user;
  user.id = core::new_id();
  user.text = "hi";
  user.conversation_id = core::new_id();
  user.created_at = at("2025-03-01T09:30:00.6Z");
  must(save_voice_transcript(db, user));

  // The columns are selected in the order the row reader expects. The index in its error messages
  // is the position in this list: 1 for speaker and 4 for created_at.
  auto read_all = [&]() -> std::vector<std::string> {
    auto stmt = db.prepare(
        "SELECT id, speaker, text, conversation_id, created_at FROM voice_transcripts ORDER BY created_at "
        "DESC");
    std::vector<std::string> out;
    while (*stmt->step() == sqlite::Step::Row) {
      auto row = voice_transcript_from_row(*stmt);
      out.push_back(row ? std::string(json::enum_text(row->speaker)) + " " + row->text + " " +
                              (row->conversation_id ? "in" : "alone") + " " + core::rfc3339_z(row->created_at)
                        : row.error().display());
    }
    return out;
  };
  // The speaker was not set on the second transcript and reads as user, the default.
  EXPECT_EQ(read_all(), (std::vector<std::string>{"user hi in 2025-03-01T09:30:00.600Z",
                                                  "assistant hello alone 2025-03-01T09:30:00.500Z"}));
  EXPECT_EQ(
      text_of_query(db, "SELECT speaker || ' ' || created_at FROM voice_transcripts WHERE text = 'hello'"),
      "assistant 2025-03-01T09:30:00.500+00:00");

  // The table's own check would refuse this speaker, so it is turned off to put in a value that
  // the reader itself has to reject.
  exec(db, "PRAGMA ignore_check_constraints = ON");
  exec(db, "UPDATE voice_transcripts SET speaker = 'System' WHERE text = 'hi'");
  exec(db, "UPDATE voice_transcripts SET created_at = 'noon' WHERE text = 'hello'");
  // created_at is sorted as text in descending order, and noon sorts after a year's digits, so the
  // row with the bad time comes first.
  EXPECT_EQ(read_all(), (std::vector<std::string>{
                            "Conversion error from type Text at index: 4, input contains invalid characters",
                            "Conversion error from type Text at index: 1, unknown voice speaker: System"}));
}

}  // namespace
}  // namespace kiv::replica::test
