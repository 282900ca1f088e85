#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/siphash.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"
#include "support/unprivileged.hpp"
#include "token_counter.hpp"

namespace {

using token_counter::FileMetadata;
using token_counter::FileTokenStats;
using token_counter::TokenFileErrorKind;

// Counts how often it was asked, so tests can tell a cache hit from a count.
class CountingCounter final : public token_counter::TokenCounter {
 public:
  std::uint64_t count_text(std::string_view text) const override {
    ++calls;
    if (fail) throw std::runtime_error("counter failed");
    return text.size();
  }
  std::string_view tokenizer_name() const override { return "counting"; }
  bool is_estimated() const override { return true; }

  mutable std::atomic<int> calls{0};
  bool fail = false;
};

const token_counter::Encoder& o200k() {
  static const auto encoder = token_counter::embedded_o200k_encoder();
  if (!encoder) throw std::runtime_error(encoder.error());
  return **encoder;
}

// ---- SipHash ----------------------------------------------------------------------------------

std::string key_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

constexpr std::uint64_t kKey0 = 0x0706050403020100ULL;  // key bytes 00..0f
constexpr std::uint64_t kKey1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, MatchesPublishedSipHash24Vectors) {
  EXPECT_EQ(support::siphash24(kKey0, kKey1, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(support::siphash24(kKey0, kKey1, key_bytes(15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, MatchesReferenceSipHash13Vectors) {
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0xabac0158050fc4dcULL}, {1, 0xc9f49bf37d57ca93ULL},  {7, 0xd3927d989bb11140ULL},  {8, 0x369095118d299a8eULL},
      {9, 0x25a48eb36c063de4ULL}, {15, 0xd320d86d2a519956ULL}, {16, 0xcc4fdd1a7d908b66ULL}, {63, 0x9d199062b7bbb3a8ULL},
  };
  for (const auto& [length, expected] : cases) {
    EXPECT_EQ(support::siphash13(kKey0, kKey1, key_bytes(length)), expected) << "length " << length;
  }
}

TEST(SipHash, IncrementalUpdatesEqualOneShot) {
  const std::string message = key_bytes(63);
  for (std::size_t split = 0; split <= message.size(); ++split) {
    support::SipHasher h(kKey0, kKey1, 1, 3);
    h.update(std::string_view(message).substr(0, split));
    h.update(std::string_view(message).substr(split));
    EXPECT_EQ(h.finish(), support::siphash13(kKey0, kKey1, message)) << "split " << split;
  }
}

TEST(ContentHash, IsZeroKeySipHash13OverLengthPrefixAndBytes) {
  EXPECT_EQ(token_counter::content_hash(""), 0xbd60acb658c79e45ULL);
  EXPECT_EQ(token_counter::content_hash("hello"), 0x875d2e6a522e4e9cULL);
  EXPECT_EQ(token_counter::content_hash(std::string(100, 'a')), 0x0292a009a4c662efULL);
}

// ---- line counts and the heuristic ---------------------------------------------------------------

TEST(CountLines, CountsLineFeedsPlusAnUnterminatedLastLine) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"", 0}, {"a", 1}, {"\n", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n\n", 2}, {"a\r\nb\r\n", 2}, {"a\rb", 1},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(token_counter::count_lines(text), lines) << text;
}

TEST(HeuristicTokenCounter, CountsQuarterOfNonSpaceCharactersPlusWords) {
  const token_counter::HeuristicTokenCounter counter;
  EXPECT_EQ(counter.count_text(""), 0u);
  EXPECT_EQ(counter.count_text("   "), 1u);
  EXPECT_EQ(counter.count_text("hello world"), 4u);
  EXPECT_EQ(counter.count_text("abcdefgh"), 3u);
  EXPECT_EQ(counter.count_text("a"), 1u);
  // U+3000, U+00A0 and U+2028 are white space: 4 characters, 4 words.
  EXPECT_EQ(counter.count_text("a\u3000b\u00a0c\u2028d"), 5u);
  // Characters, not bytes: "été été" has 6 non-space characters (12 bytes) and 2 words.
  EXPECT_EQ(counter.count_text("\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(counter.tokenizer_name(), "heuristic_bytes_per_token");
  EXPECT_TRUE(counter.is_estimated());
}

// ---- the o200k_base encoder -------------------------------------------------------------------

TEST(OpenAiTokenCounter, ServiceBuildsTheExactCounter) {
  const auto counter = token_counter::TokenCounterService::openai_or_heuristic();
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->tokenizer_name(), "o200k_base");
  EXPECT_FALSE(counter->is_estimated());
  EXPECT_EQ(counter->count_text(""), 0u);
  EXPECT_EQ(counter->count_text("hello world"), 2u);
}

TEST(OpenAiTokenCounter, EncodesLikeTheReferenceTokenizer) {
  // Token ids from the reference implementation.
  const std::pair<std::string, std::vector<std::uint32_t>> cases[] = {
      {"hello world", {24912, 2375}},
      {"<|endoftext|>", {27, 91, 419, 1440, 919, 91, 29}},  // special-token text is ordinary text
      {"Hello World's THEY'RE 12345", {13225, 134475, 95381, 6, 1099, 220, 7633, 2548}},
      {"\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C", {177519, 28428}},  // 你好世界
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {82514, 52622, 121}},              // thumbs up, skin tone
      {"\xEF\xBB\xBF"
       "ab",
       {5574, 378}},  // byte-order mark
  };
  for (const auto& [text, ids] : cases) {
    EXPECT_EQ(token_counter::encode_ordinary(o200k(), text), ids) << text;
    EXPECT_EQ(token_counter::count_ordinary(o200k(), text), ids.size()) << text;
  }
  std::vector<std::uint32_t> run(18, 117525);  // "aaaaaaaa" eighteen times, then "aa"
  run.push_back(3545);
  EXPECT_EQ(token_counter::encode_ordinary(o200k(), std::string(146, 'a')), run);
}

// Counting keeps recent pieces in a small cache whose slots many pieces share, and compares a piece
// with what a slot holds a word at a time. Thousands of pieces of every cached length that differ in
// one byte only, at every position, share slots often: each must count as encoding it (which
// bypasses the cache) does.
TEST(OpenAiTokenCounter, PiecesThatDifferInOneByteCountApart) {
  const std::string base = "qwertyuiopasdfghjklzxcvbnmqwe";  // with the leading space, 30 bytes at most
  for (std::size_t n = 2; n <= base.size(); ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (char letter = 'a'; letter <= 'z'; ++letter) {
        std::string piece = " " + base.substr(0, n);
        piece[1 + at] = letter;
        ASSERT_EQ(token_counter::count_ordinary(o200k(), piece), token_counter::encode_ordinary(o200k(), piece).size())
            << piece;
      }
    }
  }
}

TEST(OpenAiTokenCounter, LongSingleClassRunsCountLikeTheReference) {
  // Long runs take the heap-based merge; counts from the reference implementation.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"a", 1250}, {"=", 156}, {"7", 3334}, {"\xE6\xBC\xA2", 10000}, {"\xF0\x9F\x91\x8D", 10000},
  };
  for (const auto& [unit, count] : cases) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += unit;
    EXPECT_EQ(token_counter::count_ordinary(o200k(), text), count) << unit;
  }
}

