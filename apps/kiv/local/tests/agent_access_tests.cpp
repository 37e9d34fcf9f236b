// Per-request replica access: limits, the clock step, conflict states and worktree confinement.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "local/agents/agent_access.hpp"
#include "replica/agents.hpp"
#include "replica/hlc.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::local {
namespace {

using test::at;
using test::must;

class Access : public test::Home {};

TEST_F(Access, TaskAndEventListsAreCapped) {
  {
    auto db = this->db();
    auto tx = test::write_tx(db);
    // One task more than the cap of 500. Each is updated a second after the one before, so t500 is
    // the newest and t0 is the one left out.
    for (int i = 0; i < 501; ++i) {
      api::AgentTaskState t;
      t.task_id = "t" + std::to_string(i);
      t.created_at = t.updated_at = at("2026-01-01T00:00:00Z");
      t.updated_at.seconds += i;
      must(replica::save_agent_task(db, t));
    }
    // One event more than the cap once `since` is 1: ids 2 to 1002 make 1001, of which 1000 may
    // come back.
    for (int i = 0; i < 1002; ++i) {
      must(replica::save_agent_event(
          db, api::AgentEvent(api::AgentProgress{"t1", std::to_string(i), at("2026-01-01T00:00:00Z")})));
    }
    test::commit(tx);
  }
  auto db = this->db();
  // A limit of 0 means no rows, not a default number.
  EXPECT_TRUE(must(read_agent_tasks(db, 0)).empty());
  auto tasks = must(read_agent_tasks(db, 10000));
  ASSERT_EQ(tasks.size(), 500u);
  EXPECT_EQ(tasks.front().task_id, "t500");

  auto events = must(read_agent_events(db, "t1", 1, 5000));
  ASSERT_EQ(events.size(), 1000u);
  // `since` is exclusive: id 1 is left out.
  EXPECT_EQ(events.front().id, 2);
  EXPECT_TRUE(std::is_sorted(events.begin(), events.end(), [](auto& a, auto& b) { return a.id < b.id; }));

  EXPECT_EQ(must(replica::get_agent_task(db, "t7"))->task_id, "t7");
  // A missing task is a successful read with an empty value; an error would already have failed in
  // `must`.
  EXPECT_FALSE(must(replica::get_agent_task(db, "missing")));
}

// Events stored with long texts (before texts were cut) come a few to a page: one page's payloads stay
// within 4 MiB, and a page has at least one event, so paging by id gets through all of them.
TEST_F(Access, EventPagesHaveAByteBudget) {
  {
    auto db = this->db();
    // The JSON around each text takes it a little over 1 MiB, so a fourth event would pass 4 MiB
    // and a page holds three.
    for (int i = 0; i < 12; ++i) {
      must(replica::save_agent_event(
          db, api::AgentEvent(
                  api::AgentProgress{"t1", std::string(1024 * 1024, 'x'), at("2026-01-01T00:00:00Z")})));
    }
    // Larger than the whole budget by itself, which tests that a page still returns one event and
    // paging does not stall.
    must(replica::save_agent_event(
        db, api::AgentEvent(
                api::AgentProgress{"t1", std::string(5 * 1024 * 1024, 'y'), at("2026-01-01T00:00:00Z")})));
  }
  auto db = this->db();
  std::int64_t since = 0;
  std::size_t pages = 0, events = 0;
  while (true) {
    auto page = must(read_agent_events(db, "t1", since, 1000));
    if (page.empty()) break;
    ++pages;
    events += page.size();
    std::size_t bytes = 0;
    // Measured on the event's JSON text, not on the bare message.
    for (const auto& record : page) bytes += json::to_text(record.event).size();
    EXPECT_TRUE(page.size() == 1 || bytes <= 4 * 1024 * 1024)
        << page.size() << " events, " << bytes << " bytes";
    // The last id works as the next start because pages come in ascending id order.
    since = page.back().id;
  }
  EXPECT_EQ(events, 13u);
  EXPECT_EQ(pages, 5u);  // three of 1 MiB to a page, then the 5 MiB one alone
}

// Knows a fixed list of worktrees and records removals.
struct FakeWorktrees final : WorktreeTool {
  std::vector<api::WorktreeInfo> listed;
  // Mutable because the interface's methods are const, yet the fake has to note its calls.
  mutable std::vector<std::string> removed;
  mutable std::filesystem::path root_seen;
  boost::asio::awaitable<core::Result<std::vector<api::WorktreeInfo>>> describe(
      std::filesystem::path root) const override {
    root_seen = root;
    co_return listed;
  }
  // Filled together with `removed`, so equal indexes belong to the same call.
  mutable std::vector<std::optional<api::WorktreeInfo>> records;
  boost::asio::awaitable<core::Status> remove(api::WorktreeInfo w,
                                              std::optional<api::WorktreeInfo> recorded) const override {
    removed.push_back(w.path);
    records.push_back(std::move(recorded));
    co_return core::Status{};
  }
};

TEST(Worktrees, RemovalIsConfinedToTheManagedOnes) {
  // Slash direction, doubled slashes, a dot segment and a trailing slash make no difference; the
  // next checks show that a leading slash and letter case do.
  EXPECT_TRUE(same_path("C:\\kiv\\ws\\t1", "C:/kiv//ws/./t1/"));
  EXPECT_TRUE(same_path("/h/ws/t1", "/h/ws/t1"));
  EXPECT_FALSE(same_path("/h/ws/t1", "h/ws/t1"));
  EXPECT_FALSE(same_path("/h/ws/T1", "/h/ws/t1"));

  FakeWorktrees tool;
  auto home = std::filesystem::path("/h");
  // The first record names the same worktree as the later listing, with a different repo and
  // branch, so the final checks can tell which of the two was passed on.
  std::vector<api::WorktreeInfo> recorded = {
      {"/made-from", "C:/h/agents/opencode/workspaces/t1", "kiv/agent-x"},
      {"/other", "/h/agents/opencode/workspaces/t2", "kiv/agent-y"}};
  auto remove = [&](std::string path) {
    return test::run(remove_managed_worktree(home, std::move(path), recorded, tool));
  };
  // The path lies under the managed root, but the tool lists nothing yet, so it is refused.
  EXPECT_FALSE(remove("/h/agents/opencode/workspaces/t1"));
  EXPECT_EQ(tool.root_seen, home / "agents" / "opencode" / "workspaces");

  tool.listed = {{"/repo", "C:\\h\\agents\\opencode\\workspaces\\t1", "kiv/agent-t1"}};
  // This is the repo the listed worktree belongs to, not a worktree path, so it must not be
  // removed.
  auto outside = remove("/repo");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().joined(), "worktree is not managed by Kiv");
  EXPECT_TRUE(tool.removed.empty());
  // Asked for with forward slashes and a trailing one; the listed spelling is what gets removed
  // and returned.
  EXPECT_EQ(remove("C:/h/agents/opencode/workspaces/t1/").value(), "C:\\h\\agents\\opencode\\workspaces\\t1");
  EXPECT_EQ(tool.removed, std::vector<std::string>{"C:\\h\\agents\\opencode\\workspaces\\t1"});
  // The two refused requests never reached the tool.
  ASSERT_EQ(tool.records.size(), 1u);
  ASSERT_TRUE(tool.records[0]) << "the record of the same path goes along";
  EXPECT_EQ(tool.records[0]->repo, "/made-from");
  EXPECT_EQ(tool.records[0]->branch, "kiv/agent-x");
}

}  // namespace
}  // namespace kiv::local
