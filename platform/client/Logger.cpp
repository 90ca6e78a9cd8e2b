/*
 * Keeps one process-wide registry of package loggers and the current sink behind a single mutex,
 * and turns each write into a LogRecord whose metadata comes from the call's source location, a
 * stack trace at error and above, and the caller's extra keys. The level test uses an atomic and
 * happens before any lock, so dropped records cost nothing more. Records that pass go to the
 * installed sink, or to a temporary standard-error sink when none is set, with the registry lock
 * held, so writes through Logger never overlap. methodName cuts a compiler's function signature
 * down to a qualified name in fixed steps: lambda suffix, GCC's template clause, parameters,
 * return type, template arguments and namespace parts.
 */
#include "platform/client/Logger.h"

#include "platform/foundation/Error.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

namespace qv {

namespace {

struct LoggerRegistry {
  std::mutex mutex;  // guards loggers and sink, and serialises writes
  std::map<std::string, std::unique_ptr<Logger>> loggers;
  std::shared_ptr<LogSink> sink;
};

LoggerRegistry& registry() {
  static LoggerRegistry* r = new LoggerRegistry();  // never destroyed: loggers may run during exit
  return *r;
}

// Trace lines carry the details of a failure (ids, paths, lengths); they are off unless the
// environment asks for them.
int initialMinimumLevel() {
  // Only the exact text "1" turns trace on; "true" or "yes" leave the minimum at Debug.
  const char* trace = std::getenv("QUORVEX_LOG_TRACE");
  const bool on = trace && std::string_view(trace) == "1";
  return static_cast<int>(on ? LogLevel::Trace : LogLevel::Debug);
}

// Read once during static initialisation; setMinimumLevel replaces it later.
std::atomic<int> gMinimumLevel{initialMinimumLevel()};

// A null path gives an empty name, and only '/' counts as a separator, so "src/a/Log.cpp" gives
// "Log.cpp" and a path without a slash comes back whole.
std::string baseName(const char* path) {
  std::string p = path ? path : "";
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A lambda's name follows the name of the function it is written in: "f(int)::<lambda()>" (GCC),
// "f(int)::(lambda at file:1:2)" or "f(int)::(anonymous class)" (Clang).
constexpr std::string_view kLambdaMarks[] = {"::<lambda", "::(lambda", "::(anonymous class)"};

// The characters that may follow "operator" in an operator's name; methodName tests blanks
// separately.
bool isOperatorSymbol(char c) { return std::string_view("<>=!+-*/%^&|~[](),").find(c) != std::string_view::npos; }
bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `name` without its template arguments.
std::string withoutTemplateArguments(std::string_view name) {
  std::string out;
  int depth = 0;
  // Brackets are dropped along with what they enclose, while a '>' at depth 0 is kept, so
  // "vector<pair<int,int>>::size" gives "vector::size".
  for (char c : name) {
    if (c == '<')
      ++depth;
    else if (c == '>' && depth > 0)
      --depth;
    else if (depth == 0)
      out += c;
  }
  return out;
}

std::string compactJSON(const Value& v) {
  // An indent of -1 gives one line, and the replace handler substitutes invalid UTF-8 instead of
  // throwing inside dump.
  return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Log: return "LOG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Fatal: return "FATAL";
  }
  // Reached only by a value outside the enumerators, such as one cast from an int.
  return "LOG";
}

std::string formatLogLine(const LogRecord& record) {
  // The copy lets "$stacktrace" be removed from the line while the record keeps it; metadata that
  // is not an object shows as nothing.
  Value shown = record.metadata.is_object() ? record.metadata : Value::object();
  shown.erase("$stacktrace");
  std::string line = logLevelName(record.level);
  line += " [";
  line += record.package;
  line += "] ";
  line += record.message;
  // Empty metadata adds no JSON, so the line is just "WARN [PKG] message".
  if (!shown.empty()) {
    line += ' ';
    line += compactJSON(shown);
  }
  return line;
}

void StderrLogSink::write(const LogRecord& record) {
  std::string line = formatLogLine(record);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

FileLogSink::FileLogSink(std::string path) : path_(std::move(path)) {
  // The 0600 mode applies only when the file is created; an existing file keeps its permissions,
  // and O_CLOEXEC keeps the descriptor out of child processes.
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    file_ = ::fdopen(fd, "a");
    // When fdopen fails, closing the descriptor keeps it from leaking; file_ stays null and write
    // falls back to standard error.
    if (!file_) ::close(fd);
  }
}

FileLogSink::~FileLogSink() {
  if (file_) std::fclose(file_);
}

void FileLogSink::write(const LogRecord& record) {
  std::string line = formatLogLine(record);
  line += '\n';
  std::FILE* out = file_ ? file_ : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

Logger& Logger::forPackage(const std::string& package) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // operator[] makes an empty slot the first time a package is named; the Logger sits in its own
  // allocation, and the registry is never destroyed.
  auto& slot = r.loggers[package];
  if (!slot) slot = std::make_unique<Logger>(package);
  return *slot;
}

std::shared_ptr<LogSink> Logger::setSink(std::shared_ptr<LogSink> sink) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The swap happens under the same lock as write, so a record being written finishes with the old
  // sink.
  auto previous = std::move(r.sink);
  r.sink = std::move(sink);
  return previous;
}

void Logger::setMinimumLevel(LogLevel level) { gMinimumLevel.store(static_cast<int>(level)); }

LogLevel Logger::minimumLevel() { return static_cast<LogLevel>(gMinimumLevel.load()); }

std::string Logger::methodName(std::string_view compilerName) {
  std::string_view text = compilerName;
  // Each mark is searched in the text left by the previous cut; for "void f(int)::<lambda()>" this
  // leaves "void f(int)".
  for (std::string_view mark : kLambdaMarks) {
    const auto at = text.find(mark);
    if (at != std::string_view::npos) text = text.substr(0, at);
  }
  // GCC names a template's arguments after the whole signature: "T f(T) [with T = int]".
  if (text.ends_with(']')) {
    const auto with = text.rfind(" [with ");
    if (with != std::string_view::npos) text = text.substr(0, with);
  }
  // The parameter list is the last parenthesis; only qualifiers (const, &, noexcept) follow it.
  std::size_t nameEnd = text.size();
  // Walks back from the last ')' counting nesting to its matching '(', so a parameter such as
  // "std::function<void(int)>" is passed over whole; unbalanced text comes back unchanged.
  const auto close = text.rfind(')');
  if (close != std::string_view::npos) {
    int depth = 0;
    std::size_t i = close + 1;
    while (i-- > 0) {
      if (text[i] == ')')
        ++depth;
      else if (text[i] == '(' && --depth == 0)
        break;
    }
    if (depth != 0) return std::string(compilerName);
    nameEnd = i;
  }
  // An operator's own symbols are not brackets ("operator<", "operator()").
  std::size_t scanEnd = nameEnd;
  const auto op = text.substr(0, nameEnd).rfind("operator");
  // The check on the preceding character keeps "myoperator" from matching. For "bool
  // qv::A::operator<(const A&) const" the symbols are "<", so the scan below stops at "operator"
  // and the '<' is never read as a bracket, giving "A::operator<".
  if (op != std::string_view::npos && (op == 0 || !isIdentifierChar(text[op - 1]))) {
    const std::string_view symbols = text.substr(op + 8, nameEnd - op - 8);
    bool allSymbols = true;
    for (char c : symbols) allSymbols = allSymbols && (isOperatorSymbol(c) || c == ' ');
    if (allSymbols) scanEnd = op;
  }
  // The name starts after the return type: the last blank outside brackets before it.
  std::size_t start = scanEnd;
  int depth = 0;
  // Closing brackets raise the depth and opening ones lower it, so a blank inside "(anonymous
  // namespace)" does not end the name; a constructor has no return type and the scan runs to the
  // start.
  while (start > 0) {
    const char c = text[start - 1];
    if (c == '>' || c == ')' || c == '}')
      ++depth;
    else if (c == '<' || c == '(' || c == '{')
      --depth;
    else if (c == ' ' && depth == 0)
      break;
    // An opening bracket with no matching close before the name means the text could not be taken
    // apart.
    if (depth < 0) return std::string(compilerName);
    --start;
  }
  const std::string qualified = withoutTemplateArguments(text.substr(start, scanEnd - start)) +
                                std::string(text.substr(scanEnd, nameEnd - scanEnd));

  std::string out;
  std::size_t pos = 0;
  bool leading = true;
  while (pos <= qualified.size()) {
    auto next = qualified.find("::", pos);
    // The operator's symbols may hold no "::"; everything after the last separator is one part.
    if (next == std::string::npos) next = qualified.size();
    std::string part = qualified.substr(pos, next - pos);
    pos = next + 2;
    // Both spellings of an anonymous namespace are dropped wherever they appear in the chain.
    if (part == "{anonymous}" || part == "(anonymous namespace)") continue;
    // A local class follows the signature of the function it is declared in: keep that one's name.
    if (!part.starts_with("operator")) part = part.substr(0, part.find('('));
    // Only a leading "qv" is dropped, so "Other::qv::f" keeps it.
    if (leading && part == "qv") continue;
    leading = false;
    if (!out.empty()) out += "::";
    out += part;
  }
  return out.empty() ? std::string(compilerName) : out;
}

Value Logger::sourceMetadata(std::source_location where) {
  Value meta = Value::object();
  meta["$method"] = methodName(where.function_name());
  meta["$line"] = static_cast<std::int64_t>(where.line());
  meta["$file"] = baseName(where.file_name());
  meta["$src"] = kSourceLanguage;
  return meta;
}

Value Logger::captureStackTrace(std::size_t skipFrames) {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  // At most 64 frames are taken, innermost first, so the outermost frames of a deeper stack are
  // lost.
  const int n = ::backtrace(frames, kMaxFrames);
  // Frame 0 is this function.
  const std::size_t skip = 1 + skipFrames;
  // A stack no deeper than the frames to skip gives an empty array.
  if (static_cast<std::size_t>(n) <= skip) return Value::array();
  return stackFrameTexts(frames + skip, static_cast<std::size_t>(n) - skip);
}

void Logger::write(LogLevel level, std::string_view message, const Value& extra, std::source_location where) {
  if (static_cast<int>(level) < gMinimumLevel.load()) return;
  LogRecord record;
  record.package = package_;
  record.level = level;
  record.message = std::string(message);
  record.metadata = sourceMetadata(where);
  // Skipping one frame leaves out write itself, so the first text is the caller's frame.
  if (level >= LogLevel::Error) record.metadata["$stacktrace"] = captureStackTrace(1);
  if (extra.is_object())
    for (auto it = extra.begin(); it != extra.end(); ++it) record.metadata[it.key()] = it.value();

  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.sink) {
    r.sink->write(record);
  } else {
    StderrLogSink().write(record);
  }
}

}  // namespace qv
