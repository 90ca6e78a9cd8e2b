#pragma once
// Pieces shared by the facade's source files (Kovalt*.cpp) and the migration manager. Internal to
// the store's public-face library: no header outside Features/Kovalt includes this one.

#include "Features/Kovalt/KovaltErrors.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace qv {

class KovaltState;

namespace kovalt_facade {

// Writes the failure line "Error: <label>, code: <code><details>" at error level (details begin
// with ", ") and the error record of that code into *error when error is not null.
void reportFailure(Error* error, std::string_view label, std::int32_t code, std::string_view details = {},
                   std::source_location where = std::source_location::current());

// True when `user` may name its store files in `storeFolder` (KovaltUserName::check); otherwise
// writes the failure line (with the reason: not a file name, or too long for the file system) and
// the error -1 (KOV_ALT_PERSISTENT_STORE_FAILURE) and answers false.
bool acceptUserName(const std::string& user, const std::filesystem::path& storeFolder, Error* error,
                    std::source_location where = std::source_location::current());

// ", <name>: <value>" for a failure line.
std::string lineDetail(std::string_view name, std::string_view value);
// A user name as the lines show it: the name, or "nil" when there is none.
std::string shownUser(const std::optional<std::string>& username);
// A value as a failure line shows it: compact JSON, bad UTF-8 replaced (never throws for it).
std::string shownValue(const Value& value);
using KovaltErrors::yesNo;

// The start time of an operation's analytics record on `state` (-1 while the flag is off).
std::int64_t analyticsStart(const KovaltState& state);
// Writes the operation's analytics record when the state's flag is set; the user is the current
// queue's, "kovalt" when no store is open.
void analyticsRecord(const KovaltState& state, const std::string& collection, const std::string& operation,
                     std::int64_t start, std::int64_t rc);

}  // namespace kovalt_facade

}  // namespace qv
