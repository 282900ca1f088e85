#pragma once
// JSON for every record that crosses the IPC bridge or lands in a store.
//
// Reading is strict: a whole text is one value (no byte-order mark, nothing but white space after
// it), and an object never names a key twice. Error texts name the line and column, e.g.
// "duplicate field `a` at line 1 column 10", "expected value at line 1 column 1",
// "trailing characters at line 1 column 5".
//
// Records are read from a parsed value with RecordReader and the value readers below; their error
// texts ("missing field `x`", "invalid type: integer `5`, expected a string", "unknown variant `v`,
// expected one of `a`, `b`, `c`", "invalid length 1, expected struct T with 3 elements") are what
// the window shell reports for bad command arguments, so keep them as they are.
//
// How a component exposes a record `Thing { std::string name; std::optional<std::string> note;
// std::uint32_t count; Colour colour; }` (in its own header and namespace):
//
//   support::json::Json to_json(const Thing& t) {
//     support::json::Json j = support::json::Json::object();
//     j["name"] = t.name;                               // keys in the documented order
//     j["note"] = support::json::nullable(t.note);      // an absent value is written as null
//     j["count"] = t.count;
//     j["colour"] = to_string(t.colour);                // enums are written as their plain name
//     return j;
//   }
//
//   std::expected<Thing, std::string> thing_from_json(const support::json::Json& value) {
//     support::json::RecordReader r(value, "Thing", 4);   // type name and number of fields
//     Thing t;
//     t.name = r.required<std::string>("name");           // calls in field order
//     t.note = r.optional<std::string>("note");           // absent or null -> none
//     t.count = r.defaulted<std::uint32_t>("count", 1);   // absent -> the default
//     t.colour = r.required("colour", colour_from_json);  // any reader returning std::expected<T, std::string>
//     if (auto done = r.finish(); !done) return std::unexpected(done.error());
//     return t;
//   }
//
// and for an enumeration:
//
//   constexpr std::array<support::json::Variant<Colour>, 2> kColourNames{{{"red", Colour::Red},
//                                                                         {"blue", Colour::Blue}}};
//   std::string_view to_string(Colour c) { return support::json::variant_name(kColourNames, c); }
//   std::expected<Colour, std::string> colour_from_json(const support::json::Json& value) {
//     return support::json::read_enum(value, kColourNames);
//   }
//
// Write stored files with pretty() and IPC results with compact().
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace support::json {

using Json = nlohmann::ordered_json;

template <typename T>
using ReadResult = std::expected<T, std::string>;

// ---- Text <-> value ---------------------------------------------------------------------------

// Parses a whole text as one JSON value. Numbers without a fraction or exponent that fit are kept as
// unsigned (non-negative) or signed 64-bit integers, everything else as a double. Nesting deeper than
// 127 levels is refused.
ReadResult<Json> parse(std::string_view text);
// How parse's error texts begin for the refusals a caller tells apart.
inline constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";

// Two-space indent, ": " after keys, "[]"/"{}" for empty containers, no final line feed.
std::string pretty(const Json& value);
// No white space at all (the shape of JavaScript's JSON.stringify).
std::string compact(const Json& value);
// Both writers replace ill-formed UTF-8 in strings by U+FFFD; the strict form refuses it instead.
ReadResult<std::string> pretty_strict(const Json& value);
// Appends `text` (valid UTF-8) as a JSON string exactly as the writers above write it: quotes,
// backslashes and control characters escaped, everything else as it is. For large replies that
// are written directly instead of through a Json value.
void append_quoted(std::string& out, std::string_view text);
// The length of what `append_quoted` appends for `text`, quotes included.
std::size_t quoted_size(std::string_view text);
// Appends `text` escaped as append_quoted does, without the quotes: a long string written a piece
// at a time. With room in `out` for six bytes per byte of `text` it reads the text once.
void append_escaped(std::string& out, std::string_view text);
// The length of what `append_escaped` appends for `text`.
std::size_t escaped_size(std::string_view text);

// An optional value as JSON: the value, or null.
template <typename T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// ---- Error texts ------------------------------------------------------------------------------

// A value echoed in an error text is cut to its first kEchoedCharacters characters and followed by
// "... (<size> bytes)", so that a refusal never carries a huge argument back to the page.
inline constexpr std::size_t kEchoedCharacters = 64;
std::string_view echo_prefix(std::string_view text);
std::string echo_rest(std::string_view text);  // "" when nothing was cut

// What a value is, in reader errors: "null", "boolean `true`", "integer `-1`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe(const Json& value);
// "invalid type: <describe(value)>, expected <expected>" (null reads "invalid type: null, ...").
std::string invalid_type(const Json& value, std::string_view expected);
// "invalid value: <describe(value)>, expected <expected>".
std::string invalid_value(const Json& value, std::string_view expected);
std::string missing_field(std::string_view key);    // "missing field `key`"
std::string duplicate_field(std::string_view key);  // "duplicate field `key`"
// "invalid length 3, expected <expected>".
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `v`, expected `a`" / "... expected `a` or `b`" / "... expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
// The expectations of the string and list readers.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectSequence = "a sequence";

// ---- Value readers ----------------------------------------------------------------------------

ReadResult<std::string> read_string(const Json& value);  // expects "a string"
ReadResult<bool> read_bool(const Json& value);           // expects "a boolean"
ReadResult<std::uint8_t> read_u8(const Json& value);     // integer readers: negative, fractional
ReadResult<std::uint16_t> read_u16(const Json& value);   // or too large values are refused
ReadResult<std::uint32_t> read_u32(const Json& value);
ReadResult<std::uint64_t> read_u64(const Json& value);
ReadResult<std::int32_t> read_i32(const Json& value);
ReadResult<std::int64_t> read_i64(const Json& value);
ReadResult<double> read_f64(const Json& value);                            // any number
ReadResult<std::vector<std::string>> read_string_list(const Json& value);  // expects "a sequence"
ReadResult<Json> read_any(const Json& value);                              // any value, as it is

// A list whose elements are read by `element` (a reader returning ReadResult<T>).
template <typename F>
auto read_list(const Json& value, F&& element)
    -> ReadResult<std::vector<typename std::invoke_result_t<F&, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const Json&>::value_type;
  if (!value.is_array()) return std::unexpected(invalid_type(value, kExpectSequence));
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    auto read = element(item);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

// null -> none, anything else through `reader`.
template <typename F>
auto read_optional(const Json& value, F&& reader)
    -> ReadResult<std::optional<typename std::invoke_result_t<F&, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const Json&>::value_type;
  if (value.is_null()) return std::optional<T>{};
  auto read = reader(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<T>{std::move(*read)};
}

// The reader of a plain type: ValueReader<T>::read(value).
template <typename T>
struct ValueReader;
template <>
struct ValueReader<std::string> {
  static ReadResult<std::string> read(const Json& v) { return read_string(v); }
};
template <>
struct ValueReader<bool> {
  static ReadResult<bool> read(const Json& v) { return read_bool(v); }
};
template <>
struct ValueReader<std::uint8_t> {
  static ReadResult<std::uint8_t> read(const Json& v) { return read_u8(v); }
};
template <>
struct ValueReader<std::uint16_t> {
  static ReadResult<std::uint16_t> read(const Json& v) { return read_u16(v); }
};
template <>
struct ValueReader<std::uint32_t> {
  static ReadResult<std::uint32_t> read(const Json& v) { return read_u32(v); }
};
template <>
struct ValueReader<std::uint64_t> {
  static ReadResult<std::uint64_t> read(const Json& v) { return read_u64(v); }
};
template <>
struct ValueReader<std::int32_t> {
  static ReadResult<std::int32_t> read(const Json& v) { return read_i32(v); }
};
template <>
struct ValueReader<std::int64_t> {
  static ReadResult<std::int64_t> read(const Json& v) { return read_i64(v); }
};
template <>
struct ValueReader<double> {
  static ReadResult<double> read(const Json& v) { return read_f64(v); }
};
template <>
struct ValueReader<std::vector<std::string>> {
  static ReadResult<std::vector<std::string>> read(const Json& v) { return read_string_list(v); }
};
template <>
struct ValueReader<Json> {
  static ReadResult<Json> read(const Json& v) { return read_any(v); }
};
template <typename T>
struct ValueReader<std::optional<T>> {
  static ReadResult<std::optional<T>> read(const Json& v) { return read_optional(v, &ValueReader<T>::read); }
};

// ---- Enumerations -----------------------------------------------------------------------------

template <typename E>
struct Variant {
  std::string_view name;
  E value;
};

template <typename E, std::size_t N>
constexpr std::string_view variant_name(const std::array<Variant<E>, N>& table, E value) {
  for (const auto& v : table) {
    if (v.value == value) return v.name;
  }
  return {};
}

namespace detail {
// Reads the variant name from "name" or {"name": null}; an empty result means the error is set.
ReadResult<std::string_view> read_variant_name(const Json& value);
std::string unknown_variant_of(std::string_view name, const std::string_view* names, std::size_t count);
}  // namespace detail

// The value named by a string, or by an object with that one key whose value is null.
template <typename E, std::size_t N>
ReadResult<E> read_enum(const Json& value, const std::array<Variant<E>, N>& table) {
  auto name = detail::read_variant_name(value);
  if (!name) return std::unexpected(std::move(name.error()));
  for (const auto& v : table) {
    if (v.name == *name) return v.value;
  }
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = table[i].name;
  return std::unexpected(detail::unknown_variant_of(*name, names.data(), N));
}

// ---- Records ----------------------------------------------------------------------------------

// Reads one record from an object (keys matched exactly, unknown keys ignored) or from an array of
// its values in field order. Call required/optional/defaulted once per field, in field order, then
// finish(). The field getters never fail: on a problem they return a default value and remember
// the error; finish() reports the error the reader met first in the document (so a wrong value
// beats a missing key that comes later in field order, as a streaming reader would see it).
class RecordReader {
 public:
  // `type_name` is the record's type ("AppSettings"); `field_count` its number of fields, named in
  // the array form's length error "expected struct AppSettings with 10 elements".
  RecordReader(const Json& value, std::string_view type_name, std::size_t field_count);

  // Must be present (in the array form: its element must exist). null is read by the reader.
  template <typename T>
  T required(std::string_view key) {
    return required(key, &ValueReader<T>::read);
  }
  template <typename F>
  auto required(std::string_view key, F&& reader) -> typename std::invoke_result_t<F&, const Json&>::value_type {
    using T = typename std::invoke_result_t<F&, const Json&>::value_type;
    const Slot slot = locate(key, Absent::Required);
    if (slot.value == nullptr) return T{};
    return take<T>(slot, reader(*slot.value));
  }

  // Absent (in the object form) or null -> none. In the array form the element must exist.
  template <typename T>
  std::optional<T> optional(std::string_view key) {
    return optional(key, &ValueReader<T>::read);
  }
  template <typename F>
  auto optional(std::string_view key, F&& reader)
      -> std::optional<typename std::invoke_result_t<F&, const Json&>::value_type> {
    using T = typename std::invoke_result_t<F&, const Json&>::value_type;
    const Slot slot = locate(key, Absent::None);
    if (slot.value == nullptr || slot.value->is_null()) return std::nullopt;
    return take<std::optional<T>>(slot, read_optional(*slot.value, reader));
  }

  // Absent (in either form) -> `fallback`. null is read by the reader (use std::optional<U> as T to
  // take null as none).
  template <typename T>
  T defaulted(std::string_view key, T fallback) {
    return defaulted(key, &ValueReader<T>::read, std::move(fallback));
  }
  template <typename F, typename T>
  T defaulted(std::string_view key, F&& reader, T fallback) {
    const Slot slot = locate(key, Absent::Default);
    if (slot.value == nullptr) return fallback;
    return take<T>(slot, reader(*slot.value));
  }

  // Nothing or the first error.
  [[nodiscard]] std::expected<void, std::string> finish();

 private:
  enum class Absent { Required, None, Default };
  struct Slot {
    const Json* value = nullptr;
    std::size_t rank = 0;  // where in the document the reader meets this field
  };

  Slot locate(std::string_view key, Absent absent);
  void fail(std::size_t rank, std::string message);

  template <typename T, typename R>
  T take(const Slot& slot, R&& read) {
    if (read) return T(std::move(*read));
    fail(slot.rank, std::move(read.error()));
    return T{};
  }

  const Json& value_;
  std::string type_name_;
  std::size_t field_count_;
  std::size_t next_field_ = 0;
  bool is_array_ = false;
  std::optional<std::pair<std::size_t, std::string>> error_;
};

}  // namespace support::json
