#pragma once
// Whether a file is a rate database the engine can use whole, for handing a copy of it on: a copy of a
// file cut short, empty or not a database would be a rate database that answers nothing.
//
// The file is opened as the engine opens it (read-only, never created; QQDatabase::connectionURI and
// kOpenFlags), every page is checked (the engine's quick check of the b-trees, which reads the whole
// file), and every statement the engine runs for a quote or a list must prepare, so that each table
// and column it reads is there.

#include "platform/foundation/Sqlite.h"

#include <filesystem>

namespace qv {

// Success when `file` is a usable rate database. Otherwise the failure, as the engine's queries
// would meet it (QQConnection::failureKind puts it in words): SQLITE_CANTOPEN for a file that is
// missing, not a regular file (a FIFO is never opened, so nothing waits for a writer) or cannot be
// opened; SQLITE_NOTADB for a file that is not a database; SQLITE_CORRUPT for damage the check finds
// (its first finding as the message); the engine's code and message for a statement that cannot be
// prepared ("no such table: ..."). Any thread; reads the file only.
SqliteStatus checkRateDatabase(const std::filesystem::path& file);

}  // namespace qv
