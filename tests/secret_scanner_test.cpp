#include "secret_scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using secret_scanner::kRedactionMarker;
using secret_scanner::SecretMatch;
using secret_scanner::SecretScanFile;
using secret_scanner::SecretSeverity;
using settings::SecretScannerStrictness;

constexpr auto kBalanced = SecretScannerStrictness::Balanced;
constexpr auto kStrict = SecretScannerStrictness::Strict;
constexpr auto kDisabled = SecretScannerStrictness::Disabled;

const std::string M(kRedactionMarker);

SecretScanFile text_file(std::string content, std::string path = "src/app.txt") {
  return SecretScanFile{"/repo/" + path, path, std::move(content)};
}

std::vector<SecretMatch> scan(const std::string& content, SecretScannerStrictness strictness = kBalanced,
                              const std::string& path = "src/app.txt") {
  return secret_scanner::scan_file(text_file(content, path), strictness);
}

std::vector<std::string> ids(const std::vector<SecretMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& match : matches) out.push_back(match.finding.detector_id);
  return out;
}

std::string matched_text(const std::string& content, const SecretMatch& match) {
  return content.substr(*match.start, *match.end - *match.start);
}

std::string redact(const std::string& content, SecretScannerStrictness strictness = kBalanced,
                   const std::string& path = "src/app.txt") {
  return secret_scanner::redact_content_with_strictness(text_file(content, path), strictness);
}

TEST(SecretScanner, MarkerIsTwentyNineBytes) {
  EXPECT_EQ(kRedactionMarker.size(), 29u);
}

TEST(SecretScanner, DisabledReportsNothingAndRedactsNothing) {
  const std::vector<SecretScanFile> files{text_file("API_KEY=abcdef123456\n", ".env")};
  const auto result = secret_scanner::scan_files_with_strictness(files, kDisabled);
  EXPECT_TRUE(result.allowed);
  EXPECT_TRUE(result.findings.empty());
  EXPECT_EQ(redact("API_KEY=abcdef123456\n", kDisabled, ".env"), "API_KEY=abcdef123456\n");
}

TEST(SecretScanner, FileNameRules) {
  struct Case {
    std::string path;
    std::string expected;  // empty: no file-name finding
  };
  const std::vector<Case> cases{
      {"config/.ENV.production", "risky_filename_env"},
      {".env.example", "risky_filename_env"},
      {".env", "risky_filename_env"},
      {".envrc", ""},
      {"prod.env", ""},
      {".env.pem", "risky_filename_env"},
      {"certs/server.pem", "risky_filename_pem"},
      {"deploy/id.KEY", "risky_filename_key"},
      {".npmrc", "risky_filename_npmrc"},
      {"pkg/.npmrc.bak", ""},
      {".pypirc", "risky_filename_pypirc"},
      {"gcp/credentials.json", "risky_filename_credentials_json"},
      {"gcp-credentials.json", ""},
      {"android/keystore/notes.md", "risky_filename_keystore"},
      {"android/Release-Key-Store.txt", "risky_filename_keystore"},
      {"config/.env/", "risky_filename_env"},
      {"./.npmrc", "risky_filename_npmrc"},
      {"src/main.rs", ""},
  };
  for (const auto& c : cases) {
    const auto matches = scan("nothing to see here\n", kBalanced, c.path);
    if (c.expected.empty()) {
      EXPECT_TRUE(matches.empty()) << c.path;
      continue;
    }
    ASSERT_EQ(matches.size(), 1u) << c.path;
    EXPECT_EQ(matches[0].finding.detector_id, c.expected) << c.path;
    EXPECT_FALSE(matches[0].start.has_value());
    EXPECT_FALSE(matches[0].finding.line_number.has_value());
    EXPECT_EQ(matches[0].finding.redacted_preview, "Sensitive filename selected");
  }
}

