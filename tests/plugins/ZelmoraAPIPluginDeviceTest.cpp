// The API plug-in's device actions, called the way the web content calls them: device facts over fake
// cameras and carriers, the device key, mail drafts, the rate-database copy and the build number.

#include "platform/foundation/Bundle.h"
#include "plugins/ZelmoraAPIPlugin.h"
#include "tests/plugins/ParsedDraft.h"
#include "tests/support/FileText.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Every credential failure in the DeviceKey cases must answer with this whole text.
constexpr const char* kInvalidCredentials =
    "The KWZ user ID and/or password entered for the device registration are invalid. Enter a valid KWZ user ID "
    "and/or password. If your password is expired or revoked go to KWZ to enable your password. msg: 1.0.14.2";
// Made with openssl (see StringEncryptDecryptUtilTest.cpp): user rep01, password Secret123.
constexpr const char* kIV = "ceb8be66ffb8c4fdb723572db7a25daa";
// Encrypted under kIV with user rep01 and password Secret123. The "right credentials" case expects
// it to decrypt to DK-7f3a9c21-device.
constexpr const char* kEncryptedKey = "RBqetvIOD5MKB01k2e4Us9tcZ8mOas5jK/ycqKtj2SA=";

// Each camera case sets list before calling, and devices() answers with whatever list holds at
// that moment.
class FixedCameras : public VideoCaptureDevices {
 public:
  std::vector<VideoCaptureDevice> devices() const override { return list; }
  std::vector<VideoCaptureDevice> list;
};

// A nullopt name is the "no telephony" case in the GPS test.
class FixedCarrier : public TelephonyNetworkInfo {
 public:
  std::optional<std::string> carrierName() const override { return name; }
  std::optional<std::string> name;
};

class ZelmoraAPIPluginDeviceTest : public ::testing::Test {
 protected:
  // The factory captures this, so it reads the fixture's fields when the harness creates the
  // plug-in. bundle is copied at that point, which is why the copy-failure test assigns it before
  // its first call.
  void SetUp() override {
    shell.addPlugin("ZelmoraAPIPlugin", [this] {
      ZelmoraAPIPlugin::Devices devices;
      devices.cameras = cameras;
      devices.telephony = carrier;
      // A cipher is made from kIV on each request. The problem text is dropped because kIV is
      // always valid here.
      devices.makeCipher = [] {
        std::string problem;
        return StringEncryptDecryptUtil(
            StringEncryptDecryptUtil::initializationVectorFromInfo({{"DeviceKeyIV", kIV}}, &problem));
      };
      // mailAccount is read each time options are made, so a case can change the account between
      // calls on the same plug-in.
      devices.mailOptions = [this] {
        PostOffice::Options options = PostOffice::systemOptions();
        options.composer.account = mailAccount;
        return options;
      };
      devices.bundle = bundle;
      return std::static_pointer_cast<Plugin>(std::make_shared<ZelmoraAPIPlugin>(std::move(devices)));
    });
  }

  // Every action must answer exactly once and must not keep its callback. Checking both here
  // covers every test in the file.
  PluginResult call(const std::string& action, Value arguments = Value::array()) {
    auto answers = shell.call("ZelmoraAPIPlugin", action, std::move(arguments));
    EXPECT_EQ(answers.size(), 1u) << action;
    if (answers.empty()) return PluginResult();
    EXPECT_FALSE(answers[0].keepCallback()) << action;
    return answers[0];
  }

  TemporaryFolder home{TemporaryFolder::Home::Set};
  std::shared_ptr<FixedCameras> cameras = std::make_shared<FixedCameras>();
  std::shared_ptr<FixedCarrier> carrier = std::make_shared<FixedCarrier>();
  std::optional<std::string> mailAccount = "rep@example.com";
  std::shared_ptr<const Bundle> bundle;  // null: the main bundle, the build's
  PluginHarness shell;
};

// The build number is answered as a text, not as a number.
TEST_F(ZelmoraAPIPluginDeviceTest, BuildVersion) {
  PluginResult answer = call("buildVersion");
  EXPECT_EQ(answer.status(), CommandStatus::OK);
  EXPECT_EQ(answer.message(), "3230613");
}

