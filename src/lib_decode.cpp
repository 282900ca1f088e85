// Argument decoding: the rules every command shares for finding a key, for absent keys and
// nulls, for the accepted JSON values of each kind, and the exact refusal texts.
#include <fmt/format.h>

#include "lib.hpp"

namespace lib {

namespace json = support::json;

// Every refusal names the key and the command before the reason, e.g. key `path` for command
// `open` gives "invalid args `path` for command `open`: " followed by the reason.
std::string ArgReader::refusal(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// A bytes payload has no keys, so every keyed read is refused. Arguments that are not an object
// count as missing the key. A key present with null is still returned here, not refused.
ArgReader::Read<const Json*> ArgReader::required(std::string_view key) const {
  if (raw_payload_) {
    return std::unexpected(refusal(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  if (args_.is_object()) {
    const auto found = args_.find(key);
    if (found != args_.end()) return &*found;
  }
  return std::unexpected(refusal(key, fmt::format("command {} missing required key {}", command_, key)));
}

ArgReader::Read<const Json*> ArgReader::optional(std::string_view key) const {
  // A bytes payload gets the same refusal as a required read, so an optional key cannot hide a
  // wrong payload kind.
  if (raw_payload_) return required(key);
  if (!args_.is_object()) return nullptr;
  const auto found = args_.find(key);
  // An absent key, non-object arguments and an explicit null all read as "not given" (nullptr).
  if (found == args_.end() || found->is_null()) return nullptr;
  return &*found;
}

ArgReader::Read<std::string> ArgReader::text(std::string_view key) const {
  return value<std::string>(key, json::read_string);
}

ArgReader::Read<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  return optional_value<std::string>(key, json::read_string);
}

ArgReader::Read<std::vector<std::string>> ArgReader::texts(std::string_view key) const {
  return value<std::vector<std::string>>(key, json::read_string_list);
}

ArgReader::Read<std::optional<std::vector<std::string>>> ArgReader::optional_texts(std::string_view key) const {
  return optional_value<std::vector<std::string>>(key, json::read_string_list);
}

ArgReader::Read<std::optional<std::uint32_t>> ArgReader::optional_u32(std::string_view key) const {
  return optional_value<std::uint32_t>(key, json::read_u32);
}

namespace {

// The reader keeps only a view of `values`, so the names must stay alive while it is used. A
// non-string value is refused for its type before any name is compared.
ArgReader::ValueReader<std::size_t> variant_reader(std::span<const std::string_view> values) {
  return [values](const Json& value) -> std::expected<std::size_t, std::string> {
    if (!value.is_string()) return std::unexpected(json::invalid_type(value, json::kExpectString));
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The comparison is exact and case-sensitive, and the first match gives the position. With
      // names {"low", "high"}, the text "high" yields 1.
      if (values[i] == text) return i;
    }
    return std::unexpected(json::unknown_variant(text, values));
  };
}

}  // namespace

ArgReader::Read<std::size_t> ArgReader::enum_index(std::string_view key,
                                                   std::span<const std::string_view> values) const {
  return value<std::size_t>(key, variant_reader(values));
}

ArgReader::Read<std::optional<std::size_t>> ArgReader::optional_enum_index(
    std::string_view key, std::span<const std::string_view> values) const {
  return optional_value<std::size_t>(key, variant_reader(values));
}

}  // namespace lib
