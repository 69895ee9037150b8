// The to-do reminder task, driven pass by pass with a set clock: who is reminded, with what,
// how often, and that the loop starts with a pass and stops on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <utility>
#include <mutex>

#include "api_push/todo_fixture.hpp"
#include "push/push_service.hpp"
#include "reminders/todo_reminders.hpp"

namespace wl::test {
namespace {

using reminders::DueTodoRow;
using reminders::TodoReminders;

Time at(const char* text) { return parseTimestamp(text).value(); }

struct SetClock : Clock {
  Time t{};
  Time now() const override { return t; }
};

struct Recorder : push::Notifier {
  struct Call {
    std::string userId;
    push::PushPayload payload;
  };
  void sendToUser(const std::string& userId, const push::PushPayload& p) override {
    std::lock_guard lock(mu);
    calls.push_back({userId, p});
    changed.notify_all();
  }
  push::BackgroundSend sendToUserInBackground(const std::string& userId, const push::PushPayload& p) override {
    sendToUser(userId, p);
    return push::BackgroundSend::Queued;
  }
  // The users reminded since the last take, in order.
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    std::vector<std::string> users;
    for (const auto& c : calls) users.push_back(c.userId);
    calls.clear();
    return users;
  }
  std::mutex mu;
  std::condition_variable changed;
  std::vector<Call> calls;
};

TEST(ReminderDue, FirstReminderAlwaysThenEveryFullInterval) {
  const Time stamp = at("2030-01-01T09:00:00Z");
  struct Case {
    std::optional<Time> last;
    long long interval;
    Time now;
    bool due;
  } cases[] = {
      {std::nullopt, 0, stamp, true},
      {stamp, 0, stamp + std::chrono::hours(24 * 365), false},
      {stamp, 30, stamp + std::chrono::minutes(30) - std::chrono::seconds(1), false},
      {stamp, 30, stamp + std::chrono::minutes(30), true},
      {stamp, 30, stamp + std::chrono::hours(5), true},
  };
  for (const auto& c : cases) {
    DueTodoRow row;
    row.lastNotifiedAt = c.last;
    row.intervalMinutes = c.interval;
    EXPECT_EQ(reminders::reminderDue(row, c.now), c.due) << c.interval;
  }
}

// Reminder times lie in 2030, so the server's own reminder loop (on the real clock) never
// finds them due; the task under test runs on a set clock.
class Reminders : public TodoApi {
 protected:
  void SetUp() override {
    TodoApi::SetUp();
    task = std::make_unique<TodoReminders>(server().db(), recorder, clock);
  }
  void TearDown() override {
    task.reset();
    TodoApi::TearDown();
  }
  void pass(const char* when) {
    clock.t = at(when);
    task->runTodoReminderRound();
  }
  SetClock clock;
  Recorder recorder;
  std::unique_ptr<TodoReminders> task;
};

TEST_P(Reminders, OneReminderWithoutInterval) {
  const std::string id = idOf(create({{"title", "Ferry"},
                                      {"remind_at", "2030-01-01T09:00:00Z"},
                                      {"assignee_ids", {mate.id, viewer.id}}}));
  call("POST", "/api/trips/" + trip + "/todos/" + id + "/check", {{"done", true}}, &viewer);

  pass("2030-01-01T08:59:59Z");
  EXPECT_TRUE(recorder.take().empty());
  pass("2030-01-01T09:00:00Z");
  {
    std::lock_guard lock(recorder.mu);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].userId, mate.id);
    EXPECT_EQ(recorder.calls[0].payload.title, "⏰ Ferry");
    EXPECT_EQ(recorder.calls[0].payload.body, "Islands");
    EXPECT_EQ(recorder.calls[0].payload.url, "/trips/" + trip + "/todos");
    recorder.calls.clear();
  }
  EXPECT_EQ(lastNotified(id, mate.id), "2030-01-01T09:00:00Z");
  EXPECT_EQ(lastNotified(id, viewer.id), "");
  pass("2030-01-02T09:00:00Z");
  EXPECT_TRUE(recorder.take().empty());
}

