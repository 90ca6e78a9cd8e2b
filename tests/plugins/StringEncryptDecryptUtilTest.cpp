// The device-key cipher against vectors made independently with the openssl command line, so that a
// change of the derivation (salt, rounds, output size, password bytes) or of the decryption shows.
//
// Every key text below was made with (one command line)
//   openssl kdf -keylen 8 -kdfopt digest:SHA1 -kdfopt pass:<password> -kdfopt salt:<userId><userId>
//     -kdfopt iter:10000 PBKDF2 | tr -d ':' | tr 'A-F' 'a-f'
// (hexpass:<hex> for the non-ASCII password: its first 8 UTF-8 bytes, as many as it has UTF-16 units),
// and every ciphertext with
//   printf '<plaintext>' | openssl enc -aes-128-cbc -K $(printf '%s' <key text> | xxd -p) -iv <kIV> -base64 -A
// (without -A for the one that carries line breaks).

#include "platform/foundation/DeviceLog.h"
#include "plugins/StringEncryptDecryptUtil.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// This hex text is the same one passed to openssl -iv for every ciphertext in this file. Changing
// it invalidates all of the decryption vectors.
constexpr const char* kIV = "ceb8be66ffb8c4fdb723572db7a25daa";

// Parses kIV through the same configuration path the plug-in uses. On failure the test is marked
// failed with the reported problem, and an empty vector is returned so the caller still runs.
StringEncryptDecryptUtil::InitializationVector testIV() {
  std::string problem;
  auto iv = StringEncryptDecryptUtil::initializationVectorFromInfo(Value{{"DeviceKeyIV", kIV}}, &problem);
  EXPECT_TRUE(iv.has_value()) << problem;
  return iv.value_or(StringEncryptDecryptUtil::InitializationVector{});
}

// Collects every log line while it lives and puts the earlier sink back when destroyed. Later
// tests therefore log as before.
class LogCapture {
 public:
  // setSink returns the sink it replaces, and keeping it in previous_ is what lets the destructor
  // restore it.
  LogCapture() : previous_(DeviceLog::setSink([this](const std::string& line) { lines.push_back(line); })) {}
  ~LogCapture() { DeviceLog::setSink(previous_); }
  // Joins the lines, each ending in a newline, so that one find checks all captured output at
  // once.
  std::string all() const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }
  std::vector<std::string> lines;

 private:
  DeviceLog::Sink previous_;
};

// Each case derives the key text from a user id and password and compares it with the openssl
// output. The salt is the user id written twice, and the check below shows this directly.
TEST(StringEncryptDecryptUtilTest, KeyTextMatchesTheIssuersDerivation) {
  struct Case {
    const char* name;
    const char* userId;
    const char* password;
    const char* keyText;
  };
  const std::vector<Case> cases = {
      {"ASCII password", "rep01", "Secret123", "e9db8b440bc59b7f"},
      // 8 UTF-16 units, 10 UTF-8 bytes: only "p\xc3\xa4ssw\xc3\xb6" enters the derivation.
      {"non-ASCII password is cut to its UTF-16 length", "agent7", "p\xc3\xa4ssw\xc3\xb6rd", "e927d9f873bc75a8"},
      {"empty password", "empty", "", "d6460d3ab0d6e993"},
  };
  StringEncryptDecryptUtil cipher(testIV());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The password goes in as a SecretString and the key text comes back as one; view() is read
    // only for the comparison.
    SecretString keyText = cipher.generateKeyWithUserid(c.userId, SecretString(c.password));
    EXPECT_EQ(std::string(keyText.view()), c.keyText);
  }
  // "abc" gives "abcabc", matching salt:<userId><userId> in the openssl command above.
  EXPECT_EQ(cipher.getSaltForUsername("abc"), "abcabc");
}

