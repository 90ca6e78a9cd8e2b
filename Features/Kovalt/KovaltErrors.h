#pragma once
// Error records and log lines of the document store.
//
// Every error record the store creates has domain KOV_ALT_EXCEPTION and one of the codes of
// KovaltConstants.h. Only codes 15, -22 and -23 carry user info: the key "docs" holding the array of
// the items that failed. A record is written only when the caller passed a place for it; the
// operation's own answer tells failure either way.
//
// The store logs through the client's levelled logger under the package "KOVALT". A failure with a
// code is logged at error level as "Error: KOV_ALT_<label>, code: <code>" followed by details
// ", name: value". Never pass a password, salt or key value into a line; lengths may go in.

#include "Features/Kovalt/KovaltConstants.h"
#include "platform/client/Logger.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace qv {

namespace KovaltErrors {

// An error record of the store's domain. `docs` is attached under "docs" only for the codes that
// carry it (15, -22, -23); for those it defaults to an empty array. Never throws.
Error make(std::int32_t code, const Value& docs = nullptr);

// Writes make(code, docs) into *out when out is not null; does nothing otherwise.
void set(Error* out, std::int32_t code, const Value& docs = nullptr);

// True for the codes whose record carries "docs".
bool carriesDocs(std::int32_t code);

// "Error: <label>, code: <code>" where label is a full constant name such as
// "KOV_ALT_INVALID_JSON_STRUCTURE" (codes share numbers, so the caller names the label).
std::string line(std::string_view label, std::int32_t code);

// Appends ", <name>: <value>" to a log line.
void appendDetail(std::string& line, std::string_view name, std::string_view value);

// A flag as log lines show it: "YES" or "NO".
inline const char* yesNo(bool value) { return value ? "YES" : "NO"; }

// Logs "Exception: <reason>" at error level. The "$stacktrace" is the call stack that a qv::Exception
// recorded when it was made; any other exception gets the stack at this call.
void logException(const std::exception& exception, std::source_location where = std::source_location::current());

}  // namespace KovaltErrors

// The store's logger (package "KOVALT").
inline Logger& kovaltLogger() { return Logger::forPackage(KOVALT_LOG_PACKAGE); }

}  // namespace qv
