#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>
#include <thread>

#include "lib.hpp"
#include "lib_test_responder.hpp"
#include "support/platform_facts.hpp"
#include "support/temp_dir.hpp"

namespace {

using lib::Json;
using lib_testing::call;
using lib_testing::RecordingResponder;

const std::vector<std::string> kMainCommands = {"ping_backend",
                                                "load_app_settings",
                                                "set_selected_repository",
                                                "clear_repository",
                                                "set_preferred_editor",
                                                "save_app_preferences_command",
                                                "refresh_repository",
                                                "load_update_state",
                                                "load_feedback_logs",
                                                "record_feedback_log",
                                                "clear_feedback_logs",
                                                "build_feedback_report",
                                                "open_support_email",
                                                "open_feedback_issues_url",
                                                "read_selection_list_file",
                                                "export_context_bundle",
                                                "load_prompt_templates",
                                                "create_prompt_template",
                                                "duplicate_prompt_template",
                                                "delete_prompt_template",
                                                "export_prompt_templates_json",
                                                "import_prompt_templates_json",
                                                "load_workspaces",
                                                "create_workspace",
                                                "update_workspace",
                                                "rename_workspace",
                                                "delete_workspace"};

const std::vector<std::pair<std::string, std::string>> kPoolCommands = {
    {"scan_repository", "scanTaskFailed"},
    {"read_file_preview", "previewTaskFailed"},
    {"open_file_in_editor", "openEditorTaskFailed"},
    {"reveal_file_in_finder", "revealFinderTaskFailed"},
    {"get_git_metadata", "gitMetadataTaskFailed"},
    {"get_git_diff_defaults", "gitDiffDefaultsTaskFailed"},
    {"list_git_changed_files", "gitChangedFilesTaskFailed"},
    {"get_git_diff_text", "gitDiffTextTaskFailed"},
    {"get_git_file_diff_text", "gitFileDiffTextTaskFailed"},
    {"resolve_local_dependencies", "dependencyResolutionTaskFailed"},
    {"generate_context_bundle", "bundleTaskFailed"},
    {"scan_context_bundle_for_secrets", "secretScanTaskFailed"},
    // The history may be large: its store work never holds up the window.
    {"load_prompt_history", "loadPromptHistoryTaskFailed"},
    {"create_prompt_history_entry", "createPromptHistoryEntryTaskFailed"},
    {"delete_prompt_history_entry", "deletePromptHistoryEntryTaskFailed"},
    {"clear_prompt_history", "clearPromptHistoryTaskFailed"},
};

TEST(CommandTable, HoldsExactlyTheFortyFiveCommandsWithWhereTheyRun) {
  const auto table = lib::command_table();
  ASSERT_EQ(table.size(), 45u);
  std::set<std::string_view> names;
  for (const auto& info : table) names.insert(info.name);
  EXPECT_EQ(names.size(), 45u) << "names must be unique";

  for (const auto& name : kMainCommands) {
    const auto* info = lib::find_command(name);
    ASSERT_NE(info, nullptr) << name;
    EXPECT_EQ(info->runs, lib::CommandRuns::Main) << name;
  }
  for (const auto& [name, code] : kPoolCommands) {
    const auto* info = lib::find_command(name);
    ASSERT_NE(info, nullptr) << name;
    EXPECT_EQ(info->runs, lib::CommandRuns::Pool) << name;
    EXPECT_EQ(info->task_failure_code, code) << name;
  }
  for (const std::string name : {"check_for_updates", "install_available_update"}) {
    const auto* info = lib::find_command(name);
    ASSERT_NE(info, nullptr) << name;
    EXPECT_EQ(info->runs, lib::CommandRuns::Task) << name;
  }
}

TEST(CommandTable, EveryCommandAnswersWithoutCrashing) {
  // Whatever state a command's component is in, a call gets exactly one answer. The commands
  // keep their files in a folder of the test's own and the opener does nothing.
  testing_support::TempDir data;
  support::platform::ScopedPlatformFacts facts(
      {.app_data_dir = [path = data.path()]() -> settings::Result<std::filesystem::path> { return path; },
       .opener_program = [] { return std::filesystem::path("/bin/true"); },
       .os_version = {}});
  for (const auto& info : lib::command_table()) {
    auto responder = call(std::string(info.name), Json::object());
    ASSERT_EQ(responder->deliveries().size(), 1u) << info.name;
  }
}

TEST(Dispatcher, NamesAreMatchedExactly) {
  for (const std::string name : {"Ping_backend", "PING_BACKEND", " ping_backend", "ping_backend ", "ping", "",
                                 "plugin:dialog|open", "ping_backend\n"}) {
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_FALSE(lib::dispatch(lib::Invocation{name, Json::object(), false, responder, {}})) << name;
    EXPECT_TRUE(responder->deliveries().empty()) << "the dispatcher leaves unknown names unanswered";

    auto refused = call(name);
    ASSERT_EQ(refused->deliveries().size(), 1u);
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(refused->value(), Json("Command " + name + " not found"));
  }
}

TEST(Dispatcher, PingAnswersWhateverArgumentsComeWithIt) {
  for (const Json& args : {Json::object(), Json{{"unknown", 1}}, Json(nullptr), Json::array({1, 2}), Json(7)}) {
    auto responder = call("ping_backend", args);
    ASSERT_EQ(responder->deliveries().size(), 1u);
    EXPECT_TRUE(responder->ok());
    EXPECT_EQ(responder->value(), Json("Lanternfold backend online"));
  }
  // A command without parameters answers a raw payload normally.
  auto raw = call("ping_backend", Json(), true);
  EXPECT_TRUE(raw->ok());
}

TEST(Dispatcher, SynchronousCommandsHaveAnsweredWhenDispatchReturns) {
  auto responder = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(lib::dispatch(lib::Invocation{"ping_backend", Json::object(), false, responder, {}}));
  ASSERT_EQ(responder->deliveries().size(), 1u);
  EXPECT_EQ(responder->deliveries()[0].thread, std::this_thread::get_id());
}

TEST(Dispatcher, PoolCommandsAnswerLaterFromAnotherThread) {
  auto responder = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(lib::dispatch(lib::Invocation{"scan_repository", Json{{"path", "/nowhere"}}, false, responder, {}}));
  ASSERT_TRUE(responder->wait());
  const auto deliveries = responder->deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_NE(deliveries[0].thread, std::this_thread::get_id());
}

TEST(Dispatcher, PoolCommandRefusalsArePlainTextsFromThePool) {
  auto responder = call("read_file_preview", Json{{"root", "/r"}, {"path", "a"}});
  ASSERT_EQ(responder->deliveries().size(), 1u);
  EXPECT_FALSE(responder->ok());
  EXPECT_EQ(responder->value(),
            Json("invalid args `options` for command `read_file_preview`: command read_file_preview missing "
                 "required key options"));
}

TEST(Responder, AnswersExactlyOnceAcrossThreads) {
  for (int round = 0; round < 20; ++round) {
    RecordingResponder responder;
    std::latch start(8);
    std::vector<std::jthread> threads;
    std::atomic<int> winners{0};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        const bool won = i % 2 == 0 ? responder.resolve(Json(i)) : responder.reject_text("no");
        if (won) ++winners;
      });
    }
    threads.clear();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(responder.deliveries().size(), 1u);
    EXPECT_TRUE(responder.answered());
  }
}

