#pragma once
// The condition of a find, count or removal, built from its query parts as statement text and the
// values bound to it. Touches no database: the SQL layer puts the text into its statement and binds
// the values.
//
// The condition is "where " followed by the parts joined with OR, each part between parentheses; a
// part is its operators' clauses joined with AND, always ending with "_deleted = 0" (soft-deleted
// documents never match). No parts: "where _deleted = 0", every present document. The clauses of a
// part come in the order of the operators' table (KovaltQueryOperators), each shaped by its row,
// whatever order they were added in, and the ids last:
//   lessThan <, lessOrEqualThan <=, greaterThan >, greaterOrEqualThan >=   column OP ?
//   like, notLike (contains), rightLike, notRightLike (begins with),
//   leftLike, notLeftLike (ends with)                    column [NOT] LIKE ?, '%' added around the value
//                                                        (the value's own wildcards are kept, not escaped)
//   equal, notEqual        the whole column, or one value of its "-@-" list (KovaltIndexer), with
//                          the value's LIKE wildcards escaped (ESCAPE '\'); see below
//   inside, notInside      column [NOT] IN (?, ...), one value per element
//   between, notBetween    column [NOT] BETWEEN ? AND ?; an entry that is not [low, high] adds nothing
//   ids                    (_id = ? OR _id = ? ...) for up to 32 ids; beyond,
//                          _id IN (SELECT value FROM json_each(?)) with one value, the JSON array of
//                          the ids' text forms (bytes kept), read back by the engine's JSON
//                          functions (built in); an empty list adds nothing
// Every key of every entry is one more clause; columns are quoted (KovaltSQLLite::quoteQueryColumn)
// and every value is bound as text in its index text form (KovaltIndexer::textForm); the like and
// equal families first lose the value's single quotes (KovaltValidator::getDatabaseSafeSearchField).
// Both forms of ids compare _id with the same texts, so they name the same documents: "4", "4.0" and
// 4 name document 4, a fraction or another text none, an id given twice its document once.
//
// Depth: the engine refuses a condition nested deeper than 1,000, and reads a chain "a OR b OR ..."
// as deep as it is long. More than 64 parts, or more than 64 clauses in a part, are joined in
// parenthesised runs of 64 (kovalt_sql_text::joinGrouped), and a long id list is one clause, so
// the depth stays far below the bound however many ids or parts a find holds. What bounds a find
// now is the engine's limit of 32,766 values per statement: every value but the ids of a long list
// is one (an equal four).
//
// An equal is tried against the list patterns only on a column that holds the separator (listTest),
// which answers the same as the patterns alone, NULL columns included. Given an indexed table, an
// equal becomes "_id IN (SELECT _id FROM <table> WHERE ...)", which the engine can answer from the
// collection's search indexes; the matching rows are the same either way.
//
// Refusals (nullopt, nothing to run): a list that is neither null nor an array, an entry that is not
// a dictionary, an inside value that is not an array, a field name that cannot be quoted (it holds
// a NUL), and a value whose text holds a NUL (it would cut a LIKE pattern short, and "%\0%" would
// match everything).
//
// Pure functions of their arguments; any thread.

#include "Features/Kovalt/KovaltQueryPart.h"
#include "Features/Kovalt/Storage/KovaltSqlArg.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct KovaltQueryCondition {
  std::string text;     // "where ..."
  KovaltSqlArgs args;  // the values of its "?" parameters, in order
};

class KovaltQueryConditions {
 public:
  // The condition of present documents.
  static constexpr const char* kNotDeleted = "_deleted = 0";

  // The condition matching any of `parts` (every present document when there are none), or nullopt
  // when a part is refused (see above). `indexedTable`: the quoted table whose rows an equal may look
  // up by index; empty: every equal matches in place.
  static std::optional<KovaltQueryCondition> where(const std::vector<KovaltQueryPart>& parts,
                                                   const std::string& indexedTable);

  // True (a positive number) for a column whose text holds a list of several values. The index of
  // the rows that hold a list is made on this very expression, so the text must stay the same in both.
  static std::string listTest(const std::string& column);
};

}  // namespace qv
