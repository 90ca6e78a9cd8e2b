/*
 * Appends entries to a query options record's sort and filter lists, making each list on first
 * use, and renders the whole record as one description line.
 */
#include "Features/Kovalt/KovaltQueryOptions.h"

#include "Features/Kovalt/KovaltConstants.h"

namespace qv {

namespace {
void appendEntry(Value& list, Value entry) {
  // Any value that is not an array, null included, is replaced by an empty array before the push,
  // so the first entry starts the list.
  if (!list.is_array()) list = Value::array();
  list.push_back(std::move(entry));
}

std::string describeOrNull(const Value& v) { return v.is_null() ? "(null)" : describe(v); }
}  // namespace

void KovaltQueryOptions::sortBySearchFieldAscending(const std::string& field) {
  appendEntry(sort_, Value::object({{field, KOV_ALT_KEY_ASC}}));
}

void KovaltQueryOptions::sortBySearchFieldDescending(const std::string& field) {
  appendEntry(sort_, Value::object({{field, KOV_ALT_KEY_DESC}}));
}

void KovaltQueryOptions::filterSearchField(const std::string& field) { appendEntry(filter_, field); }

std::string KovaltQueryOptions::description() const {
  return "[KovaltQueryOptions: sort=" + describeOrNull(sort_) + " filter=" + describeOrNull(filter_) +
         ", limit=" + describeOrNull(limit_) + ", offset=" + describeOrNull(offset_) + "]";
}

}  // namespace qv
