/*
 * Makes the process non-dumpable and sets a zero core limit, ignoring both calls' return values.
 */
#include "platform/security/ProcessHardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace qv::ProcessHardening {

void keepSecretsOutOfCoreDumps() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace qv::ProcessHardening
