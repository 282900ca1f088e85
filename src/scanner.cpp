#include "scanner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "support/file_read.hpp"
#include "support/relative_path.hpp"
#include "support/unicode.hpp"
#include "token_counter.hpp"

namespace scanner {

namespace {

using support::walker::Entry;
using support::walker::EntryType;
using support::walker::WalkError;
using token_counter::FileTokenStats;
using token_counter::TokenFileError;
using CountResult = std::expected<FileTokenStats, TokenFileError>;

constexpr std::string_view kScanWarningCode = "scanWarning";

constexpr std::array<std::string_view, 10> kPrunedNames = {".git", "node_modules", "target", "dist",   "build",
                                                           "out",  "cache",        ".next",  ".turbo", "coverage"};

// Files handed to the counting threads but not yet taken; bounds memory and open folders.
constexpr std::size_t kMaxQueuedFiles = 512;
// A thread takes up to this many files at once, and stops earlier once their sizes add up to
// kBatchBytes: one batch of large files must not leave one thread counting alone at the end.
constexpr std::size_t kBatch = 16;
constexpr std::uint64_t kBatchBytes = 256 * 1024;
constexpr unsigned kMaxCountThreads = 8;

// The usual code of an input/output failure, with the scan's own code for the other kinds.
std::string_view io_kind_code(const support::IoError& error, std::string_view other) {
  return error.kind() == support::IoErrorKind::Other ? other : support::error_kind_code(error.kind());
}

struct FileJob {
  std::string path;  // absolute path bytes
  std::string name;
  std::shared_ptr<const support::walker::DirHandle> parent;
  dev_t dev = 0;
  ino_t ino = 0;
  token_counter::FileMetadata metadata;
  CountResult result = std::unexpected(TokenFileError::from_io(support::IoError::custom("file was not counted")));
};

CountResult read_and_count(FileJob& job, const token_counter::TokenCounter* counter) {
  // Only the regular file that the listing showed is read: no link is followed, a FIFO put in its
  // place cannot block the scan, and a replaced file is refused.
  auto file = support::open_regular_file(job.parent->fd(), job.name.c_str(), support::FileIdentity{job.dev, job.ino});
  job.parent.reset();
  if (!file) {
    if (file.error().kind == support::OpenFailure::Kind::Os) {
      return std::unexpected(TokenFileError::from_io(support::IoError::from_errno(file.error().os_code)));
    }
    return std::unexpected(
        TokenFileError::from_io(support::IoError::custom("file was replaced while the scan was reading it")));
  }
  // Read in bounded chunks: a binary file (a large sparse one included) is recognised at its first
  // zero byte, and no file is held whole past the counting window.
  return token_counter::count_open_file(file->fd.get(), display_path(job.path), job.metadata, counter,
                                        token_counter::shared_token_count_cache());
}

void count_job(FileJob& job, const token_counter::TokenCounter* counter) {
  try {
    job.result = read_and_count(job, counter);
  } catch (const std::bad_alloc&) {
    job.result = std::unexpected(
        TokenFileError::from_io(support::IoError::custom(std::string(token_counter::kOutOfMemoryText))));
  } catch (const std::exception& e) {
    job.result = std::unexpected(TokenFileError::from_io(support::IoError::custom(e.what())));
  }
  job.parent.reset();
}

// A few threads that read and count files while the walk goes on. Results land in the jobs
// themselves and are taken in walk order afterwards, so the outcome is that of a serial scan.
// The counter arrives when its vocabulary is built, which goes on while the walk starts.
class CountPool {
 public:
  using CounterFuture = std::shared_future<token_counter::TokenCounterHandle>;

  CountPool(CounterFuture counter, unsigned threads) : counter_(std::move(counter)) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~CountPool() { finish(); }

  bool inline_mode() const { return threads_.empty(); }

  void submit(FileJob* job) {
    if (threads_.empty()) {
      count_job(*job, counter().get());
      return;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kMaxQueuedFiles; });
    queue_.push_back(job);
    // Waking a thread per small file costs more than counting it: wake one when work appears and
    // another for every batch that piles up.
    if (queue_.size() == 1 || queue_.size() % kBatch == 0) ready_.notify_one();
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  // The counter, or null when building it failed (the scan itself reports that failure).
  token_counter::TokenCounterHandle counter() const {
    try {
      return counter_.get();
    } catch (...) {
      return nullptr;
    }
  }