// The code is 36 characters long and the same on a second call. It is stored with a trailing
// newline in Library/DeviceIdentifier, readable and writable by the owner only.
TEST_F(ZelmoraAPIPluginDeviceTest, DeviceCodeIsOneIdentifierPerInstallation) {
  PluginResult first = call("getDeviceCode");
  ASSERT_EQ(first.status(), CommandStatus::OK);
  ASSERT_TRUE(first.message().is_string());
  EXPECT_EQ(first.message().get<std::string>().size(), 36u);
  EXPECT_EQ(call("getDeviceCode").message(), first.message());

  const fs::path file = home / "Library" / "DeviceIdentifier";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits; 0600 means read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fileText(file), first.message().get<std::string>() + "\n");
}

// A file that does not hold an identifier answers OK with null, and it is left exactly as it was
// rather than replaced.
TEST_F(ZelmoraAPIPluginDeviceTest, ADamagedDeviceIdentifierIsNeitherReadNorReplaced) {
  fs::create_directories(home / "Library");
  std::ofstream(home / "Library" / "DeviceIdentifier") << "not an identifier";
  PluginResult answer = call("getDeviceCode");
  EXPECT_EQ(answer.status(), CommandStatus::OK);
  EXPECT_TRUE(answer.message().is_null());
  EXPECT_EQ(fileText(home / "Library" / "DeviceIdentifier"), "not an identifier");
}

