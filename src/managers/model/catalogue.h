#pragma once
// What the catalogue is built from: the download origins, the three built-in models and the user's own
// Whisper files in the models folder.
#include "managers/model/model_info.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::model {

// The model hub (22 characters, no trailing slash) and a public mirror serving the same paths. Every
// downloadable model lies on the hub, so HF_ENDPOINT and the mirror serve as its fallbacks. The only place
// the program names download hosts.
inline constexpr const char* MODEL_HUB_ORIGIN = "https://huggingface.co";
inline constexpr const char* MODEL_HUB_MIRROR_ORIGIN = "https://hf-mirror.com";

struct DownloadOrigins {
  std::string hub = MODEL_HUB_ORIGIN;
  std::string mirror = MODEL_HUB_MIRROR_ORIGIN;
};

inline constexpr const char* kGigaamV3Id = "gigaam-v3-e2e-ctc";
inline constexpr const char* kGigaamV3Dir = "giga-am-v3-int8";
inline constexpr const char* kGigaamMultilingualId = "gigaam-multilingual-ctc";

// The three built-in entries in their fixed order, download state cleared.
std::vector<ModelInfo> builtin_models(const DownloadOrigins& origins);

// The hub address of the multilingual GigaAM vocabulary, beside its ONNX file, and the SHA-256 of the
// published file (checked on the bytes as they arrive, before the rewrite into the engine's format).
std::string gigaam_multilingual_vocab_url(const DownloadOrigins& origins);
inline constexpr const char* kGigaamMultilingualVocabSha256 =
    "4d130287892e1099fedfb3f93c4b4cf8a263151158801680b28977d1be4133f4";

// "ggml-small_q5" → "Ggml Small Q5": "-" and "_" become spaces, each word's first character upper-cased.
std::string custom_model_display_name(const std::string& id);

}  // namespace velmar::model
