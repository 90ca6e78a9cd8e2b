/*
 * Reads two values from sync record dictionaries and turns any read failure into a fixed default
 * instead of raising.
 */
#include "backgroundsync/SyncRecordFields.h"

#include "common/DictionaryHelpers.h"
#include "platform/foundation/Error.h"

namespace qv {

bool isNewRecord(const Value& record) {
  if (!record.is_object()) return false;
  try {
    // boolForKey raises InvalidArgumentException for a value that is not a flag; that case is
    // caught and read as false.
    return boolForKey(record, "recordIsNew");
  } catch (const InvalidArgumentException&) {
    return false;
  }
}

std::int32_t qapsrHash(const Value& prospect) {
  constexpr std::uint32_t kBase = 100000;
  if (!prospect.is_object()) return static_cast<std::int32_t>(kBase);
  struct Weighted {
    const char* key;
    std::uint32_t weight;
  };
  static constexpr Weighted kCounts[] = {
      {"qualified", 10000}, {"appointment", 1000}, {"proposal", 100}, {"sale", 10}, {"recruit", 1}};
  try {
    std::uint32_t hash = kBase;
    for (const auto& count : kCounts) {
      // Each weight is one decimal place, so counts below ten stay in separate digits; qualified 2
      // and appointment 1 give 100000 + 20000 + 1000 = 121000.
      hash += count.weight * static_cast<std::uint32_t>(integerForKey(prospect, count.key));
    }
    return static_cast<std::int32_t>(hash);
  } catch (const InvalidArgumentException&) {
    return static_cast<std::int32_t>(kBase);
  }
}

}  // namespace qv