  void work() {
    const token_counter::TokenCounterHandle counter = this->counter();
    std::vector<FileJob*> batch;
    for (;;) {
      batch.clear();
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        const bool was_full = queue_.size() >= kMaxQueuedFiles;
        std::uint64_t batch_bytes = 0;
        while (!queue_.empty() && batch.size() < kBatch && batch_bytes < kBatchBytes) {
          batch_bytes += queue_.front()->metadata.size;
          batch.push_back(queue_.front());
          queue_.pop_front();
        }
        if (!queue_.empty()) ready_.notify_one();  // let another thread share what is left
        if (was_full) room_.notify_one();
      }
      for (FileJob* job : batch) count_job(*job, counter.get());
    }
  }

  CounterFuture counter_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<FileJob*> queue_;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

struct Builder {
  FileTreeNode node;
  std::vector<std::size_t> children;
  std::string sort_name;  // lower-cased name
};

// One result of the walk, kept in walk order until the counts are in.
struct Event {
  enum class Kind { Issue, Directory, File } kind;
  ScanIssue issue;
  FileTreeNode node;
  FileJob* job = nullptr;
};

FileTreeNode base_node(const Entry& entry, std::string relative) {
  FileTreeNode node;
  node.path = display_path(entry.path);
  node.relative_path = std::move(relative);
  node.name = entry.name;
  node.extension = support::name_extension(entry.name);
  node.modified_time = modified_time(entry.metadata ? &*entry.metadata : nullptr);
  return node;
}

bool child_before(const Builder& a, const Builder& b) {
  if (a.node.is_directory != b.node.is_directory) return a.node.is_directory;
  if (a.sort_name != b.sort_name) return a.sort_name < b.sort_name;
  return a.node.relative_path < b.node.relative_path;
}

std::string_view parent_key(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash);
}

void write_scalar_prefix(std::string& out, const FileTreeNode& node) {
  // The tree's texts are UTF-8 (paths that are not were skipped or decoded lossily); anything else
  // still goes through the library's writer, which replaces what is ill-formed.
  auto put = [&out](std::string_view s) {
    if (support::is_valid_utf8(s)) {
      support::json::append_quoted(out, s);
    } else {
      out += support::json::Json(std::string(s)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    }
  };
  out += "{\"path\":";
  put(node.path);
  out += ",\"relativePath\":";
  put(node.relative_path);
  out += ",\"name\":";
  put(node.name);
  out += ",\"extension\":";
  if (node.extension) {
    put(*node.extension);
  } else {
    out += "null";
  }
  out += fmt::format(",\"sizeBytes\":{},\"modifiedTime\":", node.size_bytes);
  out += node.modified_time ? std::to_string(*node.modified_time) : std::string("null");
  out += node.is_directory ? ",\"isDirectory\":true" : ",\"isDirectory\":false";
  out += ",\"children\":[";
}

void write_scalar_suffix(std::string& out, const FileTreeNode& node) {
  out += fmt::format("],\"approxTokens\":{},\"lineCount\":{},\"characterCount\":{},\"tokenCountEstimated\":{}}}",
                     node.approx_tokens, node.line_count, node.character_count,
                     node.token_count_estimated ? "true" : "false");
}

support::json::Json node_scalars(const FileTreeNode& node) {
  support::json::Json j = support::json::Json::object();
  j["path"] = node.path;
  j["relativePath"] = node.relative_path;
  j["name"] = node.name;
  j["extension"] = support::json::nullable(node.extension);
  j["sizeBytes"] = node.size_bytes;
  j["modifiedTime"] = support::json::nullable(node.modified_time);
  j["isDirectory"] = node.is_directory;
  j["children"] = support::json::Json::array();
  j["approxTokens"] = node.approx_tokens;
  j["lineCount"] = node.line_count;
  j["characterCount"] = node.character_count;
  j["tokenCountEstimated"] = node.token_count_estimated;
  return j;
}

}  // namespace

FileTreeNode::~FileTreeNode() {
  if (children.empty()) return;
  std::vector<FileTreeNode> pending = std::move(children);
  children.clear();
  while (!pending.empty()) {
    FileTreeNode last = std::move(pending.back());
    pending.pop_back();
    for (auto& child : last.children) pending.push_back(std::move(child));
    last.children.clear();
  }
}

bool should_descend(const Entry& entry) {
  if (entry.depth == 0 || entry.type != EntryType::Directory) return true;
  return std::find(kPrunedNames.begin(), kPrunedNames.end(), entry.name) == kPrunedNames.end();
}

support::walker::Settings repository_walker_settings() {
  support::walker::Settings settings;
  settings.filter = &should_descend;
  return settings;
}

settings::Result<std::optional<support::gitignore::Matcher>> exclude_overrides(
    const std::vector<std::string>& patterns) {
  support::gitignore::Matcher matcher;
  bool any = false;
  for (const std::string& raw : patterns) {
    std::string_view pattern = support::is_valid_utf8(raw) ? support::trim(raw) : std::string_view(raw);
    if (pattern.empty() || pattern.front() == '#') continue;
    if (pattern.front() == '!') pattern.remove_prefix(1);
    // "!" alone or nothing but slashes would otherwise exclude the whole repository.
    if (pattern.find_first_not_of('/') == std::string_view::npos) continue;
    std::vector<std::string> globs;
    if (pattern.back() != '/') {
      globs.emplace_back(pattern);
    } else {
      std::string_view bare = pattern;
      while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
      globs.emplace_back(bare);
      globs.push_back(std::string(pattern) + "**");
    }
    for (const std::string& glob : globs) {
      if (auto fault = support::gitignore::glob_syntax_error(glob)) {
        return std::unexpected(settings::CommandError::make(
            "invalidExcludePattern", fmt::format("Invalid exclude pattern '{}': {}", pattern, *fault)));
      }
      matcher.add(support::gitignore::parse_exclude_glob(glob));
      any = true;
    }
  }
  if (!any) return std::optional<support::gitignore::Matcher>{};
  return std::optional<support::gitignore::Matcher>{std::move(matcher)};
}

std::optional<std::uint64_t> modified_time(const struct ::stat* metadata) {
  if (metadata == nullptr || metadata->st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(metadata->st_mtim.tv_sec);
}

std::string display_path(std::string_view path) {
  return support::from_utf8_lossy(path);
}

bool contains_loop_error(const WalkError& error) {
  return error.kind == WalkError::Kind::Loop;
}

std::optional<std::string> path_from_ignore_error(const WalkError& error) {
  if (!error.path) return std::nullopt;
  return display_path(*error.path);
}

ScanIssue scan_issue_from_ignore_error(const WalkError& error) {
  std::string_view code = kScanWarningCode;
  if (contains_loop_error(error)) {
    code = "symlinkLoop";
  } else if (error.kind == WalkError::Kind::Io) {
    code = io_kind_code(error.io, "unreadableEntry");
  }
  return ScanIssue::make(code, display_path(error.text()), path_from_ignore_error(error));
}

void sort_children(FileTreeNode& top) {
  std::vector<FileTreeNode*> stack{&top};
  while (!stack.empty()) {
    FileTreeNode* node = stack.back();
    stack.pop_back();
    auto& kids = node->children;
    if (kids.size() > 1) {
      std::vector<std::pair<std::string, std::size_t>> keys;
      keys.reserve(kids.size());
      for (std::size_t i = 0; i < kids.size(); ++i) keys.emplace_back(support::to_lower(kids[i].name), i);
      std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const FileTreeNode& x = kids[a.second];
        const FileTreeNode& y = kids[b.second];
        if (x.is_directory != y.is_directory) return x.is_directory;
        if (a.first != b.first) return a.first < b.first;
        return x.relative_path < y.relative_path;
      });
      std::vector<FileTreeNode> sorted;
      sorted.reserve(kids.size());
      for (const auto& key : keys) sorted.push_back(std::move(kids[key.second]));
      kids = std::move(sorted);
    }
    for (auto& child : kids) stack.push_back(&child);
  }
}

