#pragma once
// The to-do reminder task. Design note: one long-lived thread runs a pass at start and then
// one every 60 seconds (a long pass delays the next; missed ticks are not made up). A pass
// reads every assignee row that is not done and whose to-do's remind_at has come, pushes a
// reminder to each row that is due (never reminded, or reminded at least `interval` minutes
// ago when the interval is positive) and stamps last_notified_at with the pass's time. The
// stamp is written whatever became of the push, since sending reports nothing back; so with
// interval 0 an assignee gets exactly one reminder.
//
// Several server processes may run passes (one leader at a time, but a leader that lost its
// lock may still be inside a pass when the next one starts): each row is claimed before its
// push, by an UPDATE that stamps it only while last_notified_at is still what the pass read.
// Of two passes that read the same row, exactly one claim succeeds and only it sends; a pass
// that dies between claim and push loses that one reminder rather than sending it twice.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/clock.hpp"

namespace wl::db {
class Database;
}
namespace wl::push {
class Notifier;
}

namespace wl::reminders {

// One assignee of a to-do whose reminder time has come (`dueTodoRow`).
struct DueTodoRow {
  std::string todoId;
  std::string tripId;
  std::string todoTitle;
  std::string tripTitle;
  std::string userId;
  Time remindAt{};
  long long intervalMinutes = 0;
  std::optional<Time> lastNotifiedAt;
  std::optional<std::string> lastNotifiedText;  // as stored, for the claim's comparison
};

// `reminderDue`: never reminded, or a positive interval has fully passed since the last one.
bool reminderDue(const DueTodoRow& row, Time now);

class TodoReminders {
 public:
  // All three outlive the task.
  TodoReminders(db::Database& db, push::Notifier& notifier, const Clock& clock,
                std::chrono::milliseconds period = std::chrono::seconds(60))
      : db_(db), notifier_(notifier), clock_(clock), period_(period) {}
  ~TodoReminders() { stop(); }
  TodoReminders(const TodoReminders&) = delete;
  TodoReminders& operator=(const TodoReminders&) = delete;

  // `StartTodoReminders`: starts the loop thread (once; later calls do nothing).
  void start();
  // Ends the loop after the pass in progress, if any. Idempotent.
  void stop();
  // After stop(): starts the loop again (a pass at once). Not from the loop's own thread.
  void resume();
  // `runTodoReminderRound`: one pass at the clock's current time, on the calling thread.
  // Failures are logged; it never throws.
  void runTodoReminderRound();

 private:
  db::Database& db_;
  push::Notifier& notifier_;
  const Clock& clock_;
  const std::chrono::milliseconds period_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread loop_;
};

}  // namespace wl::reminders
