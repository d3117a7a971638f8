#pragma once
// The dictated text and the recordings are the user's alone: the history's folder and database files are
// readable by their owner only, whatever the umask or an earlier build left behind.
#include "base/result.h"

#include <filesystem>

namespace velmar::history {

// Creates `dir` (with any missing parents) when absent, and sets it to 0700. Answers whether it was created.
base::Result<bool> make_private_dir(const std::filesystem::path& dir);

// Creates the database file empty when absent, so SQLite never makes it with its own wider mode, and sets
// it and its side files ("-wal", "-shm", "-journal") present to 0600. Side files SQLite makes later take
// the database's mode. Only a failure to create the file is an error; a mode that cannot be changed is
// logged.
base::Status make_private_database(const std::filesystem::path& db_path);

}  // namespace velmar::history
