// The collection's adapter sync. The adapter client (the exchanges with the server adapter at
// `_syncAdapterPath`) is not part of this build yet, so the hooks below hand nothing on: every local
// change stays dirty in its table (`_dirty`, `_operation`), which is exactly what a later push reads
// through the dirty list, so nothing is lost by waiting for it.

#include "Features/Kovalt/KovaltCollection.h"

namespace qv {

void KovaltCollection::syncDownstream() {}

void KovaltCollection::syncUpstreamAdd(const Value&) {}

void KovaltCollection::syncUpstreamReplace(const Value&) {}

void KovaltCollection::syncUpstreamRemove(const Value&) {}

}  // namespace qv
