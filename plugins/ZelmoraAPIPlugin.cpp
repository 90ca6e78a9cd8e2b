/*
 * Exposes the rate engine and device queries to the web content. The four rate-engine actions
 * share answerRateEngine, which builds a fresh RateEngine from the bundle and clock, runs one
 * operation on argument 0 and sends exactly one answer. getQuote, getProductList and getStateList
 * run it on the calling thread, while getPremiumTable moves it onto the delegate's background
 * runner. That is why answerRateEngine takes the delegate and devices as parameters instead of
 * reaching them through the plug-in.
 */
#include "plugins/ZelmoraAPIPlugin.h"

#include "platform/shell/CommandDelegate.h"
#include "platform/shell/PluginResult.h"
#include "rateengine/RateEngine.h"

#include <exception>
#include <utility>

namespace qv {

ZelmoraAPIPlugin::ZelmoraAPIPlugin() : ZelmoraAPIPlugin(Devices{}) {}

// devices_ holds what withSystemDevices makes of the given Devices, set before any action is
// registered.
ZelmoraAPIPlugin::ZelmoraAPIPlugin(Devices devices) : devices_(withSystemDevices(std::move(devices))) {
  addAction("getDeviceCode", &ZelmoraAPIPlugin::getDeviceCode);
  addAction("getDeviceKey", &ZelmoraAPIPlugin::getDeviceKey);
  addAction("sendMail", &ZelmoraAPIPlugin::sendMail);
  addAction("deviceHasRearCamera", &ZelmoraAPIPlugin::deviceHasRearCamera);
  addAction("getDeviceCameraResolution", &ZelmoraAPIPlugin::getDeviceCameraResolution);
  addAction("deviceHasGPS", &ZelmoraAPIPlugin::deviceHasGPS);
  addAction("copyQQDataBase", &ZelmoraAPIPlugin::copyQQDataBase);
  addAction("buildVersion", &ZelmoraAPIPlugin::buildVersion);
  addAction("getQuote", &ZelmoraAPIPlugin::getQuote);
  addAction("getProductList", &ZelmoraAPIPlugin::getProductList);
  addAction("getStateList", &ZelmoraAPIPlugin::getStateList);
  addAction("getPremiumTable", &ZelmoraAPIPlugin::getPremiumTable);
  addAction("getContactList", &ZelmoraAPIPlugin::getContactList);
  addAction("getDeviceContacts", &ZelmoraAPIPlugin::getDeviceContacts);
}

void ZelmoraAPIPlugin::answerRateEngine(CommandDelegate* delegate, const CommandRecord& command,
                                        const std::shared_ptr<const Bundle>& bundle,
                                        const std::shared_ptr<const Clock>& clock,
                                        const RateEngineOperation& operation) {
  PluginResult result;
  try {
    // Made per call, so no engine state carries from one request to the next, and background calls
    // share only the bundle and clock.
    RateEngine engine(RateEngine::Options{bundle, clock});
    result = PluginResult::ok(operation(engine, command.argumentAtIndex(0)));
  } catch (const std::exception& e) {
    // Any exception from building the engine or from running the operation becomes status 8 with
    // its what() text; anything that is not a std::exception gets "Unknown error".
    result = PluginResult::errorDictionary(CommandStatus::JSONException, e.what());
  } catch (...) {
    result = PluginResult::errorDictionary(CommandStatus::JSONException, "Unknown error");
  }
  // Sent from whichever thread ran the operation, which for getPremiumTable is the block given to
  // runInBackground.
  delegate->sendPluginResult(result, command.callbackId());
}

void ZelmoraAPIPlugin::getQuote(const CommandRecord& command) {
  answerRateEngine(commandDelegate(), command, devices_.bundle, devices_.clock,
                   [](RateEngine& engine, const Value& request) { return engine.getQuote(request); });
}

void ZelmoraAPIPlugin::getProductList(const CommandRecord& command) {
  answerRateEngine(commandDelegate(), command, devices_.bundle, devices_.clock,
                   [](RateEngine& engine, const Value& request) { return engine.getProductList(request); });
}

void ZelmoraAPIPlugin::getStateList(const CommandRecord& command) {
  answerRateEngine(commandDelegate(), command, devices_.bundle, devices_.clock,
                   [](RateEngine& engine, const Value& request) { return engine.getStateList(request); });
}

void ZelmoraAPIPlugin::getPremiumTable(const CommandRecord& command) {
  // The table runs dozens of quotes; it must not hold up the main thread. The block owns a copy of
  // the command and talks only to the delegate, which outlives the blocks it starts.
  CommandDelegate* delegate = commandDelegate();
  // bundle and clock are captured as shared_ptr copies, so they stay alive for the block even if
  // the plug-in is gone first.
  delegate->runInBackground([delegate, command, bundle = devices_.bundle, clock = devices_.clock] {
    answerRateEngine(delegate, command, bundle, clock,
                     [](RateEngine& engine, const Value& request) { return engine.getPremiumTable(request); });
  });
}

}  // namespace qv
