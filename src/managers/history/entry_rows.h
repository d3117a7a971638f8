#pragma once
// The two rows an entry is stored as: its history row and its statistics row. The caller holds the
// transaction that keeps them together.
#include "managers/history/history_records.h"
#include "managers/history/sqlite.h"

#include <cstdint>
#include <string_view>

namespace velmar::history {

// Inserts the entry's history row (its `id` is ignored) and answers the new row id.
base::Result<std::int64_t> insert_entry(sql::Connection& db, const HistoryEntry& entry);

// Whether any row names `file_name`. A deletion asks it in the transaction that deleted its rows and removes
// the recording only when none does: an older database may hold two rows of one recording.
base::Result<bool> recording_has_row(sql::Connection& db, std::string_view file_name);

// Creates or refreshes the entry's statistics row. A stored positive or -1 duration is kept unless
// `duration_millis` is known (above 0).
base::Status upsert_stats(sql::Connection& db, const HistoryEntry& entry, std::int64_t duration_millis);

}  // namespace velmar::history
