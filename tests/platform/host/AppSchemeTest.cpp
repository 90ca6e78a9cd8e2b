/*
 * Tests the desktop app-scheme layer. serveAppResource maps a GET for an app-origin URI onto a
 * file under a www folder and answers with a status, body, content type and a
 * Content-Security-Policy header; appURLForPage turns file URLs inside www into app addresses;
 * classifyNavigation decides where a page may go; and oneLine flattens page text. The fixture
 * builds www with pages, a script, a sub-folder and an empty folder, plus secret.txt beside www,
 * whose content no response may carry.
 */
#include "platform/host/desktop/AppScheme.h"

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using desktop::Navigation;

// Creates any missing parent folders first, then writes in binary mode so line endings stay as
// given.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// www with a page, a script and a sub-folder, beside a file that must never be served.
class AppSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    www_ = folder_.path() / "www";
    writeFile(www_ / "index.html", "<p>home</p>");
    writeFile(www_ / "js" / "app.js", "app();");
    writeFile(www_ / "docs" / "index.html", "<p>docs</p>");
    writeFile(www_ / "my page.html", "<p>spaced</p>");
    fs::create_directories(www_ / "empty");
    writeFile(folder_.path() / "secret.txt", "SECRET");
  }

  // Every fixture request is a GET against the fixture's www folder.
  desktop::AppResponse get(const std::string& uri) { return desktop::serveAppResource(www_, "GET", uri); }

  TemporaryFolder folder_;
  fs::path www_;
};

TEST_F(AppSchemeTest, ServesFilesOfTheOriginAndRefusesEverythingElse) {
  struct Case {
    const char* uri;
    int status;
    const char* body;  // expected body for a 200
    const char* type;
  };
  // A bare or slash-ended path and a folder fall back to its index.html, query and fragment are
  // ignored, "%20" is decoded and ".." that stays inside www is resolved; climbing out, even
  // through escaped dots or slashes, gives 403; a decoded NUL or bad escape gives 400; a missing
  // file, a folder without an index, another host, userinfo or another scheme give 404.
  const Case cases[] = {
      {"quorvex-app://app/", 200, "<p>home</p>", "text/html"},
      {"quorvex-app://app", 200, "<p>home</p>", "text/html"},
      {"quorvex-app://app/index.html?x=1#top", 200, "<p>home</p>", "text/html"},
      {"quorvex-app://app/js/app.js", 200, "app();", "text/javascript"},
      {"quorvex-app://app/docs", 200, "<p>docs</p>", "text/html"},
      {"quorvex-app://app/docs/", 200, "<p>docs</p>", "text/html"},
      {"quorvex-app://app/my%20page.html", 200, "<p>spaced</p>", "text/html"},
      {"quorvex-app://app/js/../index.html", 200, "<p>home</p>", "text/html"},
      {"quorvex-app://app/./js/./app.js", 200, "app();", "text/javascript"},
      // Climbing out of www, written plainly or escaped.
      {"quorvex-app://app/../secret.txt", 403, nullptr, nullptr},
      {"quorvex-app://app/js/../../secret.txt", 403, nullptr, nullptr},
      {"quorvex-app://app/%2e%2e/secret.txt", 403, nullptr, nullptr},
      {"quorvex-app://app/%2E%2E%2Fsecret.txt", 403, nullptr, nullptr},
      {"quorvex-app://app/..%2f..%2fetc%2fpasswd", 403, nullptr, nullptr},
      // Malformed paths.
      {"quorvex-app://app/index.html%00.js", 400, nullptr, nullptr},
      {"quorvex-app://app/%zz", 400, nullptr, nullptr},
      // Not there, or not a file.
      {"quorvex-app://app/missing.html", 404, nullptr, nullptr},
      {"quorvex-app://app/empty/", 404, nullptr, nullptr},
      // Other origins.
      {"quorvex-app://other/index.html", 404, nullptr, nullptr},
      {"quorvex-app://app.other/index.html", 404, nullptr, nullptr},
      {"quorvex-app://app@other/index.html", 404, nullptr, nullptr},
      {"https://app/index.html", 404, nullptr, nullptr},
      {"", 404, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    desktop::AppResponse response = get(c.uri);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(response.body, c.body);
      EXPECT_EQ(response.contentType, c.type);
    } else {
      // For refusals only the absence of the secret's content is checked, whatever else the body
      // says.
      EXPECT_EQ(response.body.find("SECRET"), std::string::npos);
    }
    // Every answer, a refusal included, carries the policy.
    ASSERT_FALSE(response.headers.empty());
    EXPECT_EQ(response.headers.front().first, "Content-Security-Policy");
    EXPECT_EQ(response.headers.front().second, desktop::kContentSecurityPolicy);
  }
}

TEST_F(AppSchemeTest, OnlyGetIsServed) {
  // Method matching is case-sensitive: "get" and an empty method get 405 like the other verbs.
  for (const char* method : {"POST", "PUT", "DELETE", "HEAD", "get", ""}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(desktop::serveAppResource(www_, method, "quorvex-app://app/index.html").status, 405);
  }
}

