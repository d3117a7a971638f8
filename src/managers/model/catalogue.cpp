/*
 * Supplies the built-in model records and turns model ids into display names. builtin_models fills
 * its records by hand, joining the caller's hub origin with fixed repository paths.
 * custom_model_display_name splits an id at Unicode white space and passes each word through
 * capitalise. The only state kept between calls is the Whisper language list, built on first use
 * and read-only afterwards.
 */
#include "managers/model/catalogue.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace velmar::model {
namespace {

// Joined by plain concatenation: the leading slash is needed because the origin has none at its
// end, the trailing one because the file name follows directly.
constexpr const char* kGigaamMultilingualRepo = "/istupakov/gigaam-multilingual-ctc-onnx/resolve/main/";
constexpr const char* kWhisperRepo = "/ggerganov/whisper.cpp/resolve/main/";

const std::vector<std::string>& whisper_languages() {
  static const std::vector<std::string> codes = {
      "en", "zh", "zh-Hans", "zh-Hant", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv",
      "it", "id", "hi",      "fi",      "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur",
      "hr", "bg", "lt",      "la",      "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et",
      "mk", "br", "eu",      "is",      "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn",
      "yo", "so", "af",      "oc",      "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk",
      "nn", "mt", "sa",      "lb",      "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
  return codes;
}

// The full upper-case mapping of the first code point of `word` (which may give several characters).
std::string capitalise(const std::string& word) {
  std::int32_t i = 0;
  UChar32 first = 0;
  // Moves `i` past the first code point; a malformed sequence gives a negative value, and the word
  // is then returned unchanged.
  U8_NEXT(word.data(), i, static_cast<std::int32_t>(word.size()), first);
  if (first < 0) return word;
  UChar in[2];
  std::int32_t in_len = 0;
  // This macro does no bounds check; `in` has two units, the most one code point takes in UTF-16.
  U16_APPEND_UNSAFE(in, in_len, first);
  // Upper-casing can lengthen the text: "ß" becomes "SS".
  UChar upper[8];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t upper_len = u_strToUpper(upper, 8, in, in_len, "", &status);
  if (U_FAILURE(status)) return word;
  char out[32];
  std::int32_t out_len = 0;
  status = U_ZERO_ERROR;
  // Eight UTF-16 units need at most 24 bytes in UTF-8, which fits in `out`.
  u_strToUTF8(out, sizeof out, &out_len, upper, upper_len, &status);
  if (U_FAILURE(status)) return word;
  // `i` counts bytes: for "école" it is 2, so "É" is joined to "cole".
  return std::string(out, static_cast<std::size_t>(out_len)) + word.substr(static_cast<std::size_t>(i));
}

}  // namespace

std::vector<ModelInfo> builtin_models(const DownloadOrigins& origins) {
  // No url, digest or exact byte count is set for this entry; download_model_file turns down a
  // model without a url.
  ModelInfo v3;
  v3.id = kGigaamV3Id;
  v3.name = "GigaAM v3";
  v3.description = "Russian speech recognition. Fast and accurate.";
  v3.filename = kGigaamV3Dir;
  v3.size_mb = 151;
  v3.is_directory = true;
  v3.engine_type = EngineType::GigaAM;
  v3.accuracy_score = 0.85f;
  v3.speed_score = 0.75f;
  v3.is_recommended = true;
  v3.supported_languages = {"ru"};

  ModelInfo multilingual;
  multilingual.id = kGigaamMultilingualId;
  multilingual.name = "GigaAM Multilingual";
  multilingual.description = "Russian, English, Kazakh, Kyrgyz, and Uzbek. Fast CTC recognition.";
  multilingual.filename = "gigaam-multilingual-ctc-int8";
  multilingual.url = origins.hub + kGigaamMultilingualRepo + "multilingual_ctc.int8.onnx";
  multilingual.sha256 = "e08e27ae5669b39f0c378fae101bbbb9a80505f74f9b66719c309bf5b894a480";
  // The transfer takes a ".partial" of exactly this length as complete and allows a body 1 MiB
  // more at most, so this value must change together with the url and sha256. size_mb is the same
  // length in whole MiB, rounded down: 224762204 / 1048576 is about 214.3.
  multilingual.download_bytes = 224762204;
  multilingual.size_mb = 214;
  multilingual.is_directory = true;
  multilingual.engine_type = EngineType::GigaAM;
  multilingual.accuracy_score = 0.8f;
  multilingual.speed_score = 0.75f;
  multilingual.supported_languages = {"ru", "en", "kk", "ky", "uz"};

  ModelInfo turbo;
  turbo.id = "turbo";
  turbo.name = "Whisper Turbo";
  turbo.description = "Multilingual. Balanced accuracy and speed.";
  turbo.filename = "ggml-large-v3-turbo.bin";
  turbo.url = origins.hub + kWhisperRepo + "ggml-large-v3-turbo.bin";
  turbo.sha256 = "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69";
  turbo.download_bytes = 1624555275;
  turbo.size_mb = 1549;
  turbo.engine_type = EngineType::Whisper;
  turbo.accuracy_score = 0.8f;
  turbo.speed_score = 0.4f;
  // is_directory is not set here, unlike in the two entries above: this model's filename is a
  // single file.
  turbo.supported_languages = whisper_languages();
  turbo.supports_language_selection = true;

  return {v3, multilingual, turbo};
}

std::string gigaam_multilingual_vocab_url(const DownloadOrigins& origins) {
  return origins.hub + kGigaamMultilingualRepo + "multilingual_vocab.txt";
}

std::string custom_model_display_name(const std::string& id) {
  std::string spaced = id;
  // Replacing byte by byte cannot damage other characters, since ASCII values never occur inside a
  // multi-byte UTF-8 sequence.
  for (auto& c : spaced)
    if (c == '-' || c == '_') c = ' ';
  std::string out, word;
  auto flush = [&] {
    // Skipping empty words collapses runs of separators and drops those at either end: "a--b_"
    // gives "A B".
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += capitalise(word);
    word.clear();
  };
  const auto length = static_cast<std::int32_t>(spaced.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(spaced.data(), i, length, c);
    // A malformed sequence decodes to a negative value and is copied into the word byte for byte.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      flush();
    } else {
      word.append(spaced, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  // The last word usually has no white space after it to trigger the flush in the loop.
  flush();
  return out;
}

}  // namespace velmar::model
