// Symbolic links planted in the app home: in the place of every folder the app makes there and every
// file it writes there, each writer run as the app runs it. Whatever the link points to (a folder or
// file elsewhere, the app's own one moved there, or nothing), the link is refused and left as it is,
// nothing is written through it (the place it points to stays exactly as it was, nothing appears beside
// it) and a log line names it.

#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltCollection.h"
#include "Features/Kovalt/KovaltOpenOptions.h"
#include "platform/client/Logger.h"
#include "platform/device/calendar/EventStore.h"
#include "platform/device/contacts/ContactsAuthorizer.h"
#include "platform/device/documents/DocumentFile.h"
#include "platform/device/documents/PendingRemovals.h"
#include "platform/device/identity/DeviceIdentity.h"
#include "platform/device/mail/MailComposer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/marketing/RecordingMarketingService.h"
#include "platform/security/FileKeychain.h"
#include "platform/security/KeychainAttributes.h"
#include "plugins/DocumentPreview.h"
#include "plugins/ZelmoraAPIPlugin.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/RecordingPreviewer.h"
#include "tests/support/ScopedLogCapture.h"
#include "tests/support/ScriptedAuthenticator.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

const std::string kPreferences = std::string("Library/Preferences/") + Bundle::kIdentifier + ".json";
constexpr const char* kEventId = "planted-event";
constexpr const char* kOutsideText = "kept outside\n";

std::shared_ptr<FileKeychain> appKeychain() {
  FileKeychain::Options options;
  options.authenticator = std::make_shared<ScriptedAuthenticator>();
  options.passcodeIterations = 1000;
  return std::make_shared<FileKeychain>(AppFolders::library() / "Keychains", options);
}

void addKeychainItem() {
  appKeychain()->add(Value{{kSecClass, kSecClassGenericPassword},
                           {kSecAttrService, "links"},
                           {kSecAttrAccount, "rep"},
                           {kSecValueData, keychainData("secret")}},
                     nullptr);
}

void saveEvent() {
  EventStore store(EventStore::Options{EventStore::defaultFolder(), nullptr});
  CalendarEvent event;
  event.eventIdentifier = kEventId;
  event.title = "Review";
  event.startDate = Date::fromUnix(1'700'000'000);
  event.endDate = Date::fromUnix(1'700'003'600);
  Error error;
  store.saveEvent(event, &error);
}

void saveDraft() {
  MailComposer::Options options = MailComposer::systemOptions();
  options.account = "rep@example.com";
  MailComposer composer(options);
  composer.setSubject("Quote");
  composer.present();
}

void openStore() {
  TestEnvironment parts;  // keychain and preferences of its own: only the Documents folder is the app's
  KovaltEnvironment environment = parts.kovalt();
  environment.documentsFolder.clear();
  Kovalt store(environment);
  KovaltOpenOptions options;
  options.username = "bob";
  auto quotes = std::make_shared<KovaltCollection>("quotes");
  quotes->setSearchFields(Value{{"name", "string"}});
  Error error;
  store.openCollections({quotes}, options, &error);
}

void copyRateDatabase() {
  PluginHarness shell;
  shell.addPlugin("ZelmoraAPIPlugin", [] {
    return std::static_pointer_cast<Plugin>(std::make_shared<ZelmoraAPIPlugin>(ZelmoraAPIPlugin::Devices{}));
  });
  shell.call("ZelmoraAPIPlugin", "copyQQDataBase", Value::array({{{"outputFilename", "QQ-copy.sqlite"}}}));
}

void previewDocument() {
  PluginHarness shell;
  shell.addPlugin("DocumentPreview", [] {
    return std::static_pointer_cast<Plugin>(std::make_shared<DocumentPreview>(
        DocumentPreview::Options{{}, std::make_shared<RecordingPreviewer>(), nullptr}));
  });
  shell.call("DocumentPreview", "previewAsEncodedString", Value::array({"quote.pdf", "cGRm"}));
}

class HomeLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSink_ = DeviceLog::setSink([this](const std::string& line) { log_.push_back(line); });
  }
  void TearDown() override { DeviceLog::setSink(previousSink_); }

  // Every line logged so far, the device log's and the store's logger's.
  std::vector<std::string> logLines(ScopedLogCapture& capture) const {
    std::vector<std::string> lines = log_;
    for (const LogRecord& record : capture.sink().records()) lines.push_back(record.message);
    return lines;
  }
  // What is at `path` (not through a link) and, for a folder, everything below it: kinds, modes and bytes.
  static std::string snapshot(const fs::path& path) {
    const fs::file_status status = fs::symlink_status(path);
    if (!fs::exists(status)) return "nothing";
    std::string text = std::to_string(static_cast<unsigned>(status.permissions()));
    if (fs::is_directory(status)) {
      std::vector<fs::path> entries;
      for (const auto& entry : fs::directory_iterator(path)) entries.push_back(entry.path());
      std::sort(entries.begin(), entries.end());
      text = "folder " + text + " {";
      for (const fs::path& entry : entries) text += entry.filename().string() + ": " + snapshot(entry) + "; ";
      return text + "}";
    }
    if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path).string();
    std::ifstream in(path, std::ios::binary);
    return "file " + text + " " + std::string((std::istreambuf_iterator<char>(in)), {});
  }
  void clear(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
  }

  TemporaryFolder home{TemporaryFolder::Home::Set};
  TemporaryFolder elsewhere;
  TemporaryFolder scratch;  // what a writer needs besides the home (its user defaults, a document)
  std::vector<std::string> log_;

 private:
  DeviceLog::Sink previousSink_;
};

