#pragma once
// How the documents matching a find are answered: only their number, the sort order, which columns,
// how many and from where. A record with nothing set answers every matching document whole, in the
// table's order. A plain record: build it on one thread, then hand it over.

#include "platform/foundation/Value.h"

#include <string>

namespace qv {

class KovaltQueryOptions {
 public:
  KovaltQueryOptions() = default;

  // Appends {field: "ASC"} / {field: "DESC"} to the sort list (made when null); the field goes in
  // uncleaned. Entries are most significant first.
  void sortBySearchFieldAscending(const std::string& field);
  void sortBySearchFieldDescending(const std::string& field);
  // Appends the field name, uncleaned, to the filter list (made when null).
  void filterSearchField(const std::string& field);

  // "[KovaltQueryOptions: sort=%@ filter=%@, limit=%@, offset=%@]" with the descriptions of the sort
  // list, the filter list, the limit and the offset; a missing one shows as "(null)".
  std::string description() const;

  // Answer only the number of matching documents.
  bool _count() const { return count_; }
  void set_count(bool count) { count_ = count; }
  // Sort entries {field: direction}; null or an array.
  const Value& _sort() const { return sort_; }
  void set_sort(Value sort) { sort_ = std::move(sort); }
  // Column names to answer instead of whole documents; null or an array.
  const Value& _filter() const { return filter_; }
  void set_filter(Value filter) { filter_ = std::move(filter); }
  // At most this many documents (a number; null when not set). A negative limit asks for the last n
  // documents by _id, newest first.
  const Value& limit() const { return limit_; }
  void setLimit(Value limit) { limit_ = std::move(limit); }
  // Skip this many documents first (a number; null when not set); used only together with a limit.
  const Value& offset() const { return offset_; }
  void setOffset(Value offset) { offset_ = std::move(offset); }

 private:
  bool count_ = false;
  Value sort_ = nullptr;
  Value filter_ = nullptr;
  Value limit_ = nullptr;
  Value offset_ = nullptr;
};

}  // namespace qv
