// Argument decoding: the rules every command shares for finding a key, for absent keys and
// nulls, for the accepted JSON values of each kind, and the exact refusal texts.
#include <fmt/format.h>

#include <limits>

#include "lib.hpp"

namespace lib {

namespace {

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Reads an unsigned integer no larger than `max`: integers only (no fraction or exponent, which
// the parser keeps as floating point), negative or larger values refused as out of range.
std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max, std::string_view name) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > max) return std::unexpected(fmt::format("invalid value: {}, expected {}", describe_value(value), name));
    return number;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > max) {
      return std::unexpected(fmt::format("invalid value: {}, expected {}", describe_value(value), name));
    }
    return static_cast<std::uint64_t>(number);
  }
  return std::unexpected(describe_invalid_type(value, name));
}

}  // namespace

std::string describe_invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(found), expected);
}

std::string describe_unknown_variant(std::string_view found, std::span<const std::string_view> values) {
  std::string expected;
  if (values.empty()) {
    expected = "there are no variants";
  } else if (values.size() == 1) {
    expected = fmt::format("expected `{}`", values[0]);
  } else if (values.size() == 2) {
    expected = fmt::format("expected `{}` or `{}`", values[0], values[1]);
  } else {
    expected = "expected one of ";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", values[i]);
    }
  }
  return fmt::format("unknown variant `{}`, {}", found, expected);
}

std::expected<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(describe_invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::uint32_t, std::string> read_u32(const Json& value) {
  auto number = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return std::unexpected(std::move(number.error()));
  return static_cast<std::uint32_t>(*number);
}

std::expected<std::uint64_t, std::string> read_u64(const Json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::expected<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(describe_invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value) {
  if (!value.is_array()) return std::unexpected(describe_invalid_type(value, "a sequence"));
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const Json& item : value) {
    if (!item.is_string()) return std::unexpected(describe_invalid_type(item, "a string"));
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::string ArgReader::refusal(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

ArgReader::Read<const Json*> ArgReader::required(std::string_view key) const {
  if (raw_payload_) {
    return std::unexpected(refusal(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  if (args_.is_object()) {
    const auto found = args_.find(key);
    if (found != args_.end()) return &*found;
  }
  return std::unexpected(refusal(key, fmt::format("command {} missing required key {}", command_, key)));
}

ArgReader::Read<const Json*> ArgReader::optional(std::string_view key) const {
  if (raw_payload_) return required(key);
  if (!args_.is_object()) return nullptr;
  const auto found = args_.find(key);
  if (found == args_.end() || found->is_null()) return nullptr;
  return &*found;
}

ArgReader::Read<std::string> ArgReader::text(std::string_view key) const {
  return value<std::string>(key, read_string);
}

ArgReader::Read<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  return optional_value<std::string>(key, read_string);
}

ArgReader::Read<std::vector<std::string>> ArgReader::texts(std::string_view key) const {
  return value<std::vector<std::string>>(key, read_string_list);
}

ArgReader::Read<std::optional<std::vector<std::string>>> ArgReader::optional_texts(std::string_view key) const {
  return optional_value<std::vector<std::string>>(key, read_string_list);
}

ArgReader::Read<std::optional<std::uint32_t>> ArgReader::optional_u32(std::string_view key) const {
  return optional_value<std::uint32_t>(key, read_u32);
}

namespace {

ArgReader::ValueReader<std::size_t> variant_reader(std::span<const std::string_view> values) {
  return [values](const Json& value) -> std::expected<std::size_t, std::string> {
    if (!value.is_string()) return std::unexpected(describe_invalid_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] == text) return i;
    }
    return std::unexpected(describe_unknown_variant(text, values));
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