TEST(SecretScanner, FileNameFindingJson) {
  const std::vector<SecretScanFile> files{SecretScanFile{"/r/config/.ENV.production", "config/.ENV.production", ""}};
  const auto result = secret_scanner::scan_files_with_strictness(files, kBalanced);
  EXPECT_FALSE(result.allowed);
  EXPECT_EQ(secret_scanner::to_json(result).dump(),
            R"({"allowed":false,"findings":[{"file":"/r/config/.ENV.production","relativePath":)"
            R"("config/.ENV.production","lineNumber":null,"detectorId":"risky_filename_env","severity":"warning",)"
            R"("redactedPreview":"Sensitive filename selected","recommendation":".env-style files often contain )"
            R"(credentials. Exclude the file or redact secret values before copying."}]})");
}

TEST(SecretScanner, ResultJsonReadsBack) {
  const std::vector<SecretScanFile> files{text_file("x\nsecret=abcdefgh12\n", "config/.env")};
  const auto result = secret_scanner::scan_files_with_strictness(files, kBalanced);
  const auto json = secret_scanner::to_json(result);
  EXPECT_EQ(json["findings"][1]["lineNumber"], 2);
  EXPECT_EQ(json["findings"][1]["severity"], "critical");
  const auto read = secret_scanner::secret_scan_result_from_json(json);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->allowed, result.allowed);
  EXPECT_EQ(read->findings, result.findings);
  EXPECT_EQ(secret_scanner::secret_severity_from_json(support::json::Json("fatal")).error(),
            "unknown variant `fatal`, expected `critical` or `warning`");
}

TEST(SecretScanner, RiskyFileNameRedactsWholeText) {
  EXPECT_EQ(redact("harmless\ntext\n", kBalanced, "keys/server.pem"), M);
  EXPECT_EQ(redact("", kStrict, ".env"), M);
}

TEST(SecretScanner, AssignmentFindingWithLineAndPreview) {
  const std::string content = "# settings\n  API_KEY=abc123def456  \r\nother=1\n";
  const auto matches = scan(content);
  ASSERT_EQ(matches.size(), 1u);
  const auto& f = matches[0].finding;
  EXPECT_EQ(f.detector_id, "env_sensitive_assignment");
  EXPECT_EQ(f.severity, SecretSeverity::Warning);
  EXPECT_EQ(f.line_number, 2u);
  EXPECT_EQ(f.redacted_preview, "API_KEY=" + M);
  EXPECT_EQ(matched_text(content, matches[0]), "abc123def456");
  EXPECT_EQ(f.file, "/repo/src/app.txt");
  EXPECT_EQ(f.relative_path, "src/app.txt");
  EXPECT_EQ(f.recommendation, "Replace the sensitive assignment value with a placeholder before copying context.");

  const auto password = scan("DB_PASSWORD=abc123def456\n");
  ASSERT_EQ(password.size(), 1u);
  EXPECT_EQ(password[0].finding.severity, SecretSeverity::Critical);
}

TEST(SecretScanner, AssignmentNamesThatAreNotSecrets) {
  for (const std::string line : {"public_key=abcdefgh12345678", "SSH_PUBKEY=abcdefgh12345678", "monkey=abcdefgh1234",
                                 "api-key=abcdefgh1234", "keyboard=abcdefgh1234"}) {
    EXPECT_TRUE(scan(line + "\n").empty()) << line;
  }
  for (const std::string line : {"key=abcdefgh1234", "deploy_key: abcdefgh1234", "\"apiKey\": \"abcdefgh1234\"",
                                 "{access_key=abcdefgh1234}", "x,secret=abcdefgh1234"}) {
    EXPECT_EQ(ids(scan(line + "\n")), std::vector<std::string>{"env_sensitive_assignment"}) << line;
  }
}

TEST(SecretScanner, ShortQuotedValueIsMatchedBareWithItsQuotes) {
  const std::string content = "token=\"abc12\"\n";
  const auto matches = scan(content);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matched_text(content, matches[0]), "\"abc12\"");
  EXPECT_EQ(redact(content), "token=" + M + "\n");

  const std::string quoted = "password = 'abcdefgh'\n";
  const auto long_matches = scan(quoted);
  ASSERT_EQ(long_matches.size(), 1u);
  EXPECT_EQ(matched_text(quoted, long_matches[0]), "abcdefgh");
  EXPECT_EQ(redact(quoted), "password = '" + M + "'\n");
}