TEST_F(HomeLinksTest, ALinkInThePlaceOfAFolderOrFileOfTheAppIsRefusedAndLeftAsItIs) {
  enum class Kind { kFolder, kFile };
  struct Case {
    std::string planted;  // relative to the home
    Kind kind;
    const char* writer;
    std::function<void()> write;    // the writer, as the app runs it; a refusal may throw
    // What the app has made before the link is planted; what it made in the link's place is moved to
    // where the link points.
    std::function<void()> prepare;
  };
  auto marketingDefaults = std::make_shared<UserDefaults>(scratch / "marketing-defaults.json");
  const auto appDefaults = [] { UserDefaults(UserDefaults::standardFile()).setString("theme", "dark"); };
  const auto record = [&] { RecordingMarketingService({{}, marketingDefaults}).track("opened"); };
  const auto listRemoval = [&] {
    std::ofstream(scratch / "shared.pdf") << "pdf";
    PendingRemovals removals(AppFolders::caches() / "PendingDocumentRemovals.jsonl", "this run");
    removals.add(scratch / "shared.pdf", *regularFileIdentity(scratch / "shared.pdf"));
    removals.sweepEarlierRuns();
  };
  const auto identity = [] { DeviceIdentity().identifierForVendor(); };
  const auto contactsAccess = [] {
    StoredContactsAuthorizer(StoredContactsAuthorizer::defaultFile(), [] { return true; }).requestAccess();
  };
  // The desktop window's web view keeps its site data and cache in these folders.
  const auto webViewFolders = [] {
    AppFolders::ensureDirectory(AppFolders::library() / "WebKit");
    AppFolders::ensureDirectory(AppFolders::caches() / "WebKit");
  };

  const std::vector<Case> cases = {
      {"Library", Kind::kFolder, "the keychain", addKeychainItem, {}},
      {"Library", Kind::kFolder, "the preferences", appDefaults, {}},
      {"Library", Kind::kFolder, "the marketing record", record, {}},
      {"Library/Keychains", Kind::kFolder, "the keychain", addKeychainItem, addKeychainItem},
      {"Library/Keychains/keychain.key", Kind::kFile, "the keychain", addKeychainItem, addKeychainItem},
      {"Library/Keychains/keychain.db", Kind::kFile, "the keychain", addKeychainItem, addKeychainItem},
      {"Library/Preferences", Kind::kFolder, "the preferences", appDefaults, {}},
      {kPreferences, Kind::kFile, "the preferences", appDefaults, appDefaults},
      {kPreferences + ".tmp", Kind::kFile, "the preferences", appDefaults, {}},
      {"Library/Marketing", Kind::kFolder, "the marketing record", record, {}},
      {"Library/Marketing/calls.jsonl", Kind::kFile, "the marketing record", record, record},
      {"Library/Mail", Kind::kFolder, "a mail draft", saveDraft, {}},
      {"Library/Mail/Drafts", Kind::kFolder, "a mail draft", saveDraft, {}},
      {"Library/Mail/Drafts/tmp", Kind::kFolder, "a mail draft", saveDraft, {}},
      {"Library/Mail/Drafts/new", Kind::kFolder, "a mail draft", saveDraft, {}},
      {"Library/Mail/Drafts/cur", Kind::kFolder, "a mail draft", saveDraft, saveDraft},
      {"Library/Calendars", Kind::kFolder, "the calendar", saveEvent, {}},
      {"Library/Calendars/default", Kind::kFolder, "the calendar", saveEvent, {}},
      {std::string("Library/Calendars/default/") + kEventId + ".ics", Kind::kFile, "the calendar", saveEvent,
       saveEvent},
      {std::string("Library/Calendars/default/") + kEventId + ".ics.tmp", Kind::kFile, "the calendar", saveEvent, {}},
      {"Library/Caches", Kind::kFolder, "the pending removals", listRemoval, {}},
      {"Library/Caches/PendingDocumentRemovals.jsonl", Kind::kFile, "the pending removals", listRemoval, listRemoval},
      {"Library/Caches/WebKit", Kind::kFolder, "the web view's folders", webViewFolders, {}},
      {"Library/WebKit", Kind::kFolder, "the web view's folders", webViewFolders, {}},
      {"Library/LocalDatabase", Kind::kFolder, "the rate database copy", copyRateDatabase, {}},
      {"Library/LocalDatabase/QQ-copy.sqlite", Kind::kFile, "the rate database copy", copyRateDatabase, {}},
      {"Library/DeviceIdentifier", Kind::kFile, "the device identity", identity, identity},
      {"Library/ContactsAccess", Kind::kFile, "the contacts access decision", contactsAccess, contactsAccess},
      {"Documents", Kind::kFolder, "the document store", openStore, {}},
      {"Documents", Kind::kFolder, "a document preview", previewDocument, {}},
      {"Documents/quote.pdf", Kind::kFile, "a document preview", previewDocument, previewDocument},
      {"Documents/hrkovalt", Kind::kFolder, "the document store", openStore, openStore},
      {"Documents/hrkovalt/bob.sqlite", Kind::kFile, "the document store", openStore, openStore},
  };
  for (const Case& c : cases) {
    for (const bool dangling : {false, true}) {
      SCOPED_TRACE(c.planted + " (" + c.writer + "), " +
                   (dangling ? "a dangling link" : "a link to an existing one elsewhere"));
      clear(home.path());
      clear(elsewhere.path());
      log_.clear();
      if (c.prepare) c.prepare();
      const fs::path link = home / c.planted;
      const fs::path target = elsewhere / "target";
      fs::create_directories(link.parent_path());
      if (dangling) {
        fs::remove_all(link);
      } else if (fs::exists(fs::symlink_status(link))) {
        fs::rename(link, target);  // what the app made there, moved away: the link leads to the real thing
      } else if (c.kind == Kind::kFolder) {
        fs::create_directory(target);
      } else {
        std::ofstream(target) << kOutsideText;
      }
      if (!dangling) fs::permissions(target, c.kind == Kind::kFolder ? fs::perms(0755) : fs::perms(0644));
      const std::string targetBefore = snapshot(target);
      fs::create_symlink(target, link);

      ScopedLogCapture storeLog;
      try {
        c.write();
      } catch (const std::exception&) {
        // A writer that refuses by throwing has refused; what it left behind is checked below.
      }

      std::error_code notALink;
      EXPECT_EQ(fs::read_symlink(link, notALink), target) << "the link was replaced";
      // Nothing was written where the link points, nor made beside it.
      EXPECT_EQ(snapshot(target), targetBefore);
      std::vector<fs::path> outside;
      for (const auto& entry : fs::directory_iterator(elsewhere.path())) outside.push_back(entry.path());
      EXPECT_EQ(outside, dangling ? std::vector<fs::path>{} : std::vector<fs::path>{target});
      const std::vector<std::string> lines = logLines(storeLog);
      bool named = false;
      for (const std::string& line : lines) named = named || line.find(link.string()) != std::string::npos;
      EXPECT_TRUE(named) << "no log line names " << link << "; the log:\n" << testing::PrintToString(lines);
    }
  }
}

// The home itself may be a link (a home kept on another disk, say): everything is made through it.
TEST_F(HomeLinksTest, TheHomeItselfMayBeALink) {
  const fs::path linkedHome = scratch / "home-link";
  fs::create_directory_symlink(elsewhere.path(), linkedHome);
  ::setenv("QUORVEX_HOME", linkedHome.c_str(), 1);
  UserDefaults(UserDefaults::standardFile()).setString("theme", "dark");
  saveEvent();
  ::setenv("QUORVEX_HOME", home.path().c_str(), 1);
  EXPECT_TRUE(fs::is_regular_file(elsewhere / kPreferences));
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "Library/Calendars/default" / (std::string(kEventId) + ".ics")));
  EXPECT_TRUE(log_.empty()) << testing::PrintToString(log_);
}

}  // namespace
}  // namespace qv::test