TEST(OpenAiTokenCounter, CountsTheSameFromManyThreadsAtOnce) {
  // The counter is shared by concurrent scans; its per-thread working memory must not leak between
  // threads, and the first use (which builds the encoder) may come from several threads together.
  std::vector<std::string> texts = {
      std::string(5000, 'a'),
      std::string(3000, '='),
      "int main() { return 0; }\n",
      "don't stop 12345 \xE6\xBC\xA2\xE5\xAD\x97",
  };
  std::string mixed;
  for (int i = 0; i < 400; ++i) mixed += "abcbcab"[i % 7];
  texts.push_back(mixed);
  std::vector<std::uint64_t> expected;
  {
    const auto counter = token_counter::TokenCounterService::openai_or_heuristic();
    for (const auto& text : texts) expected.push_back(counter->count_text(text));
  }
  std::vector<std::vector<std::uint64_t>> results(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      const auto counter = token_counter::TokenCounterService::openai_or_heuristic();
      // Each thread goes through the texts in its own rotating order, so different threads are in
      // different long pieces at the same time; the last round records the counts in order.
      for (std::size_t round = 0; round < 20; ++round) {
        for (std::size_t k = 0; k < texts.size(); ++k) counter->count_text(texts[(k + t + round) % texts.size()]);
      }
      for (const auto& text : texts) results[t].push_back(counter->count_text(text));
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(PreTokenizer, SplitsLikeTheO200kPattern) {
  using Pieces = std::vector<std::string_view>;
  const std::pair<const char*, Pieces> cases[] = {
      {"", {}},
      {"hello world", {"hello", " world"}},
      {"HelloWorld XMLHttpRequest", {"Hello", "World", " XMLHttp", "Request"}},
      {"don't THEY'RE we'Ll x'ſ", {"don't", " THEY'RE", " we'Ll", " x'ſ"}},
      {"1234567", {"123", "456", "7"}},
      {"a  b", {"a", " ", " b"}},  // the run's last space goes with the word
      {"a   \n\n  b", {"a", "   \n\n", " ", " b"}},
      {"x   ", {"x", "   "}},  // trailing white space stays whole
      {"f(x);\n/* c */", {"f", "(x", ");\n/", "*", " c", " */"}},
      {"a\tb", {"a", "\tb"}},
      {"\t!", {"\t", "!"}},
      {" !!\n\n", {" !!\n\n"}},
      {"a\r\nb", {"a", "\r\n", "b"}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(token_counter::pre_tokenize(text), pieces) << text;
}

TEST(Encoder, RejectsDamagedVocabularies) {
  EXPECT_FALSE(token_counter::parse_encoder("").has_value());
  EXPECT_FALSE(token_counter::parse_encoder("IQ==\n").has_value());            // no rank
  EXPECT_FALSE(token_counter::parse_encoder("I!== 0\n").has_value());          // bad base64
  EXPECT_FALSE(token_counter::parse_encoder("IQ== x\n").has_value());          // bad rank
  EXPECT_FALSE(token_counter::parse_encoder("IQ== 0\nIg== 0\n").has_value());  // rank repeated
  EXPECT_FALSE(token_counter::parse_encoder("IQ== 0\nIQ== 1\n").has_value());  // token repeated
  // A vocabulary that cannot encode every byte is refused.
  const auto missing_bytes = token_counter::parse_encoder("IQ== 0\n");
  ASSERT_FALSE(missing_bytes.has_value());
  EXPECT_NE(missing_bytes.error().find("has no token"), std::string::npos);
}

// The tables built into the executable are exactly those the encoder builds from the vocabulary
// text the build converted, so the encoder over them counts as a parsed one would.
TEST(Encoder, EmbeddedTablesAreThoseOfTheVocabulary) {
  std::ifstream in(std::string(LANTERNFOLD_BINARY_DIR) + "/generated/o200k_base.tiktoken", std::ios::binary);
  ASSERT_TRUE(in) << "the build's vocabulary text is missing";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto parsed = token_counter::parse_encoder(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const std::string embedded = token_counter::encoder_table(o200k());
  EXPECT_EQ(embedded.size(), token_counter::encoder_table(**parsed).size());
  EXPECT_TRUE(embedded == token_counter::encoder_table(**parsed));
  const std::string sample = "int main(void) { return 42; }\n  // caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 ====\n";
  EXPECT_EQ(token_counter::encode_ordinary(o200k(), sample), token_counter::encode_ordinary(**parsed, sample));
}

// A table block is used where it lies; one that is cut short, misplaced or of another format is
// refused rather than read past its end.
TEST(Encoder, TableBlocksAreUsedInPlaceAndCheckedFirst) {
  const std::string block = token_counter::encoder_table(o200k());
  struct AlignedFree {
    void operator()(unsigned char* p) const { ::operator delete (p, std::align_val_t{64}); }
  };
  const std::unique_ptr<unsigned char, AlignedFree> storage(
      static_cast<unsigned char*>(::operator new (block.size() + 64, std::align_val_t{64})));
  unsigned char* const data = storage.get();
  std::memcpy(data, block.data(), block.size());
  const auto copy = token_counter::encoder_from_table(data, block.size());
  ASSERT_TRUE(copy.has_value()) << copy.error();
  const std::string text = "The table block: " + std::string(200, '=') + " \xF0\x9F\x91\x8D done.\n";
  EXPECT_EQ(token_counter::encode_ordinary(**copy, text), token_counter::encode_ordinary(o200k(), text));
  EXPECT_TRUE(token_counter::encoder_table(**copy) == block);

  EXPECT_FALSE(token_counter::encoder_from_table(nullptr, 0).has_value());
  EXPECT_FALSE(token_counter::encoder_from_table(data, 32).has_value());                 // shorter than a header
  EXPECT_FALSE(token_counter::encoder_from_table(data, block.size() - 64).has_value());  // cut short
  std::memmove(data + 1, data, block.size());
  EXPECT_FALSE(token_counter::encoder_from_table(data + 1, block.size()).has_value());  // not aligned
  std::memcpy(data, block.data(), block.size());
  data[0] ^= 0x20;
  EXPECT_FALSE(token_counter::encoder_from_table(data, block.size()).has_value());  // another format
}

TEST(Encoder, SmallVocabularyMergesLowestRankFirstLeftmostOnTies) {
  // Every byte, then "ab" (256), "bc" (257), "abc" (258), "bcbc" (259), "aa" (260).
  std::string vocabulary;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto b64 = [&](std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
      const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                         (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
      for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (bytes.size() - i == 1) {
      const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
      out += alphabet[(v >> 18) & 63];
      out += alphabet[(v >> 12) & 63];
      out += "==";
    } else if (bytes.size() - i == 2) {
      const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
      out += alphabet[(v >> 18) & 63];
      out += alphabet[(v >> 12) & 63];
      out += alphabet[(v >> 6) & 63];
      out += '=';
    }
    return out;
  };
  for (int b = 0; b < 256; ++b)
    vocabulary += b64(std::string(1, static_cast<char>(b))) + " " + std::to_string(b) + "\n";
  vocabulary += b64("ab") + " 256\n" + b64("bc") + " 257\n" + b64("abc") + " 258\n" + b64("bcbc") + " 259\n" +
                b64("aa") + " 260\n";
  const auto encoder = token_counter::parse_encoder(vocabulary);
  ASSERT_TRUE(encoder.has_value()) << encoder.error();
  using Ids = std::vector<std::uint32_t>;
  EXPECT_EQ(token_counter::encode_ordinary(**encoder, "abc"), (Ids{258}));
  // ab, then bc (257) before abc (258), then abc: not the longest match, the lowest rank.
  EXPECT_EQ(token_counter::encode_ordinary(**encoder, "abcbc"), (Ids{258, 257}));
  EXPECT_EQ(token_counter::encode_ordinary(**encoder, "aaa"), (Ids{260, 'a'}));  // equal ranks: leftmost first
  EXPECT_EQ(token_counter::encode_ordinary(**encoder, "bcbc"), (Ids{259}));
  EXPECT_EQ(token_counter::encode_ordinary(**encoder, "abab"), (Ids{256, 256}));
  // The same merges through the long-piece path.
  std::string long_text;
  Ids long_ids;
  for (int i = 0; i < 200; ++i) {
    long_text += "abcbc";
    long_ids.push_back(258);
    long_ids.push_back(257);
  }
  EXPECT_EQ(token_counter::encode_ordinary(**encoder, long_text), long_ids);
  const Ids long_a(150, 260);
  EXPECT_EQ(token_counter::encode_ordinary(**encoder, std::string(300, 'a')), long_a);
  Ids odd_a(150, 260);
  odd_a.push_back('a');
  EXPECT_EQ(token_counter::encode_ordinary(**encoder, std::string(301, 'a')), odd_a);
  // Long pieces of two vocabularies in turn on one thread: nothing one of them taught the
  // counter is used for the other.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(token_counter::count_ordinary(o200k(), std::string(146, 'a')), 19u);
    EXPECT_EQ(token_counter::encode_ordinary(**encoder, std::string(300, 'a')), long_a);
    EXPECT_EQ(token_counter::count_ordinary(**encoder, long_text), long_ids.size());
    EXPECT_EQ(token_counter::count_ordinary(o200k(), std::string(10000, 'a')), 1250u);
    EXPECT_EQ(token_counter::count_ordinary(**encoder, "abcbc abab aaa"), 8u);  // abc bc, " " ab ab, " " aa a
  }
}

// ---- counting files and the cache ---------------------------------------------------------------

FileMetadata meta(std::uint64_t size, std::optional<std::uint64_t> mtime = 1700000000) {
  return {size, mtime};
}

TEST(TokenCountCache, EmptyFileCountsNothingWithEitherCounter) {
  testing_support::TempDir dir;
  const auto path = dir.write("empty.txt", "");
  const token_counter::HeuristicTokenCounter heuristic;
  const auto exact = token_counter::TokenCounterService::openai_or_heuristic();
  for (const token_counter::TokenCounter* counter :
       {static_cast<const token_counter::TokenCounter*>(&heuristic), exact.get()}) {
    token_counter::TokenCountCache cache;
    const auto stats = cache.count_file(path, meta(0), *counter);
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->tokens, 0u);
    EXPECT_EQ(stats->characters, 0u);
    EXPECT_EQ(stats->lines, 0u);
    EXPECT_EQ(stats->size, 0u);
    EXPECT_EQ(stats->tokenizer, counter->tokenizer_name());
    EXPECT_EQ(stats->estimated, counter->is_estimated());
  }
}

TEST(TokenCountCache, FillsEveryFieldOfTheStatistics) {
  testing_support::TempDir dir;
  const std::string text = "\xEF\xBB\xBFhello world\n\xC3\xA9t\xC3\xA9";  // byte-order mark counts as one character
  const auto path = dir.write("a.txt", text);
  const auto counter = token_counter::TokenCounterService::openai_or_heuristic();
  token_counter::TokenCountCache cache;
  const auto stats = cache.count_file(path, meta(12345), *counter);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->tokens, counter->count_text(text));
  EXPECT_EQ(stats->characters, 1u + 11u + 1u + 3u);
  EXPECT_EQ(stats->size, 12345u);  // from the metadata passed in, not the file
  EXPECT_EQ(stats->lines, 2u);
  EXPECT_EQ(stats->hash, token_counter::content_hash(text));
  EXPECT_EQ(stats->tokenizer, "o200k_base");
  EXPECT_FALSE(stats->estimated);
}

TEST(TokenCountCache, CountsAgainOnlyWhenPathSizeTimeOrContentChange) {
  testing_support::TempDir dir;
  const auto path = dir.write("a.txt", "alpha");
  CountingCounter counter;
  token_counter::TokenCountCache cache;

  const auto first = cache.count_file(path, meta(5), counter);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(counter.calls, 1);

  // Unchanged: served from the cache, the same statistics.
  EXPECT_EQ(cache.count_file(path, meta(5), counter), first);
  EXPECT_EQ(counter.calls, 1);

  // Changed content with the same size and time: the hash differs.
  dir.write("a.txt", "bravo");
  ASSERT_TRUE(cache.count_file(path, meta(5), counter).has_value());
  EXPECT_EQ(counter.calls, 2);

  // Touched: same content, new time.
  ASSERT_TRUE(cache.count_file(path, meta(5, 1700000001), counter).has_value());
  EXPECT_EQ(counter.calls, 3);

  // An unknown time is a key of its own, and equal to another unknown time.
  ASSERT_TRUE(cache.count_file(path, meta(5, std::nullopt), counter).has_value());
  ASSERT_TRUE(cache.count_file(path, meta(5, std::nullopt), counter).has_value());
  EXPECT_EQ(counter.calls, 4);

  // Moved: the same content under another path.
  const auto moved = dir.path() / "b.txt";
  std::filesystem::rename(path, moved);
  ASSERT_TRUE(cache.count_file(moved, meta(5), counter).has_value());
  EXPECT_EQ(counter.calls, 5);
  EXPECT_EQ(cache.size(), 5u);
}

TEST(TokenCountCache, RejectsBinaryAndInvalidUtf8WithoutChangingTheCache) {
  testing_support::TempDir dir;
  std::string late_zero(1024 * 1024 + 10, 'a');
  late_zero[1024 * 1024 + 5] = '\0';
  const auto binary = dir.write("late-zero.bin", late_zero);
  const auto latin1 = dir.write("latin1.txt", "caf\xE9");
  CountingCounter counter;
  token_counter::TokenCountCache cache;

  const auto b = cache.count_file(binary, meta(late_zero.size()), counter);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().kind, TokenFileErrorKind::Binary);
  EXPECT_EQ(b.error().diagnostic(), "Binary");

  const auto u = cache.count_file(latin1, meta(4), counter);
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().kind, TokenFileErrorKind::InvalidUtf8);
  EXPECT_EQ(u.error().diagnostic(), "InvalidUtf8");

  EXPECT_EQ(counter.calls, 0);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(TokenCounting, SafeCutsFallAfterALineFeedOrBeforeASpaceThatPrecedeALetter) {
  constexpr auto none = std::string_view::npos;
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", none},   {"abc", none},   {"a\nb", 2},         {"a b", 1},       {" a", none},
      {"\na", 1},   {"x\n/y", none}, {"1 2", none},       {"a\n1", none},   {"a \n b c", 5},
      {"a\n b", 2}, {"x\r\nA", 3},   {"ab\xC3\xA9 c", 4}, {"a\t\tb", none}, {"a\n\xC3\xA9", none},
  };
  for (const auto& [text, cut] : cases) EXPECT_EQ(token_counter::last_safe_cut(text), cut) << text;
  // Only positions from `from` on are looked at.
  EXPECT_EQ(token_counter::last_safe_cut("a b ccc", 3), 3u);
  EXPECT_EQ(token_counter::last_safe_cut("a bcccc", 3), none);
}

// Records the parts it is handed, to show a large file never reaches the counter whole.
class PartsCounter final : public token_counter::TokenCounter {
 public:
  class Tally final : public token_counter::TokenTally {
   public:
    explicit Tally(const PartsCounter& owner) : owner_(owner) {}
    void add(std::string_view part) override {
      owner_.largest = std::max(owner_.largest, part.size());
      ++owner_.parts;
      total_ += part.size();
    }
    std::uint64_t total() const override { return total_; }

   private:
    const PartsCounter& owner_;
    std::uint64_t total_ = 0;
  };
  std::uint64_t count_text(std::string_view text) const override { return text.size(); }
  std::string_view tokenizer_name() const override { return "parts"; }
  bool is_estimated() const override { return true; }
  std::unique_ptr<token_counter::TokenTally> tally() const override { return std::make_unique<Tally>(*this); }

  mutable std::size_t largest = 0;
  mutable std::size_t parts = 0;
};

// Source-like text with multi-byte characters, so chunk edges fall inside sequences.
std::string large_text(std::size_t size) {
  std::string text;
  const std::string_view lines[] = {"int main() { return 0; }\n",
                                    "caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 d\xC3\xA9j\xC3\xA0\n",
                                    "    let x = \"\xF0\x9F\x91\x8D\";\n", "\tif (a && b) x++;\n"};
  for (std::size_t i = 0; text.size() < size; ++i) text += lines[(i * 7) % 4];
  return text;
}

TEST(TokenCountCache, ALargeFileCountsInBoundedPartsToTheSameFigures) {
  testing_support::TempDir dir;
  const std::string text = large_text(3 * token_counter::kCountWindow + 12345);
  const auto path = dir.write("large.txt", text);
  const auto exact = token_counter::TokenCounterService::openai_or_heuristic();
  const token_counter::HeuristicTokenCounter heuristic;
  for (const token_counter::TokenCounter* counter :
       {exact.get(), static_cast<const token_counter::TokenCounter*>(&heuristic)}) {
    token_counter::TokenCountCache cache;
    const auto stats = cache.count_file(path, meta(text.size()), *counter);
    ASSERT_TRUE(stats.has_value()) << stats.error().diagnostic();
    EXPECT_EQ(stats->tokens, counter->count_text(text)) << counter->tokenizer_name();
    EXPECT_EQ(stats->characters, support::scalar_count(text));
    EXPECT_EQ(stats->lines, token_counter::count_lines(text));
    EXPECT_EQ(stats->hash, token_counter::content_hash(text));
  }

  PartsCounter parts;
  token_counter::TokenCountCache cache;
  const auto stats = cache.count_file(path, meta(text.size()), parts);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->tokens, text.size());
  EXPECT_GT(parts.parts, 2u);
  EXPECT_LE(parts.largest, token_counter::kCountWindow + 65536);
}

