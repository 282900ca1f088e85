// The headless harness as a user runs it: arguments on the command line, or on standard input
// for argument texts longer than the system lets a command line carry.
#include <gtest/gtest.h>

#include <string>

#include "support/json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

const std::string kHarness = LANTERNFOLD_BINARY_DIR "/lanternfold-ipc";

// Runs the harness with `input_file` as its standard input (through sh, which only redirects).
support::ProcessOutput run_with_stdin(const std::string& command, const std::filesystem::path& input_file) {
  auto run =
      support::run_process("/bin/sh", {"-c", "exec \"$0\" \"$1\" - < \"$2\"", kHarness, command, input_file.string()});
  EXPECT_TRUE(run.has_value());
  return run ? *run : support::ProcessOutput{};
}

TEST(IpcHarness, ReadsArgumentsLongerThanACommandLineFromStandardInput) {
  TempDir repo;
  // Enough paths that their argument text is well past the 128 KiB a single argument may carry.
  support::json::Json paths = support::json::Json::array();
  const std::string padding(60, 'p');
  for (int i = 0; i < 2500; ++i) {
    const std::string relative = "src/" + padding + "_" + std::to_string(i) + ".txt";
    repo.write(relative, "file " + std::to_string(i) + "\n");
    paths.push_back((repo.path() / relative).string());
  }
  support::json::Json args = support::json::Json::object();
  args["root"] = repo.path().string();
  args["paths"] = paths;
  args["userInstructions"] = "";
  args["format"] = "markdown";
  args["metadata"] = support::json::Json::object();
  args["metadata"]["estimatedTokens"] = 0;
  TempDir scratch;
  const auto args_text = support::json::compact(args);
  ASSERT_GT(args_text.size(), 128u * 1024u);
  const auto args_file = scratch.write("args.json", args_text);

  const auto run = run_with_stdin("generate_context_bundle", args_file);
  ASSERT_TRUE(run.status.success()) << run.err.bytes;
  auto answer = support::json::parse(run.out.bytes);
  ASSERT_TRUE(answer.has_value()) << run.out.bytes.substr(0, 500);
  ASSERT_TRUE(answer->contains("ok")) << run.out.bytes.substr(0, 500);
  EXPECT_EQ((*answer)["ok"]["fileCount"], 2500);
  const auto content = (*answer)["ok"]["content"].get<std::string>();
  EXPECT_NE(content.find("file 2499\n"), std::string::npos);
}

TEST(IpcHarness, RefusesArgumentsOnStandardInputThatAreNotJson) {
  TempDir scratch;
  const auto run = run_with_stdin("ping_backend", scratch.write("args.json", "{\"path\":"));
  ASSERT_TRUE(run.status.success()) << run.err.bytes;
  EXPECT_EQ(run.out.bytes, "{\"error\":\"The IPC call is malformed: EOF while parsing a value at line 1 column 8\"}\n");
}

TEST(IpcHarness, TakesEmptyArgumentsFromStandardInput) {
  TempDir scratch;
  const auto run = run_with_stdin("ping_backend", scratch.write("args.json", "{}"));
  ASSERT_TRUE(run.status.success()) << run.err.bytes;
  EXPECT_EQ(run.out.bytes, "{\"ok\":\"Lanternfold backend online\"}\n");
}

}  // namespace
