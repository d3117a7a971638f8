/*
 * Rewrites text in the Chinese script that the language setting asks for. The setting is first
 * mapped to a configuration name, then a converter is built from it and run once on the whole
 * text. An empty result covers both "nothing to convert" and a logged failure, so a caller can't
 * tell them apart and has to keep its own text.
 */
#include "managers/post_process/chinese_script.h"

#include "base/log.h"

#include <opencc/SimpleConverter.hpp>

#include <exception>
#include <memory>

namespace velmar::post_process {

// Only the two exact tags match; "zh" or "zh-TW" gives none.
std::optional<std::string> opencc_config_for(const std::string& selected_language) {
  if (selected_language == "zh-Hans") return "tw2sp.json";
  if (selected_language == "zh-Hant") return "s2tw.json";
  return std::nullopt;
}

std::optional<std::string> convert_chinese_script(const std::string& text, const std::string& selected_language,
                                                  const std::optional<std::filesystem::path>& config_dir) {
  auto log = base::log::get("velmar_lib::actions");
  const auto config = opencc_config_for(selected_language);
  if (!config) {
    log->debug("selected_language is not Simplified or Traditional Chinese; skipping translation");
    return std::nullopt;
  }
  log->debug("Starting Chinese translation using OpenCC for language: {}", selected_language);
  // With a folder "/data", "zh-Hant" gives "/data/s2tw.json"; without one the bare name is left
  // for OpenCC to find.
  const std::string config_path = config_dir ? (*config_dir / *config).string() : *config;
  // Declared outside the try block so that the conversion below can use it.
  std::unique_ptr<opencc::SimpleConverter> converter;
  try {
    // OpenCC reports a missing or broken configuration or dictionary by throwing.
    converter = std::make_unique<opencc::SimpleConverter>(config_path);
  } catch (const std::exception& e) {
    log->error("Failed to initialize OpenCC converter: {}. Falling back to original transcription.", e.what());
    return std::nullopt;
  }
  try {
    std::string converted = converter->Convert(text);
    // Both lengths are in bytes, not characters.
    log->debug("OpenCC translation completed. Input length: {}, Output length: {}", text.size(), converted.size());
    return converted;
  } catch (const std::exception& e) {
    // Text OpenCC cannot read (broken UTF-8) stays as it was.
    log->error("OpenCC could not convert the transcription: {}. Falling back to original transcription.", e.what());
    return std::nullopt;
  }
}

}  // namespace velmar::post_process