TEST(TokenCountCache, ALargeFileWithoutASafeCutIsCountedWhole) {
  testing_support::TempDir dir;
  std::string text;
  while (text.size() < 2 * token_counter::kCountWindow) text += "0123456789+-*/=";
  const auto path = dir.write("digits.txt", text);
  const auto counter = token_counter::TokenCounterService::openai_or_heuristic();
  token_counter::TokenCountCache cache;
  const auto stats = cache.count_file(path, meta(text.size()), *counter);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->tokens, counter->count_text(text));
}

TEST(TokenCountCache, ALargeFileIsBinaryOrInvalidWhereverTheFaultLies) {
  testing_support::TempDir dir;
  const std::size_t size = 2 * token_counter::kCountWindow + 100;
  struct Case {
    std::string name;
    std::vector<std::pair<std::size_t, std::string>> patches;
    TokenFileErrorKind kind;
  };
  const Case cases[] = {
      {"zero-at-end", {{size - 1, std::string(1, '\0')}}, TokenFileErrorKind::Binary},
      // A zero byte wins over invalid UTF-8 met before it, as when the file is read whole.
      {"invalid-then-zero", {{10, "\xFF"}, {size - 3, std::string(1, '\0')}}, TokenFileErrorKind::Binary},
      {"invalid-past-window", {{token_counter::kCountWindow + 7, "\xC3("}}, TokenFileErrorKind::InvalidUtf8},
      {"unfinished-at-end", {{size - 1, "\xE2"}}, TokenFileErrorKind::InvalidUtf8},
  };
  for (const auto& c : cases) {
    std::string text(size, 'a');
    for (const auto& [at, bytes] : c.patches) text.replace(at, bytes.size(), bytes);
    const auto path = dir.write(c.name, text);
    CountingCounter counter;
    token_counter::TokenCountCache cache;
    const auto stats = cache.count_file(path, meta(text.size()), counter);
    ASSERT_FALSE(stats.has_value()) << c.name;
    EXPECT_EQ(stats.error().kind, c.kind) << c.name;
    EXPECT_EQ(counter.calls, 0) << c.name;
  }
}

