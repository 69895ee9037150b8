/*
 * Each pass reads its candidates in one query, drops those whose interval has not passed, then
 * claims and pushes the rest one at a time. The query and each claim open a database session of
 * their own, so none is held while a push is sent. The loop thread and its controlling methods
 * share stopping_ under mu_, which is released during a pass.
 */
#include "reminders/todo_reminders.hpp"

#include <chrono>
#include <exception>
#include <vector>

#include "core/log.hpp"
#include "db/database.hpp"
#include "model/record.hpp"
#include "push/push_service.hpp"

namespace wl::reminders {
namespace {

// Rows still inside their interval are returned too; reminderDue sorts them out.
std::vector<DueTodoRow> readCandidates(db::Database& db, Time now) {
  std::vector<DueTodoRow> rows;
  db::Session s(db);
  // todo_id and user_id are text columns; compared as text so PostgreSQL accepts the join.
  model::queryRows(s,
                   "SELECT t.id, t.trip_id, t.title, tr.title, a.user_id, " + db.ts("t.remind_at") +
                       ", t.remind_interval_minutes, " + db.ts("a.last_notified_at") +
                       " FROM trip_todo_assignees a"
                       " JOIN trip_todos t ON CAST(t.id AS TEXT) = a.todo_id"
                       " JOIN trips tr ON tr.id = t.trip_id"
                       " WHERE t.remind_at IS NOT NULL AND t.remind_at <= ? AND a.done_at IS NULL"
                       " ORDER BY t.remind_at, t.id, a.user_id",
                   {now}, [&](const soci::row& r) {
                     DueTodoRow row;
                     row.todoId = model::getText(r, 0);
                     row.tripId = model::getText(r, 1);
                     row.todoTitle = model::getText(r, 2);
                     row.tripTitle = model::getText(r, 3);
                     row.userId = model::getText(r, 4);
                     row.remindAt = model::getTime(r, 5).value_or(Time{});
                     row.intervalMinutes = model::getInt(r, 6);
                     row.lastNotifiedAt = model::getTime(r, 7);
                     // The same column read again as text: the parsed time serves the interval
                     // arithmetic, the text goes back unchanged into the claim.
                     row.lastNotifiedText = model::getOptText(r, 7);
                     rows.push_back(std::move(row));
                   });
  return rows;
}

// Stamps the row for this round unless another round (this instance's or another's, or one
// of a leader that has since died) stamped it since it was read: exactly one claim succeeds.
bool claim(db::Database& db, const DueTodoRow& row, Time now) {
  db::Session s(db);
  // NULL needs its own clause, because "= NULL" is never true in SQL and a first reminder could
  // not be claimed.
  const std::string unchanged =
      row.lastNotifiedText ? " AND last_notified_at = ?" : " AND last_notified_at IS NULL";
  model::Params params{now, row.todoId, row.userId};
  if (row.lastNotifiedText) params.emplace_back(*row.lastNotifiedText);
  return model::exec(s,
                     "UPDATE trip_todo_assignees SET last_notified_at = ? WHERE todo_id = ? AND user_id = ?"
                     " AND done_at IS NULL" + unchanged,
                     params) == 1;
}

}  // namespace

// With interval 30 and a stamp of 10:00, 10:29 is not due and 10:30 is.
bool reminderDue(const DueTodoRow& row, Time now) {
  if (!row.lastNotifiedAt) return true;
  return row.intervalMinutes > 0 && now - *row.lastNotifiedAt >= std::chrono::minutes(row.intervalMinutes);
}

void TodoReminders::runTodoReminderRound() {
  const Time now = clock_.now();
  std::vector<DueTodoRow> rows;
  try {
    rows = readCandidates(db_, now);
  } catch (const std::exception& e) {
    log::warn("todoreminder: query failed", {{"error", e.what()}});
    return;
  }
  for (const auto& row : rows) {
    // The claim does not look at the interval, so this test must come first.
    if (!reminderDue(row, now)) continue;
    try {
      if (!claim(db_, row, now)) continue;  // another round has it
    } catch (const std::exception& e) {
      // Unclaimed, so unsent: the next round tries again rather than risk a double.
      log::warn("todoreminder: failed to stamp last_notified_at", {{"error", e.what()}});
      continue;
    }
    try {
      notifier_.sendToUser(row.userId, {"⏰ " + row.todoTitle, row.tripTitle, "/trips/" + row.tripId + "/todos"});
    } catch (const std::exception& e) {
      // Caught per row, so the remaining assignees still get theirs.
      log::warn("todoreminder: push failed", {{"todo_id", row.todoId}, {"error", e.what()}});
    }
  }
}

// After stop() this does nothing, since stopping_ stays set until resume() clears it.
void TodoReminders::start() {
  std::lock_guard lock(mu_);
  if (loop_.joinable() || stopping_) return;
  loop_ = std::thread([this] {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mu_);
    while (!stopping_) {
      // Released so that stop() can set its flag during a pass.
      lock.unlock();
      runTodoReminderRound();
      lock.lock();
      next += period_;
      const auto now = std::chrono::steady_clock::now();
      // With a 60-second period, a pass from 0 to 20 is followed by one at 60. A pass from 0 to
      // 150 is followed by one at 150, then 210.
      if (next < now) next = now;
      wake_.wait_until(lock, next, [this] { return stopping_; });
    }
  });
}

void TodoReminders::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The lock is released by now, as the loop needs it to finish. A thread cannot join itself,
  // hence the id check.
  if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) loop_.join();
}

void TodoReminders::resume() {
  stop();
  {
    std::lock_guard lock(mu_);
    if (loop_.joinable()) return;  // stop() was called on the loop's own thread
    stopping_ = false;
  }
  start();
}

}  // namespace wl::reminders