Totals aggregate_directory_tokens(FileTreeNode& top) {
  // Post-order without recursion: a node is totalled once all its children are.
  std::vector<std::pair<FileTreeNode*, bool>> stack{{&top, false}};
  while (!stack.empty()) {
    auto [node, expanded] = stack.back();
    stack.pop_back();
    if (!node->is_directory) continue;
    if (!expanded) {
      stack.emplace_back(node, true);
      for (auto& child : node->children) stack.emplace_back(&child, false);
      continue;
    }
    Totals sum;
    bool estimated = node->token_count_estimated;
    for (const auto& child : node->children) {
      sum.tokens += child.approx_tokens;
      sum.lines += child.line_count;
      sum.characters += child.character_count;
      estimated = estimated || child.token_count_estimated;
    }
    node->approx_tokens = sum.tokens;
    node->line_count = sum.lines;
    node->character_count = sum.characters;
    node->token_count_estimated = estimated;
  }
  return Totals{top.approx_tokens, top.line_count, top.character_count};
}

namespace {

// What the walk leaves for the fold: its events in walk order, the files the counting threads
// counted (events point into `jobs`), and the counter they used.
struct WalkRecord {
  std::deque<Event> events;
  std::deque<FileJob> jobs;
  token_counter::TokenCounterHandle counter;
};

// The tree under construction: one builder per node, found by relative path ("" is the root).
struct TreeBuilders {
  std::vector<Builder> builders;
  std::unordered_map<std::string, std::size_t> index;
};

TreeBuilders root_builder(const std::string& root) {
  TreeBuilders tree;
  Builder rb;
  rb.node.path = root;
  rb.node.relative_path = "";
  rb.node.name = std::string(support::final_component(root));
  if (rb.node.name.empty()) rb.node.name = root;
  struct ::stat st {};
  rb.node.modified_time = ::stat(root.c_str(), &st) == 0 ? modified_time(&st) : std::nullopt;
  rb.node.is_directory = true;
  tree.index.emplace("", 0);
  tree.builders.push_back(std::move(rb));
  return tree;
}

// Walks the tree once, handing each regular file to the counting threads as it is met, and
// returns when every file has been counted.
settings::Result<WalkRecord> walk_repository(const std::string& root, const ScanOptions& options) {
  support::walker::Settings walker_settings = repository_walker_settings();
  // Set below, once the event list exists: the bound on nesting has to report what it leaves out.
  std::function<void(const Entry&)> too_deep;
  walker_settings.filter = [&too_deep](const Entry& entry) {
    if (!should_descend(entry)) return false;
    if (entry.type == EntryType::Directory &&
        (entry.depth > kMaxScanDepth || entry.relative.size() > kMaxScanRelativePathBytes)) {
      too_deep(entry);
      return false;
    }
    return true;
  };
  auto overrides = exclude_overrides(options.custom_exclude_patterns);
  if (!overrides) return std::unexpected(overrides.error());
  walker_settings.overrides = std::move(*overrides);

  // The vocabulary (the first time in a process) is built while the walk lists the tree.
  const CountPool::CounterFuture counter_future =
      std::async(std::launch::async, [] { return token_counter::TokenCounterService::openai_or_heuristic(); }).share();
  WalkRecord record;
  std::deque<Event>& events = record.events;
  std::deque<FileJob>& jobs = record.jobs;
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  CountPool pool(counter_future, hardware <= 1 ? 0 : std::min(hardware, kMaxCountThreads));

  auto issue = [&](std::string_view code, std::string_view message, std::optional<std::string> path) {
    Event& e = events.emplace_back();
    e.kind = Event::Kind::Issue;
    e.issue = ScanIssue::make(code, message, std::move(path));
  };

  too_deep = [&](const Entry& entry) {
    issue(kScanWarningCode,
          fmt::format("Folder is nested deeper than {} levels or {} bytes of path; it was not scanned", kMaxScanDepth,
                      kMaxScanRelativePathBytes),
          display_path(entry.path));
  };

  support::walker::walk(
      root, walker_settings,
      [&](const Entry& entry) {
        if (entry.depth == 0) return true;
        if (entry.type == EntryType::Symlink) {
          issue(support::kSymlinkSkippedCode,
                "Symlink was skipped to avoid traversal loops or leaving the repository root",
                display_path(entry.path));
          return true;
        }
        if (!entry.metadata) {
          WalkError error;
          error.io = support::IoError::from_errno(entry.metadata_errno);
          error.path = entry.path;
          events.push_back(Event{Event::Kind::Issue, scan_issue_from_ignore_error(error), {}, nullptr});
          return true;
        }
        if (!support::is_valid_utf8(entry.relative)) {
          issue(support::kInvalidPathCode, "Scanner skipped a path with non-Unicode characters",
                display_path(entry.path));
          return true;
        }
        const struct ::stat& st = *entry.metadata;
        if (S_ISREG(st.st_mode)) {
          FileJob& job = jobs.emplace_back();
          job.path = entry.path;
          job.name = entry.name;
          job.parent = entry.parent;
          job.dev = st.st_dev;
          job.ino = st.st_ino;
          job.metadata.size = static_cast<std::uint64_t>(st.st_size);
          job.metadata.modified_time = modified_time(&st);
          Event& e = events.emplace_back();
          e.kind = Event::Kind::File;
          e.node = base_node(entry, entry.relative);
          e.node.size_bytes = job.metadata.size;
          e.job = &job;
          pool.submit(&job);
        } else if (S_ISDIR(st.st_mode)) {
          Event& e = events.emplace_back();
          e.kind = Event::Kind::Directory;
          e.node = base_node(entry, entry.relative);
          e.node.is_directory = true;
        } else {
          issue("unsupportedFileType", "Scanner skipped an unsupported filesystem entry", display_path(entry.path));
        }
        return true;
      },
      [&](const WalkError& error) {
        events.push_back(Event{Event::Kind::Issue, scan_issue_from_ignore_error(error), {}, nullptr});
      });
  pool.finish();
  record.counter = counter_future.get();
  return record;
}

// Takes the walk's events in walk order into builders, issues and totals, as a serial scan would
// have met them.
void fold_events(WalkRecord& record, TreeBuilders& tree, ScanResult& result) {
  const bool estimated = record.counter->is_estimated();
  tree.builders[0].node.token_count_estimated = estimated;
  // At most one builder per event: room for all of them at once rather than moving every builder
  // each time the list grows.
  tree.builders.reserve(tree.builders.size() + record.events.size());
  tree.index.reserve(tree.index.size() + record.events.size());

  auto add_builder = [&](FileTreeNode&& node) {
    Builder b;
    b.sort_name = support::to_lower(node.name);
    b.node = std::move(node);
    const auto [it, inserted] = tree.index.try_emplace(b.node.relative_path, tree.builders.size());
    if (inserted) {
      tree.builders.push_back(std::move(b));
    } else {
      tree.builders[it->second] = std::move(b);
    }
  };
  for (Event& e : record.events) {
    switch (e.kind) {
      case Event::Kind::Issue: result.errors.push_back(std::move(e.issue)); break;
      case Event::Kind::Directory:
        ++result.total_directories;
        e.node.token_count_estimated = estimated;
        add_builder(std::move(e.node));
        break;
      case Event::Kind::File: {
        CountResult& counted = e.job->result;
        if (counted) {
          ++result.total_files;
          if (result.total_files % 250 == 0) std::this_thread::yield();
          e.node.approx_tokens = counted->tokens;
          e.node.line_count = counted->lines;
          e.node.character_count = counted->characters;
          e.node.token_count_estimated = counted->estimated;
          add_builder(std::move(e.node));
        } else if (counted.error().kind == token_counter::TokenFileErrorKind::Io) {
          result.errors.push_back(ScanIssue::make(io_kind_code(counted.error().io, "unreadableFile"),
                                                  counted.error().diagnostic(), display_path(e.job->path)));
        } else {
          ++result.skipped_binary_files;
        }
        break;
      }
    }
  }
  record.events.clear();
  record.jobs.clear();
}

// Attaches every builder to its parent (an orphan is reported and left out with its subtree),
// sorts each child list and builds the nodes children first, without recursion.
settings::Status assemble_tree(TreeBuilders& tree, ScanResult& result) {
  auto& builders = tree.builders;
  for (std::size_t i = 1; i < builders.size(); ++i) {
    const auto parent = tree.index.find(std::string(parent_key(builders[i].node.relative_path)));
    if (parent != tree.index.end() && builders[parent->second].node.is_directory) {
      builders[parent->second].children.push_back(i);
    } else {
      result.errors.push_back(ScanIssue::make("missingParent",
                                              "Scanner found a child entry without a visible parent directory",
                                              builders[i].node.relative_path));
    }
  }
  if (builders.empty() || !builders[0].node.is_directory) {
    return std::unexpected(settings::CommandError::make("scanFailed", "Scanner root node was not created"));
  }
  // Reverse pre-order builds every node after its children.
  std::vector<std::size_t> preorder;
  preorder.reserve(builders.size());
  std::vector<std::size_t> stack{0};
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    preorder.push_back(i);
    auto& kids = builders[i].children;
    std::stable_sort(kids.begin(), kids.end(),
                     [&](std::size_t a, std::size_t b) { return child_before(builders[a], builders[b]); });
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  for (auto it = preorder.rbegin(); it != preorder.rend(); ++it) {
    Builder& b = builders[*it];
    b.node.children.reserve(b.children.size());
    for (const std::size_t child : b.children) b.node.children.push_back(std::move(builders[child].node));
  }
  result.root = std::move(builders[0].node);
  builders.clear();
  aggregate_directory_tokens(result.root);
  return {};
}

}  // namespace

