/*
 * Tests for lib::BlockingPool, lib::run_guarded and lib::app_data_dir. The pool tests check four
 * things: submitted items run on worker threads at the same time, the shared pool has at least
 * max(2, hardware threads) workers, items still queued when a pool is destroyed get their cancel
 * callback instead of running, and an exception thrown by one item does not stop later ones. The
 * run_guarded test shows that exceptions become a CommandError with the caller's code, while the
 * work's own results and errors pass through. The app_data_dir test checks XDG_DATA_HOME and HOME,
 * with ScopedEnv restoring each variable after the test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "lib.hpp"
#include "support/temp_dir.hpp"

namespace {

using lib::Json;

TEST(BlockingPool, RunsWorkOffTheCallingThreadAndInParallel) {
  lib::BlockingPool pool(2);
  std::latch both_running(2);
  std::promise<std::thread::id> first;
  std::promise<std::thread::id> second;
  // Each item waits for the other: with only one thread at work this would never finish.
  pool.submit([&] {
    both_running.arrive_and_wait();
    first.set_value(std::this_thread::get_id());
  });
  pool.submit([&] {
    both_running.arrive_and_wait();
    second.set_value(std::this_thread::get_id());
  });
  auto a = first.get_future();
  auto b = second.get_future();
  // Bounded waits turn a stuck pool into a test failure instead of a hang, and the futures are
  // read only after both are ready.
  ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Neither item may run inline on the thread that submitted it.
  EXPECT_NE(a.get(), std::this_thread::get_id());
  EXPECT_NE(b.get(), std::this_thread::get_id());
}

TEST(BlockingPool, SharedPoolIsSizedToTheMachine) {
  // hardware_concurrency may return 0 when it is unknown, so the expected bound is never below 2.
  EXPECT_GE(lib::BlockingPool::shared().size(), std::max(2u, std::thread::hardware_concurrency()));
}

TEST(BlockingPool, WorkThatNeverStartedIsCancelled) {
  std::atomic<int> cancelled{0};
  std::promise<void> release;
  // The shared future is captured by value, so the worker holds its own handle to wait on.
  auto released = release.get_future().share();
  std::thread releaser;
  {
    lib::BlockingPool pool(1);
    std::latch started(1);
    pool.submit([&, released] {
      started.count_down();
      released.wait();
    });
    // Waiting here guarantees the single worker is already busy before the next three items are
    // queued, so none of them can be picked up.
    started.wait();
    // The second callable is the cancel callback, which the pool calls in place of the first when
    // an item is dropped; running the first would fail the test.
    for (int i = 0; i < 3; ++i) pool.submit([] { ADD_FAILURE() << "must not run"; }, [&] { ++cancelled; });
    // The busy item ends only once the pool is being torn down, so the queued ones never start.
    releaser = std::thread([&release] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      release.set_value();
    });
  }
  // The releaser is joined outside the block, after the pool's destructor has run, and the count
  // is read only then.
  releaser.join();
  // All three queued items were cancelled and none ran.
  EXPECT_EQ(cancelled.load(), 3);
}

TEST(BlockingPool, AnExceptionThatEscapesAWorkItemDoesNotStopThePool) {
  lib::BlockingPool pool(1);
  // With a single worker, an exception that killed that worker would leave the next item unrun,
  // and the wait below would time out.
  pool.submit([] { throw std::runtime_error("stray"); });
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(TaskFailure, AnAbnormalEndBecomesTheCommandsTaskFailedError) {
  // The arguments are the command name for the message, the error code to use on an abnormal end,
  // and the work itself.
  const auto failed = lib::run_guarded("scan_repository", "scanTaskFailed", []() -> settings::Result<Json> {
    throw std::runtime_error("index out of bounds");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "scanTaskFailed");
  // The what() text of a std::exception is quoted in the message after the command name.
  EXPECT_EQ(failed.error().message, "task `scan_repository` panicked with message \"index out of bounds\"");

  const auto odd =
      lib::run_guarded("generate_context_bundle", "bundleTaskFailed", []() -> settings::Result<Json> { throw 42; });
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().code, "bundleTaskFailed");
  EXPECT_EQ(odd.error().message, "task `generate_context_bundle` panicked");

  // The next run of the same command goes through normally; errors of the work pass unchanged.
  const auto next =
      lib::run_guarded("scan_repository", "scanTaskFailed", []() -> settings::Result<Json> { return Json("fine"); });
  EXPECT_EQ(next.value(), Json("fine"));
  const auto own = lib::run_guarded("scan_repository", "scanTaskFailed", []() -> settings::Result<Json> {
    return std::unexpected(settings::CommandError::make("pathMissing", "gone"));
  });
  EXPECT_EQ(own.error().code, "pathMissing");
}

// Saves a variable's value at construction and, on destruction, restores it or unsets it if it was
// absent, so one test's changes do not reach the others.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A null value unsets the variable rather than setting it to empty.
  void set(const char* value) { value ? setenv(name_, value, 1) : unsetenv(name_); }

 private:
  // The name pointer is kept as given, so the caller's string must outlive this object; the tests
  // pass literals.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(AppDataDir, FollowsTheXdgRule) {
  ScopedEnv data_home("XDG_DATA_HOME");
  ScopedEnv home("HOME");
  testing_support::TempDir dir;
  const std::string base = dir.path().string();

  data_home.set((base + "/data").c_str());
  home.set((base + "/home").c_str());
  // An absolute XDG_DATA_HOME is used directly, with the application identifier appended.
  EXPECT_EQ(lib::app_data_dir({}).value(), dir.path() / "data" / "dev.lanternfold.app");

  data_home.set("relative/data");  // not absolute: ignored
  EXPECT_EQ(lib::app_data_dir({}).value(), dir.path() / "home" / ".local/share/dev.lanternfold.app");
  // An empty value is ignored as well, so the result falls back to HOME/.local/share.
  data_home.set("");
  EXPECT_EQ(lib::app_data_dir({}).value(), dir.path() / "home" / ".local/share/dev.lanternfold.app");

  // With neither variable set, no directory can be derived and the call fails with
  // appDataUnavailable.
  data_home.set(nullptr);
  home.set(nullptr);
  const auto missing = lib::app_data_dir({});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "appDataUnavailable");

  // A handle that carries a path overrides the environment entirely.
  EXPECT_EQ(lib::app_data_dir(lib::AppHandle(dir.path())).value(), dir.path());
}

}  // namespace
