#pragma once
// The bridge script the desktop host injects into the page at document start (bridge.js, compiled in):
// it gives the page `quorvex.exec(service, action, args)` and the action receivers over the host's
// message handler.

namespace qv::desktop {

extern const char* const kBridgeScript;

}  // namespace qv::desktop
