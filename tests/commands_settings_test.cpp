// The settings and repository commands and the bundle export, called through the dispatcher the
// window uses, against an application-data directory of the test's own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "lib.hpp"
#include "lib_test_responder.hpp"
#include "settings.hpp"
#include "support/platform_facts.hpp"
#include "support/store_file.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using lib::Json;
using lib_testing::call_in;
using lib_testing::error_json;
using testing_support::read_file;
using testing_support::TempDir;

Json default_settings() {
  return Json::parse(R"({"schemaVersion":1,"selectedRepositoryPath":null,"preferredEditor":"System Default",
    "defaultOutputFormat":"xml","defaultContextBudget":128000,"defaultPromptTemplateId":null,
    "secretScannerStrictness":"disabled","historyRetentionDays":90,"updateChannel":"current",
    "autoCheckUpdates":false})");
}

class SettingsCommands : public lib_testing::CommandTest {
 protected:
  fs::path settings_file() const { return data() / "settings.json"; }
  Json stored() const { return Json::parse(read_file(settings_file())); }

  TempDir work_;
};

TEST_F(SettingsCommands, LoadWithoutAFileGivesTheDefaultsAndCreatesNothing) {
  const Json result = ok("load_app_settings");
  EXPECT_EQ(result.dump(), Json({{"settings", default_settings()}, {"repositoryError", nullptr}}).dump());
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(SettingsCommands, ClearRepositoryCreatesTheFileWithTheDefaults) {
  const Json result = ok("clear_repository");
  EXPECT_EQ(result.dump(), default_settings().dump());
  EXPECT_EQ(stored().dump(), default_settings().dump());
}

TEST_F(SettingsCommands, SelectedRepositoryIsStoredCanonicallyAndClearedAgain) {
  const fs::path repo = work_.path() / "repo";
  fs::create_directories(repo / "sub");
  fs::create_directory_symlink(repo, work_.path() / "link");
  const std::string canonical = fs::canonical(repo).string();

  Json result = ok("set_selected_repository", {{"path", (work_.path() / "link" / "sub" / "..").string()}});
  EXPECT_EQ(result["selectedRepositoryPath"], canonical);
  EXPECT_EQ(stored()["selectedRepositoryPath"], canonical);
  EXPECT_EQ(stored().dump(), result.dump());

  result = ok("clear_repository");
  EXPECT_TRUE(result["selectedRepositoryPath"].is_null());
  EXPECT_TRUE(stored()["selectedRepositoryPath"].is_null());
}

TEST_F(SettingsCommands, SelectingAFileOrAMissingFolderFailsAndLeavesTheFileAlone) {
  ok("set_preferred_editor", {{"preferredEditor", "Cursor"}});
  const std::string before = read_file(settings_file());
  const fs::path file = work_.write("plain.txt", "x");
  for (const fs::path& bad : {file, work_.path() / "gone"}) {
    const Json error = rejected("set_selected_repository", {{"path", bad.string()}});
    const auto expected = settings::validate_repository_path(bad.string());
    ASSERT_FALSE(expected.has_value());
    EXPECT_EQ(error.dump(), lib::error_to_json(expected.error()).dump()) << bad;
    EXPECT_EQ(read_file(settings_file()), before);
  }
  EXPECT_EQ(rejected("set_selected_repository", {{"path", file.string()}})["code"], "notDirectory");
}

TEST_F(SettingsCommands, LoadChecksTheStoredRepositoryButNeverRewritesIt) {
  const fs::path repo = work_.path() / "repo";
  fs::create_directories(repo);
  fs::create_directory_symlink(repo, work_.path() / "link");
  // A stored path through a link: the load answers the resolved folder, the file keeps the link.
  Json settings = default_settings();
  settings["selectedRepositoryPath"] = (work_.path() / "link").string();
  fs::create_directories(data());
  std::ofstream(settings_file()) << settings.dump(2);
  const std::string stored_text = read_file(settings_file());

  Json result = ok("load_app_settings");
  EXPECT_EQ(result["settings"]["selectedRepositoryPath"], fs::canonical(repo).string());
  EXPECT_TRUE(result["repositoryError"].is_null());
  EXPECT_EQ(read_file(settings_file()), stored_text);

  // The folder is removed: the load still succeeds, says why, and the stored path stays.
  fs::remove(work_.path() / "link");
  fs::remove_all(repo);
  result = ok("load_app_settings");
  EXPECT_TRUE(result["settings"]["selectedRepositoryPath"].is_null());
  EXPECT_EQ(result["repositoryError"]["code"], "pathMissing");
  const auto expected = settings::build_repository_metadata((work_.path() / "link").string());
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(result["repositoryError"].dump(), lib::error_to_json(expected.error()).dump());
  EXPECT_EQ(read_file(settings_file()), stored_text);
}

TEST_F(SettingsCommands, PreferredEditorIsStoredAndOtherValuesAreRefused) {
  const Json result = ok("set_preferred_editor", {{"preferredEditor", "VS Code"}});
  EXPECT_EQ(result["preferredEditor"], "VS Code");
  EXPECT_EQ(stored()["preferredEditor"], "VS Code");

  auto responder = call_in(data(), "set_preferred_editor", {{"preferredEditor", "vim"}});
  ASSERT_FALSE(responder->ok());
  ASSERT_TRUE(responder->value().is_string());
  EXPECT_EQ(responder->value().get<std::string>().rfind("invalid args `preferredEditor` for command "
                                                        "`set_preferred_editor`: unknown variant `vim`",
                                                        0),
            0u)
      << responder->value();
}

Json preferences(std::uint64_t budget, std::uint32_t retention, Json template_id) {
  Json input = {{"preferredEditor", "Cursor"},         {"defaultOutputFormat", "markdown"},
                {"defaultContextBudget", budget},      {"defaultPromptTemplateId", template_id},
                {"secretScannerStrictness", "strict"}, {"historyRetentionDays", retention},
                {"updateChannel", "stable"},           {"autoCheckUpdates", true}};
  return input;
}

TEST_F(SettingsCommands, SavedPreferencesAreClampedAndKeepTheRepository) {
  const fs::path repo = work_.path() / "repo";
  fs::create_directories(repo);
  ok("set_selected_repository", {{"path", repo.string()}});
  const std::string canonical = fs::canonical(repo).string();

  struct Case {
    std::uint64_t budget;
    std::uint64_t stored_budget;
    std::uint32_t retention;
    std::uint32_t stored_retention;
    Json template_id;
    Json stored_template_id;
  };
  const std::vector<Case> cases = {
      {999, 1000, 0, 1, "  review-pr \t", "review-pr"},   {0, 1000, 3651, 3650, "   ", nullptr},
      {2000001, 2000000, 3650, 3650, "", nullptr},        {1000, 1000, 1, 1, nullptr, nullptr},
      {2000000, 2000000, 90, 90, "custom-x", "custom-x"},
  };
  for (const Case& c : cases) {
    const Json result =
        ok("save_app_preferences_command", {{"input", preferences(c.budget, c.retention, c.template_id)}});
    Json expected = {{"schemaVersion", 1},
                     {"selectedRepositoryPath", canonical},
                     {"preferredEditor", "Cursor"},
                     {"defaultOutputFormat", "markdown"},
                     {"defaultContextBudget", c.stored_budget},
                     {"defaultPromptTemplateId", c.stored_template_id},
                     {"secretScannerStrictness", "strict"},
                     {"historyRetentionDays", c.stored_retention},
                     {"updateChannel", "stable"},
                     {"autoCheckUpdates", true}};
    EXPECT_EQ(result.dump(), expected.dump()) << c.budget << " " << c.retention;
    EXPECT_EQ(stored().dump(), expected.dump());
  }

  // An absent template id reads as null.
  Json input = preferences(5000, 30, nullptr);
  input.erase("defaultPromptTemplateId");
  EXPECT_TRUE(ok("save_app_preferences_command", {{"input", input}})["defaultPromptTemplateId"].is_null());
}

TEST_F(SettingsCommands, AnUnresolvableDataDirectoryIsReportedBeforeAnythingIsTouched) {
  support::platform::ScopedPlatformFacts facts(
      {.app_data_dir = []() -> settings::Result<fs::path> {
         return std::unexpected(settings::CommandError::make("appDataUnavailable", "no home directory"));
       },
       .opener_program = {},
       .os_version = {}});
  for (const std::string command :
       {"load_app_settings", "clear_repository", "load_prompt_history", "clear_prompt_history", "load_workspaces",
        "load_feedback_logs", "load_prompt_templates", "export_prompt_templates_json"}) {
    auto responder = std::make_shared<lib_testing::RecordingResponder>();
    lib::handle_command(lib::Invocation{command, Json::object(), false, responder, lib::AppHandle{}});
    ASSERT_TRUE(responder->wait());
    EXPECT_FALSE(responder->ok());
    EXPECT_EQ(responder->value().dump(), error_json("appDataUnavailable", "no home directory").dump()) << command;
  }
}

TEST_F(SettingsCommands, RefreshLeavesTheSettingsAlone) {
  const fs::path repo = work_.path() / "other";
  fs::create_directories(repo);
  ok("clear_repository");
  const std::string before = read_file(settings_file());
  const Json result = ok("refresh_repository", {{"path", repo.string()}});
  EXPECT_EQ(result["path"], fs::canonical(repo).string());
  EXPECT_EQ(result["name"], "other");
  EXPECT_EQ(read_file(settings_file()), before);
}

// ---- Bundle export ------------------------------------------------------------------------------

class BundleExport : public SettingsCommands {
 protected:
  Json export_to(const fs::path& path, std::string_view content) {
    return Json::object({{"path", path.string()}, {"content", std::string(content)}});
  }
};

TEST_F(BundleExport, WritesTheExactBytesCreatingMissingFolders) {
  const std::string content = "line one\r\nline two\n\xE2\x9C\x93 no final newline";
  const fs::path target = work_.path() / "new" / "deeper" / "bundle.xml";
  EXPECT_TRUE(ok("export_context_bundle", export_to(target, content)).is_null());
  EXPECT_EQ(read_file(target), content);

  const fs::path empty = work_.path() / "empty.md";
  EXPECT_TRUE(ok("export_context_bundle", export_to(empty, "")).is_null());
  EXPECT_TRUE(fs::is_regular_file(empty));
  EXPECT_EQ(fs::file_size(empty), 0u);
}

TEST_F(BundleExport, ReplacesAnExistingFileWithANewOne) {
  const fs::path target = work_.write("old.txt", "old content that is longer");
  ::chmod(target.c_str(), 0604);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  EXPECT_TRUE(ok("export_context_bundle", export_to(target, "new")).is_null());
  EXPECT_EQ(read_file(target), "new");
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
}

TEST_F(BundleExport, KeepsTheModeOfTheFileItReplaces) {
  // Whatever the umask says: a private file stays private, a shared one stays shared.
  const mode_t saved_umask = ::umask(022);
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}, mode_t{0700}}) {
    const fs::path target = work_.write("kept.md", "old");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    EXPECT_TRUE(ok("export_context_bundle", export_to(target, "new")).is_null());
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(read_file(target), "new");
    fs::remove(target);
  }
  // A new file gets the usual mode under the umask.
  const fs::path fresh = work_.path() / "fresh.md";
  EXPECT_TRUE(ok("export_context_bundle", export_to(fresh, "x")).is_null());
  struct stat created {};
  ASSERT_EQ(::stat(fresh.c_str(), &created), 0);
  EXPECT_EQ(created.st_mode & 07777, 0644u);
  ::umask(saved_umask);
}

