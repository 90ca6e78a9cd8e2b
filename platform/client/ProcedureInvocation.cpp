/*
 * Turns a procedure call into a JSON POST to the adapter's path, sent through a ResourceClient
 * with an optional time-out taken from the options. Calls with bad names, bad parameters or an
 * unresolvable URL are answered with kHttpRefusedError, posted to the main loop, before any
 * request exists. The transport's single completion becomes onSuccess when no error came back and
 * onFailure otherwise.
 */
#include "platform/client/ProcedureInvocation.h"

#include "platform/foundation/MainLoop.h"
#include "platform/foundation/URL.h"

#include <chrono>
#include <cmath>
#include <optional>

namespace qv {

namespace {

// The "timeout" option in milliseconds, when it is one the transport can use.
std::optional<std::chrono::milliseconds> timeoutOption(const Value& options) {
  if (!options.is_object()) return std::nullopt;
  auto it = options.find("timeout");
  if (it == options.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  // Far beyond any exchange, and still well inside what the clock type can hold.
  constexpr double kLongest = 1e12;
  // Written as a negated test so that NaN is refused too; any value below 1, such as 0.5, falls
  // back to the client's configured time-out.
  if (!(value >= 1)) return std::nullopt;
  // The cap comes before the cast and the fraction is cut: 1500.9 gives 1500 ms, 1e15 gives 1e12
  // ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::trunc(std::min(value, kLongest))));
}

// Answers a call that is never sent, on the main loop like every other answer.
void refuse(ProcedureFailure onFailure, const std::string& why) {
  if (!onFailure) return;
  // Posted rather than called, so a refusal never runs on the caller's thread.
  MainLoop::main().post(
      [onFailure = std::move(onFailure), why] { onFailure(ResourceResponse(), httpError(kHttpRefusedError, why)); });
}

}  // namespace

std::string procedurePath(const std::string& adapter, const std::string& procedure) {
  return "/adapters/" + percentEncode(adapter) + "/" + percentEncode(procedure);
}

void invokeProcedure(const std::string& adapter, const std::string& procedure, const Value& parameters,
                     const Value& options, ProcedureSuccess onSuccess, ProcedureFailure onFailure,
                     std::shared_ptr<ResourceClient> client) {
  if (!client) client = ResourceClient::shared();
  if (adapter.empty() || procedure.empty())
    return refuse(std::move(onFailure), "A procedure call needs an adapter and a procedure name");
  if (!parameters.is_array())
    return refuse(std::move(onFailure), "The parameters of a procedure call are not an array");
  std::string body;
  try {
    // Only the exception's reason goes into the error text, never the parameters.
    body = jsonText(parameters);
  } catch (const InvalidArgumentException& e) {
    return refuse(std::move(onFailure), "The parameters cannot be written as JSON: " + e.reason());
  }
  std::string why;
  auto url = client->resolve(procedurePath(adapter, procedure), &why);
  if (!url) return refuse(std::move(onFailure), "Request refused: " + why);

  HttpRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  // A nullopt time-out lets the client apply its configured one.
  client->perform(
      std::move(request),
      [onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](HttpResponse response,
                                                                           std::optional<Error> error) {
        // The response is wrapped in both branches, so a status failure hands the received body to
        // onFailure.
        ResourceResponse answer(std::move(response));
        if (!error) {
          if (onSuccess) onSuccess(answer);
        } else if (onFailure) {
          onFailure(answer, *error);
        }
      },
      timeoutOption(options));
}

}  // namespace qv
