// The user's main road through the command layer, every step through the dispatcher the window
// uses: choose a repository, refresh it, scan it, build a bundle, check it for secrets, save it,
// record it in the history and list the history.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib.hpp"
#include "lib_test_responder.hpp"
#include "prompt_history.hpp"
#include "support/git_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using lib::Json;
using testing_support::read_file;
using testing_support::TempDir;

Json answer(const fs::path& data, const std::string& command, Json args = Json::object()) {
  auto responder = lib_testing::call_in(data, command, std::move(args));
  EXPECT_EQ(responder->deliveries().size(), 1u) << command;
  EXPECT_TRUE(responder->ok()) << command << ": " << responder->value().dump();
  return responder->value();
}

TEST(CommandsMainRoad, FromChoosingARepositoryToTheSavedBundleInTheHistory) {
  testing_support::GitRepo repo;
  repo.write("src/main.cpp", "int main() { return 0; }\n");
  repo.write("config/keys.env", "AWS_ACCESS_KEY_ID=AKIAZ3MHQ8XKJ2RPLW4T\n");
  repo.write("README.md", "# Demo\n");
  repo.commit_all("initial");
  const std::string root = fs::canonical(repo.path()).string();
  TempDir home;
  const fs::path data = home.path() / "app-data";

  // Choose the repository; the next start finds it again.
  Json settings = answer(data, "set_selected_repository", {{"path", repo.root()}});
  EXPECT_EQ(settings["selectedRepositoryPath"], root);
  Json loaded = answer(data, "load_app_settings");
  EXPECT_EQ(loaded["settings"]["selectedRepositoryPath"], root);
  EXPECT_TRUE(loaded["repositoryError"].is_null());

  const Json refreshed = answer(data, "refresh_repository", {{"path", root}});
  EXPECT_EQ(refreshed["path"], root);
  EXPECT_EQ(refreshed["name"], fs::path(root).filename().string());

  const Json metadata = answer(data, "get_git_metadata", {{"path", root}});
  EXPECT_EQ(metadata["branch"], "main") << metadata;

  const Json scan = answer(data, "scan_repository", {{"path", root}});
  EXPECT_EQ(scan["root"]["path"], root);
  EXPECT_EQ(scan["totalFiles"], 3) << scan.dump();
  EXPECT_EQ(scan["errors"], Json::array());

  const Json paths = {"src/main.cpp", "config/keys.env"};
  const Json secrets = answer(
      data, "scan_context_bundle_for_secrets",
      {{"root", root}, {"paths", paths}, {"userInstructions", "Review this"}, {"secretScannerStrictness", "balanced"}});
  EXPECT_FALSE(secrets["allowed"]);
  ASSERT_FALSE(secrets["findings"].empty());
  EXPECT_EQ(secrets["findings"][0]["relativePath"], "config/keys.env");

  const Json bundle_args = {{"root", root},
                            {"paths", paths},
                            {"userInstructions", "Review this"},
                            {"format", "xml"},
                            {"secretMode", "redact"},
                            {"secretScannerStrictness", "balanced"},
                            {"metadata", {{"estimatedTokens", 10}}}};
  const Json bundle = answer(data, "generate_context_bundle", bundle_args);
  EXPECT_EQ(bundle["fileCount"], 2);
  const std::string content = bundle["content"];
  EXPECT_NE(content.find("int main()"), std::string::npos);
  EXPECT_EQ(content.find("AKIAZ3MHQ8XKJ2RPLW4T"), std::string::npos) << "the key is redacted";

  // A carrier that takes streamed text (the window) gets all of the content after the metadata
  // block ahead of the answer, whose content is then that block alone.
  {
    auto streaming = std::make_shared<lib_testing::RecordingResponder>(true);
    lib::handle_command(
        lib::Invocation{"generate_context_bundle", bundle_args, false, streaming, lib::AppHandle{data}});
    ASSERT_TRUE(streaming->wait());
    ASSERT_TRUE(streaming->ok());
    EXPECT_EQ(streaming->stream_path(), R"(["content"])");
    EXPECT_GT(streaming->stream_pieces(), 2u);
    Json split = streaming->value();
    const std::string head = split["content"];
    EXPECT_TRUE(head.ends_with("</context_metadata>")) << head;
    // The two were generated a moment apart: only their time stamps may differ.
    const auto unstamped = [](std::string text) {
      const std::size_t at = text.find("Generated at: ");
      return at == std::string::npos ? text : text.erase(at, text.find('\n', at) - at);
    };
    EXPECT_EQ(unstamped(head + streaming->streamed()), unstamped(content));
    Json whole = bundle;
    split.erase("content");
    whole.erase("content");
    EXPECT_EQ(split, whole);
  }

  const fs::path saved = home.path() / "exports" / "bundle.xml";
  EXPECT_TRUE(answer(data, "export_context_bundle", {{"path", saved.string()}, {"content", content}}).is_null());
  EXPECT_EQ(read_file(saved), content);

  prompt_history::PromptHistoryEntryInput input;
  input.repo_root = root;
  input.repo_name = refreshed["name"];
  input.selected_relative_paths = {"src/main.cpp", "config/keys.env"};
  input.user_instructions = "Review this";
  input.estimated_tokens = bundle["estimatedTokens"];
  input.output_content = content;
  input.bundle_saved_path = saved.string();
  const Json created = answer(data, "create_prompt_history_entry", {{"input", prompt_history::to_json(input)}});
  ASSERT_EQ(created.size(), 1u);

  const Json history = answer(data, "load_prompt_history");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history, created);
  EXPECT_EQ(history[0]["repoRoot"], root);
  EXPECT_EQ(history[0]["outputHashSha256"], prompt_history::sha256_hex(content));
  EXPECT_EQ(history[0]["bundleSavedPath"], saved.string());
  EXPECT_EQ(history[0]["selectedRelativePaths"], Json::array({"config/keys.env", "src/main.cpp"}));
  EXPECT_EQ(history[0]["estimatedTokens"], bundle["estimatedTokens"]);
}

}  // namespace
