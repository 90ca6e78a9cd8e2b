#pragma once
// Creating a file that must never replace one already there, and that no reader sees half-written.
//
// The content is written into a temporary file next to the target (owner-only, 0600 whatever the
// umask), flushed to disk, and then linked into place; link(2) fails when the target exists, so two
// writers racing for one name leave exactly one complete file and the loser learns it lost.

#include <filesystem>
#include <functional>
#include <string>

namespace qv {

enum class NewFileOutcome { Written, Exists, Failed };

// Fills a new file. `fill` receives an open descriptor of the temporary file and answers false (with
// *problem set to a text fit for a log line and an error message: no file content) when it cannot fill
// it. The folder of `path` must exist.
//
// Answers Written when `path` now holds exactly what `fill` wrote; Exists when a file (or anything else)
// is at `path` already, which is left untouched; Failed when the temporary file cannot be made, filled
// or flushed, or the link fails for another reason (*problem says why). The temporary file is removed
// in every case. Any thread; no locks are held.
NewFileOutcome writeNewFile(const std::filesystem::path& path,
                            const std::function<bool(int fd, std::string* problem)>& fill, std::string* problem);

// Writes all of `size` bytes at `data` to `fd`, retrying short writes and EINTR. False (with *problem
// set) on failure. For fill functions.
bool writeAll(int fd, const void* data, std::size_t size, std::string* problem);

}  // namespace qv