TEST_F(AppSchemeTest, ALinkOutOfWwwIsRefusedAndOneInsideIsFollowed) {
  // Links are judged by where they resolve: a file link or a folder link pointing outside www
  // gives 403, while one resolving inside www serves its target's content.
  fs::create_symlink(folder_.path() / "secret.txt", www_ / "leak.txt");
  fs::create_symlink(folder_.path(), www_ / "up");
  fs::create_symlink(www_ / "js" / "app.js", www_ / "alias.js");
  EXPECT_EQ(get("quorvex-app://app/leak.txt").status, 403);
  EXPECT_EQ(get("quorvex-app://app/up/secret.txt").status, 403);
  desktop::AppResponse inside = get("quorvex-app://app/alias.js");
  EXPECT_EQ(inside.status, 200);
  EXPECT_EQ(inside.body, "app();");
}

TEST_F(AppSchemeTest, NeitherAPipeNorAnOversizedFileIsRead) {
  // A FIFO is not a regular file, so it gets 404; opening it for reading would block until a
  // writer appeared and hang the test.
  ASSERT_EQ(::mkfifo((www_ / "pipe.js").c_str(), 0600), 0);
  // Opening a pipe for reading must not wait for a writer.
  EXPECT_EQ(get("quorvex-app://app/pipe.js").status, 404);

  const fs::path big = www_ / "big.js";
  writeFile(big, "");
  // One byte over kMaxResourceBytes gives 413 with a short body, so the file's contents are not
  // returned.
  fs::resize_file(big, desktop::kMaxResourceBytes + 1);  // sparse: no real bytes written
  desktop::AppResponse response = get("quorvex-app://app/big.js");
  EXPECT_EQ(response.status, 413);
  EXPECT_LT(response.body.size(), 100u);
}

TEST(AppSchemePages, StartPagesInWwwBecomeAppAddresses) {
  const fs::path www = "/opt/quorvex/www";
  struct Case {
    const char* page;
    const char* expected;  // nullptr: not an app page
  };
  // Only pages strictly inside www become app addresses, keeping their relative path, query,
  // fragment and escapes; a ".." escape, a sibling folder whose name starts with "www", www
  // itself, other files, other schemes and unparsable text give no address.
  const Case cases[] = {
      {"file:///opt/quorvex/www/index.html", "quorvex-app://app/index.html"},
      {"file:///opt/quorvex/www/sub/page.html?x=1#y", "quorvex-app://app/sub/page.html?x=1#y"},
      {"file:///opt/quorvex/www/my%20page.html", "quorvex-app://app/my%20page.html"},
      {"file:///opt/quorvex/www/../secret.html", nullptr},
      {"file:///opt/quorvex/wwwx/index.html", nullptr},
      {"file:///opt/quorvex/www", nullptr},
      {"file:///etc/passwd", nullptr},
      {"https://example.com/index.html", nullptr},
      {"not a url", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::optional<std::string> address = desktop::appURLForPage(www, c.page);
    if (c.expected) {
      ASSERT_TRUE(address);
      EXPECT_EQ(*address, c.expected);
    } else {
      EXPECT_FALSE(address) << *address;
    }
  }
}

TEST(AppSchemeNavigation, ThePageStaysInTheAppUnlessTheUserFollowsALinkOut) {
  struct Case {
    const char* uri;
    bool followedLink;
    Navigation expected;
  };
  // An app page stays in the app either way; a deep link and an https link with a host are allowed
  // only when the user followed a link, becoming DeepLink and External; a hostless https, plain
  // http, other schemes and another app host are refused.
  const Case cases[] = {
      {"quorvex-app://app/index.html", false, Navigation::App},
      {"quorvex-app://app/other.html#x", true, Navigation::App},
      {"quorvex://notification?destination=A", true, Navigation::DeepLink},
      // A script's: deep links never come from the page.
      {"quorvex://notification?destination=A", false, Navigation::Refused},
      {"QUORVEX://notification?destination=A", false, Navigation::Refused},
      {"https://example.com/terms", true, Navigation::External},
      {"https://example.com/terms", false, Navigation::Refused},  // a script's navigation
      {"http://example.com/", true, Navigation::Refused},
      {"https:///no-host", true, Navigation::Refused},
      {"file:///etc/passwd", true, Navigation::Refused},
      {"javascript:alert(1)", true, Navigation::Refused},
      {"data:text/html,<p>x</p>", true, Navigation::Refused},
      {"about:blank", false, Navigation::Refused},
      {"quorvex-app://other/index.html", true, Navigation::Refused},
      {"mailto:rep@example.com", true, Navigation::Refused},
      {"", false, Navigation::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(desktop::classifyNavigation(c.uri, c.followedLink), c.expected);
  }
}

// Page texts reach the device log and the self-test report as one line each, whatever the page sends.
TEST(AppSchemeText, PageTextsBecomeOneBoundedLine) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // Newline, carriage return, tab, DEL and an embedded NUL each become one space; a cut at max
  // bytes backs up to a character boundary before adding "...", so a three-byte character with max
  // 2 leaves only "...".
  const Case cases[] = {
      {"plain", 10, "plain"},
      {"two\nlines\r\tand\x7f", 40, "two lines  and "},
      {std::string("nul\0inside", 10), 40, "nul inside"},
      {"abcdefgh", 5, "abcde..."},
      {"\xc3\xa9\xc3\xa9", 3, "\xc3\xa9..."},  // never half a character
      {"\xe2\x82\xac", 2, "..."},
      {"", 5, ""},
  };
  for (const Case& c : cases) {
    // The trace names the expected text, as the input may hold control bytes or a NUL.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(desktop::oneLine(c.text, c.max), c.expected);
  }
}

}  // namespace
}  // namespace qv::test