TEST_P(Reminders, RepeatsEveryIntervalUntilTickedOff) {
  const std::string id = idOf(create({{"title", "Ferry"},
                                      {"remind_at", "2030-01-01T09:00:00Z"},
                                      {"remind_interval_minutes", 30},
                                      {"assignee_ids", {mate.id, viewer.id}}}));
  const std::string check = "/api/trips/" + trip + "/todos/" + id + "/check";
  auto both = [&] {
    auto users = recorder.take();
    std::sort(users.begin(), users.end());
    return users;
  };
  std::vector<std::string> everyone{mate.id, viewer.id};
  std::sort(everyone.begin(), everyone.end());

  pass("2030-01-01T09:10:00Z");
  EXPECT_EQ(both(), everyone);
  pass("2030-01-01T09:39:59Z");
  EXPECT_TRUE(recorder.take().empty());
  pass("2030-01-01T09:40:00Z");
  EXPECT_EQ(both(), everyone);

  call("POST", check, {{"done", true}}, &mate);
  pass("2030-01-01T10:10:00Z");
  EXPECT_EQ(recorder.take(), std::vector<std::string>{viewer.id});
  // Un-ticked: reminders resume, counted from the mate's last stamp (09:40).
  call("POST", check, {{"done", false}}, &mate);
  pass("2030-01-01T10:11:00Z");
  EXPECT_EQ(recorder.take(), std::vector<std::string>{mate.id});
  EXPECT_EQ(lastNotified(id, mate.id), "2030-01-01T10:11:00Z");
  EXPECT_EQ(lastNotified(id, viewer.id), "2030-01-01T10:10:00Z");

  // Moving remind_at leaves the stamps alone.
  call("PUT", "/api/trips/" + trip + "/todos/" + id, {{"remind_at", "2030-01-01T11:00:00Z"}});
  EXPECT_EQ(lastNotified(id, mate.id), "2030-01-01T10:11:00Z");
  pass("2030-01-01T10:50:00Z");
  EXPECT_TRUE(recorder.take().empty());  // not yet time again
}

TEST_P(Reminders, TheLoopStartsWithAPassAndStops) {
  create({{"title", "Ferry"}, {"remind_at", "2030-01-01T09:00:00Z"}, {"assignee_ids", {mate.id}}});
  clock.t = at("2030-01-01T09:00:00Z");
  task->start();
  {
    std::unique_lock lock(recorder.mu);
    ASSERT_TRUE(recorder.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !recorder.calls.empty(); }));
  }
  task->stop();  // returns without waiting for the next tick
  EXPECT_EQ(recorder.take(), std::vector<std::string>{mate.id});
}

// Two passes at once (a leader that lost its lock and the next leader): the second one runs
// inside the first one's first push, after the first has read its rows and claimed one. Each
// assignee still gets each reminder once.
TEST_P(Reminders, OverlappingPassesSendEachReminderOnce) {
  struct Overlap : push::Notifier {
    Recorder& sink;
    std::function<void()> during;
    explicit Overlap(Recorder& r) : sink(r) {}
    void sendToUser(const std::string& userId, const push::PushPayload& p) override {
      if (auto run = std::exchange(during, nullptr)) run();
      sink.sendToUser(userId, p);
    }
    push::BackgroundSend sendToUserInBackground(const std::string& userId, const push::PushPayload& p) override {
      sendToUser(userId, p);
      return push::BackgroundSend::Queued;
    }
  };
  const std::string id = idOf(create({{"title", "Ferry"},
                                      {"remind_at", "2030-01-01T09:00:00Z"},
                                      {"remind_interval_minutes", 30},
                                      {"assignee_ids", {mate.id, viewer.id}}}));
  std::vector<std::string> everyone{mate.id, viewer.id};
  std::sort(everyone.begin(), everyone.end());
  Overlap first(recorder);
  TodoReminders firstTask(server().db(), first, clock);
  TodoReminders secondTask(server().db(), recorder, clock);
  // The first reminders, then the repeats half an hour later: both kinds of claim.
  for (const char* when : {"2030-01-01T09:00:00Z", "2030-01-01T09:30:00Z"}) {
    clock.t = at(when);
    first.during = [&] { secondTask.runTodoReminderRound(); };
    firstTask.runTodoReminderRound();
    auto users = recorder.take();
    std::sort(users.begin(), users.end());
    EXPECT_EQ(users, everyone) << when;
    EXPECT_EQ(lastNotified(id, mate.id), std::string(when));
    EXPECT_EQ(lastNotified(id, viewer.id), std::string(when));
  }
}

INSTANTIATE_TEST_SUITE_P(Db, Reminders, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
