// Several processes writing one application-data directory at once (a second window, the harness
// beside the window): every change they are told succeeded must be in the store afterwards. The
// writers are separate runs of the harness, so the stores' locks are tested across processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib.hpp"
#include "prompt_history.hpp"
#include "settings.hpp"
#include "support/file_lock.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using lib::Json;
using testing_support::TempDir;

// Fifty concurrent harness runs per store. A lost update under overlap would show as fewer than 50
// stored entries, even when all 50 runs answered ok.
constexpr int kWriters = 50;

// Path of the built lanternfold-ipc harness; each call starts it as a separate process.
const std::string kHarness = std::string(LANTERNFOLD_BINARY_DIR) + "/lanternfold-ipc";

// home_ serves as XDG_DATA_HOME, so every harness run shares the store folder data() beneath it.
// repo_ is the repository root passed to commands.
class StoreConcurrency : public ::testing::Test {
 protected:
  fs::path data() const { return home_.path() / "dev.lanternfold.app"; }

  // Runs the harness once; returns its answer line as JSON.
  Json harness(const std::string& command, const Json& args) const {
    support::ProcessOptions options;
    // Only XDG_DATA_HOME is added to the child's environment, pointing the stores at home_.
    options.extra_environment = {{"XDG_DATA_HOME", home_.path().string()}};
    auto run = support::run_process(kHarness, {command, args.dump()}, options);
    // A failed start or a non-zero exit becomes a JSON string. run_writers counts that as a
    // failure, because it is not an object with an ok key.
    if (!run || !run->status.success()) return Json("harness did not run");
    return Json::parse(run->out.bytes);
  }

  // Starts all writers together and waits for them; returns how many were answered ok.
  int run_writers(const std::function<std::pair<std::string, Json>(int)>& call) const {
    // Each thread writes only its own slot of answers, so no lock is needed. The slots are read
    // only after every thread has been joined.
    std::vector<Json> answers(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
      threads.emplace_back([&, i] {
        const auto [command, args] = call(i);
        answers[static_cast<std::size_t>(i)] = harness(command, args);
      });
    }
    for (auto& thread : threads) thread.join();
    int ok = 0;
    for (const Json& answer : answers) {
      // An answer counts only if it is an object with an ok key; anything else is reported with
      // its text.
      if (answer.is_object() && answer.contains("ok"))
        ++ok;
      else
        ADD_FAILURE() << answer.dump();
    }
    return ok;
  }

  std::size_t stored(std::string_view file, std::string_view list_key) const {
    const Json document = Json::parse(testing_support::read_file(data() / file));
    // An empty list_key means the document itself is the array, as for feedback-errors.json;
    // otherwise the array sits under that key.
    const Json& list = list_key.empty() ? document : document.at(std::string(list_key));
    return list.size();
  }

  TempDir home_;
  TempDir repo_;
};

