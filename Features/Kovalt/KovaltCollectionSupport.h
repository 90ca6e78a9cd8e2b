#pragma once
// Small pieces shared by the collection's source files (not part of the public face).

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv::kovalt_collection {

// The integer value of a document id as callers hand it in: a number (a fraction cut towards zero),
// a boolean, or a text that begins with an integer. nullopt for anything else.
std::optional<std::int64_t> integerValue(const Value& value);

// A document id as the store keeps it: a signed 32-bit number (integerValue's rules); nullopt for
// anything else or a number out of that range, which names no document.
std::optional<std::int32_t> documentId(const Value& value);

// For a failure line: the "_id" of each item, or "#<position>" (from 1) for an item without one.
// Only ids and positions: a document's or a query's content never reaches a line.
std::string idsForLog(const Value& items);

// The answer of a count: nullopt (and the operation's code -1) for a count below 0.
std::optional<std::int64_t> countAnswer(std::int64_t count, std::int64_t& code);

// "Error: <label>, code: <code>, collection name: <collection>, accessor username: <user>".
std::string failureLine(const char* label, std::int32_t code, const std::string& collection, const std::string& user);

// A batch whose listed items failed: logs the failure line with "<countName>: <n>, <listName>:
// <their ids>" and writes the error `code` with {"docs": items} into *error (when not null).
void reportFailedItems(const char* label, std::int32_t code, const std::string& collection, const std::string& user,
                       const char* countName, const char* listName, const Value& items, Error* error);

}  // namespace qv::kovalt_collection
