#pragma once
// The general service of the web content: device facts, the device key, mail, the rate engine, the
// rate-database copy, device contacts and the build number.
//
// The shell creates one instance and calls each action on the main thread with its command record;
// every call is answered exactly once through the command delegate, never with keep-callback. The
// plug-in keeps no state between calls.
//
// Rate-engine actions (argument 0: the request dictionary of the RateEngine operation of the same
// name). Each answers status 1 (OK) with the rate engine's dictionary as it comes, also when that
// dictionary carries an in-band {"error": text}; an exception raised while the action works (a
// missing argument, a value of the wrong kind, a premium table whose increment product is not among
// the person's products, a quote or premium table whose rates could not be read: "The rates are
// unavailable: the rate database ...", RatesUnavailableException.h) is answered with status 8 (JSON
// error) and {"error": reason}.
//   getQuote, getProductList, getStateList  compute on the main thread;
//   getPremiumTable                          computes and answers on the shell's background queue.
//
// Device actions (ZelmoraAPIPluginDevice.cpp), on the main thread unless said otherwise:
//   getDeviceCode        1 with the installation's identifier (UUID text), or 1 with null when it
//                        cannot be had (DeviceIdentity.h).
//   getDeviceKey         argument 0 {"userId", "password", "key"}: 8 "Device key was not provided" when
//                        "key" is absent, null or empty; else 1 with the decrypted device key, or 8 with
//                        the invalid-credentials text when the cipher gives nothing
//                        (StringEncryptDecryptUtil.h).
//   sendMail             argument 0 the mail draft (PostOffice.h): 1 "Success" once the composer has
//                        saved the draft (an attachment of the app's keychain or client configuration is
//                        refused, and shown refused in the draft); 8 {"error": "Unknown error occured."}
//                        without a mail account.
//                        Whether the mail is ever sent is not reported.
//   deviceHasRearCamera  1 "YES" when a capture device stands where the rear camera would
//                        (isRearCamera), else 1 "N/A".
//   getDeviceCameraResolution  1 "<megapixels, one decimal>mp" of the largest frame size of the last
//                        rear camera listed ("0.0mp" for one without sizes), else 1 "N/A".
//   deviceHasGPS         1 "YES" when the device has a carrier with a non-empty name, else 1 "N/A".
//   copyQQDataBase       argument 0 {"outputFilename": one path component}: on the background queue,
//                        copies the bundle's QQ.sqlite to <home>/Library/LocalDatabase/<name> (the folder
//                        is made when missing; an existing file is never replaced) and answers 1 without
//                        message; 8 {"error": "Invalid output file name."} for a name that is not a single
//                        component (empty, "/", NUL, "." or ".."), 8 {"error": reason} when the copy
//                        fails (the failure's reason, else its description), also for a rate database
//                        the engine could not use (QQDatabaseCheck.h: "The rate database is damaged
//                        (...), so no copy was made."), which is never copied.
//   buildVersion         1 "3230613".
// An exception raised while a device action works is answered with status 8: getDeviceCode,
// getDeviceKey and the camera and GPS actions with the reason as text, sendMail and copyQQDataBase with
// {"error": reason}. The password and the device key never reach a log line.

#include "platform/device/camera/VideoCaptureDevices.h"
#include "platform/device/identity/DeviceIdentity.h"
#include "platform/device/telephony/TelephonyNetworkInfo.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Value.h"
#include "platform/shell/CommandRecord.h"
#include "platform/shell/Plugin.h"
#include "plugins/PostOffice.h"
#include "plugins/StringEncryptDecryptUtil.h"

#include <functional>
#include <memory>

namespace qv {

class RateEngine;

class ZelmoraAPIPlugin : public Plugin {
 public:
  // What the actions talk to. Each member left empty is the system's: V4L2 cameras, no telephony,
  // the identifier in the app home, the cipher configured in the bundle, the system's mail, the main
  // bundle, the system clock.
  struct Devices {
    std::shared_ptr<const VideoCaptureDevices> cameras;
    std::shared_ptr<const TelephonyNetworkInfo> telephony;
    DeviceIdentity identity;
    std::function<StringEncryptDecryptUtil()> makeCipher;  // one cipher per call
    std::function<PostOffice::Options()> mailOptions;      // read for each mail
    // The app's bundle: the rate database the rate engine reads and copyQQDataBase copies.
    std::shared_ptr<const Bundle> bundle;
    // The app's clock: the rate engine's today (RateEngine::Options::clock); null: the system clock.
    std::shared_ptr<const Clock> clock = nullptr;
  };

  ZelmoraAPIPlugin();
  explicit ZelmoraAPIPlugin(Devices devices);

  // Device facts, device key, mail and the rate-database copy (ZelmoraAPIPluginDevice.cpp).
  void getDeviceCode(const CommandRecord& command);
  void getDeviceKey(const CommandRecord& command);
  void sendMail(const CommandRecord& command);
  void deviceHasRearCamera(const CommandRecord& command);
  void getDeviceCameraResolution(const CommandRecord& command);
  void deviceHasGPS(const CommandRecord& command);
  void copyQQDataBase(const CommandRecord& command);
  void buildVersion(const CommandRecord& command);

  // Rate engine (ZelmoraAPIPlugin.cpp).
  void getQuote(const CommandRecord& command);
  void getProductList(const CommandRecord& command);
  void getStateList(const CommandRecord& command);
  void getPremiumTable(const CommandRecord& command);

  // Device contacts (ZelmoraAPIPluginContacts.cpp): one action under two names. Argument 0, when given,
  // is an options dictionary that nothing reads. Answers status 1 with the array of contacts
  // (NativeContacts.h), or status 9 with {"error": text} when the address book refuses (access
  // restricted, denied or not granted; the folder cannot be used); an exception raised before the
  // address book answers is answered with status 8 and {"error": reason}. A refusal is answered at
  // once; otherwise the answer waits, in the shell's background work, for the address book's queue.
  void getContactList(const CommandRecord& command);
  void getDeviceContacts(const CommandRecord& command);

 private:
  Devices devices_;
  // `devices` with each empty member replaced by the system's (ZelmoraAPIPluginDevice.cpp).
  static Devices withSystemDevices(Devices devices);

  using RateEngineOperation = std::function<Value(RateEngine&, const Value&)>;

  // Runs `operation` of a new RateEngine on `bundle` and `clock` on argument 0 of `command` and answers
  // on `delegate`: status 1 with its dictionary, or status 8 with {"error": reason} when it throws.
  // Any thread.
  static void answerRateEngine(CommandDelegate* delegate, const CommandRecord& command,
                               const std::shared_ptr<const Bundle>& bundle, const std::shared_ptr<const Clock>& clock,
                               const RateEngineOperation& operation);
};

}  // namespace qv
