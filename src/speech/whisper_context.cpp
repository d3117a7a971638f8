/*
 * Loads Whisper model files and turns audio samples into transcription results on the CPU. load()
 * checks the path, sets up BLAS and reads the weights into a model that is const from then on;
 * make_state() pairs that shared model with a CpuNetwork of its own. transcribe() maps the
 * caller's parameters to DecodeParams, computes the mel spectrogram, hands it to the network and
 * runs decode_audio over it, with callbacks for log lines, progress and cancelling.
 * memory_needed() works out the cost beforehand from the same defaults that make_state() uses.
 */
#include "speech/whisper_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <thread>

#include "base/log.h"
#include "speech/gpu_devices.h"
#include "speech/whisper/blas_memory.h"
#include "speech/whisper/decoding.h"
#include "speech/whisper/kernels.h"
#include "speech/whisper/mel.h"
#include "speech/whisper/model.h"
#include "speech/whisper/network.h"
#include "speech/whisper/segments.h"

namespace sonolith {

namespace {

constexpr const char* kTarget = "sonolith::whisper_cpp";
constexpr const char* kContextFailed = "Failed to create a new whisper context.";

// Hours are not wrapped, the smaller fields are: t = 366150 is 3661500 ms and gives
// "01:01:01.500".
std::string clock_text(int64_t t) {  // t in 10 ms units
  const int64_t ms = t * 10;
  return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// hardware_concurrency() may return 0 when the count is unknown, hence the lower bound of 1; 2
// cores give 2 threads, 16 give 4.
int default_threads() { return static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency()))); }

}  // namespace

WhisperContext::WhisperContext(std::shared_ptr<const whisper::Model> model, bool flash_attn)
    : model_(std::move(model)), flash_attn_(flash_attn) {}

Result<std::shared_ptr<const WhisperContext>> WhisperContext::load(const std::filesystem::path& path,
                                                                   const WhisperLoadParams& params) {
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling link passes this test and fails in
  // load_model instead. With the error code nothing is thrown, and a path whose status cannot be
  // read counts as not found.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return EngineError::model_not_found(path);

  const auto log = base::log::get(kTarget);
  int32_t device = 0;
  if (params.use_gpu) {
    // The device number goes into the log lines and nowhere else; -1 asks for the automatic
    // choice.
    if (params.gpu_device == -1) {
      device = auto_select_gpu_device();
    } else {
      device = params.gpu_device;
      log->info("Using user-selected GPU device {}", device);
    }
    log->info("GPU device {} requested: this build runs Whisper models on the CPU", device);
  }

  // Before loading: OpenBLAS's own threads stay busy for a moment after the setting, which then overlaps
  // the loading instead of the first transcription.
  whisper::use_single_threaded_blas();
  // This pool serves the loading alone and ends with this function; transcribe() sets the thread
  // count of each state's network itself.
  whisper::ThreadPool loader(default_threads());
  auto model = whisper::load_model(path, loader);
  if (!model.ok()) return EngineError::inference(std::string(kContextFailed) + " " + error_detail(model.failure()));
  const auto& hp = model.value()->hp;
  log->info("Loaded Whisper model {}: {} mel bins, state {}, {} encoder and {} decoder layers, vocabulary {}",
            path.string(), hp.n_mels, hp.n_audio_state, hp.n_audio_layer, hp.n_text_layer, hp.n_vocab);
  // The constructor is private, which std::make_shared could not reach, so the object is created
  // with new here.
  return std::shared_ptr<const WhisperContext>(new WhisperContext(std::move(model).value(), params.flash_attn));
}

Result<WhisperMemory> WhisperContext::memory_needed(const std::filesystem::path& path, const WhisperLoadParams& params,
                                                    int threads) {
  auto hp = whisper::read_hparams(path);
  if (!hp.ok()) return hp.failure();
  std::error_code ec;
  // The error code overload turns a failure into a returned error, where the other one would
  // throw.
  const auto file_bytes = std::filesystem::file_size(path, ec);
  if (ec) return EngineError::inference(fmt::format("failed to open model file {}", path.string()));
  // The slot count comes from default DecodeParams, as in make_state(). Change both together, or
  // the window size reported here no longer fits the network that is built.
  whisper::DecodeParams defaults;
  return WhisperMemory{
      file_bytes, whisper::CpuNetwork::window_bytes(hp.value(), whisper::decoder_slots(defaults), params.flash_attn),
      whisper::blas_buffer_bytes(threads > 0 ? threads : default_threads())};
}

WhisperState WhisperContext::make_state() const {
  whisper::DecodeParams defaults;
  return WhisperState(model_,
                      std::make_unique<whisper::CpuNetwork>(model_, whisper::decoder_slots(defaults), flash_attn_));
}