settings::Result<ScanResult> scan_repository_with_options(std::string_view root_text, const ScanOptions& options) {
  auto canonical = settings::validate_repository_path(root_text);
  if (!canonical) return std::unexpected(canonical.error());
  const std::string root = canonical->native();
  if (!support::is_valid_utf8(root)) {
    return std::unexpected(
        settings::CommandError::make(support::kInvalidPathCode, "Repository path contains non-Unicode characters"));
  }

  TreeBuilders tree = root_builder(root);
  auto record = walk_repository(root, options);
  if (!record) return std::unexpected(std::move(record.error()));
  ScanResult result;
  fold_events(*record, tree, result);
  if (auto assembled = assemble_tree(tree, result); !assembled) return std::unexpected(std::move(assembled.error()));
  result.tokenizer = std::string(record->counter->tokenizer_name());
  result.token_counts_estimated = record->counter->is_estimated();
  return result;
}

support::json::Json to_json(const ScanIssue& issue) {
  support::json::Json j = support::json::Json::object();
  j["code"] = issue.code;
  j["message"] = issue.message;
  j["path"] = support::json::nullable(issue.path);
  return j;
}

support::json::Json to_json(const FileTreeNode& top) {
  struct Frame {
    const FileTreeNode* node;
    support::json::Json json;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&top, node_scalars(top)});
  for (;;) {
    Frame& frame = stack.back();
    if (frame.next < frame.node->children.size()) {
      const FileTreeNode* child = &frame.node->children[frame.next++];
      stack.push_back(Frame{child, node_scalars(*child)});
      continue;
    }
    support::json::Json done = std::move(frame.json);
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().json["children"].push_back(std::move(done));
  }
}

