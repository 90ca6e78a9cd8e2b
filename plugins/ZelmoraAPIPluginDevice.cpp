// The API plug-in's device actions: device facts, the device key, mail and the rate-database copy.

#include "plugins/ZelmoraAPIPlugin.h"

#include "common/StringHelpers.h"
#include "common/UnrecognisedMessage.h"
#include "platform/device/NewFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/shell/CommandDelegate.h"
#include "platform/shell/PluginResult.h"
#include "rateengine/QQDatabase.h"
#include "rateengine/QQDatabaseCheck.h"
#include "rateengine/QQKeptConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

namespace qv {

namespace {

constexpr const char* kBuildVersion = "3230613";
constexpr const char* kNotAvailable = "N/A";
constexpr const char* kKeyNotProvided = "Device key was not provided";
constexpr const char* kInvalidCredentials =
    "The KWZ user ID and/or password entered for the device registration are invalid. Enter a valid KWZ user ID "
    "and/or password. If your password is expired or revoked go to KWZ to enable your password. msg: 1.0.14.2";
constexpr const char* kMailUnavailable = "Unknown error occured.";
constexpr const char* kInvalidOutputName = "Invalid output file name.";

// How an action answers an exception raised while it works: device facts and the device key with the
// reason as plain text, the rate-database copy with {"error": reason}.
enum class ExceptionAnswer { ReasonText, ErrorDictionary };

// Answers `command` once on `delegate` with what `work` returns, or with status 8 and the exception's
// reason in the given form. It needs no plug-in, so a background block may call it after the plug-in
// is gone.
void answerCatching(CommandDelegate* delegate, const CommandRecord& command, ExceptionAnswer form,
                    const std::function<PluginResult()>& work) {
  const auto failure = [form](const std::string& reason) {
    return form == ExceptionAnswer::ReasonText ? PluginResult(CommandStatus::JSONException, Value(reason))
                                               : PluginResult::errorDictionary(CommandStatus::JSONException, reason);
  };
  PluginResult result;
  try {
    result = work();
  } catch (const std::exception& e) {
    result = failure(e.what());
  } catch (...) {
    result = failure("Unknown error");
  }
  delegate->sendPluginResult(result, command.callbackId());
}

const Value* objectForKey(const Value& dictionary, const char* key) {
  if (!dictionary.is_object()) throwUnrecognised(dictionary, "objectForKey:");
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &*it;
}

bool isSinglePathComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Error copyError(const std::string& description, const std::string& reason) {
  Error error{"NSCocoaErrorDomain", 0, Value{{"NSLocalizedDescription", description}}};
  if (!reason.empty()) error.userInfo["NSLocalizedFailureReason"] = reason;
  return error;
}

// Copies the bundle's rate database to Library/LocalDatabase/<name>; nullopt on success. A file the
// rate engine could not use is never copied, and what is copied is the file that was checked: the
// bytes come from a descriptor opened before the check, and the copy is dropped unless the path still
// names that file, unchanged, once they are all read.
std::optional<Error> copyRateDatabase(const Bundle& bundle, const std::string& name) {
  const std::string failed = "The rate database could not be copied to LocalDatabase/" + name + ".";
  const auto source = bundle.pathForResource("QQ", "sqlite");
  if (!source) return copyError("The rate database QQ.sqlite is not in the app bundle.", "");
  // Without waiting: a FIFO put in the file's place since the bundle was searched has no writer.
  int in = ::open(source->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return copyError(failed, std::string("The rate database cannot be read (") + std::strerror(errno) + ").");
  const std::optional<QQFileStamp> opened = QQFileStamp::of(in);
  const SqliteStatus usable = opened && opened->regular ? checkRateDatabase(*source)
                                                        : SqliteStatus::failure(SQLITE_CANTOPEN, "not a regular file");
  if (!usable.ok()) {
    ::close(in);
    return copyError(failed, std::string("The rate database ") + QQConnection::failureKind(usable) + " (" +
                                 usable.message + "), so no copy was made.");
  }
  const auto folder = AppFolders::ensureDirectory(AppFolders::library() / "LocalDatabase");
  std::string problem;
  const NewFileOutcome outcome = writeNewFile(
      folder / name,
      [in, &source, &opened](int out, std::string* why) {
        char buffer[1 << 16];
        for (;;) {
          ssize_t n = ::read(in, buffer, sizeof buffer);
          if (n == 0) break;
          if (n < 0) {
            if (errno == EINTR) continue;
            *why = std::string("cannot read the rate database (") + std::strerror(errno) + ")";
            return false;
          }
          if (!writeAll(out, buffer, static_cast<std::size_t>(n), why)) return false;
        }
        if (QQFileStamp::of(in) != opened || QQFileStamp::of(*source) != opened) {
          *why = "stopped: the rate database changed while it was copied";
          return false;
        }
        return true;
      },
      &problem);
  ::close(in);
  if (outcome == NewFileOutcome::Written) return std::nullopt;
  // Whatever stands at the name (a file, a symbolic link) is never written over or through.
  DeviceLog::write("API: the rate database was not copied to " + (folder / name).string() + ": " + problem);
  if (outcome == NewFileOutcome::Exists) {
    return copyError(failed, "A file named " + name + " already exists in LocalDatabase.");
  }
  return copyError(failed, "The copy " + problem + ".");
}

}  // namespace

ZelmoraAPIPlugin::Devices ZelmoraAPIPlugin::withSystemDevices(Devices devices) {
  if (!devices.cameras) devices.cameras = std::make_shared<V4L2VideoCaptureDevices>();
  if (!devices.telephony) devices.telephony = std::make_shared<NoTelephony>();
  if (!devices.makeCipher) devices.makeCipher = [] { return StringEncryptDecryptUtil(); };
  if (!devices.mailOptions) devices.mailOptions = &PostOffice::systemOptions;
  if (!devices.bundle) devices.bundle = std::make_shared<const Bundle>(Bundle::main());
  return devices;
}

void ZelmoraAPIPlugin::getDeviceCode(const CommandRecord& command) {
  answerCatching(commandDelegate(), command, ExceptionAnswer::ReasonText, [this] {
    std::optional<std::string> identifier = devices_.identity.identifierForVendor();
    return PluginResult::ok(identifier ? Value(*identifier) : Value());
  });
}

void ZelmoraAPIPlugin::getDeviceKey(const CommandRecord& command) {
  answerCatching(commandDelegate(), command, ExceptionAnswer::ReasonText, [this, &command] {
    const Value& options = command.argumentAtIndex(0);
    if (nonNilString(objectForKey(options, "key")).empty()) {
      return PluginResult(CommandStatus::JSONException, Value(kKeyNotProvided));
    }
    std::optional<SecretString> deviceKey = devices_.makeCipher().decrypt(options);
    if (!deviceKey || deviceKey->empty()) return PluginResult(CommandStatus::JSONException, Value(kInvalidCredentials));
    // The answer is the one place the device key leaves the cipher: it goes to the web content only.
    return PluginResult::ok(Value(std::string(deviceKey->view())));
  });
}

void ZelmoraAPIPlugin::sendMail(const CommandRecord& command) {
  answerGuarded(command, [this, &command] {
    const Value& draft = command.argumentAtIndex(0);
    // The builder stays alive while its composer is shown: the composer's finish handler is the
    // builder's, and this composer finishes (saving the draft) before present() returns.
    PostOffice postOffice(devices_.mailOptions());
    std::unique_ptr<MailComposer> composer = postOffice.startEmail(draft);
    if (!composer) return PluginResult::errorDictionary(CommandStatus::JSONException, kMailUnavailable);
    if (!composer->present()) throw std::runtime_error("The mail draft could not be saved.");
    return PluginResult::ok(Value("Success"));
  });
}

void ZelmoraAPIPlugin::deviceHasRearCamera(const CommandRecord& command) {
  answerCatching(commandDelegate(), command, ExceptionAnswer::ReasonText, [this] {
    for (const VideoCaptureDevice& device : devices_.cameras->devices()) {
      if (isRearCamera(device)) return PluginResult::ok(Value("YES"));
    }
    return PluginResult::ok(Value(kNotAvailable));
  });
}

void ZelmoraAPIPlugin::getDeviceCameraResolution(const CommandRecord& command) {
  answerCatching(commandDelegate(), command, ExceptionAnswer::ReasonText, [this] {
    std::string text = kNotAvailable;
    for (const VideoCaptureDevice& device : devices_.cameras->devices()) {
      if (!isRearCamera(device)) continue;
      // 64-bit products: a large sensor's width x height must not wrap.
      std::int64_t largest = 0;
      float megapixels = 0;
      for (const VideoFrameSize& size : device.formats) {
        const std::int64_t pixels = static_cast<std::int64_t>(size.width) * static_cast<std::int64_t>(size.height);
        if (pixels > largest) {
          largest = pixels;
          megapixels = static_cast<float>(pixels) / 1000000.0f;
        }
      }
      char formatted[64];
      std::snprintf(formatted, sizeof formatted, "%.01fmp", static_cast<double>(megapixels));
      text = formatted;  // the last rear camera listed decides
    }
    return PluginResult::ok(Value(text));
  });
}

void ZelmoraAPIPlugin::deviceHasGPS(const CommandRecord& command) {
  // Positioning is inferred from a cellular carrier; no location service is asked.
  answerCatching(commandDelegate(), command, ExceptionAnswer::ReasonText, [this] {
    const std::optional<std::string> carrier = devices_.telephony->carrierName();
    return PluginResult::ok(Value(carrier && !carrier->empty() ? "YES" : kNotAvailable));
  });
}

void ZelmoraAPIPlugin::copyQQDataBase(const CommandRecord& command) {
  // The block owns a copy of the command and talks only to the delegate, which outlives the blocks it
  // starts; the plug-in itself may be gone when it runs.
  CommandDelegate* delegate = commandDelegate();
  delegate->runInBackground([delegate, command, bundle = devices_.bundle] {
    answerCatching(delegate, command, ExceptionAnswer::ErrorDictionary, [&command, &bundle] {
      const Value* name = objectForKey(command.argumentAtIndex(0), "outputFilename");
      if (!name || !name->is_string() || !isSinglePathComponent(name->get<std::string>())) {
        return PluginResult::errorDictionary(CommandStatus::JSONException, kInvalidOutputName);
      }
      if (std::optional<Error> error = copyRateDatabase(*bundle, name->get<std::string>())) {
        const Value& reason = error->userInfo.value("NSLocalizedFailureReason", Value());
        return PluginResult::errorDictionary(CommandStatus::JSONException, reason.is_string()
                                                                               ? reason.get<std::string>()
                                                                               : error->localizedDescription());
      }
      return PluginResult::ok();
    });
  });
}

void ZelmoraAPIPlugin::buildVersion(const CommandRecord& command) {
  commandDelegate()->sendPluginResult(PluginResult::ok(Value(kBuildVersion)), command.callbackId());
}

}  // namespace qv