// Each case expects either the exact plaintext or no value at all. Wrong credentials, bad or short
// Base64, non-UTF-8 plaintext, absent or wrongly typed options and wrongly cased keys must all
// yield no value.
TEST(StringEncryptDecryptUtilTest, DecryptsTheIssuersDeviceKeysAndNothingElse) {
  struct Case {
    const char* name;
    Value options;
    std::optional<std::string> deviceKey;
  };
  // This is the same ciphertext as the case without line breaks, split the way openssl writes it
  // without -A. Both must decrypt to longKey, so line breaks inside the Base64 have to be skipped.
  const std::string multiBlock =
      "SEYWUJxqdytr6YGFEHwNbNnx70+QUXWm0kPY/z78vxXvTsu17YHX5HowjXhokbKt\nOdR5gW2AkeWuvw6ThmIuDQ==\n";
  const std::string longKey = "A longer device key that spans several AES blocks, 0123456789";
  const std::vector<Case> cases = {
      {"right user id and password",
       {{"userId", "rep01"}, {"password", "Secret123"}, {"key", "RBkaidCUE7VBG26f3k2Bt3ibT1tYdu3hC/wfjEag4ER="}},
       "DK-7f3a9c21-device"},
      {"wrong password",
       {{"userId", "rep01"}, {"password", "Secret124"}, {"key", "RBkaidCUE7VBG26f3k2Bt3ibT1tYdu3hC/wfjEag4ER="}},
       std::nullopt},
      {"wrong user id",
       {{"userId", "rep02"}, {"password", "Secret123"}, {"key", "RBkaidCUE7VBG26f3k2Bt3ibT1tYdu3hC/wfjEag4ER="}},
       std::nullopt},
      {"non-ASCII password and plaintext",
       {{"userId", "agent7"}, {"password", "p\xc3\xa4ssw\xc3\xb6rd"}, {"key", "CDyrZCHHaS5/+RETooozRl=="}},
       "Schl\xc3\xbcssel-42"},
      {"Base64 with line breaks", {{"userId", "rep01"}, {"password", "Secret123"}, {"key", multiBlock}}, longKey},
      {"the same Base64 without them",
       {{"userId", "rep01"},
        {"password", "Secret123"},
        {"key", "SEYWUJxqdytr6YGFEHwNbNnx70+QUXWm0kPY/z78vxXvTsu17YHX5HowjXhokbKtOdR5gW2AkeWuvw6ThmIuDQ=="}},
       longKey},
      {"plaintext that is not UTF-8",
       {{"userId", "rep01"}, {"password", "Secret123"}, {"key", "Un0zamCgLiqIXHud50ALaL=="}},
       std::nullopt},
      {"empty plaintext", {{"userId", "rep01"}, {"password", "Secret123"}, {"key", "e8S+MDf9RMofP5JbZkMDQb=="}}, ""},
      {"no Base64 characters", {{"userId", "rep01"}, {"password", "Secret123"}, {"key", "!!!!"}}, std::nullopt},
      {"truncated ciphertext",
       {{"userId", "rep01"}, {"password", "Secret123"}, {"key", "RBirfoDAL1IMN93k1h2Mw4phZ7vJly4r"}},
       std::nullopt},
      {"user id absent",
       {{"password", "Secret123"}, {"key", "RBkaidCUE7VBG26f3k2Bt3ibT1tYdu3hC/wfjEag4ER="}},
       std::nullopt},
      {"password not a text",
       {{"userId", "rep01"}, {"password", 123}, {"key", "RBkaidCUE7VBG26f3k2Bt3ibT1tYdu3hC/wfjEag4ER="}},
       std::nullopt},
      {"keys are matched exactly",
       {{"UserId", "rep01"}, {"Password", "Secret123"}, {"key", "RBkaidCUE7VBG26f3k2Bt3ibT1tYdu3hC/wfjEag4ER="}},
       std::nullopt},
      {"options not a dictionary", Value::array({"rep01", "Secret123"}), std::nullopt},
  };
  // One cipher object serves every case, so a failed decrypt must leave nothing behind that
  // changes the next case.
  StringEncryptDecryptUtil cipher(testIV());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SecretString> result = cipher.decrypt(c.options);
    // ASSERT ends the case on a mismatch before *c.deviceKey is read, since that optional is empty
    // whenever no key is expected.
    ASSERT_EQ(result.has_value(), c.deviceKey.has_value());
    if (result) {
      EXPECT_EQ(std::string(result->view()), *c.deviceKey);
    }
  }
}

// The vector is accepted only from DeviceKeyIV. An absent setting reports "is not configured", and
// anything other than exactly 32 hex digits, a number included, reports the other problem.
TEST(StringEncryptDecryptUtilTest, TheInitializationVectorComesOnlyFromConfiguration) {
  struct Case {
    const char* name;
    Value info;
    const char* problem;  // empty when the vector is valid
  };
  const std::vector<Case> cases = {
      {"configured", {{"DeviceKeyIV", kIV}}, ""},
      {"upper-case digits", {{"DeviceKeyIV", "CEB8BE66FFB8C4FDB723572DB7A25DAA"}}, ""},
      {"absent", Value::object(), "is not configured"},
      {"not a text", {{"DeviceKeyIV", 12}}, "is not 32 hexadecimal digits"},
      {"too short", {{"DeviceKeyIV", "ceb8be66ffb8c4fdb723572db7a25da"}}, "is not 32 hexadecimal digits"},
      {"not hexadecimal", {{"DeviceKeyIV", "zeb8be66ffb8c4fdb723572db7a25daa"}}, "is not 32 hexadecimal digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    auto iv = StringEncryptDecryptUtil::initializationVectorFromInfo(c.info, &problem);
    EXPECT_EQ(problem, c.problem);
    // A vector comes back exactly when no problem was reported, and never alongside one.
    EXPECT_EQ(iv.has_value(), problem.empty());
    if (iv) {
      // Comparing with testIV means upper-case and lower-case digits must parse to the same bytes.
      EXPECT_EQ(*iv, testIV());
    }
  }
}

// Without a vector, decrypt must fail and write exactly one log line naming the setting. None of
// the password, the ciphertext, the derived key text or the vector text may appear in that line.
TEST(StringEncryptDecryptUtilTest, WithoutAVectorNothingDecryptsAndTheLogNamesOnlyTheSetting) {
  LogCapture log;
  StringEncryptDecryptUtil cipher(std::nullopt);
  const Value options = {
      {"userId", "rep01"}, {"password", "Secret123"}, {"key", "RBkaidCUE7VBG26f3k2Bt3ibT1tYdu3hC/wfjEag4ER="}};
  EXPECT_FALSE(cipher.decrypt(options).has_value());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.all().find("DeviceKeyIV"), std::string::npos);
  EXPECT_NE(log.all().find("not configured"), std::string::npos);
  // Only a prefix of the ciphertext is searched, so the ciphertext is caught whether it is logged
  // whole or cut off after that prefix.
  for (const char* secret : {"Secret123", "RBqlhsNUF9ENG93w8q2Zw0qfC8dYos2dH", "e9db8b440bc59b7f", kIV}) {
    EXPECT_EQ(log.all().find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace qv::test