TEST(TokenCountCache, ReportsReadFailuresAsIo) {
  testing_support::TempDir dir;
  CountingCounter counter;
  token_counter::TokenCountCache cache;

  const auto missing = cache.count_file(dir.path() / "missing.txt", meta(1), counter);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, TokenFileErrorKind::Io);
  EXPECT_EQ(missing.error().io.kind(), support::IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().diagnostic(),
            R"(Io(Os { code: 2, kind: NotFound, message: "No such file or directory" }))");

  const auto directory = cache.count_file(dir.path(), meta(0), counter);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().kind, TokenFileErrorKind::Io);
  EXPECT_EQ(directory.error().io.os_code, EISDIR);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(TokenCountCache, ReportsUnreadableFilesAsPermissionDenied) {
  testing_support::TempDir dir;
  const auto path = dir.write("secret.txt", "x");
  testing_support::give_to_unprivileged(dir.path());
  ::chmod(path.c_str(), 0);
  CountingCounter counter;
  token_counter::TokenCountCache cache;
  const bool ran = testing_support::check_as_ordinary_user([&] {  // root reads everything
    const auto result = cache.count_file(path, meta(1), counter);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().io.kind(), support::IoErrorKind::PermissionDenied);
  });
  if (!ran) GTEST_SKIP() << "cannot switch to an unprivileged user to observe permission errors";
}