bool WhisperContext::is_multilingual() const { return model_->vocab->multilingual(); }

WhisperState::WhisperState(std::shared_ptr<const whisper::Model> model, std::unique_ptr<whisper::CpuNetwork> network)
    : model_(std::move(model)), network_(std::move(network)) {}

// Defaulted here and not in the header, where CpuNetwork is only declared: destroying the
// unique_ptr needs the complete type.
WhisperState::WhisperState(WhisperState&&) noexcept = default;
WhisperState& WhisperState::operator=(WhisperState&&) noexcept = default;
WhisperState::~WhisperState() = default;

// Bad input, cancelling and decoding failures come back as an EngineError, but a lack of address
// space throws std::bad_alloc, so callers have to expect both.
Result<TranscriptionResult> WhisperState::transcribe(std::span<const float> samples, const WhisperParams& params) {
  if (samples.empty()) return EngineError::inference("Input sample buffer was empty.");
  const auto& model = *model_;
  const auto& vocab = *model.vocab;
  const auto log = base::log::get(kTarget);

  whisper::DecodeParams dp;
  // An absent, empty or "auto" language leaves lang_id at its default.
  if (params.language && !params.language->empty() && *params.language != "auto") {
    dp.lang_id = whisper::language_id(*params.language);
    // The code table can hold a language that this model lacks. With 99 languages, id 99 would
    // give lang_token(99) = sot + 100, which is the translate token, so it has to be refused here.
    if (dp.lang_id < 0 || dp.lang_id >= vocab.num_languages()) {
      return EngineError::inference(fmt::format("unknown language '{}'", *params.language));
    }
  }
  dp.translate = params.translate;
  dp.suppress_blank = params.suppress_blank;
  dp.suppress_nst = params.suppress_nst;
  dp.print_special = params.print_special;
  dp.no_speech_thold = params.no_speech_thold;
  dp.n_audio_ctx = model.hp.n_audio_ctx;
  if (params.initial_prompt) dp.prompt_tokens = vocab.tokenize(*params.initial_prompt);
  // The first distilled models have two decoder layers and cannot place timestamps.
  if (model.hp.n_text_layer == 2 && model.hp.n_vocab != 51866) {
    log->warn("two-layer distilled model: decoding without timestamps");
    dp.no_timestamps = true;
  }

  // Checked before any work, so a call that is already cancelled leaves the network as it was.
  if (params.abort_callback && params.abort_callback()) return EngineError::cancelled();
  const int threads = params.n_threads > 0 ? params.n_threads : default_threads();
  // A thread whose BLAS buffer cannot be mapped would never return: running out shows here instead, as any
  // allocation of the engine does.
  if (!whisper::address_space_has_room(whisper::blas_buffer_bytes(threads))) throw std::bad_alloc();
  network_->set_threads(threads);
  auto mel = whisper::log_mel_spectrogram(samples, model.filters, params.abort_callback);
  // An empty optional means that the abort callback ended the computation.
  if (!mel) return EngineError::cancelled();
  network_->set_mel(std::move(*mel));

  whisper::DecodeCallbacks callbacks;
  // The library never writes to the console: segments as they come are log lines, the text is the caller's.
  if (params.print_realtime) {
    // params is captured by reference, which holds because the callbacks are used only while this
    // call runs.
    callbacks.on_segment = [&params, log](const whisper::RawSegment& s) {
      if (params.print_timestamps) {
        log->info("[{} --> {}]  {}", clock_text(s.t0), clock_text(s.t1), s.text);
      } else {
        log->info("{}", s.text);
      }
    };
  }
  // One handler serves both the log and the caller, either of which may be absent, so each is
  // tested again inside.
  if (params.print_progress || params.progress_callback) {
    callbacks.on_progress = [&params, log](int percent) {
      if (params.print_progress) log->info("progress = {:3}%", percent);
      if (params.progress_callback) params.progress_callback(percent);
    };
  }
  callbacks.should_abort = params.abort_callback;

  auto outcome = whisper::decode_audio(*network_, vocab, dp, callbacks);
  if (!outcome.ok()) return outcome.failure();
  log->debug("{} windows, {} decoder calls ({} tokens decoded), {} temperature fallbacks", outcome.value().windows,
             outcome.value().decoder_calls, outcome.value().decoded_tokens, outcome.value().fallbacks);
  // An explicit language was refused above if its id was negative, so a negative id here means
  // that none was asked for.
  if (dp.lang_id < 0 && vocab.multilingual()) {
    log->info("auto-detected language: {}", whisper::language_code(outcome.value().lang_id));
  }
  return whisper::segments_to_result(outcome.value().segments);
}

}  // namespace sonolith