TEST(Responder, LaterAnswersAreDropped) {
  RecordingResponder responder;
  EXPECT_TRUE(responder.reject_error(settings::CommandError::make("ioError", "broken")));
  EXPECT_FALSE(responder.resolve(Json("late")));
  ASSERT_EQ(responder.deliveries().size(), 1u);
  EXPECT_EQ(responder.deliveries()[0].json_text, R"({"code":"ioError","message":"broken"})");
}

TEST(Responder, PrewrittenTextIsDeliveredByteForByteWhetherMovedOrNot) {
  const std::string text = R"({"content":"a\nb","n":[1,2]})";
  RecordingResponder moved;
  Json value = lib::prewritten_json(text);
  EXPECT_TRUE(moved.resolve(std::move(value)));
  RecordingResponder kept;
  const Json shared = lib::prewritten_json(text);
  EXPECT_TRUE(kept.resolve(shared));
  EXPECT_FALSE(kept.resolve(shared));
  ASSERT_EQ(moved.deliveries().size(), 1u);
  ASSERT_EQ(kept.deliveries().size(), 1u);
  EXPECT_EQ(moved.deliveries()[0].json_text, text);
  EXPECT_EQ(kept.deliveries()[0].json_text, text);
  EXPECT_TRUE(moved.ok() && kept.ok());
  // An ordinary two-element array is no prewritten text.
  RecordingResponder plain;
  EXPECT_TRUE(plain.resolve(Json::array({Json("x"), Json(text)})));
  EXPECT_EQ(plain.deliveries()[0].json_text, Json::array({Json("x"), Json(text)}).dump());
}

TEST(Responder, AResultThatCannotBeWrittenBecomesARejectionWithTheWritersText) {
  RecordingResponder responder;
  EXPECT_TRUE(responder.resolve(Json{{"content", std::string("bad \xff byte")}}));
  ASSERT_EQ(responder.deliveries().size(), 1u);
  EXPECT_FALSE(responder.ok());
  const Json value = responder.value();
  ASSERT_TRUE(value.is_string());
  EXPECT_NE(value.get<std::string>().find("UTF-8"), std::string::npos) << value;
}

}  // namespace