TEST_F(BundleExport, AFolderSwappedForALinkDuringTheWriteIsNotFollowed) {
  // Once the export has opened the target's folder, someone moves that folder away and puts a link
  // to a folder of theirs in its place. The export still lands in the folder it opened.
  const fs::path folder = work_.path() / "out";
  const fs::path moved = work_.path() / "out-moved";
  const fs::path theirs = work_.path() / "theirs";
  fs::create_directories(folder);
  fs::create_directories(theirs);
  const auto swap_folder = [&] {
    fs::rename(folder, moved);
    fs::create_directory_symlink(theirs, folder);
  };
  {
    const support::ScopedAtomicWriteHookForTesting hook(swap_folder);
    EXPECT_TRUE(ok("export_context_bundle", export_to(folder / "bundle.md", "content")).is_null());
  }
  EXPECT_TRUE(fs::is_empty(theirs));
  EXPECT_EQ(read_file(moved / "bundle.md"), "content");

  // A rename that fails (a folder now takes the name) removes its temporary from the folder it
  // was made in, and still writes nothing into the link's target.
  fs::remove(folder);
  fs::remove_all(moved);
  fs::create_directories(folder);
  {
    const support::ScopedAtomicWriteHookForTesting hook([&] {
      swap_folder();
      fs::create_directories(moved / "bundle.md" / "occupied");
    });
    EXPECT_EQ(rejected("export_context_bundle", export_to(folder / "bundle.md", "content"))["code"],
              "exportWriteFailed");
  }
  EXPECT_TRUE(fs::is_empty(theirs));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(moved)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"bundle.md"});
}

