#include "Features/Kovalt/Storage/KovaltQueryConditions.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltQueryOperators.h"
#include "Features/Kovalt/KovaltValidator.h"
#include "Features/Kovalt/Storage/KovaltIndexer.h"
#include "Features/Kovalt/Storage/KovaltSQLLite.h"
#include "Features/Kovalt/Storage/KovaltSqlText.h"

namespace qv {

namespace {

using kovalt_sql_text::join;
using kovalt_sql_text::joinGrouped;
using kovalt_sql_text::placeholders;

constexpr const char kLikeEscape[] = " ESCAPE '\\'";

// The longest id list matched as "(_id = ? OR ...)"; a longer one is one bound list. The engine
// reads a chain of up to 35 such terms as one sorted list of ids (rows in _id order), a longer one
// term by term (rows in the order the ids were given).
constexpr std::size_t kIdsInPlace = 32;

// `text` as a JSON string, its bytes kept: only '"', '\\' and control characters are escaped. The
// engine's JSON reader takes any other byte as it is, so the string it reads back is `text` itself,
// valid UTF-8 or not.
void appendJsonString(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Escapes LIKE wildcards so that the text matches only itself (with ESCAPE '\').
std::string escapeLike(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string cleanText(const Value& v) { return KovaltIndexer::textForm(KovaltValidator::getDatabaseSafeSearchField(v)); }


// Builds the condition of one query part; false when the part cannot become a statement.
class ClauseBuilder {
 public:
  // `indexedTable`: the quoted table whose rows an equal may look up by index; empty: match in place.
  ClauseBuilder(std::vector<std::string>& clauses, KovaltSqlArgs& args, std::string indexedTable = {})
      : clauses_(clauses), args_(args), indexedTable_(std::move(indexedTable)) {}

  // True when a value could not be queried; the condition must then not run.
  bool refused() const { return refused_; }

  // The clauses of one operator's list, as its row of the table shapes them.
  bool clauses(const KovaltClauseShape& shape, const Value& list) {
    switch (shape.form) {
      case KovaltClauseForm::Comparison:
        return comparison(list, shape.symbol);
      case KovaltClauseForm::Like:
        return like(list, shape.negated, shape.likeMatch);
      case KovaltClauseForm::Equal:
        return equal(list, shape.negated);
      case KovaltClauseForm::Inside:
        return inside(list, shape.negated);
      case KovaltClauseForm::Between:
        return between(list, shape.negated);
    }
    return false;
  }

  bool comparison(const Value& list, const char* symbol) {
    return forEachEntry(list, [&](const std::string& column, const Value& v) {
      clauses_.push_back(column + " " + symbol + " ?");
      bind(KovaltIndexer::textForm(v));
      return true;
    });
  }

  // like family: the value (quotes removed) between the wildcards of `match`, not escaped.
  bool like(const Value& list, bool negate, KovaltLikeMatch match) {
    const char* before = match == KovaltLikeMatch::BeginsWith ? "" : "%";
    const char* after = match == KovaltLikeMatch::EndsWith ? "" : "%";
    return forEachEntry(list, [&](const std::string& column, const Value& v) {
      clauses_.push_back(column + (negate ? " NOT LIKE ?" : " LIKE ?"));
      bind(before + cleanText(v) + after);
      return true;
    });
  }

  // equal: the whole column, or one element of its "-@-" list; wildcards in the value are escaped.
  // Every list pattern holds the separator, so the patterns are only tried on a column that holds
  // it (instr is exact and cheap; a single-value column, the common case, skips the three LIKEs).
  // The answer is the same as with the three patterns alone, NULL columns included.
  //
  // With a table given, an equal becomes "_id IN (the rows that match)", which the engine answers
  // from the search indexes (the column's own, and the one of the rows that hold a list, which the
  // SQL layer makes beside the table) instead of reading every row; without them it reads the table once, as
  // before. The matching rows are the same either way.
  bool equal(const Value& list, bool negate) {
    return forEachEntry(list, [&](const std::string& column, const Value& v) {
      const std::string text = cleanText(v);
      const std::string e = escapeLike(text);
      const std::string sep = KovaltIndexer::kSeparator;
      const std::string like = std::string(negate ? " NOT LIKE ?" : " LIKE ?") + kLikeEscape;
      const char* joiner = negate ? " AND " : " OR ";
      const std::string hasList = KovaltQueryConditions::listTest(column);
      const std::string patterns = "(" + column + like + joiner + column + like + joiner + column + like + ")";
      if (negate) {
        clauses_.push_back("(" + column + " != ? AND (" + hasList + " = 0 OR " + patterns + "))");
      } else {
        const std::string match = column + " = ? OR (" + hasList + " > 0 AND " + patterns + ")";
        clauses_.push_back(indexedTable_.empty() ? "(" + match + ")"
                                                 : std::string(KOV_ALT_FIELD_ID) + " IN (SELECT " + KOV_ALT_FIELD_ID +
                                                       " FROM " + indexedTable_ + " WHERE " + match + ")");
      }
      bind(text);
      bind("%" + sep + e + sep + "%");
      bind("%" + sep + e);
      bind(e + sep + "%");
      return true;
    });
  }

  bool inside(const Value& list, bool negate) {
    return forEachEntry(list, [&](const std::string& column, const Value& v) {
      if (!v.is_array()) return false;
      clauses_.push_back(column + (negate ? " NOT IN (" : " IN (") + placeholders(v.size()) + ")");
      for (const auto& e : v) bind(KovaltIndexer::textForm(e));
      return true;
    });
  }

  bool between(const Value& list, bool negate) {
    return forEachEntry(list, [&](const std::string& column, const Value& v) {
      if (!v.is_array() || v.size() != 2) return true;  // no clause
      clauses_.push_back(column + (negate ? " NOT BETWEEN ? AND ?" : " BETWEEN ? AND ?"));
      bind(KovaltIndexer::textForm(v[0]));
      bind(KovaltIndexer::textForm(v[1]));
      return true;
    });
  }

  // Each id is compared as its text form, like every other query value; the column's integer
  // affinity makes "4" and "4.0" name document 4, while a fraction or any other text names none, and
  // an id given twice names its document once. A short list is a chain of "_id = ?", which the engine
  // looks up id by id even among several parts. A longer one is a single bound text, the JSON array
  // of the ids' text forms, which the engine's json_each reads back as those very texts: the same
  // comparisons and rows in _id order, with one value and one statement text whatever the list's
  // length, so neither the statement's depth nor its count of values grows with it.
  bool ids(const Value& list) {
    if (list.is_null()) return true;
    if (!list.is_array()) return false;
    if (list.empty()) return true;
    if (list.size() <= kIdsInPlace) {
      std::vector<std::string> pieces;
      for (const auto& id : list) {
        pieces.push_back(std::string(KOV_ALT_FIELD_ID) + " = ?");
        bind(KovaltIndexer::textForm(id));
      }
      clauses_.push_back("(" + join(pieces, " OR ") + ")");
      return true;
    }
    std::string texts = "[";
    for (const auto& id : list) {
      const std::string text = KovaltIndexer::textForm(id);
      refuseNul(text);
      if (texts.size() > 1) texts += ',';
      appendJsonString(texts, text);
    }
    texts += ']';
    clauses_.push_back(std::string(KOV_ALT_FIELD_ID) + " IN (SELECT value FROM json_each(?))");
    bind(std::move(texts));
    return true;
  }

 private:
  template <class F>
  bool forEachEntry(const Value& list, F&& f) {
    if (list.is_null()) return true;
    if (!list.is_array()) return false;
    for (const auto& entry : list) {
      if (!entry.is_object()) return false;
      for (auto it = entry.begin(); it != entry.end(); ++it) {
        auto column = KovaltSQLLite::quoteQueryColumn(it.key());
        if (!column) return false;
        if (!f(*column, it.value())) return false;
      }
    }
    return true;
  }

  // Every query value is bound as text. A NUL would end the engine's LIKE pattern early (a pattern
  // "%\0%" matches everything), so a value holding one fails the whole query.
  void bind(std::string text) {
    refuseNul(text);
    args_.emplace_back(std::move(text));
  }
  void refuseNul(const std::string& text) {
    if (text.find('\0') != std::string::npos) refused_ = true;
  }

  std::vector<std::string>& clauses_;
  KovaltSqlArgs& args_;
  std::string indexedTable_;
  bool refused_ = false;
};

// The condition of one part (its clauses joined with AND); false when the part is refused.
bool partCondition(const KovaltQueryPart& part, std::string& condition, KovaltSqlArgs& args,
                   const std::string& indexedTable) {
  std::vector<std::string> clauses;
  ClauseBuilder b(clauses, args, indexedTable);
  for (const auto& row : KovaltQueryOperators::kRows)
    if (!b.clauses(row.clause, part.list(row.op))) return false;
  if (!b.ids(part._ids()) || b.refused()) return false;
  clauses.push_back(KovaltQueryConditions::kNotDeleted);
  condition = joinGrouped(std::move(clauses), " AND ");
  return true;
}

}  // namespace

std::string KovaltQueryConditions::listTest(const std::string& column) {
  return "instr(" + column + ", '" + KovaltIndexer::kSeparator + "')";
}

std::optional<KovaltQueryCondition> KovaltQueryConditions::where(const std::vector<KovaltQueryPart>& parts,
                                                                 const std::string& indexedTable) {
  KovaltQueryCondition condition;
  if (parts.empty()) {
    condition.text = std::string("where ") + kNotDeleted;
    return condition;
  }
  std::vector<std::string> conditions;
  for (const auto& part : parts) {
    std::string text;
    if (!partCondition(part, text, condition.args, indexedTable)) return std::nullopt;
    conditions.push_back("(" + text + ")");
  }
  condition.text = "where " + joinGrouped(std::move(conditions), " OR ");
  return condition;
}

}  // namespace qv
