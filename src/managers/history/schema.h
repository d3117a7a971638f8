#pragma once
// Schema of "history.db": the numbered migrations tracked in PRAGMA user_version, the conversion of the
// older migration-tracking table, and the start-up fill-in of statistics rows and recording durations.
#include "managers/history/sqlite.h"

#include <filesystem>
#include <string_view>

namespace velmar::history {

// The migration-tracking table an earlier build kept (columns `version` and `success`); only read.
inline constexpr std::string_view kLegacyMigrationTable = "schema_migrations";

// Brings the database to the newest version; a database from a newer build is refused unchanged.
base::Status migrate_schema(sql::Connection& db);

// Creates the statistics rows of entries saved before the statistics table existed (only when it is
// empty), then fills in unknown recording durations from the WAV headers in `recordings_dir`.
base::Status backfill_statistics(sql::Connection& db, const std::filesystem::path& recordings_dir);

}  // namespace velmar::history
