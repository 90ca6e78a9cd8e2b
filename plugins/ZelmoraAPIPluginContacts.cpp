// The contact actions of the API plug-in: getContactList and getDeviceContacts (the same action under
// two names).
//
// Argument 0, when given, is an options dictionary that nothing reads; without arguments the options
// are {"_key": "_value"}. Answers: status 1 with the array of contacts; status 9 with {"error": text}
// as the address book refused (restricted, denied, not granted, cannot be opened); status 8 with
// {"error": reason} when an exception is raised before the address book answers.

#include "common/DictionaryHelpers.h"
#include "platform/shell/CommandDelegate.h"
#include "platform/shell/PluginResult.h"
#include "plugins/NativeContacts.h"
#include "plugins/ZelmoraAPIPlugin.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <utility>

namespace qv {
namespace {

struct ContactsAnswer {
  bool success = false;
  Value result;
};

PluginResult contactsResult(const ContactsAnswer& answer) {
  if (!answer.success) return PluginResult(CommandStatus::Error, answer.result);
  const Value* contacts = getArray(answer.result, "contacts");
  return PluginResult::ok(contacts ? *contacts : Value());
}

}  // namespace

void ZelmoraAPIPlugin::getContactList(const CommandRecord& command) {
  CommandDelegate* delegate = commandDelegate();
  const std::string callbackId = command.callbackId();
  auto answered = std::make_shared<std::promise<ContactsAnswer>>();
  std::future<ContactsAnswer> answer = answered->get_future();
  try {
    const Value options = command.arguments().empty() ? Value{{"_key", "_value"}} : command.argumentAtIndex(0);
    NativeContacts().getContactList(options, [answered](bool success, Value result) {
      answered->set_value({success, std::move(result)});
    });
  } catch (const std::exception& e) {
    delegate->sendPluginResult(PluginResult::errorDictionary(CommandStatus::JSONException, e.what()), callbackId);
    return;
  } catch (...) {
    delegate->sendPluginResult(PluginResult::errorDictionary(CommandStatus::JSONException, "Unknown error"),
                               callbackId);
    return;
  }
  if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    delegate->sendPluginResult(contactsResult(answer.get()), callbackId);
    return;
  }
  // The user is being asked; the address book answers on its own queue. The wait runs as background
  // work of the shell, which lets its background work finish before the plug-in and the delegate go,
  // so the answer never outlives them. The delegate hands the answer to the main thread.
  delegate->runInBackground([delegate, callbackId, answer = answer.share()] {
    delegate->sendPluginResult(contactsResult(answer.get()), callbackId);
  });
}

void ZelmoraAPIPlugin::getDeviceContacts(const CommandRecord& command) { getContactList(command); }

}  // namespace qv
