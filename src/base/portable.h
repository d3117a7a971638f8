#pragma once
// Portable mode: a marker file "portable" beside the executable moves the data root to the folder "Data"
// beside it. The decision is made once per process, before anything else reads a path.
#include <filesystem>
#include <iosfwd>
#include <optional>

namespace velmar {

// Whether the marker's text asks for portable mode: after trimming white space it begins with
// "Velmar Portable Mode" or the older "Zorla Portable Mode".
bool has_portable_magic(const std::filesystem::path& marker);

// The portable decision for an executable at `exe`; notes go to `err`. A legacy marker (any text, with a
// "Data" folder beside it) is rewritten with the current magic text.
std::optional<std::filesystem::path> compute_portable_data_dir(const std::filesystem::path& exe, std::ostream& err);

// PORTABLE_DATA_DIR: forces the once-only decision for the running executable (/proc/self/exe).
const std::optional<std::filesystem::path>& force_portable_data_dir();

// PORTABLE_DATA_DIR as it stands, without forcing it: absent while not computed or when portable mode is off.
std::optional<std::filesystem::path> portable_data_dir();

}  // namespace velmar
