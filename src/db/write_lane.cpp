#include "db/write_lane.hpp"

#include "core/metrics.hpp"

#include <soci/soci.h>

#include <cctype>
#include <stdexcept>

#include "core/log.hpp"

namespace wl::db {
namespace {

// A batch is written out at this size or age even while more writers wait.
constexpr int kMaxBatch = 64;
constexpr std::chrono::milliseconds kMaxBatchAge{4};
// As long as SQLite's busy timeout: an outside writer never waits longer than it used to.
constexpr std::chrono::milliseconds kOutsideWait{5000};
constexpr auto kForever = std::chrono::milliseconds::max();

bool startsWithWord(std::string_view sql, std::string_view word) {
  if (sql.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(sql[i])) != word[i]) return false;
  }
  return sql.size() == word.size() || !std::isalnum(static_cast<unsigned char>(sql[word.size()]));
}

}  // namespace

namespace detail {
bool mayWrite(std::string_view sql) {
  std::size_t b = 0;
  while (b < sql.size() && std::isspace(static_cast<unsigned char>(sql[b]))) ++b;
  sql.remove_prefix(b);
  for (std::string_view w : {"select", "pragma", "explain", "begin", "commit", "end", "rollback",
                             "savepoint", "release"}) {
    if (startsWithWord(sql, w)) return false;
  }
  return true;
}
}  // namespace detail

WriteLane::~WriteLane() {
  try {
    flush();
  } catch (const std::exception& e) {
    log::error("write lane: last batch not written", {{"error", e.what()}});
  }
}

bool WriteLane::lock(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  const auto me = std::this_thread::get_id();
  if (depth_ > 0 && owner_ == me) {
    ++depth_;
    return true;
  }
  ++waiting_;
  bool got = true;
  const auto asked = Clock::now();
  if (limit == kForever) {
    free_.wait(lk, [&] { return depth_ == 0; });
  } else {
    got = free_.wait_for(lk, limit, [&] { return depth_ == 0; });
  }
  --waiting_;
  metrics::writeLaneWait().observe({}, std::chrono::duration<double>(Clock::now() - asked).count());
  if (!got) return false;
  owner_ = me;
  depth_ = 1;
  return true;
}

void WriteLane::unlock() {
  std::lock_guard lk(mu_);
  if (--depth_ == 0) {
    owner_ = {};
    free_.notify_one();
  }
}

int WriteLane::depth() {
  std::lock_guard lk(mu_);
  return depth_;
}

void WriteLane::flush() { endBatch({}); }

void WriteLane::control(std::unique_ptr<soci::statement>& kept, const char* sql) {
  if (!kept) kept = std::make_unique<soci::statement>(writer_.prepare << sql);
  try {
    kept->execute(true);
  } catch (...) {
    kept.reset();  // its state after a failure is the driver's business
    throw;
  }
}

void WriteLane::endBatch(std::string error) {
  if (!open_) return;
  if (error.empty()) {
    try {
      control(commit_, "COMMIT");
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (!error.empty()) {
    try {
      control(rollback_, "ROLLBACK");
    } catch (const std::exception& e) {
      log::error("write lane: rollback of a failed batch failed", {{"error", e.what()}});
    }
  }
  open_ = false;
  pending_ = 0;
  if (afterCommit_) afterCommit_();
  auto batch = std::move(batch_);
  {
    std::lock_guard lk(doneMu_);
    batch->done = true;
    batch->error = std::move(error);
  }
  done_.notify_all();
}

void WriteLane::finishTurn() {
  bool now = false;
  {
    std::lock_guard lk(mu_);
    // Still held further up this thread's stack: nobody else could write the batch out.
    now = depth_ > 1 || waiting_ == 0;
  }
  if (open_ && (now || pending_ >= kMaxBatch || Clock::now() - openedAt_ >= kMaxBatchAge)) flush();
  unlock();
}

void WriteLane::begin() {
  lock(kForever);
  try {
    if (!open_) {
      control(begin_, "BEGIN IMMEDIATE");
      open_ = true;
      openedAt_ = Clock::now();
      batch_ = std::make_shared<Batch>();
    }
    control(savepoint_, "SAVEPOINT wl_tx");
  } catch (...) {
    finishTurn();
    throw;
  }
}

void WriteLane::commit() {
  try {
    control(release_, "RELEASE wl_tx");
  } catch (...) {
    rollback();
    throw;
  }
  ++pending_;
  const auto batch = batch_;
  finishTurn();
  std::unique_lock lk(doneMu_);
  // The writer that took the lane next normally writes the batch out; should it have given
  // up waiting instead, the lane is free and this one does it.
  while (!done_.wait_for(lk, kMaxBatchAge * 2, [&] { return batch->done; })) {
    lk.unlock();
    if (lock(std::chrono::milliseconds(0))) {
      if (batch_ == batch) flush();
      unlock();
    }
    lk.lock();
  }
  if (!batch->error.empty()) throw std::runtime_error(batch->error);
}

void WriteLane::rollback() noexcept {
  try {
    control(rollbackTo_, "ROLLBACK TO wl_tx");
    control(release_, "RELEASE wl_tx");
  } catch (const std::exception& e) {
    // The batch might now hold part of this transaction: none of it may be committed, and the
    // transactions already in it are told their writes were lost.
    log::error("write lane: rollback to savepoint failed", {{"error", e.what()}});
    try {
      endBatch(std::string("batch abandoned: ") + e.what());
    } catch (const std::exception& e2) {
      log::error("write lane: abandoning the batch failed", {{"error", e2.what()}});
    }
  }
  try {
    finishTurn();
  } catch (const std::exception& e) {
    log::error("write lane: writing out the batch failed", {{"error", e.what()}});
  }
}

bool WriteLane::beginOutsideWrite() {
  const bool already = [&] {
    std::lock_guard lk(mu_);
    return depth_ > 0 && owner_ == std::this_thread::get_id();
  }();
  if (!lock(kOutsideWait)) return false;
  // This thread's own transaction is not written out half-done.
  if (!already) flush();
  return true;
}

void WriteLane::endOutsideWrite() { unlock(); }

}  // namespace wl::db