TEST_F(BundleExport, RefusesFoldersAndLinksWithoutTouchingThem) {
  const fs::path folder = work_.path() / "folder";
  fs::create_directories(folder);
  EXPECT_EQ(rejected("export_context_bundle", export_to(folder, "x")).dump(),
            error_json("exportPathIsDirectory", "Export path points to a directory").dump());
  EXPECT_TRUE(fs::is_empty(folder));

  const fs::path target = work_.write("target.txt", "keep me");
  const fs::path link = work_.path() / "link.txt";
  const fs::path dangling = work_.path() / "dangling.txt";
  const fs::path folder_link = work_.path() / "folder-link";
  fs::create_symlink(target, link);
  fs::create_symlink(work_.path() / "nowhere", dangling);
  fs::create_directory_symlink(folder, folder_link);
  const Json symlink_error =
      error_json("exportPathIsSymlink", "Export path points to a symlink; choose a regular file path");
  for (const fs::path& path : {link, dangling, folder_link}) {
    EXPECT_EQ(rejected("export_context_bundle", export_to(path, "x")).dump(), symlink_error.dump()) << path;
    EXPECT_TRUE(fs::is_symlink(path)) << path;
  }
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_FALSE(fs::exists(work_.path() / "nowhere"));
}

TEST_F(BundleExport, RefusesFifosAndSocketsWithoutReplacingThem) {
  const fs::path fifo = work_.path() / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = work_.path() / "socket.md";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.string().size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  const Json not_regular =
      error_json("exportPathNotRegularFile",
                 "Export path points to a FIFO, socket or device, not a regular file; choose a regular file path");
  for (const fs::path& path : {fifo, socket_path}) {
    EXPECT_EQ(rejected("export_context_bundle", export_to(path, "x")).dump(), not_regular.dump()) << path;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_socket(socket_path));
  ::close(listener);
}

