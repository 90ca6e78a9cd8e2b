/*
 * Turns each passcode request into one emitted message with a fresh id, then blocks the requesting
 * thread on cv_ until deliver() fills that id's slot in pending_, the timeout passes, or close()
 * sets closed_. A slot is empty while waiting and filled at most once. mutex_ guards nextId_,
 * closed_ and pending_, but emit_ runs outside it so that deliver() on another thread is not
 * blocked while the request is sent.
 */
#include "platform/security/HostPromptAuthenticator.h"

#include "platform/security/ProcessHardening.h"

#include <cmath>

namespace qv {

HostPromptAuthenticator::HostPromptAuthenticator(Emit emit, std::chrono::milliseconds timeout)
    : emit_(std::move(emit)), timeout_(timeout) {}

HostPromptAuthenticator::~HostPromptAuthenticator() { close(); }

AuthenticationAnswer HostPromptAuthenticator::requestPasscode(const AuthenticationRequest& request) {
  std::int64_t id;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !emit_) return AuthenticationAnswer::unavailable();
    id = nextId_++;
    // The slot exists before emitting, so an answer that arrives before the wait begins is still
    // kept.
    pending_.emplace(id, std::nullopt);
  }
  Value message = Value::object();
  message["type"] = kRequestType;
  message["id"] = id;
  message["reason"] = request.reason;
  message["attempt"] = request.attempt;
  message["attempts"] = request.attempts;
  try {
    emit_(message);
  } catch (...) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    return AuthenticationAnswer::unavailable();
  }
  std::unique_lock lock(mutex_);
  bool answered = cv_.wait_for(lock, timeout_, [&] { return closed_ || pending_[id].has_value(); });
  AuthenticationAnswer answer = AuthenticationAnswer::unavailable();
  // Checked apart from the wait result, so an answer delivered just as close() ran is still
  // returned.
  if (answered && pending_[id].has_value()) answer = std::move(*pending_[id]);
  pending_.erase(id);
  return answer;
}

void HostPromptAuthenticator::showLockout(const AuthenticationRequest& request, double secondsLeft) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !emit_) return;
  }
  Value message = Value::object();
  message["type"] = kLockoutType;
  message["reason"] = request.reason;
  // Rounded up: 0.2 seconds left gives 1, never 0 while still locked.
  message["retryAfter"] = static_cast<std::int64_t>(std::ceil(secondsLeft));
  try {
    emit_(message);
  } catch (...) {
    // Only a notice: the caller fails as locked out whether or not it was shown.
  }
}

bool HostPromptAuthenticator::deliver(const Value& message) {
  if (!message.is_object()) return false;
  auto type = message.find("type");
  if (type == message.end() || !type->is_string() || type->get<std::string>() != kAnswerType) return false;
  auto idIt = message.find("id");
  // Still an answer message, so it is consumed, but it matches no request.
  if (idIt == message.end() || !idIt->is_number_integer()) return true;
  std::int64_t id = idIt->get<std::int64_t>();
  // Stays cancelled unless a passcode string arrives without a cancel flag, e.g. {"ok": true}
  // alone.
  AuthenticationAnswer answer = AuthenticationAnswer::cancelled();
  auto passcode = message.find("passcode");
  auto cancelled = message.find("cancelled");
  auto ok = message.find("ok");
  bool isCancel = (cancelled != message.end() && cancelled->is_boolean() && cancelled->get<bool>()) ||
                  (ok != message.end() && ok->is_boolean() && !ok->get<bool>());
  if (!isCancel && passcode != message.end() && passcode->is_string()) {
    ProcessHardening::keepSecretsOutOfCoreDumps();
    answer = AuthenticationAnswer::entered(passcode->get_ref<const std::string&>());
  }
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  // The first answer for an id wins, and answers for ids already ended are dropped.
  if (it == pending_.end() || it->second.has_value()) return true;
  it->second = std::move(answer);
  cv_.notify_all();
  return true;
}

void HostPromptAuthenticator::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cv_.notify_all();
}

}  // namespace qv
