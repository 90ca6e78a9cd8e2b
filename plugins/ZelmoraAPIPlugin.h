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
// the person's products) is answered with status 8 (JSON error) and {"error": reason}.
//   getQuote, getProductList, getStateList  compute on the main thread;
//   getPremiumTable                          computes and answers on the shell's background queue.

#include "platform/foundation/Value.h"
#include "platform/shell/CommandRecord.h"
#include "platform/shell/Plugin.h"

#include <functional>

namespace qv {

class RateEngine;

class ZelmoraAPIPlugin : public Plugin {
 public:
  ZelmoraAPIPlugin();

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
  using RateEngineOperation = std::function<Value(RateEngine&, const Value&)>;

  // Runs `operation` of a new RateEngine on argument 0 of `command` and answers on `delegate`:
  // status 1 with its dictionary, or status 8 with {"error": reason} when it throws. Any thread.
  static void answerRateEngine(CommandDelegate* delegate, const CommandRecord& command,
                               const RateEngineOperation& operation);
};

}  // namespace qv
