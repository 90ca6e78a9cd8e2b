#pragma once
// The back-end client's levelled logger.
//
// A Logger is obtained per package name (Logger::forPackage("KOVALT")) and writes one record per
// call: the package, a level, a plain message and a metadata dictionary. Every record carries the
// source position of the call as metadata:
//   "$method"     the calling function's name with its classes, as Logger::methodName() gives it
//                 ("Kovalt::openCollections"),
//   "$line"       the source line, a number,
//   "$file"       the source file name without folders,
//   "$src"        Logger::kSourceLanguage,
// and records at level error and fatal also carry
//   "$stacktrace" the call stack at the moment of logging, an array of texts, one per frame
//                 (a caller that already holds a recorded stack passes it in `extra` instead).
//
// Records go to one process-wide sink: standard error by default, a file, or one a test installs to
// read them back (tests/support/ScopedLogCapture.h). Records below the minimum level are dropped
// before they reach the sink. The minimum is debug (trace lines off) unless QUORVEX_LOG_TRACE=1 is in
// the environment at start.
//
// Never put a password, key or other secret into a message or metadata value; lengths may be logged.
//
// Thread safety: every function here may be called from any thread; records are never interleaved.

#include "platform/foundation/Value.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace qv {

enum class LogLevel { Trace = 0, Debug, Log, Info, Warn, Error, Fatal };

// "TRACE", "DEBUG", "LOG", "INFO", "WARN", "ERROR", "FATAL".
const char* logLevelName(LogLevel level);

struct LogRecord {
  std::string package;
  LogLevel level = LogLevel::Trace;
  std::string message;
  Value metadata = Value::object();
};

// Where records go. write() is called with the logger's lock held, one record at a time.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

// One plain line per record: "<LEVEL> [<package>] <message> <metadata as compact JSON>".
// The stack trace is left out of the line (it stays in the record for sinks that keep records).
std::string formatLogLine(const LogRecord& record);

// Writes formatLogLine() lines to standard error.
class StderrLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override;
};

// Appends formatLogLine() lines to a file, created owner-only (0600) when missing. A file that
// cannot be opened makes the sink fall back to standard error.
class FileLogSink final : public LogSink {
 public:
  explicit FileLogSink(std::string path);
  ~FileLogSink() override;
  void write(const LogRecord& record) override;

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

class Logger {
 public:
  // The value of "$src" in every record.
  static constexpr const char* kSourceLanguage = "c++";

  // The logger of a package. Loggers live for the whole process; the reference stays valid.
  static Logger& forPackage(const std::string& package);

  // Replaces the process-wide sink (nullptr restores standard error) and answers the previous one.
  static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);
  // Records below `level` are dropped. Default LogLevel::Debug (see above).
  static void setMinimumLevel(LogLevel level);
  static LogLevel minimumLevel();

  const std::string& package() const { return package_; }

  // Writes one record. `extra` adds metadata keys (its keys win over the generated ones, so a
  // caller can hand in a recorded "$stacktrace"); it must be a dictionary or null.
  void write(LogLevel level, std::string_view message, const Value& extra = nullptr,
             std::source_location where = std::source_location::current());

  void trace(std::string_view message, std::source_location where = std::source_location::current()) {
    write(LogLevel::Trace, message, nullptr, where);
  }
  void debug(std::string_view message, std::source_location where = std::source_location::current()) {
    write(LogLevel::Debug, message, nullptr, where);
  }
  void log(std::string_view message, std::source_location where = std::source_location::current()) {
    write(LogLevel::Log, message, nullptr, where);
  }
  void info(std::string_view message, std::source_location where = std::source_location::current()) {
    write(LogLevel::Info, message, nullptr, where);
  }
  void warn(std::string_view message, std::source_location where = std::source_location::current()) {
    write(LogLevel::Warn, message, nullptr, where);
  }
  void error(std::string_view message, std::source_location where = std::source_location::current()) {
    write(LogLevel::Error, message, nullptr, where);
  }
  void fatal(std::string_view message, std::source_location where = std::source_location::current()) {
    write(LogLevel::Fatal, message, nullptr, where);
  }

  // The name "$method" carries for a function the compiler spells `compilerName` (its
  // std::source_location::function_name()): the qualified name without return type, parameters,
  // qualifiers or template arguments, and without the namespace qv and anonymous namespaces, so
  // "std::optional<qv::Value> qv::KovaltCollection::find(const Value&) const" gives
  // "KovaltCollection::find". Code inside a lambda is named by the function the lambda is written in.
  // A text it cannot take apart comes back as it is. Any thread.
  static std::string methodName(std::string_view compilerName);
  // The metadata the logger generates for a call at `where` (without "$stacktrace").
  static Value sourceMetadata(std::source_location where = std::source_location::current());
  // The current call stack, one text per frame, innermost first (this function's own frame left out).
  static Value captureStackTrace(std::size_t skipFrames = 0);

  explicit Logger(std::string package) : package_(std::move(package)) {}

 private:
  std::string package_;
};

}  // namespace qv
