/*
 * Builds the store's error records and its failure and exception log lines; set() is make() for an
 * optional out-parameter.
 */
#include "Features/Kovalt/KovaltErrors.h"

namespace qv {

namespace KovaltErrors {

bool carriesDocs(std::int32_t code) {
  return code == KOV_ALT_COULD_NOT_MARK_DOCUMENT_PUSHED || code == KOV_ALT_REMOVE_WITH_QUERIES_FAILURE ||
         code == KOV_ALT_REPLACE_DOCUMENTS_FAILURE;
}

// userInfo is always an object. For codes that carry docs, a docs value that is not an array
// becomes an empty array, and that includes the default null.
Error make(std::int32_t code, const Value& docs) {
  Error error;
  error.domain = KOV_ALT_EXCEPTION;
  error.code = code;
  error.userInfo = Value::object();
  if (carriesDocs(code)) error.userInfo[KOV_ALT_ERROR_OBJ_KEY_DOCS] = docs.is_array() ? docs : Value::array();
  return error;
}

void set(Error* out, std::int32_t code, const Value& docs) {
  if (out) *out = make(code, docs);
}

// For example, line("KOV_ALT_X", -22) gives "Error: KOV_ALT_X, code: -22".
std::string line(std::string_view label, std::int32_t code) {
  std::string text = "Error: ";
  text += label;
  text += ", code: ";
  text += std::to_string(code);
  return text;
}

void appendDetail(std::string& line, std::string_view name, std::string_view value) {
  line += ", ";
  line += name;
  line += ": ";
  line += value;
}

// Only a qv::Exception adds "$stacktrace"; for any other exception the extra value stays null.
void logException(const std::exception& exception, std::source_location where) {
  const std::string message = std::string("Exception: ") + exception.what();
  Value extra = nullptr;
  if (const auto* recorded = dynamic_cast<const Exception*>(&exception)) {
    extra = Value::object();
    extra["$stacktrace"] = recorded->callStackSymbols();
  }
  kovaltLogger().write(LogLevel::Error, message, extra, where);
}

}  // namespace KovaltErrors

}  // namespace qv
