#include "CaptureShared/Privacy/SensitiveIdentifierRedaction.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "CaptureShared/Privacy/OutboundTitlePrivacy.h"
#include "CaptureShared/Privacy/SecretRedaction.h"

namespace halvo {
namespace {

using SensitiveIdentifierRedaction::redact;
using SensitiveIdentifierRedaction::Scope;
using Kind = SensitiveIdentifierKind;

std::string outbound(std::string_view text) { return redact(text, Scope::outbound).first; }

std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += piece;
  return text;
}

TEST(SensitiveIdentifierRedaction, findsEachKindAndKeepsItsNearMisses) {
  const char* kept = nullptr;
  const struct {
    const char* name;
    std::string text;
    const char* want;  ///< null: the text stays as it is
  } cases[] = {
      {"SSN, bare", "it is 536-90-4399.", "it is [redacted SSN]."},
      {"SSN, area 000", "000-12-3456", kept},
      {"SSN, area 666", "666-12-3456", kept},
      {"SSN, area 9xx and no taxpayer group", "900-12-3456", kept},
      {"SSN, group 00", "536-00-4399", kept},
      {"SSN, serial 0000", "536-90-0000", kept},
      {"SSN inside a longer number", "536-90-43991 and 1536-90-4399 and 536-90-4399-1", kept},
      {"SSN with a keyword and no dashes", "SSN: 536904399", "SSN: [redacted SSN]"},
      {"nine digits without a keyword", "536904399", kept},
      {"SSN keyword, blanks and dots", "social security number is 536.90.4399", "social security number is [redacted SSN]"},
      {"taxpayer number, bare", "912-70-1234", "[redacted SSN]"},
      {"taxpayer number with a keyword", "ITIN 912 70 1234", "ITIN [redacted SSN]"},
      {"taxpayer number, group 49", "ITIN 912-49-1234", kept},
      {"routing number", "routing number: 011000015", "routing number: [redacted routing number]"},
      {"routing number, wrong sum", "routing number: 011000016", kept},
      {"routing number, no such district", "aba 991000011", kept},
      {"routing number, one digit nine times", "aba 000000000", kept},
      {"account number", "account number: 12345678", "account number: [redacted bank account number]"},
      {"account number in groups", "checking account 1234 5678 90", "checking account [redacted bank account number]"},
      {"account, five digits", "account: 12345", kept},
      {"account, shaped as a date", "account: 2024-01-15", kept},
      {"IBAN in groups", "to DE89 3704 0044 0532 0130 00 now", "to [redacted bank account number] now"},
      {"IBAN, one digit changed", "to DE89 3704 0044 0532 0130 01 now", kept},
      {"IBAN before a word in capitals", "BE68 5390 0754 7034 PAID", "[redacted bank account number] PAID"},
      {"IBAN before words in capitals", "BE68 5390 0754 7034 NOT PAID", "[redacted bank account number] NOT PAID"},
      {"card in groups", "4111 1111 1111 1111", "[redacted card number]"},
      {"card, wrong last digit", "4111 1111 1111 1112", kept},
      {"card, no such brand", "9999 9999 9999 9995", kept},
      {"card of 15", "3782 822463 10005", "[redacted card number]"},
      {"card of 19", "6212-3456-7890-1265-436", nullptr},
      {"card stuck to its brand", "visa4111111111111111", "visa[redacted card number]"},
      {"card in digits of another script", "٤١١١ ١١١١ ١١١١ ١١١١", "[redacted card number]"},
      {"card behind non-ASCII letters", "é4111111111111111", kept},
      {"card between non-ASCII signs", "「4111111111111111」", "「[redacted card number]」"},
      {"card with zero-width marks inside", "4111\u200b1111\u200d1111\u20601111 x", "[redacted card number] x"},
      {"escaped JSON before a number", R"(line\n536-90-4399\n4111111111111111)", R"(line\n[redacted SSN]\n[redacted card number])"},
      {"a failed match does not hide its neighbour", "ssn 000-00-0000 account: 99 ssn 536904399",
       "ssn 000-00-0000 account: 99 ssn [redacted SSN]"},
      {"private key", "a -----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY----- b", "a [redacted credential] b"},
      {"private key cut off", "a -----BEGIN PRIVATE KEY-----\nMIIE 12", "a [redacted credential]"},
      {"public key", "-----BEGIN PUBLIC KEY-----\nMIIE", kept},
      {"tokens with a prefix", "ghp_0123456789abcdefghijABCDEFGHIJ012345 AKIAIOSFODNN7EXAMPLE",
       "[redacted credential] [redacted credential]"},
      {"token too short", "ghp_0123456789", kept},
      {"key over a line break", "sk-abcdefghij\nklmnopqrst", "[redacted credential]"},
      {"web token", "x eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.SflKxwRJSMeKKF2Q y", "x [redacted credential] y"},
      {"web token behind an escape", R"(\neyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.SflKxwRJSMeKKF2Q)", R"(\n[redacted credential])"},
      {"web token, two parts", "eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0", kept},
      {"bearer", "Bearer abcdefghij0123456789", "Bearer [redacted credential]"},
      {"basic", "authorization: basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "authorization: basic [redacted credential]"},
      {"password", R"("password": "hunter2hunter2")", R"("password": "[redacted credential]")"},
      {"password, too short to be told from prose", "password: short", kept},
      {"bytes that are not UTF-8", "\xff 4111 1111 1111 1111", "\uFFFD [redacted card number]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto once = outbound(c.text);
    EXPECT_EQ(once, c.want ? c.want : c.text);
    EXPECT_EQ(outbound(once), once) << "redacting twice";
  }
}

TEST(SensitiveIdentifierRedaction, scopesAndReport) {
  const auto [text, report] = redact("ssn 536904399, 4111111111111111, 4012888888881881, password=hunter2hunter2", Scope::outbound);
  EXPECT_EQ(report.summary(), "ssn 1, card_number 2, credential 1");
  EXPECT_EQ(report.total(), 4);
  EXPECT_EQ(redact("password=hunter2hunter2 and 4111111111111111", Scope::lifeLevel).first,
            "password=hunter2hunter2 and [redacted card number]");
  EXPECT_TRUE(redact("nothing here, 12:30, 2024-01-15, v1.2.3", Scope::outbound).second.isEmpty());
  RedactionReport both = report;
  both.merge(report);
  EXPECT_EQ(both, report.merging(report));
  EXPECT_EQ(both.counts[Kind::cardNumber], 4);
}

// 64 KB of what each pattern likes least: a redaction always ends, and soon, if need be with the text withheld.
TEST(SensitiveIdentifierRedaction, noTextMakesItHang) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr double mostMs = 2000;  // instrumented code is that much slower
#else
  constexpr double mostMs = 200;
#endif
  constexpr std::size_t size = 64 * 1024;
  const std::string blanks(400, ' ');
  const std::pair<const char*, std::string> texts[] = {
      {"web token heads", repeated("eyJ-", size - 40) + ".eyJaaaaaaaaaaaa.b " + "eyJaaaaaaaaaaaa.eyJaaaaaaaaaaaa.bbbbbbbbbb"},
      {"web token middles", "xeyJaaaaaaaaaaaa.eyJ-" + repeated("eyJ-", size) + ".eyJbbbbbbbbbbbb.c"},
      {"keyword and blanks", repeated("ssn is" + blanks + "is" + blanks + "x", size)},
      {"one keyword, blanks to the end", "account number:" + std::string(size, ' ') + "x"},
      {"escaped line breaks", "ssn" + repeated("\\n", size) + "x"},
      {"keywords and escaped line breaks", repeated("routing is\\n\\n\\n\\n\\n\\n \\n\\n\\n\\n is", size)},
      {"account labels", repeated("bank account account: account number is ", size)},
      {"groups of four", repeated("1234 ", size)},
      {"groups with every separator", repeated("1234-\t5678./", size)},
      {"nearly an IBAN", repeated("AB12 CDEF GHIJ KLMN OPQR STUV WXYZ ABCD ABC ", size)},
      {"nearly IBANs, overlapping", repeated("AB12 ", size)},
      {"key headers", repeated("-----BEGIN A B C D ", size)},
      {"key footers", "-----BEGIN PRIVATE KEY-----" + repeated("-----END A B C PRIVATE KEX", size)},
      {"dashes", std::string(size, '-')},
      {"key prefixes", repeated("sk-sk_live_xoxb-glpat-", size)},
      {"passwords", repeated("password=\"", size)},
      {"title labels", repeated("case-", size)},
      {"title labels and words", repeated("customer account number ", size)},
      {"title labels and blanks", repeated("order #" + blanks + ".", size)},
      {"bearers", repeated("bearer \t", size)},
      {"zero-width marks", repeated("1\u200b", size)},
      {"digits of another script", repeated("٤", size)},
      {"masks", repeated("***x", size)}};
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    const auto before = std::clock();  // the processor's time: other work on the machine doesn't count
    (void)SecretRedaction::redact(outbound(text));
    (void)OutboundTitlePrivacy::outcome(text);
    const double tookMs = static_cast<double>(std::clock() - before) * 1000 / CLOCKS_PER_SEC;
    EXPECT_LT(tookMs, mostMs);
    RecordProperty(name, std::to_string(tookMs));
  }
}

// Random texts made of the pieces that the patterns look at: what is left holds nothing more to find, and a text without hits is untouched.
TEST(SensitiveIdentifierRedaction, redactingTwiceChangesNothing) {
  const std::string pieces[] = {"4111 1111 1111 1111",
                                "4111111111111111",
                                "536-90-4399",
                                "ssn",
                                "account",
                                ": ",
                                " ",
                                "-",
                                ".",
                                ",",
                                "number",
                                "DE89 3704 0044 0532 0130 00",
                                "011000015",
                                "routing",
                                "\\n",
                                "\n",
                                "\u200b",
                                "é",
                                "password=",
                                "hunter2hunter2",
                                "Bearer ",
                                "eyJhbGciOiJIUzI1",
                                ".",
                                "123456",
                                "912-70-1234",
                                "[",
                                "card",
                                "visa",
                                "order ",
                                "12",
                                "   "};
  std::mt19937 random(20240115);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (auto left = random() % 12 + 1; left > 0; --left) text += pieces[random() % std::size(pieces)];
    const auto [once, report] = redact(text, Scope::outbound);
    ASSERT_EQ(outbound(once), once) << text;
    ASSERT_EQ(report.isEmpty(), once == text) << text;
    const auto secret = SecretRedaction::redact(text);
    ASSERT_EQ(SecretRedaction::redact(secret), secret) << text;
  }
}