TEST_F(BundleExport, APathHoldingNulWritesNothing) {
  const fs::path cut = work_.path() / "out.md";
  const Json error = rejected("export_context_bundle", export_to(cut.string() + std::string(1, '\0') + ".txt", "x"));
  EXPECT_EQ(error.dump(), error_json("invalidPath", "Path contains a NUL byte").dump());
  EXPECT_TRUE(fs::is_empty(work_.path()));
}

TEST_F(BundleExport, WriterFailuresGetTheExportCodesWithTheWritersMessage) {
  // The parent "folder" is a regular file: the writer cannot create it.
  const fs::path blocker = work_.write("blocker", "file");
  const Json error = rejected("export_context_bundle", export_to(blocker / "bundle.xml", "x"));
  EXPECT_EQ(error["code"], "exportWriteFailed");
  EXPECT_EQ(error["message"].get<std::string>().rfind("Unable to write context bundle export", 0), 0u) << error;
  EXPECT_EQ(error.size(), 2u);

  const Json bad_name = rejected("export_context_bundle", export_to(work_.path() / "bad\xFF.xml", "x"));
  EXPECT_EQ(bad_name.dump(), error_json("exportWriteFailed", "Target path is not valid UTF-8").dump());
}

TEST_F(BundleExport, AFolderWithoutWritePermissionGivesExportPermissionDenied) {
  const fs::path locked = work_.path() / "locked";
  fs::create_directories(locked);
  ::chmod(locked.c_str(), 0555);
  const fs::path target = locked / "bundle.xml";
  auto run = [&]() -> std::string {
    auto responder = std::make_shared<lib_testing::RecordingResponder>();
    lib::handle_command(
        lib::Invocation{"export_context_bundle", export_to(target, "x"), false, responder, lib::AppHandle{data()}});
    responder->wait();
    return responder->deliveries().at(0).json_text;
  };
  testing_support::give_to_unprivileged(work_.path());
  const auto ran = testing_support::as_ordinary_user(run);
  if (!ran) GTEST_SKIP() << "cannot switch to an unprivileged user";
  const std::string& answer = *ran;
  const Json error = Json::parse(answer);
  EXPECT_EQ(error["code"], "exportPermissionDenied") << answer;
  EXPECT_EQ(error["message"].get<std::string>().rfind("Unable to write context bundle export", 0), 0u) << answer;
  EXPECT_FALSE(fs::exists(target));
  ::chmod(locked.c_str(), 0755);
}

}  // namespace
