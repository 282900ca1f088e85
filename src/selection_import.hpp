#pragma once
// Reads a plain-text list of paths, one a line, that the user picked to select files in bulk.
// The lines are cleaned and de-duplicated but never interpreted as paths: the interface matches
// them against the scanned tree.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings.hpp"

namespace selection_import {

// Largest list file read (a file of exactly this size is accepted).
inline constexpr std::size_t kMaxFileBytes = 262144;
// Longest kept line, in Unicode scalar values after cleaning.
inline constexpr std::size_t kMaxLineChars = 4096;
// Most distinct entries; one more fails the whole import.
inline constexpr std::size_t kMaxEntries = 5000;

struct SelectionListImport {
  std::string source_path;           // canonical path of the list file, invalid UTF-8 replaced
  std::vector<std::string> entries;  // accepted lines in first-seen order
  std::size_t skipped_line_count = 0;

  bool operator==(const SelectionListImport&) const = default;
};

[[nodiscard]] settings::Result<SelectionListImport> read_selection_list_file(std::string_view path);

// Cleans and filters the lines of an already decoded list text.
[[nodiscard]] settings::Result<SelectionListImport> parse_selection_list_text(std::string_view text);

// "sourcePath", "entries", "skippedLineCount".
nlohmann::ordered_json to_json(const SelectionListImport& result);

}  // namespace selection_import