// Rescans of a tree of more files than the cache holds: the counts of all but the excess survive
// from one scan to the next, and the cache never holds more than its bound.
TEST(SharedTokenCountCache, RescansOfATreeLargerThanTheBoundKeepMostCounts) {
  constexpr std::size_t kLimit = 40;
  testing_support::TempDir dir;
  struct Case {
    std::size_t files;
    int recounted;  // on every rescan
  };
  // Up to the bound nothing is counted again; past it, the excess and the one file that displaced
  // the others' counts (a cache emptied whole at its bound would count every file again).
  const Case cases[] = {{kLimit, 0}, {kLimit + 8, 9}, {kLimit * 2, static_cast<int>(kLimit) + 1}};
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < kLimit * 2; ++i) paths.push_back(dir.write("f" + std::to_string(i) + ".txt", "text"));
  for (const Case& c : cases) {
    CountingCounter counter;
    token_counter::SharedTokenCountCache cache(kLimit);
    auto scan = [&] {
      const int before = counter.calls;
      for (std::size_t i = 0; i < c.files; ++i) {
        EXPECT_TRUE(cache.count_file(paths[i], meta(4, 7), counter).has_value());
        EXPECT_LE(cache.size(), kLimit);
      }
      return counter.calls - before;
    };
    EXPECT_EQ(scan(), static_cast<int>(c.files)) << c.files;
    for (int round = 0; round < 6; ++round) EXPECT_EQ(scan(), c.recounted) << c.files << " round " << round;
    EXPECT_EQ(cache.size(), std::min(c.files, kLimit));
  }
}

