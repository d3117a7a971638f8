#pragma once
// Conversion between Simplified and Traditional Chinese script with OpenCC's standard configurations:
// "zh-Hans" converts Taiwan-standard Traditional text to Simplified with Mainland phrases ("tw2sp.json"),
// "zh-Hant" converts Simplified text to Taiwan-standard Traditional ("s2tw.json").
#include <filesystem>
#include <optional>
#include <string>

namespace velmar::post_process {

// The OpenCC configuration for a language setting (compared byte for byte), or none.
std::optional<std::string> opencc_config_for(const std::string& selected_language);

// The converted text, or none when the language names no conversion or the converter cannot be made (logged).
// A converter is made per call from `config_dir` when given, else from OpenCC's installed data.
std::optional<std::string> convert_chinese_script(const std::string& text, const std::string& selected_language,
                                                  const std::optional<std::filesystem::path>& config_dir = {});

}  // namespace velmar::post_process