TEST(SecretScanner, PlaceholderValues) {
  for (const std::string value : {"CHANGEME", "my-Example-key", "PlaceHolder1", "dummy_value", "YOUR_API_KEY",
                                  "<secret>", "test", "TOKEN", "xxxxXXXX", "****", "x*x*", "  \"''\"  ", ""}) {
    EXPECT_TRUE(secret_scanner::is_placeholder_value(value)) << value;
  }
  for (const std::string value : {"testing123", "tokens", "xxxy", "real-secret-value"}) {
    EXPECT_FALSE(secret_scanner::is_placeholder_value(value)) << value;
  }
  EXPECT_TRUE(scan("API_KEY=your_key_here\nSECRET='changeme-now'\ntoken=xxxxxxxx\n").empty());
}

TEST(SecretScanner, EthereumPrivateKey) {
  const std::string hex(64, 'a');
  for (const std::string& value : {hex, "0x" + hex}) {
    const auto matches = scan("PRIVATE_KEY=" + value + "\n");
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].finding.detector_id, "ethereum_private_key");
    EXPECT_EQ(matches[0].finding.severity, SecretSeverity::Critical);
  }
  const auto upper_prefix = scan("wallet_key=0X" + hex + "\n");
  ASSERT_EQ(upper_prefix.size(), 1u);
  EXPECT_EQ(upper_prefix[0].finding.detector_id, "env_sensitive_assignment");
  EXPECT_EQ(upper_prefix[0].finding.severity, SecretSeverity::Warning);

  const auto api = scan("api_key=" + hex + "\n");
  ASSERT_EQ(api.size(), 1u);
  EXPECT_EQ(api[0].finding.detector_id, "env_sensitive_assignment");
  EXPECT_EQ(api[0].finding.severity, SecretSeverity::Warning);
}

TEST(SecretScanner, StrictAssignmentRule) {
  const std::string cookie = "session_cookie = \"abcdefghijklmnop\"\n";
  EXPECT_TRUE(scan(cookie, kBalanced).empty());
  const auto strict = scan(cookie, kStrict);
  ASSERT_EQ(strict.size(), 1u);
  EXPECT_EQ(strict[0].finding.detector_id, "strict_sensitive_assignment");
  EXPECT_EQ(strict[0].finding.severity, SecretSeverity::Warning);
  EXPECT_EQ(matched_text(cookie, strict[0]), "abcdefghijklmnop");

  // Eleven characters are too few for the strict rule.
  EXPECT_TRUE(scan("session_cookie=abcdefghijk\n", kStrict).empty());
  EXPECT_TRUE(scan("public_rpc=https://rpc.local/abcdefgh\n", kStrict).empty());

  const std::string both = "AUTH_TOKEN=abcdefghijkl12\n";
  const auto matches = scan(both, kStrict);
  ASSERT_EQ(ids(matches), (std::vector<std::string>{"env_sensitive_assignment", "strict_sensitive_assignment"}));
  EXPECT_EQ(matches[0].start, matches[1].start);
  EXPECT_EQ(matches[0].end, matches[1].end);
  EXPECT_EQ(redact(both, kStrict), "AUTH_TOKEN=" + M + "\n");
}