// The shared cache is bounded by the memory its counts take, long paths included: a long path
// displaces several short ones, a count larger than the whole bound is not kept, and the cache
// never goes over its bytes.
TEST(SharedTokenCountCache, HoldsNoMoreBytesThanItsBound) {
  using token_counter::CacheKey;
  using token_counter::GenerationalCountCache;
  auto key = [](std::size_t file, std::size_t path_length) {
    std::string path = "/r/" + std::to_string(file) + "/";
    path.resize(path_length, 'p');
    return CacheKey{path, 4, 7, file};
  };
  const std::size_t short_cost = GenerationalCountCache::footprint(key(0, 40));
  const std::size_t long_cost = GenerationalCountCache::footprint(key(0, 1000));
  ASSERT_GT(long_cost, 3 * short_cost);
  const std::size_t budget = 10 * short_cost;
  FileTokenStats stats;
  stats.tokens = 3;

  struct Case {
    std::size_t short_paths;  // stored first
    std::size_t long_paths;   // then these
    std::size_t held;         // counts held at the end
  };
  const std::size_t long_fit = budget / long_cost;
  const Case cases[] = {
      {10, 0, 10},                                                  // exactly the bound
      {12, 0, 10},                                                  // two displaced
      {10, 1, 10 - (long_cost + short_cost - 1) / short_cost + 1},  // one long path takes the room of several
      {0, 20, long_fit},                                            // long paths only
  };
  for (const Case& c : cases) {
    token_counter::SharedTokenCountCache cache(SIZE_MAX, budget);
    std::size_t file = 0;
    for (std::size_t i = 0; i < c.short_paths; ++i, ++file) {
      cache.insert(key(file, 40), stats);
      ASSERT_LE(cache.bytes(), budget);
    }
    for (std::size_t i = 0; i < c.long_paths; ++i, ++file) {
      cache.insert(key(file, 1000), stats);
      ASSERT_LE(cache.bytes(), budget);
      EXPECT_TRUE(cache.find(key(file, 1000)).has_value());
    }
    EXPECT_EQ(cache.size(), c.held) << c.short_paths << " short, " << c.long_paths << " long";
  }

  // A count whose path alone is larger than the bound is not kept, and displaces nothing.
  token_counter::SharedTokenCountCache cache(SIZE_MAX, budget);
  cache.insert(key(1, 40), stats);
  cache.insert(key(2, budget), stats);
  EXPECT_FALSE(cache.find(key(2, budget)).has_value());
  EXPECT_TRUE(cache.find(key(1, 40)).has_value());
  EXPECT_EQ(cache.bytes(), short_cost);
}

