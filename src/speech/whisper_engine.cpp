/*
 * Bundles one shared WhisperContext with one WhisperState, so that a caller can load a model and
 * transcribe through a single object. load() and memory_needed() both take their parameters from
 * process_load_params(), so the estimate describes the same settings as the load; transcribe()
 * passes straight on to the state.
 */
#include "speech/whisper_engine.h"

#include "speech/accelerator.h"

namespace sonolith {

// is_multilingual_ reads the member context_, as the parameter has been moved from by then; this
// relies on context_ being declared first.
WhisperEngine::WhisperEngine(std::shared_ptr<const WhisperContext> context, WhisperState state)
    : context_(std::move(context)), state_(std::move(state)), is_multilingual_(context_->is_multilingual()) {}

WhisperEngine::WhisperEngine(WhisperEngine&&) noexcept = default;
WhisperEngine& WhisperEngine::operator=(WhisperEngine&&) noexcept = default;
WhisperEngine::~WhisperEngine() = default;

namespace {

WhisperLoadParams process_load_params() {
  WhisperLoadParams params;
  params.gpu_device = whisper_gpu_device();
  params.use_gpu = whisper_accelerator() != WhisperAccelerator::Cpu;
  params.flash_attn = true;
  return params;
}

}  // namespace

Result<WhisperEngine> WhisperEngine::load(const std::filesystem::path& path) {
  return load_with_params(path, process_load_params());
}

Result<WhisperMemory> WhisperEngine::memory_needed(const std::filesystem::path& path) {
  return WhisperContext::memory_needed(path, process_load_params());
}

Result<WhisperEngine> WhisperEngine::load_with_params(const std::filesystem::path& path,
                                                      const WhisperLoadParams& params) {
  auto context = WhisperContext::load(path, params);
  if (!context.ok()) return context.failure();
  // The state has to be made before the context is moved into the engine below.
  auto state = context.value()->make_state();
  return WhisperEngine(std::move(context).value(), std::move(state));
}

Result<TranscriptionResult> WhisperEngine::transcribe(std::span<const float> samples, const WhisperParams& params) {
  return state_.transcribe(samples, params);
}

}  // namespace sonolith
