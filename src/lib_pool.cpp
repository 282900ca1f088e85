// The pool for blocking work, and the guard that turns a work item's abnormal end into the
// command's task-failure error.
#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "lib.hpp"

namespace lib {

struct BlockingPool::State {
  struct Job {
    std::function<void()> work;
    std::function<void()> on_cancel;
  };
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> queue;
  bool stopping = false;
  std::vector<std::thread> threads;

  void serve() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      // The work is guarded by its submitter; this only keeps a stray exception from ending
      // the thread and, with it, the process.
      try {
        job.work();
      } catch (...) {
      }
    }
  }
};

BlockingPool::BlockingPool(std::size_t threads) : state_(std::make_shared<State>()) {
  if (threads == 0) threads = 1;
  state_->threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    state_->threads.emplace_back([state = state_] { state->serve(); });
  }
}

BlockingPool::~BlockingPool() {
  std::deque<State::Job> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->ready.notify_all();
  for (std::thread& thread : state_->threads) {
    if (thread.joinable()) thread.join();
  }
  for (State::Job& job : dropped) {
    if (job.on_cancel) job.on_cancel();
  }
}

void BlockingPool::submit(std::function<void()> work, std::function<void()> on_cancel) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(State::Job{std::move(work), std::move(on_cancel)});
  }
  state_->ready.notify_one();
}

std::size_t BlockingPool::size() const {
  return state_->threads.size();
}

BlockingPool& BlockingPool::shared() {
  // Lives for the whole process and is never torn down: work may still be running at exit.
  static BlockingPool* pool = new BlockingPool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

BlockingPool& BlockingPool::tasks() {
  static BlockingPool* pool = new BlockingPool(2);
  return *pool;
}

settings::Result<Json> run_guarded(std::string_view command, std::string_view task_failure_code,
                                   const std::function<settings::Result<Json>()>& work) {
  std::string description;
  try {
    return work();
  } catch (const std::exception& error) {
    description = fmt::format("task `{}` panicked with message \"{}\"", command, error.what());
  } catch (...) {
    description = fmt::format("task `{}` panicked", command);
  }
  return std::unexpected(settings::CommandError::make(std::string(task_failure_code), std::move(description)));
}

}  // namespace lib