TEST_F(StoreConcurrency, EveryAcknowledgedChangeIsKept) {
  const std::string root = repo_.path().string();
  struct Case {
    std::string file;
    std::string list_key;
    std::function<std::pair<std::string, Json>(int)> call;
  };
  const std::vector<Case> cases{
      {"workspaces.json", "workspaces",
       [&](int i) {
         // Each writer uses a different name (space 0 to space 49), so every create must add a
         // separate entry.
         return std::pair{std::string("create_workspace"), Json{{"input",
                                                                 {{"name", "space " + std::to_string(i)},
                                                                  {"repoRoot", root},
                                                                  {"selectedRelativePaths", Json::array()},
                                                                  {"outputFormat", "xml"},
                                                                  {"selectedTemplateId", nullptr},
                                                                  {"userInstructions", ""},
                                                                  {"contextBudget", 1000},
                                                                  {"customExcludePatterns", Json::array()}}}}};
       }},
      {"prompt_templates.json", "customTemplates",
       [](int i) {
         return std::pair{std::string("create_prompt_template"), Json{{"input",
                                                                       {{"name", "template " + std::to_string(i)},
                                                                        {"description", ""},
                                                                        {"body", "Explain"},
                                                                        {"tags", Json::array()}}}}};
       }},
      {"prompt_history.json", "entries",
       [&](int i) {
         prompt_history::PromptHistoryEntryInput input;
         input.repo_root = root;
         input.repo_name = "demo";
         input.selected_relative_paths = {"a.txt"};
         input.user_instructions = "run " + std::to_string(i);
         input.estimated_tokens = 1;
         input.output_content = "<bundle/>";
         return std::pair{std::string("create_prompt_history_entry"), Json{{"input", prompt_history::to_json(input)}}};
       }},
      {"feedback-errors.json", "",
       [](int i) {
         return std::pair{std::string("record_feedback_log"), Json{{"input",
                                                                    {{"severity", "error"},
                                                                     {"title", "failure " + std::to_string(i)},
                                                                     {"message", "it failed"},
                                                                     {"details", nullptr},
                                                                     {"repoRoot", nullptr}}}}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(run_writers(c.call), kWriters);
    // Both counts must equal kWriters. Fifty oks with fewer stored entries would mean an
    // acknowledged change was overwritten by another process.
    EXPECT_EQ(stored(c.file, c.list_key), static_cast<std::size_t>(kWriters));
  }
}

// Deterministic for every store, settings included: while another process holds a store's lock,
// a change to that store waits for it.
TEST_F(StoreConcurrency, ChangesWaitForTheStoreLock) {
  // The ids "none" match nothing, because only waiting for the lock is measured; the answer only
  // needs to be a JSON object.
  const std::vector<std::tuple<std::string, std::string, Json>> changes{
      {"settings.json", "set_preferred_editor", {{"preferredEditor", "Cursor"}}},
      {"settings.json", "set_selected_repository", {{"path", repo_.path().string()}}},
      {"prompt_templates.json", "delete_prompt_template", {{"templateId", "none"}}},
      {"prompt_history.json", "clear_prompt_history", Json::object()},
      {"workspaces.json", "delete_workspace", {{"id", "none"}}},
      {"feedback-errors.json", "clear_feedback_logs", Json::object()},
  };
  fs::create_directories(data());
  for (const auto& [file, command, args] : changes) {
    SCOPED_TRACE(command);
    // Taken in a child process, as another window would.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // Only system calls after fork: the test process has other threads.
    const std::string lock_path = support::lock_file_path(data() / file).string();
    const pid_t holder = ::fork();
    if (holder == 0) {
      // LOCK_EX blocks until the lock is held. The test counts on the stores taking an flock on
      // this same lock_file_path.
      const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
      char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    std::atomic<bool> done = false;
    Json answer;
    std::thread caller([&, command = command, args = args] {
      answer = harness(command, args);
      done = true;
    });
    // The harness must still be blocked after 300 ms. If it has already finished, the change ran
    // without waiting for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the change did not wait for the lock";
    (void)!::write(release[1], "x", 1);
    caller.join();
    int status = 0;
    ::waitpid(holder, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    EXPECT_TRUE(answer.is_object()) << answer.dump();
  }
}

// ---- Temporaries left by killed writes ---------------------------------------------------------------

// The id of a process that has ended (and been reaped).
pid_t ended_process() {
  // After waitpid, the child's pid belongs to no live process. The sweep tests use it as a writer
  // known to have ended.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(StaleTemporaries, AStoreWriteRemovesWhatKilledWritesLeft) {
  TempDir dir;
  const fs::path store = dir.path() / "workspaces.json";
  const std::string dead = std::to_string(ended_process());
  const std::string alive = std::to_string(::getpid());
  // Temporaries are named .<store>.tmp-<pid>-<digits>. The sweep should remove the ended pid's
  // file and the live pid's file that is older than kStaleTemporaryAge. It should keep the live
  // pid's fresh file, another store's file, a non-digit suffix and a directory.
  const fs::path stale = dir.write(".workspaces.json.tmp-" + dead + "-1700000000000000000", "{");
  const fs::path running = dir.write(".workspaces.json.tmp-" + alive + "-1700000000000000001", "{");
  const fs::path old_running = dir.write(".workspaces.json.tmp-" + alive + "-1600000000000000000", "{");
  // Going one minute past kStaleTemporaryAge keeps the file old enough even if the clock moves
  // during the test.
  const auto day_ago = fs::file_time_type::clock::now() - settings::kStaleTemporaryAge - std::chrono::minutes(1);
  fs::last_write_time(old_running, day_ago);
  // Names that only look alike belong to someone else.
  const fs::path other_store = dir.write(".settings.json.tmp-" + dead + "-1", "{");
  const fs::path not_ours = dir.write(".workspaces.json.tmp-" + dead + "-x", "{");
  fs::create_directory(dir.path() / (".workspaces.json.tmp-" + dead + "-2"));

  // atomic_write_text alone does not sweep; only the explicit remove_stale_temporaries call
  // removes leftovers.
  ASSERT_TRUE(settings::atomic_write_text(store, "{}", "test"));
  EXPECT_TRUE(fs::exists(stale)) << "a plain atomic write leaves other files alone";

  settings::remove_stale_temporaries(store);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(old_running));
  EXPECT_TRUE(fs::exists(running)) << "a live writer may still rename its file into place";
  EXPECT_TRUE(fs::exists(other_store));
  EXPECT_TRUE(fs::exists(not_ours));
  EXPECT_TRUE(fs::is_directory(dir.path() / (".workspaces.json.tmp-" + dead + "-2")));
}

TEST_F(StoreConcurrency, EveryStoreSweepsItsStaleTemporariesWhenItWrites) {
  const std::string dead = std::to_string(ended_process());
  const Json workspace = {
      {"name", "w"},           {"repoRoot", repo_.path().string()},     {"selectedRelativePaths", Json::array()},
      {"outputFormat", "xml"}, {"selectedTemplateId", nullptr},         {"userInstructions", ""},
      {"contextBudget", 1000}, {"customExcludePatterns", Json::array()}};
  const std::vector<std::pair<std::string, std::pair<std::string, Json>>> writes{
      {"settings.json", {"set_preferred_editor", {{"preferredEditor", "Cursor"}}}},
      {"prompt_templates.json",
       {"create_prompt_template",
        {{"input", {{"name", "t"}, {"description", ""}, {"body", "b"}, {"tags", Json::array()}}}}}},
      {"prompt_history.json", {"clear_prompt_history", Json::object()}},
      {"workspaces.json", {"create_workspace", {{"input", workspace}}}},
      {"feedback-errors.json", {"clear_feedback_logs", Json::object()}},
  };
  for (const auto& [file, call] : writes) {
    SCOPED_TRACE(file);
    // A leftover from the ended pid is placed beside each store. A successful harness write to
    // that store must remove it, which shows the sweep is part of each store's write.
    const fs::path left =
        home_.write("dev.lanternfold.app/." + file + ".tmp-" + dead + "-1700000000000000000", "half a file");
    const Json answer = harness(call.first, call.second);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_FALSE(fs::exists(left));
  }
}

}  // namespace
