#pragma once
// What the catalogue is built from: the download origins, the three built-in models and the user's own
// Whisper files in the models folder.
#include "managers/model/model_info.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::model {

// The model hub (22 characters, no trailing slash), a public mirror serving the same paths, and the file
// host of the Whisper model. The only place the program names download hosts.
inline constexpr const char* MODEL_HUB_ORIGIN = "https://huggingface.co";
inline constexpr const char* MODEL_HUB_MIRROR_ORIGIN = "https://hf-mirror.com";
inline constexpr const char* MODEL_FILE_HOST = "https://velmar.app/models";

struct DownloadOrigins {
  std::string hub = MODEL_HUB_ORIGIN;
  std::string mirror = MODEL_HUB_MIRROR_ORIGIN;
  std::string file_host = MODEL_FILE_HOST;
};

inline constexpr const char* kGigaamV3Id = "gigaam-v3-e2e-ctc";
inline constexpr const char* kGigaamV3Dir = "giga-am-v3-int8";
inline constexpr const char* kGigaamMultilingualId = "gigaam-multilingual-ctc";

// The three built-in entries in their fixed order, download state cleared.
std::vector<ModelInfo> builtin_models(const DownloadOrigins& origins);

// The hub address of the multilingual GigaAM vocabulary, beside its ONNX file.
std::string gigaam_multilingual_vocab_url(const DownloadOrigins& origins);

// "ggml-small_q5" → "Ggml Small Q5": "-" and "_" become spaces, each word's first character upper-cased.
std::string custom_model_display_name(const std::string& id);

}  // namespace velmar::model
