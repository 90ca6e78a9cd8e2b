#pragma once
// Keeps the keychain's secrets out of core dumps.
//
// A core dump, or another process of the same user reading our memory through /proc or ptrace, would
// carry the master key, a passcode, a password or an unwrapped protection key out of the process. The
// program's entry (applicationMain) calls this first, in every mode, since a request may carry a secret
// before any keychain opens; the keychain calls it again before it loads its master key, and the passcode
// commands before they read a passcode, so code that runs without that entry (tests, other programs) is
// covered too. From then on the process stays non-dumpable (PR_SET_DUMPABLE 0) with a core size limit of
// zero, for the rest of its life.

namespace qv::ProcessHardening {

// Makes the process non-dumpable and sets its core size limit (soft and hard) to zero. Cheap and
// idempotent, so every place that is about to hold a secret calls it rather than trusting that some
// earlier one did. Failures (which the kernel does not report for these) are ignored: nothing else
// depends on them. Any thread.
void keepSecretsOutOfCoreDumps();

}  // namespace qv::ProcessHardening
