#pragma once
// The store plug-in as the web content reaches it: a shell (PluginHarness) whose StoragePlugin works
// on a store of the test's own (StoreWorld) and reports syncs on an action channel of its own.
// Arguments and expected messages are written as JSON texts, so a table of calls reads like the
// web content's own.

#include "Features/Kovalt/Bridge/StoragePlugin.h"
#include "Features/Kovalt/Kovalt.h"
#include "platform/client/Logger.h"
#include "platform/foundation/MainLoop.h"
#include "platform/runtime/ActionChannel.h"
#include "platform/shell/CommandDelegate.h"
#include "tests/Features/Kovalt/KovaltFacadeWorld.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/ScopedLogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

inline Value json(const char* text) { return Value::parse(text); }

// Log messages at error level that start with "Exception:".
inline std::vector<std::string> exceptionLines(CaptureLogSink& sink) {
  std::vector<std::string> lines;
  for (const auto& record : sink.records())
    if (record.level == LogLevel::Error && record.message.starts_with("Exception:")) lines.push_back(record.message);
  return lines;
}

class StoragePluginTest : public ::testing::Test {
 protected:
  StoragePluginTest() {
    shell.addPlugin("StoragePlugin", [this] {
      return std::static_pointer_cast<Plugin>(
          std::make_shared<StoragePlugin>(StoragePlugin::Options{store.get(), &channel}));
    });
  }

  // Before the first call only: the plug-in takes the store when the shell first creates it.
  void useEnvironment(KovaltEnvironment environment) { store = std::make_unique<Kovalt>(std::move(environment)); }

  // One call through the shell and its one answer.
  PluginResult call(const std::string& action, Value arguments) {
    const std::vector<PluginResult> answers = shell.call("StoragePlugin", action, std::move(arguments));
    EXPECT_EQ(answers.size(), 1u) << action;
    return answers.empty() ? PluginResult() : answers.front();
  }
  PluginResult call(const std::string& action, const char* arguments) { return call(action, json(arguments)); }

  // From now on every action sent on the channel is kept, in order.
  void listen() {
    channel.addReceiver([this](const Action& action) { actions.push_back(action); });
  }
  bool waitForActions(std::size_t count) {
    return MainLoop::main().runUntil([&] { return actions.size() >= count; }, 10.0);
  }

  // Destroyed in reverse: the shell (waiting for its background work) goes before the store, the
  // store (whose collections hold the sync reporters) before the channel, all before the files.
  StoreWorld world;
  ScopedLogCapture logs;
  ActionChannel channel{&MainLoop::main()};
  std::vector<Action> actions;
  std::unique_ptr<Kovalt> store = world.facade();
  PluginHarness shell;
};

// A command delegate that runs background blocks at once on the caller's thread (or keeps them for
// the test to run, in any order, when `defer` is set) and keeps every answer it is given, also those
// the shell would drop: it counts answers exactly.
class CountingDelegate final : public CommandDelegate {
 public:
  void sendPluginResult(const PluginResult& result, const std::string& callbackId) override {
    answers.emplace_back(callbackId, result);
    senders.push_back(std::this_thread::get_id());
  }
  void runInBackground(std::function<void()> block) override {
    if (defer) {
      deferred.push_back(std::move(block));
    } else {
      block();
    }
  }
  const Value& settings() const override { return settings_; }
  std::shared_ptr<Plugin> getCommandInstance(const std::string&) override { return nullptr; }
  std::optional<std::filesystem::path> pathForResource(const std::string&) const override { return std::nullopt; }

  std::vector<std::pair<std::string, PluginResult>> answers;
  std::vector<std::thread::id> senders;  // the thread each answer was sent from
  bool defer = false;
  std::vector<std::function<void()>> deferred;

 private:
  Value settings_ = Value::object();
};

}  // namespace qv::test