namespace {

// The members of a scan's answer that follow "root".
void write_members_after_root(support::json::Json& j, const ScanResult& result) {
  j["errors"] = support::json::Json::array();
  for (const auto& issue : result.errors) j["errors"].push_back(to_json(issue));
  j["totalFiles"] = result.total_files;
  j["totalDirectories"] = result.total_directories;
  j["skippedBinaryFiles"] = result.skipped_binary_files;
  j["tokenizer"] = result.tokenizer;
  j["tokenCountsEstimated"] = result.token_counts_estimated;
}

}  // namespace

support::json::Json to_json(const ScanResult& result) {
  support::json::Json j = support::json::Json::object();
  j["root"] = to_json(result.root);
  write_members_after_root(j, result);
  return j;
}

std::string to_json_text(const ScanResult& result) {
  std::string out = "{\"root\":";
  std::vector<std::pair<const FileTreeNode*, std::size_t>> stack{{&result.root, 0}};
  write_scalar_prefix(out, result.root);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next < node->children.size()) {
      if (next > 0) out += ',';
      const FileTreeNode* child = &node->children[next++];
      write_scalar_prefix(out, *child);
      stack.emplace_back(child, 0);
      continue;
    }
    write_scalar_suffix(out, *node);
    stack.pop_back();
  }
  support::json::Json tail = support::json::Json::object();
  write_members_after_root(tail, result);
  const std::string rest = support::json::compact(tail);
  out += ',';
  out.append(rest, 1, std::string::npos);  // the object's members without its opening brace
  return out;
}

}  // namespace scanner