TEST(SecretScanner, DatabaseUrls) {
  const std::string content = "url: postgresql://admin:s3cr3tpw@db.internal:5432/app\n";
  const auto matches = scan(content);
  ASSERT_EQ(ids(matches), std::vector<std::string>{"database_url_with_password"});
  EXPECT_EQ(matched_text(content, matches[0]), "postgresql://admin:s3cr3tpw@db.internal:5432/app");
  EXPECT_EQ(matches[0].finding.redacted_preview, "url: " + M);

  EXPECT_TRUE(scan("postgres://admin:changeme@db.internal/app\n").empty());
  EXPECT_TRUE(scan("mysql://root:hunter22@db.example.com/app\n").empty());
  EXPECT_TRUE(scan("postgres://admin@db.internal/app\n").empty());
  EXPECT_EQ(ids(scan("MONGODB+SRV://u:p4ss@cluster0.mongo.net\n")),
            std::vector<std::string>{"database_url_with_password"});
}

TEST(SecretScanner, PatternDetectorsTruePositivesAndNearMisses) {
  struct Case {
    std::string content;
    std::string expected_id;     // empty: nothing
    std::string expected_match;  // the matched text when found
  };
  const std::string aws = "AKIAIOSFODNN7EXAMPLF";
  const std::string gh = "ghp_" + std::string(24, 'A') + "1234";
  const std::string fine = "github_pat_" + std::string(22, 'b');
  const std::string sk = "sk-" + std::string(22, 'Q');
  const std::vector<Case> cases{
      {"id " + aws + " end", "aws_access_key_id", aws},
      {"id ASIA1234567890ABCDEF end", "aws_access_key_id", "ASIA1234567890ABCDEF"},
      {"id AKIA1234567890ABCDE end", "", ""},    // fifteen characters
      {"id AKIA1234567890ABCDEFG end", "", ""},  // seventeen: no boundary after sixteen
      {"id akia1234567890abcdef end", "", ""},   // case matters
      {"id AIDA1234567890ABCDEF end", "", ""},   // another prefix
      {"t=" + gh + ";", "github_token", gh},
      {"t=" + fine + ";", "github_token", fine},
      {"t=ghx_" + std::string(24, 'A') + ";", "", ""},
      {"t=ghp_" + std::string(19, 'A') + ";", "", ""},
      {"k " + sk + " ", "openai_api_key", sk},
      {"k sk-proj-" + std::string(20, 'z') + " ", "openai_api_key", "sk-proj-" + std::string(20, 'z')},
      {"k sk-" + std::string(19, 'z') + " ", "", ""},
      {"k " + sk + "- next", "openai_api_key", sk},  // the boundary lies before the hyphen
      {"Authorization: Bearer abcdefghijklmnopqrstuvwxyz.123\n", "bearer_token",
       "Bearer abcdefghijklmnopqrstuvwxyz.123"},
      {"Authorization: BEARER    abcdefghijklmnopqrst\n", "bearer_token", "BEARER    abcdefghijklmnopqrst"},
      {"Authorization: Bearer short\n", "", ""},
      {"xbearer abcdefghijklmnopqrstuvwxyz\n", "", ""},
      {"rpc https://mainnet.infura.io/v3/0123456789abcdef end", "rpc_url_with_api_key",
       "https://mainnet.infura.io/v3/0123456789abcdef"},
      {"rpc 'https://eth-mainnet.g.alchemy.com/v2/abcdef' end", "rpc_url_with_api_key",
       "https://eth-mainnet.g.alchemy.com/v2/abcdef"},
      {"rpc https://eth-mainnet.alchemyapi.io/v2/abcdef end", "rpc_url_with_api_key",
       "https://eth-mainnet.alchemyapi.io/v2/abcdef"},
      {"rpc HTTPS://my-node.QUIKNODE.PRO/abc123/ end", "rpc_url_with_api_key", "HTTPS://my-node.QUIKNODE.PRO/abc123/"},
      {"rpc https://x.quicknode.com/abc end", "rpc_url_with_api_key", "https://x.quicknode.com/abc"},
      {"rpc https://mainnet.infura.io/v2/0123456789abcdef end", "", ""},
      {"rpc https://quicknodeXcom/abc end", "", ""},
  };
  for (const auto& c : cases) {
    const auto matches = scan(c.content);
    if (c.expected_id.empty()) {
      EXPECT_TRUE(matches.empty()) << c.content << " -> " << (matches.empty() ? "" : matches[0].finding.detector_id);
      continue;
    }
    ASSERT_EQ(ids(matches), std::vector<std::string>{c.expected_id}) << c.content;
    EXPECT_EQ(matched_text(c.content, matches[0]), c.expected_match) << c.content;
  }
}

