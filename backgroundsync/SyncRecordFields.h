#pragma once
// Two readings of a sync record that the merge and the gathering share: whether a record was made on
// the device and still waits for its upload, and the summary number of a prospect's qapsr counts.
// They serve only the sync, so they live beside its data store rather than among the shared
// dictionary helpers. Pure functions: any thread; neither raises.

#include "platform/foundation/Value.h"

#include <cstdint>

namespace qv {

// The record's "recordIsNew" read as a flag (case-tolerant key, texts and numbers by the rules of
// boolForKey). False when the record is not a dictionary, the key is absent, or its value is not a
// flag at all (null, array, dictionary): such a record is not taken for new.
bool isNewRecord(const Value& record);

// 100000 + 10000 x "qualified" + 1000 x "appointment" + 100 x "proposal" + 10 x "sale" + "recruit",
// each count read with integerForKey (0 when absent) and cut to 32 bits; the sum wraps around in
// unsigned 32-bit arithmetic, so any counts give a defined result. 100000 when the receiver is not
// a dictionary or a count cannot be read as a number (null, array, dictionary).
std::int32_t qapsrHash(const Value& prospect);

}  // namespace qv