// Each fast road finds what its pattern finds by itself, at every place of a text.
TEST(IdentifierCandidates, agreeWithThePatternsAlone) {
  const std::string pieces[] = {"eyJ", "eyJabcdefghij", ".", "-", "abc", "0123456789", "_", " ", "\\n", "é", ".eyJ0123456789.",
                                "123-45-6789", "4111 1111 1111 1111", "123", "4567", "٤٥٦", "12", "/"};
  std::mt19937 random(7);
  int found = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (auto left = random() % 10 + 3; left > 0; --left) text += pieces[random() % std::size(pieces)];
    for (const auto* table : {&SensitiveIdentifierRedaction::credentialDetectors(), &SensitiveIdentifierRedaction::lifeLevelDetectors()})
      for (const auto& detector : *table) {
        if (!detector.nextCandidate) continue;
        const auto match = detector.regex.find(text);
        std::optional<Regex::Match> fast;
        for (std::size_t at = 0; !fast && (at = detector.nextCandidate(text, at)) != std::string_view::npos; ++at)
          fast = detector.anchored->find(text, at);
        ASSERT_EQ(fast ? fast->groups : decltype(fast->groups){}, match ? match->groups : decltype(match->groups){}) << text;
        found += match.has_value();
      }
  }
  EXPECT_GT(found, 500);
}

TEST(SecretRedaction, redact) {
  const struct { const char* text; const char* want; } cases[] = {
      {"key sk-abcdefgh.ijk end", "key [redacted] end"},
      {"Authorization: Bearer abcdefgh1234", "Authorization: [redacted]"},
      {R"({"api_key": "abcdefgh1234"})", R"({"[redacted]})"},
      {"authorization=abcdefgh", "[redacted]"},
      {"task-manager and sk-short", "task-manager and sk-short"},
      {"\xfe sk-abcdefghij", "\uFFFD [redacted]"}};
  for (const auto& c : cases) EXPECT_EQ(SecretRedaction::redact(c.text), c.want);
}

}  // namespace
}  // namespace halvo