TEST(SecretScanner, WordBoundariesFollowUnicodeWordCharacters) {
  const std::string aws = "AKIA1234567890ABCDEF";
  // ASCII-only boundaries would accept all of these: é and ß are word characters.
  EXPECT_TRUE(scan("é" + aws + " x").empty());
  EXPECT_TRUE(scan("x " + aws + "ß").empty());
  EXPECT_TRUE(scan("t=ghp_" + std::string(24, 'A') + "é").empty());
  EXPECT_TRUE(scan("kéBearer abcdefghijklmnopqrstuvwxyz").empty());
  EXPECT_TRUE(scan("ämysql://u:pw1234@host/db").empty());
  EXPECT_TRUE(scan("sk-" + std::string(25, 'a') + "é").empty());
  // Non-word neighbours outside ASCII are boundaries.
  EXPECT_EQ(ids(scan("«" + aws + "»")), std::vector<std::string>{"aws_access_key_id"});
  EXPECT_EQ(ids(scan("—Bearer abcdefghijklmnopqrstuvwxyz")), std::vector<std::string>{"bearer_token"});
  // A hyphen followed by a word character is a boundary, so the key keeps its final hyphen.
  const std::string key = "sk-" + std::string(20, 'a') + "-";
  const std::string content = "x " + key + "é";
  const auto matches = scan(content);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matched_text(content, matches[0]), key);
}

TEST(SecretScanner, WhiteSpaceMeansUnicodeWhiteSpace) {
  // No-break space, ideographic space and line separator are white space for the rules.
  const std::string nbsp = "\u00A0";
  const std::string ideographic = "\u3000";
  const std::string content = "x" + nbsp + "api_key" + ideographic + "=" + ideographic + "abcdefgh12" + nbsp + "tail";
  const auto matches = scan(content);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matched_text(content, matches[0]), "abcdefgh12");
  EXPECT_EQ(matches[0].finding.redacted_preview,
            "x" + nbsp + "api_key" + ideographic + "=" + ideographic + M + nbsp + "tail");

  const std::string bearer = "Bearer\u2028abcdefghijklmnopqrstuvwxyz";
  EXPECT_EQ(ids(scan(bearer)), std::vector<std::string>{"bearer_token"});
  // Leading and trailing Unicode white space of the line leaves the preview.
  const auto trimmed = scan("\u2003\u00A0secret=abcdefgh12\u3000\u00A0\n");
  ASSERT_EQ(trimmed.size(), 1u);
  EXPECT_EQ(trimmed[0].finding.redacted_preview, "secret=" + M);
}

TEST(SecretScanner, SuccessiveMatchesKeepTheWholeTextAsContext) {
  // The second name follows a closing quote: searching a cut slice would see it at a text start.
  const std::string content = "api_key=\"abcdefgh\"secret=\"zzzzzzzzzz\"";
  const auto matches = scan(content);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matched_text(content, matches[0]), "abcdefgh");

  // Assignments separated by commas are all found.
  const std::string list = "a_key=abcdefgh1,b_token=abcdefgh2,c_secret=abcdefgh3";
  EXPECT_EQ(scan(list).size(), 3u);

  // A key's closing neighbour is also the next key's opening neighbour.
  const std::string keys = "AKIA1234567890ABCDEF-AKIA1234567890ABCDEG";
  const auto both = scan(keys);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(*both[1].start, 21u);
}