// Counts nothing asks for any more (a file changed or deleted) leave before those a scan still uses.
TEST(SharedTokenCountCache, StaleCountsLeaveFirst) {
  constexpr std::size_t kLimit = 30;
  CountingCounter counter;
  token_counter::SharedTokenCountCache cache(kLimit);
  FileTokenStats stats;
  stats.tokens = 3;
  auto key = [](std::size_t file, std::uint64_t version) {
    return token_counter::CacheKey{"/r/f" + std::to_string(file), 4, version, file};
  };
  // 25 files, five of them changed before each scan: the cache fills with the old versions.
  std::vector<std::uint64_t> version(25, 0);
  for (int scan = 0; scan < 8; ++scan) {
    if (scan > 0) {
      for (std::size_t f = 0; f < 5; ++f) version[(scan * 5 + f) % version.size()] += 1;
    }
    std::size_t misses = 0;
    for (std::size_t f = 0; f < version.size(); ++f) {
      if (!cache.find(key(f, version[f]))) {
        ++misses;
        cache.insert(key(f, version[f]), stats);
      }
      ASSERT_LE(cache.size(), kLimit);
    }
    EXPECT_EQ(misses, scan == 0 ? version.size() : 5u) << "scan " << scan;
  }
}

TEST(SharedTokenCountCache, AFailedCountLeavesTheCacheUsable) {
  testing_support::TempDir dir;
  const auto a = dir.write("a.txt", "alpha");
  const auto b = dir.write("b.txt", "bravo");
  CountingCounter counter;
  token_counter::SharedTokenCountCache cache;
  ASSERT_TRUE(cache.count_file(a, meta(5), counter).has_value());

  counter.fail = true;
  const auto failed = cache.count_file(b, meta(5), counter);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, TokenFileErrorKind::Io);
  EXPECT_EQ(cache.size(), 1u);

  counter.fail = false;
  ASSERT_TRUE(cache.count_file(b, meta(5), counter).has_value());
  ASSERT_TRUE(cache.count_file(a, meta(5), counter).has_value());  // still cached
  EXPECT_EQ(counter.calls, 3);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(SharedTokenCountCache, LookupAndStoreForCallersThatReadFilesThemselves) {
  token_counter::SharedTokenCountCache cache(2);
  const token_counter::CacheKey a{"/r/a.txt", 5, 10, 1};
  const token_counter::CacheKey b{"/r/b.txt", 5, 10, 2};
  const token_counter::CacheKey c{"/r/c.txt", 5, 10, 3};
  FileTokenStats stats;
  stats.tokens = 7;
  EXPECT_FALSE(cache.find(a).has_value());
  cache.insert(a, stats);
  EXPECT_EQ(cache.find(a), stats);
  cache.insert(b, stats);
  EXPECT_EQ(cache.size(), 2u);
  // A store under a key already there replaces its figures.
  stats.tokens = 8;
  cache.insert(b, stats);
  EXPECT_EQ(cache.find(b), stats);
  EXPECT_EQ(cache.size(), 2u);
  // Full: a third key displaces one count, not both.
  cache.insert(c, stats);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.find(c), stats);
  EXPECT_EQ(cache.find(a).has_value() + cache.find(b).has_value(), 1);
}

TEST(SharedTokenCountCache, ProcessWideCacheServesRepeatedCounts) {
  testing_support::TempDir dir;
  const auto path = dir.write("a.txt", "shared cache text");
  CountingCounter counter;
  const auto first = token_counter::count_file_shared(path, meta(17, 42), counter);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(token_counter::count_file_shared(path, meta(17, 42), counter), first);
  EXPECT_EQ(counter.calls, 1);
}

}  // namespace
