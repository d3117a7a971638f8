// Transcription of one recording with the loaded model: waiting for a load, the language, the engine call
// (long GigaAM audio in chunks cut at pauses), progress, clean-up, and recovery from a failing engine.
#include "managers/transcription/transcription_manager.h"

#include "audio_toolkit/custom_words.h"
#include "audio_toolkit/filler_words.h"
#include "speech/chunking/vad_chunked_transcriber.h"
#include "base/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>

namespace velmar::transcription {
namespace {

auto log() { return base::log::get("velmar_lib::managers::transcription"); }

// run_engine and transcribe must draw the same boundary here: exactly 720,000 samples still go in
// one call, and the ticker runs only for GigaAM calls that do not report by block.
constexpr std::size_t kLongAudioSamples = 720'000;  // 45 s
constexpr std::size_t kFeedBlockSamples = 80'000;   // 5 s
constexpr float kSmartSplitWindowSecs = 3.0f;
constexpr float kMaxChunkSecs = 45.0f;
constexpr float kWhisperNoSpeechThreshold = 0.2f;

// Maps the settings' language to the engine's: no value leaves the language to be detected, and
// both Chinese scripts become the single code "zh".
std::optional<std::string> whisper_language(const std::string& language) {
  if (language == "auto") return std::nullopt;
  if (language == "zh-Hans" || language == "zh-Hant") return "zh";
  return language;
}

sonolith::WhisperParams whisper_params(const settings::AppSettings& s, const std::string& language) {
  sonolith::WhisperParams p;
  p.language = whisper_language(language);
  if (!s.custom_words.empty()) {
    std::string prompt;
    // The separator goes in once the prompt has text: alpha and beta give "alpha, beta".
    for (const auto& word : s.custom_words) prompt += (prompt.empty() ? "" : ", ") + word;
    p.initial_prompt = prompt;
  }
  p.no_speech_thold = kWhisperNoSpeechThreshold;
  p.n_threads = 0;
  p.translate = s.translate_to_english;
  p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
  p.suppress_blank = true;
  p.suppress_nst = true;
  return p;
}

std::string gigaam_failed(const base::Error& error) { return "GigaAM transcription failed: " + error.message; }

}  // namespace

// Checks the chosen language against the record of the model selected in the settings. A missing
// catalogue, an unknown model or an empty language list sets no limit, so the choice passes; with
// "ru" as the only entry, "de" becomes "auto".
std::string TranscriptionManager::choose_language(const settings::AppSettings& s) const {
  if (s.selected_language == "auto") return "auto";
  const auto info = options_.models ? options_.models->get_model_info(s.selected_model) : std::nullopt;
  if (info && !info->supported_languages.empty() &&
      std::find(info->supported_languages.begin(), info->supported_languages.end(), s.selected_language) ==
          info->supported_languages.end()) {
    log()->warn("Language '{}' not supported by current model, falling back to auto-detect", s.selected_language);
    return "auto";
  }
  return s.selected_language;
}

// Feeds the recording block by block to a transcriber that cuts it with the detector's help, and
// returns the joined text. A failure in any block ends the call and drops the text gathered so
// far, as the transcriber lives only here.
base::Result<std::string> TranscriptionManager::transcribe_long_gigaam(sonolith::SpeechModel& model,
                                                                       const std::vector<float>& samples,
                                                                       const ProgressCallback& progress,
                                                                       const std::stop_token& stop) {
  // The constructor gives this option no default, unlike create_chunking_vad, so it is tested
  // first: calling an empty std::function throws.
  if (!options_.resolve_vad_model_path) return base::err("Failed to resolve Silero VAD model path: not configured");
  auto vad_path = options_.resolve_vad_model_path();
  if (!vad_path) return base::err(vad_path.error());
  auto vad = options_.create_chunking_vad(vad_path.value());
  if (!vad) return base::err("Failed to load Silero VAD for file chunking: " + vad.error());
  const std::size_t n = samples.size();
  log()->info("GigaAM: Silero VAD chunking {:.1f}s audio (max {}s per chunk)", static_cast<float>(n) / 16000.0f,
              static_cast<int>(kMaxChunkSecs));
  sonolith::VadChunkedConfig config;
  config.smart_split_window_secs = kSmartSplitWindowSecs;
  config.max_chunk_secs = kMaxChunkSecs;
  sonolith::VadChunkedTranscriber chunked(std::move(vad).value(), config, sonolith::TranscribeOptions{});
  const std::span<const float> all(samples);
  for (std::size_t start = 0; start < n; start += kFeedBlockSamples) {
    // A stop is noticed between blocks; a feed already running is not interrupted from here.
    if (stop.stop_requested()) return base::err(gigaam_failed(sonolith::EngineError::cancelled()));
    const std::size_t end = std::min(start + kFeedBlockSamples, n);
    if (auto fed = chunked.feed(model, all.subspan(start, end - start)); !fed)
      return base::err(gigaam_failed(fed.failure()));
    // With 800,000 samples the first block gives 30 + ⌊55 × 0.1⌋ = 35.
    if (progress) progress(chunk_progress(end, n));
  }
  auto joined = chunked.finish(model);
  if (!joined) return base::err(gigaam_failed(joined.failure()));
  if (progress) progress(chunk_progress(n, n));
  return std::move(joined.value().text);
}

// Runs the engine that transcribe took out and turns its result into text or a prefixed error.
// Exceptions are left to transcribe, which then discards the engine.
base::Result<std::string> TranscriptionManager::run_engine(LoadedEngine& engine, const std::vector<float>& samples,
                                                           const settings::AppSettings& s, const std::string& language,
                                                           const ProgressCallback& progress,
                                                           const std::stop_token& stop) {
  if (engine.kind() == EngineKind::Whisper) {
    auto params = whisper_params(s, language);
    // The engine's own share of the audio done, mapped onto 30..85.
    if (progress) params.progress_callback = [&progress](int percent) { progress(chunk_progress(percent, 100)); };
    // Both callbacks refer to arguments of this call, so the engine must not use them after it
    // returns. A token that can never be stopped gets no callback.
    if (stop.stop_possible()) params.abort_callback = [&stop] { return stop.stop_requested(); };
    auto result = engine.whisper().transcribe(samples, params);
    if (!result) return base::err("Whisper transcription failed: " + result.error());
    return std::move(result.value().text);
  }
  if (samples.size() > kLongAudioSamples) return transcribe_long_gigaam(engine.gigaam(), samples, progress, stop);
  if (progress) progress(chunk_progress(samples.size(), samples.size()));
  auto result = engine.gigaam().transcribe_padded(samples, sonolith::TranscribeOptions{});
  if (!result) return base::err(gigaam_failed(result.failure()));
  return std::move(result.value().text);
}

// Waits for a running load, takes the engine out of the manager, runs it without holding a lock
// and puts it back. An error the engine returns keeps the model loaded; an exception discards it.
base::Result<std::string> TranscriptionManager::transcribe(std::vector<float> samples, ProgressCallback progress,
                                                           std::stop_token stop) {
  touch();
  const auto start = options_.clock->steady_millis();
  log()->debug("Audio vector length: {}", samples.size());
  if (samples.empty()) {
    log()->debug("Empty audio vector");
    maybe_unload_immediately("empty audio");
    return std::string();
  }
  {
    std::unique_lock loading(loading_mutex_);
    // The predicate is tested before sleeping and after each wake-up, so a load that has already
    // ended is not waited for. end_loading does the waking.
    loading_condvar_.wait(loading, [this] { return !is_loading_; });
    if (!is_model_loaded()) return base::err(kModelNotLoaded);
  }
  // One copy of the settings serves the language, the engine call and the clean-up, so a change
  // made meanwhile cannot mix two configurations.
  const auto s = options_.settings();
  const auto language = choose_language(s);

  // While the engine is out, the idle watcher cannot unload it. Another caller may have taken it
  // since the check above, hence the null test.
  auto engine = take_engine();
  if (!engine) return base::err(kModelFailedToLoad);
  // What runs is decided by the engine actually taken out: the selection may name another model by now.
  const EngineKind kind = engine->kind();
  // Whisper and long GigaAM audio report their own progress; a single GigaAM call has only the estimate.
  const bool short_gigaam = kind == EngineKind::GigaAM && samples.size() <= kLongAudioSamples;
  std::optional<ProgressTicker> ticker;
  // The ticker starts before the engine, since the call below blocks this thread until the text is
  // ready.
  if (progress && short_gigaam) ticker.emplace(options_.clock, progress, samples.size());

  base::Result<std::string> text = std::string();
  std::optional<std::string> panic;
  bool out_of_memory = false;
  try {
    text = run_engine(*engine, samples, s, language, progress, stop);
  } catch (const std::bad_alloc&) {
    // Kept apart from other exceptions because the caller gets a separate error code and message
    // for it.
    out_of_memory = true;
  } catch (const std::exception& e) {
    panic = *e.what() ? e.what() : "unknown panic";
  } catch (...) {
    panic = "unknown panic";
  }
  if (panic || out_of_memory) {
    // The engine may have stopped half-way through a window: it goes, and the next use loads it afresh.
    const double seconds = static_cast<double>(samples.size()) / 16000.0;
    if (out_of_memory)
      log()->error("Transcription of {:.1f} s of audio ran out of memory. Model has been unloaded.", seconds);
    else
      log()->error("Transcription engine panicked: {}. Model has been unloaded.", *panic);
    {
      std::lock_guard lock(current_model_mutex_);
      current_model_id_.reset();
    }
    // The id is cleared first, so a listener that asks for the status on this event finds the old
    // id gone.
    emit({"unloaded", std::nullopt, std::nullopt,
          out_of_memory ? std::string("Engine ran out of memory") : "Engine panicked: " + *panic});
    engine.reset();
    ticker.reset();
    if (out_of_memory)
      return base::err(
          "The audio is too long to transcribe with the memory available. The model has been unloaded and will "
          "reload on next attempt.",
          kTranscriptionOutOfMemory);
    return base::err(fmt::format(
        "Transcription engine panicked: {}. The model has been unloaded and will reload on next attempt.", *panic));
  }
  // The engine goes back before the ticker is joined, so others need not wait for the ticker's
  // sleep to use it.
  put_engine(std::move(engine));
  // The join must precede the final 85, or a late estimate could follow it with a lower number.
  ticker.reset();
  if (!text) return text;
  if (progress) progress(85);

  std::string out = std::move(text.value());
  // Whisper models got the custom words as their prompt instead.
  if (kind == EngineKind::GigaAM && !s.custom_words.empty())
    out = audio_toolkit::correct_custom_words(out, s.custom_words, s.word_correction_threshold);
  out = audio_toolkit::strip_filler_words(out, s.app_language, s.custom_filler_words);

  log()->info("Transcription completed in {}ms{}", options_.clock->steady_millis() - start,
              s.translate_to_english ? " (translated)" : "");
  if (out.empty())
    log()->info("Transcription result is empty");
  else
    log()->info("Transcription result: {}", out);
  // Must follow put_engine: with the engine still out nothing would count as loaded, and there
  // would be nothing to unload.
  maybe_unload_immediately("transcription");
  return out;
}

}  // namespace velmar::transcription