TEST(SecretScanner, PrivateKeyBlocks) {
  const std::string ssh =
      "intro\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n"
      "outro\n";
  const auto matches = scan(ssh);
  ASSERT_EQ(ids(matches), std::vector<std::string>{"ssh_private_key_block"});
  EXPECT_EQ(matches[0].finding.line_number, 2u);
  EXPECT_EQ(matches[0].finding.redacted_preview, M);
  EXPECT_EQ(redact(ssh), "intro\n" + M + "\noutro\n");

  const std::string mixed = "k = '-----BEGIN RSA PRIVATE KEY-----abc-----END EC PRIVATE KEY-----';";
  const auto pem = scan(mixed);
  ASSERT_EQ(ids(pem), std::vector<std::string>{"pem_private_key_block"});
  EXPECT_EQ(pem[0].finding.redacted_preview, "k = '" + M + "';");

  // Two blocks: the lazy body stops at the first end marker.
  const std::string two =
      "-----BEGIN PRIVATE KEY-----\na\n-----END PRIVATE KEY-----\nmid\n-----BEGIN EC PRIVATE KEY-----\nb\n"
      "-----END EC PRIVATE KEY-----";
  EXPECT_EQ(redact(two), M + "\nmid\n" + M);

  for (const std::string other : {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nx\n-----END ENCRYPTED PRIVATE KEY-----",
                                  "-----BEGIN PUBLIC KEY-----\nx\n-----END PUBLIC KEY-----",
                                  "-----BEGIN CERTIFICATE-----\nx\n-----END CERTIFICATE-----",
                                  "-----BEGIN OPENSSH PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----"}) {
    EXPECT_TRUE(scan(other).empty()) << other;
  }
}

TEST(SecretScanner, MultiLineMatchPreviewShowsFirstLineStartAndLastLineRest) {
  const std::string content = "  cert: '-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----' # end  \nnext";
  const auto matches = scan(content);
  ASSERT_EQ(ids(matches), std::vector<std::string>{"pem_private_key_block"});
  EXPECT_EQ(matches[0].finding.line_number, 1u);
  EXPECT_EQ(matches[0].finding.redacted_preview, "cert: '" + M + "' # end");
}

TEST(SecretScanner, PreviewIsLimitedTo240Characters) {
  // Before the match: 250 two-byte characters, so the preview is 240 of them and no marker.
  std::string before;
  for (int i = 0; i < 250; ++i) before += "é";
  const auto long_before = scan(before + " secret=abcdefgh12\n");
  ASSERT_EQ(long_before.size(), 1u);
  std::string expected;
  for (int i = 0; i < 240; ++i) expected += "é";
  EXPECT_EQ(long_before[0].finding.redacted_preview, expected);

  // 198 characters before, then the marker (29) and 13 of what follows.
  const std::string lead(190, 'x');
  const auto cut = scan(lead + " secret=abcdefgh12 tail-of-the-line-that-is-long\n");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].finding.redacted_preview, lead + " secret=" + M + " tail-of-the-");
  EXPECT_EQ(cut[0].finding.redacted_preview.size(), 240u);
}

TEST(SecretScanner, OrderFileNameFirstThenStartThenDetectorId) {
  const std::string content = "x\nAUTH_TOKEN=abcdefghijkl12 AKIA1234567890ABCDEF\n";
  const auto matches = scan(content, kStrict, "deploy/.env.local");
  EXPECT_EQ(ids(matches), (std::vector<std::string>{"risky_filename_env", "env_sensitive_assignment",
                                                    "strict_sensitive_assignment", "aws_access_key_id"}));
  EXPECT_EQ(matches[1].finding.line_number, 2u);

  const std::vector<SecretScanFile> files{text_file("token=abcdefgh1234\n", "b.txt"), text_file("fine\n", "c.txt"),
                                          text_file("secret=abcdefgh5678\n", "a.txt")};
  const auto result = secret_scanner::scan_files_with_strictness(files, kBalanced);
  ASSERT_EQ(result.findings.size(), 2u);
  EXPECT_EQ(result.findings[0].relative_path, "b.txt");
  EXPECT_EQ(result.findings[1].relative_path, "a.txt");
  EXPECT_FALSE(result.allowed);
}

