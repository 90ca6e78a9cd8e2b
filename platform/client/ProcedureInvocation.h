#pragma once
// Procedure calls of server adapters: one call of a named procedure of a named adapter, with a list
// of parameters, answered once on the main loop through a success or a failure callback.
//
// The mapping onto HTTP (the server side reads exactly this):
//   POST <server>/adapters/<adapter>/<procedure>
//     adapter and procedure are each percent-encoded as one path segment (a "/" inside a name
//     stays inside its segment);
//     body: the parameters as a compact JSON array, "Content-Type: application/json",
//     "Accept: application/json";
//     authorisation and connect time-out as for every request of the client (ResourceClient.h).
//   options (a dictionary, other keys ignored):
//     "timeout"  a number of milliseconds, passed to the transport as it is (a fraction is cut);
//                absent, not a number or not above 0: the client's configured time-out.
//
// Answers, exactly once, on the main loop (never on the caller's thread):
//   onSuccess(response)          the server answered with a status in 200-299; the response text is
//                                the procedure's answer, as received;
//   onFailure(response, error)   any other outcome: an HTTP status outside 200-299 (the response as
//                                received), no answer at all, or a call refused before sending
//                                (kHttpRefusedError, an empty response): parameters that are not an
//                                array or cannot be written as JSON, an empty adapter or procedure
//                                name, a client without a server.
// Neither the parameters nor the body ever reach a log line or an error text (a parameter may carry
// a key).
//
// Threads: any thread may call; the callbacks run on the main loop.

#include "platform/client/ResourceClient.h"
#include "platform/client/ResourceRequest.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>

namespace qv {

using ProcedureSuccess = std::function<void(const ResourceResponse& response)>;
using ProcedureFailure = std::function<void(const ResourceResponse& response, const Error& error)>;

// The path of a procedure on the server: "/adapters/<adapter>/<procedure>", each name percent-encoded.
std::string procedurePath(const std::string& adapter, const std::string& procedure);

// Calls `procedure` of `adapter` through `client` (null: ResourceClient::shared()) as described
// above. A callback left empty is not called.
void invokeProcedure(const std::string& adapter, const std::string& procedure, const Value& parameters,
                     const Value& options, ProcedureSuccess onSuccess, ProcedureFailure onFailure,
                     std::shared_ptr<ResourceClient> client = nullptr);

}  // namespace qv