// The failure text depends on what is wrong. A wrong or absent password gives the credentials
// text, and an absent, empty or null key gives "Device key was not provided". Wrongly shaped
// arguments give the texts listed last.
TEST_F(ZelmoraAPIPluginDeviceTest, DeviceKey) {
  struct Case {
    const char* name;
    Value arguments;
    CommandStatus status;
    Value message;
  };
  const std::vector<Case> cases = {
      {"right credentials",
       {{{"userId", "rep01"}, {"password", "Secret123"}, {"key", kEncryptedKey}}},
       CommandStatus::OK,
       "DK-7f3a9c21-device"},
      {"wrong password",
       {{{"userId", "rep01"}, {"password", "wrong"}, {"key", kEncryptedKey}}},
       CommandStatus::JSONException,
       kInvalidCredentials},
      {"no password",
       {{{"userId", "rep01"}, {"key", kEncryptedKey}}},
       CommandStatus::JSONException,
       kInvalidCredentials},
      {"no key",
       {{{"userId", "rep01"}, {"password", "Secret123"}}},
       CommandStatus::JSONException,
       "Device key was not provided"},
      {"empty key",
       {{{"userId", "rep01"}, {"password", "Secret123"}, {"key", ""}}},
       CommandStatus::JSONException,
       "Device key was not provided"},
      {"null key",
       {{{"userId", "rep01"}, {"password", "Secret123"}, {"key", nullptr}}},
       CommandStatus::JSONException,
       "Device key was not provided"},
      {"key not a text",
       {{{"key", 7}}},
       CommandStatus::JSONException,
       "-[NSNumber length]: unrecognized selector sent to instance"},
      {"options not a dictionary",
       {"key"},
       CommandStatus::JSONException,
       "-[NSString objectForKey:]: unrecognized selector sent to instance"},
      {"no argument", Value::array(), CommandStatus::JSONException, "index 0 beyond bounds for empty array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginResult answer = call("getDeviceKey", c.arguments);
    EXPECT_EQ(answer.status(), c.status);
    EXPECT_EQ(answer.message(), c.message);
  }
}

// Builds a named camera with the given position and frame sizes for the cases below.
VideoCaptureDevice camera(CameraPosition position, std::vector<VideoFrameSize> formats) {
  VideoCaptureDevice device;
  device.name = "test camera";
  device.position = position;
  device.formats = std::move(formats);
  return device;
}

// The answer is YES and the largest frame size of the last non-front camera. For example, 640x480
// = 307200 pixels gives 0.3mp, and 1920x1080 = 2073600 gives 2.1mp. 60000x60000 = 3600000000 must
// give 3600.0mp, so the product has to be taken in more than 32 bits.
TEST_F(ZelmoraAPIPluginDeviceTest, CameraFacts) {
  struct Case {
    const char* name;
    std::vector<VideoCaptureDevice> devices;
    const char* rear;
    const char* resolution;
  };
  const std::vector<Case> cases = {
      {"no camera", {}, "N/A", "N/A"},
      {"one rear camera, VGA", {camera(CameraPosition::Back, {{320, 240}, {640, 480}, {160, 120}})}, "YES", "0.3mp"},
      {"a front camera only", {camera(CameraPosition::Front, {{1920, 1080}})}, "N/A", "N/A"},
      {"an unreported position counts as rear", {camera(CameraPosition::Unspecified, {{1920, 1080}})}, "YES", "2.1mp"},
      {"an external camera counts as rear", {camera(CameraPosition::External, {{1280, 720}})}, "YES", "0.9mp"},
      {"a rear camera without formats", {camera(CameraPosition::Back, {})}, "YES", "0.0mp"},
      {"front cameras are passed over",
       {camera(CameraPosition::Back, {{4000, 3000}}), camera(CameraPosition::Front, {{640, 480}})},
       "YES",
       "12.0mp"},
      {"the last rear camera decides",
       {camera(CameraPosition::Back, {{4000, 3000}}), camera(CameraPosition::Back, {{1280, 720}})},
       "YES",
       "0.9mp"},
      // 60000 x 60000 wraps a 32-bit product into a negative number.
      {"a product beyond 32 bits", {camera(CameraPosition::Back, {{640, 480}, {60000, 60000}})}, "YES", "3600.0mp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // cameras is shared with the plug-in, so setting list here changes what the next call sees
    // without recreating the plug-in.
    cameras->list = c.devices;
    PluginResult rear = call("deviceHasRearCamera");
    EXPECT_EQ(rear.status(), CommandStatus::OK);
    EXPECT_EQ(rear.message(), c.rear);
    PluginResult resolution = call("getDeviceCameraResolution");
    EXPECT_EQ(resolution.status(), CommandStatus::OK);
    EXPECT_EQ(resolution.message(), c.resolution);
  }
}

// YES only when a carrier name is present and not empty; both no telephony and an empty name
// answer N/A.
TEST_F(ZelmoraAPIPluginDeviceTest, GPSIsInferredFromTheCarrier) {
  struct Case {
    const char* name;
    std::optional<std::string> carrier;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"no telephony", std::nullopt, "N/A"}, {"empty carrier name", "", "N/A"}, {"a carrier", "Carrier One", "YES"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    carrier->name = c.carrier;
    PluginResult answer = call("deviceHasGPS");
    EXPECT_EQ(answer.status(), CommandStatus::OK);
    EXPECT_EQ(answer.message(), c.answer);
  }
}

// Exactly one draft file must appear in Drafts/cur, holding the given subject and body, and the
// answer is "Success".
TEST_F(ZelmoraAPIPluginDeviceTest, SendMailSavesTheDraftAndAnswersOnce) {
  PluginResult answer = call("sendMail", {{{"to", {"a@example.com"}}, {"subject", "Your quote"}, {"body", "Hello"}}});
  EXPECT_EQ(answer.status(), CommandStatus::OK);
  EXPECT_EQ(answer.message(), "Success");
  const fs::path cur = home / "Library" / "Mail" / "Drafts" / "cur";
  std::vector<fs::path> drafts(fs::directory_iterator(cur), fs::directory_iterator{});
  ASSERT_EQ(drafts.size(), 1u);
  Value parsed = parseDraft(drafts[0]);
  EXPECT_EQ(parsed["subject"], "Your quote");
  EXPECT_EQ(parsed["body"], "Hello");
}

// Each failure answers JSONException with an error object. Afterwards no Mail folder exists, so
// none of the failures left a half-made draft.
TEST_F(ZelmoraAPIPluginDeviceTest, SendMailFailures) {
  struct Case {
    const char* name;
    std::optional<std::string> account;
    Value arguments;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no mail account", std::nullopt, {{{"to", {"a@example.com"}}}}, "Unknown error occured."},
      {"inline attachment without //",
       "rep@example.com",
       {{{"attachments", {"base64:a.pdf"}}}},
       "The inline attachment has no \"//\" between its name and its data"},
      {"no argument", "rep@example.com", Value::array(), "index 0 beyond bounds for empty array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mailAccount = c.account;
    PluginResult answer = call("sendMail", c.arguments);
    EXPECT_EQ(answer.status(), CommandStatus::JSONException);
    EXPECT_EQ(answer.message(), (Value{{"error", c.error}}));
  }
  EXPECT_FALSE(fs::exists(home / "Library" / "Mail")) << "no draft was begun";
}

// The first copy creates LocalDatabase, matches the bundled file byte for byte and is owner-only.
// The refusals after it cover names already taken and names that are not a single plain file name.
TEST_F(ZelmoraAPIPluginDeviceTest, CopyOfTheRateDatabase) {
  const auto source = Bundle::main().pathForResource("QQ", "sqlite");
  ASSERT_TRUE(source);
  // A fresh installation has no LocalDatabase folder: the copy makes it.
  PluginResult copied = call("copyQQDataBase", {{{"outputFilename", "copy.sqlite"}}});
  EXPECT_EQ(copied.status(), CommandStatus::OK);
  EXPECT_TRUE(copied.message().is_null());
  const fs::path target = home / "Library" / "LocalDatabase" / "copy.sqlite";
  EXPECT_EQ(fileText(target), fileText(*source));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // This file was not made by the plug-in, and it must still hold its text after every refused
  // copy.
  std::ofstream(home / "Library" / "LocalDatabase" / "mine.sqlite") << "the user's own";
  struct Case {
    const char* name;
    Value arguments;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"the same name again",
       {{{"outputFilename", "copy.sqlite"}}},
       "A file named copy.sqlite already exists in LocalDatabase."},
      {"an existing file",
       {{{"outputFilename", "mine.sqlite"}}},
       "A file named mine.sqlite already exists in LocalDatabase."},
      {"empty name", {{{"outputFilename", ""}}}, "Invalid output file name."},
      {"a path", {{{"outputFilename", "../Preferences/x.sqlite"}}}, "Invalid output file name."},
      {"dot", {{{"outputFilename", "."}}}, "Invalid output file name."},
      {"dot dot", {{{"outputFilename", ".."}}}, "Invalid output file name."},
      {"NUL", {{{"outputFilename", std::string("a\0b", 3)}}}, "Invalid output file name."},
      {"not a text", {{{"outputFilename", 3}}}, "Invalid output file name."},
      {"absent", {Value::object()}, "Invalid output file name."},
      {"not a dictionary", {"copy.sqlite"}, "-[NSString objectForKey:]: unrecognized selector sent to instance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginResult answer = call("copyQQDataBase", c.arguments);
    EXPECT_EQ(answer.status(), CommandStatus::JSONException);
    EXPECT_EQ(answer.message(), (Value{{"error", c.error}}));
  }
  // After the refused calls, neither the earlier copy nor the user's file has been overwritten.
  EXPECT_EQ(fileText(target), fileText(*source));
  EXPECT_EQ(fileText(home / "Library" / "LocalDatabase" / "mine.sqlite"), "the user's own");
}

// A bundle made from an empty folder has no QQ.sqlite, and the answer says so by name.
TEST_F(ZelmoraAPIPluginDeviceTest, ACopyFailureWithoutAReasonAnswersItsDescription) {
  TemporaryFolder emptyBundle;
  bundle = std::make_shared<const Bundle>(emptyBundle.path());
  PluginResult answer = call("copyQQDataBase", {{{"outputFilename", "copy.sqlite"}}});
  EXPECT_EQ(answer.status(), CommandStatus::JSONException);
  EXPECT_EQ(answer.message(), (Value{{"error", "The rate database QQ.sqlite is not in the app bundle."}}));
}

}  // namespace
}  // namespace qv::test