namespace {

TEST(WiredCommands, ForwardTheirDecodedArgumentsToTheComponent) {
  testing_support::TempDir dir;
  const auto list = dir.write("paths.txt", "src/a.ts\n# note\n\"src/b.ts\"\nsrc/a.ts\n");
  auto imported = lib_testing::call("read_selection_list_file", lib::Json{{"path", list.string()}});
  ASSERT_TRUE(imported->ok()) << imported->deliveries()[0].json_text;
  EXPECT_EQ(imported->value()["entries"], (lib::Json{"src/a.ts", "src/b.ts"}));

  // A pool command: the component's own answer comes back, from the pool.
  auto metadata = lib_testing::call("get_git_metadata", lib::Json{{"path", dir.path().string()}});
  ASSERT_EQ(metadata->deliveries().size(), 1u);
  if (metadata->ok()) {
    EXPECT_EQ(metadata->value()["isGitRepo"], false);
  } else {
    EXPECT_TRUE(metadata->value().is_object()) << "a component failure is a command error object";
  }
}

TEST(WiredCommands, RecordArgumentsAreReadByTheirOwnReader) {
  auto refused =
      lib_testing::call("list_git_changed_files", lib::Json{{"path", "/r"}, {"request", {{"baseRef", "a"}}}});
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->value(),
            lib::Json("invalid args `request` for command `list_git_changed_files`: missing field `headRef`"));

  auto not_object = lib_testing::call("get_git_diff_text", lib::Json{{"path", "/r"}, {"request", "main..HEAD"}});
  ASSERT_FALSE(not_object->ok());
  const std::string text = not_object->value().get<std::string>();
  EXPECT_TRUE(text.starts_with("invalid args `request` for command `get_git_diff_text`: invalid type: string")) << text;
}

TEST(WiredCommands, AbsentAndNullExcludePatternsScanLikeAnEmptyList) {
  testing_support::TempDir dir;
  dir.write("a.txt", "alpha\n");
  dir.write("sub/b.txt", "beta\n");
  std::vector<lib::Json> answers;
  for (const lib::Json& args :
       {lib::Json{{"path", dir.path().string()}},
        lib::Json{{"path", dir.path().string()}, {"customExcludePatterns", nullptr}},
        lib::Json{{"path", dir.path().string()}, {"customExcludePatterns", lib::Json::array()}}}) {
    auto scanned = lib_testing::call("scan_repository", args);
    ASSERT_TRUE(scanned->ok()) << scanned->deliveries()[0].json_text;
    answers.push_back(scanned->value()["totalFiles"]);
  }
  EXPECT_EQ(answers[0], lib::Json(2));
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[2], answers[0]);

  auto excluded = lib_testing::call(
      "scan_repository", lib::Json{{"path", dir.path().string()}, {"customExcludePatterns", lib::Json{"sub/"}}});
  ASSERT_TRUE(excluded->ok());
  EXPECT_EQ(excluded->value()["totalFiles"], lib::Json(1));
}

TEST(WiredCommands, UpdateCommandsReportAnUnconfiguredUpdater) {
  for (const char* name : {"LANTERNFOLD_UPDATE_CURRENT_MANIFEST_URL", "LANTERNFOLD_UPDATE_STABLE_MANIFEST_URL"}) {
    if (std::getenv(name) != nullptr) GTEST_SKIP() << name << " is set in this environment";
  }
  testing_support::TempDir dir;
  auto state = std::make_shared<RecordingResponder>();
  lib::handle_command(lib::Invocation{"load_update_state", Json::object(), false, state, lib::AppHandle(dir.path())});
  ASSERT_TRUE(state->wait());
  ASSERT_TRUE(state->ok()) << state->deliveries()[0].json_text;
  EXPECT_EQ(state->value()["currentVersion"], "0.1.0");
  EXPECT_EQ(state->value()["configured"], false);

  // A runtime task: answered later, off the calling thread, with the updater's own error.
  auto check = std::make_shared<RecordingResponder>();
  lib::handle_command(
      lib::Invocation{"check_for_updates", Json{{"channel", "stable"}}, false, check, lib::AppHandle(dir.path())});
  ASSERT_TRUE(check->wait());
  EXPECT_NE(check->deliveries()[0].thread, std::this_thread::get_id());
  ASSERT_FALSE(check->ok());
  EXPECT_EQ(check->value()["code"], "updaterNotConfigured");
}

}  // namespace
