// Push notifications: the registration result from the notification service, and the foreground
// presentation question of the user-notification centre.

#include "app/AppDelegate.h"

#include "platform/foundation/Codec.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/shell/PluginRegistry.h"
#include "plugins/MarketingPlugin.h"

namespace qv {

std::optional<std::string> AppDelegate::stringFromDeviceToken(const Bytes& deviceToken) {
  // An empty token gives nullopt rather than empty text, and that nullopt is still passed on to
  // setDeviceToken.
  if (deviceToken.empty()) return std::nullopt;
  return hexEncode(deviceToken);
}

std::shared_ptr<MarketingPlugin> AppDelegate::getCommandInstance(const std::string&) const {
  // A bridge given to setMarketingBridge wins. Otherwise the registry creates one by name, and an
  // object that is not a MarketingPlugin casts to null. The name argument is ignored.
  if (marketingBridge_) return marketingBridge_;
  return std::dynamic_pointer_cast<MarketingPlugin>(registry_.create("MarketingPlugin"));
}

void AppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(Application&, const Bytes& deviceToken) {
  // With no bridge, the token is dropped without a log line.
  if (auto bridge = getCommandInstance("MarketingPlugin")) bridge->setDeviceToken(stringFromDeviceToken(deviceToken));
}

void AppDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(Application&, const Error& error) {
  DeviceLog::write("Registration Failure for Push: " + error.localizedDescription());
}

void AppDelegate::userNotificationCenterWillPresentNotification(const Value& notification,
                                                                PresentationHandler completion) {
  DeviceLog::write("Will present notification: " + describe(notification));
  // Badge, sound and alert OR'd together: the value 7 that the header names.
  completion(kNotificationBadge | kNotificationSound | kNotificationAlert);
}

}  // namespace qv