TEST(SecretScanner, MatchAtOffsetZeroIsLineOne) {
  const auto matches = scan("AKIA1234567890ABCDEF\nsecond line");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].finding.line_number, 1u);
  EXPECT_EQ(*matches[0].start, 0u);
  EXPECT_EQ(matches[0].finding.redacted_preview, M);
}

TEST(SecretScanner, PreviewsNeverShowAnotherFindingInClear) {
  // Two secrets on one line: each preview masks both.
  const auto two = scan("AKIA1234567890ABCDEF secret=abcdefgh12\n");
  ASSERT_EQ(ids(two), (std::vector<std::string>{"aws_access_key_id", "env_sensitive_assignment"}));
  EXPECT_EQ(two[0].finding.redacted_preview, M + " secret=" + M);
  EXPECT_EQ(two[1].finding.redacted_preview, M + " secret=" + M);
  // The assignment value "Bearer" is only the start of a bearer token: its preview hides the token.
  const auto nested = scan("token = Bearer abcdefghijklmnopqrstuvwxyz end\n");
  ASSERT_EQ(ids(nested), (std::vector<std::string>{"bearer_token", "env_sensitive_assignment"}));
  EXPECT_EQ(nested[0].finding.redacted_preview, "token = " + M + " end");
  EXPECT_EQ(nested[1].finding.redacted_preview, "token = " + M + " end");
  // Findings on other lines leave a preview alone.
  const auto lines = scan("secret=abcdefgh12\npassword=zyxwvuts98\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].finding.redacted_preview, "secret=" + M);
  EXPECT_EQ(lines[1].finding.redacted_preview, "password=" + M);
}

TEST(SecretScanner, RedactionMergesOverlappingAndTouchingRanges) {
  // The assignment value "Bearer" lies inside the bearer token's range: one marker.
  EXPECT_EQ(redact("token = Bearer abcdefghijklmnopqrstuvwxyz\n"), "token = " + M + "\n");
  // An access key directly followed by a key block: the ranges touch.
  EXPECT_EQ(redact("AKIA1234567890ABCDEF-----BEGIN PRIVATE KEY-----x-----END PRIVATE KEY----- tail"), M + " tail");
  // Separate ranges keep the text between them.
  EXPECT_EQ(redact("secret=zzzzzzzz and AKIA1234567890ABCDEF, kept"), "secret=" + M + " and " + M + ", kept");
  EXPECT_EQ(redact("nothing secret here"), "nothing secret here");
}

TEST(SecretScanner, ScansOnSeveralThreadsAgree) {
  const std::string content =
      "API_KEY=abc123def456\nsession_jwt='abcdefghijklmnop'\nAKIA1234567890ABCDEF\n"
      "postgres://u:pw123456@db/x\nBearer abcdefghijklmnopqrstuvwxyz\n";
  const auto expected = ids(scan(content, kStrict));
  std::vector<std::vector<std::string>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) seen[t] = ids(scan(content, kStrict));
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : seen) EXPECT_EQ(result, expected);
  EXPECT_EQ(expected.size(), 5u);
}

TEST(SecretScanner, LongInputsFinish) {
  // Megabytes without a line feed, and long runs of one character, scan in linear time.
  const std::string long_line(8u << 20, 'a');
  EXPECT_TRUE(scan(long_line, kStrict).empty());
  std::string many_keys;
  while (many_keys.size() < (2u << 20)) many_keys += "ghp_";
  EXPECT_TRUE(scan("é" + many_keys + "é", kStrict).empty());
  std::string assignments;
  while (assignments.size() < (2u << 20)) assignments += " secret=abcdefgh12";
  const auto matches = scan(assignments, kStrict);
  EXPECT_GT(matches.size(), 100000u);
  EXPECT_EQ(redact(std::string(4u << 20, '-'), kStrict).size(), 4u << 20);
  const std::string value = "api_key=" + std::string(4u << 20, 'k');
  EXPECT_EQ(redact(value, kStrict), "api_key=" + M);
}

}  // namespace
