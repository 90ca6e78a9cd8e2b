#pragma once
// Small pieces shared by the collection's source files (not part of the public face).

#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv::kovalt_collection {

// The integer value of a document id as callers hand it in: a number (a fraction cut towards zero),
// a boolean, or a text that begins with an integer. nullopt for anything else.
std::optional<std::int64_t> integerValue(const Value& value);

// For a failure line: the "_id" of each item, or "#<position>" (from 1) for an item without one.
// Only ids and positions: a document's or a query's content never reaches a line.
std::string idsForLog(const Value& items);

}  // namespace qv::kovalt_collection
