#pragma once
// Filler-word removal of a transcript: hesitation sounds of the language (or the user's own list), stutters
// of three or more equal words, and runs of white space. A pure function of UTF-8 text; it never fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::audio_toolkit {

// The built-in fillers for a language code ("ru", "en-US", "zh_Hans"); unknown codes get the default list.
const std::vector<std::string>& filler_words_for(std::string_view language);

// Removes every filler (case-insensitive, between word boundaries, with one following comma or full stop),
// collapses stutters and white space and trims the ends. `custom_fillers`, when present, replaces the
// built-in list (an empty list removes no filler).
std::string strip_filler_words(std::string_view text, std::string_view language,
                               const std::optional<std::vector<std::string>>& custom_fillers);

}  // namespace velmar::audio_toolkit
