#pragma once
// Test helper: the real client (libcurl) pointed at a loopback adapter server, with a short time-out
// so that a test against a server that stopped answering fails instead of hanging.

#include "platform/client/ClientConfiguration.h"
#include "platform/client/CurlTransport.h"
#include "platform/client/ResourceClient.h"
#include "tests/support/LoopbackAdapterServer.h"

#include <chrono>
#include <memory>

namespace qv::test {

inline std::shared_ptr<ResourceClient> loopbackClient(const LoopbackAdapterServer& server) {
  ClientConfiguration configuration;
  configuration.serverURL = server.baseURL();
  configuration.timeout = std::chrono::seconds(5);
  return std::make_shared<ResourceClient>(std::move(configuration), std::make_shared<CurlTransport>());
}

}  // namespace qv::test
