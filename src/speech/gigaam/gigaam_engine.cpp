/*
 * Loads an ONNX network with its vocabulary and turns samples into text. load() refuses a network
 * whose inputs or first output do not fit, so transcribe_timed() can rely on those names and
 * ranks. A transcription computes log-mel features, reorders them for the network, runs the
 * session and decodes the first output greedily. The engine keeps the session, vocabulary, feature
 * settings and blank id from loading onwards, and the blank id must belong to the same vocabulary
 * as the tokens.
 */
#include "speech/gigaam/gigaam_engine.h"

#include <fmt/format.h>

#include <chrono>

#include "base/log.h"
#include "speech/gigaam/ctc_decode.h"

namespace sonolith {
namespace {

constexpr const char* kTarget = "sonolith::onnx::gigaam";
// check_interface() and transcribe_timed() share these names, so what is checked at load is what
// is later fed.
constexpr const char* kFeatures = "features";
constexpr const char* kFeatureLengths = "feature_lengths";

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string describe(const ortkit::TensorSpec& spec) {
  return fmt::format("{} of rank {} {}", ortkit::element_type_name(spec.element_type), spec.shape.size(),
                     ortkit::shape_text(spec.shape));
}

// The network must take what transcribe gives it and give what the decoding reads: checked once here
// so a foreign model is refused at load instead of producing garbage text.
base::Status check_interface(const ortkit::Session& session, size_t n_mels) {
  struct Expected {
    const char* name;
    ONNXTensorElementDataType type;
    size_t rank;
  };
  const Expected inputs[] = {{kFeatures, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 3},
                             {kFeatureLengths, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, 1}};
  for (const auto& want : inputs) {
    const ortkit::TensorSpec* spec = session.input(want.name);
    if (!spec) return EngineError::inference(fmt::format("the model has no input \"{}\"", want.name));
    if (spec->element_type != want.type || spec->shape.size() != want.rank) {
      return EngineError::inference(fmt::format("model input \"{}\" is {}, expected {} of rank {}", want.name,
                                                describe(*spec), ortkit::element_type_name(want.type), want.rank));
    }
  }
  // The loop above has proved that this input exists and has rank 3, so both accesses hold. A
  // negative size marks a dimension the model leaves open and is accepted.
  const int64_t bands = session.input(kFeatures)->shape[1];
  if (bands >= 0 && static_cast<size_t>(bands) != n_mels) {
    return EngineError::inference(
        fmt::format("model input \"{}\" takes {} mel bands, the features have {}", kFeatures, bands, n_mels));
  }
  // A run needs a value for each input, and only these two are supplied, so a further input is
  // refused here rather than at the first transcription.
  for (const auto& spec : session.inputs()) {
    if (spec.name != kFeatures && spec.name != kFeatureLengths) {
      return EngineError::inference(fmt::format("model input \"{}\" is not one the engine can give", spec.name));
    }
  }
  if (session.outputs().empty()) return EngineError::inference("the model has no outputs");
  // Only the first output is requested and decoded; further outputs are not examined.
  const ortkit::TensorSpec& out = session.outputs().front();
  if (out.element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || out.shape.size() != 3) {
    return EngineError::inference(
        fmt::format("model output \"{}\" is {}, expected float of rank 3", out.name, describe(out)));
  }
  return base::ok_status();
}

}  // namespace

// Looks for both files before opening either, so a missing one is reported as ModelNotFound and
// not as a failed session. The interface is checked before the vocabulary is read.
Result<std::unique_ptr<GigaAmEngine>> GigaAmEngine::load(const std::filesystem::path& directory,
                                                         Quantization quantization,
                                                         std::optional<int> intra_op_threads) {
  const auto model_path = resolve_model_file(directory, "model", quantization);
  const auto vocab_path = directory / "vocab.txt";
  std::error_code ec;
  // The error code keeps the lookup from throwing. symlink_status does not follow links, so a link
  // with a missing target passes here and fails when the file is opened.
  if (!std::filesystem::exists(std::filesystem::symlink_status(model_path, ec))) {
    return EngineError::model_not_found(model_path);
  }
  if (!std::filesystem::exists(std::filesystem::symlink_status(vocab_path, ec))) {
    return EngineError::model_not_found(vocab_path);
  }
  const auto log = base::log::get(kTarget);
  log->info("Loading GigaAM model from {:?}...", model_path.string());

  auto session = create_session(model_path, intra_op_threads);
  if (!session) return EngineError::inference(session.error());
  // The same settings initialise mel_config_, so the band count checked here is the one
  // transcribe_timed() produces.
  const MelConfig mel = MelConfig::gigaam();
  if (auto checked = check_interface(session.value(), mel.n_mels); !checked) return checked.failure();

  auto vocab = load_vocab(vocab_path);
  if (!vocab) return vocab.failure();
  // Without a blank entry in the vocabulary, the blank is the index just after the last token: 33
  // tokens have ids 0 to 32, and the blank is 33.
  const int64_t blank =
      vocab.value().blank_id ? int64_t{*vocab.value().blank_id} : static_cast<int64_t>(vocab.value().tokens.size());
  log->info("Loaded vocabulary with {} tokens, blank_idx={}", vocab.value().tokens.size(), blank);
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<GigaAmEngine>(new GigaAmEngine(std::move(session).value(), std::move(vocab).value(), blank));
}

ModelCapabilities GigaAmEngine::capabilities() const { return {"GigaAM", "gigaam", {"ru"}, 16000}; }

Result<TranscriptionResult> GigaAmEngine::transcribe(std::span<const float> samples, const TranscribeOptions&) {
  GigaAmStageTimes times;
  return transcribe_timed(samples, times);
}

Result<TranscriptionResult> GigaAmEngine::transcribe_timed(std::span<const float> samples, GigaAmStageTimes& times) {
  // Cleared first and filled only at the end, so short input and errors leave all times at zero.
  times = {};
  // Less than one window of n_fft samples would give no feature frame, and the network would get
  // an empty tensor.
  if (samples.size() < mel_config_.n_fft) return TranscriptionResult{};
  const auto log = base::log::get(kTarget);

  const auto start = Clock::now();
  const FloatMatrix mel = compute_log_mel(samples, mel_config_);
  log->debug("Mel spectrogram shape: [{}, {}]", mel.rows, mel.cols);
  // [frames, bands] becomes [1, bands, frames].
  std::vector<float> transposed(mel.values.size());
  // With 100 frames of 64 bands, band 2 of frame 3 moves from index 3 * 64 + 2 = 194 to 2 * 100 +
  // 3 = 203.
  for (size_t t = 0; t < mel.rows; ++t) {
    for (size_t m = 0; m < mel.cols; ++m) transposed[m * mel.rows + t] = mel.values[t * mel.cols + m];
  }
  const auto frames = static_cast<int64_t>(mel.rows);
  const ortkit::Tensor features =
      ortkit::Tensor::floats({1, static_cast<int64_t>(mel.cols), frames}, std::move(transposed));
  // The batch holds one recording without padding, so its length is the full frame count.
  const ortkit::Tensor lengths = ortkit::Tensor::int64s({1}, {frames});
  const ortkit::NamedTensor inputs[] = {{kFeatures, features}, {kFeatureLengths, lengths}};
  const std::string& output = session_.outputs().front().name;
  const auto features_done = Clock::now();

  auto run = session_.run(inputs, {output});
  // Taken before the result is examined, so reading the scores and their shape counts as decoding
  // time.
  const auto network_done = Clock::now();
  if (!run) return EngineError::inference(run.error());
  auto scores = run.value().floats(output);
  if (!scores) return EngineError::inference(scores.error());
  auto shape = run.value().shape(output);
  if (!shape) return EngineError::inference(shape.error());
  const ortkit::Shape& dims = shape.value();
  // load() checked the declared rank; this checks the tensor the run really returned, before dims
  // is indexed.
  if (dims.size() != 3) {
    return EngineError::inference(
        fmt::format("model output \"{}\" has shape {}, expected rank 3", output, ortkit::shape_text(dims)));
  }
  log->debug("Log probs shape: [{}, {}, {}]", dims[0], dims[1], dims[2]);
  // ids.front() below needs at least one batch entry.
  if (dims[0] < 1) return EngineError::inference(fmt::format("model output \"{}\" has no batch entry", output));

  // ScoreTensor holds only a span, so the run's output has to stay alive until decoding is done.
  const ScoreTensor tensor{scores.value(), static_cast<size_t>(dims[0]), static_cast<size_t>(dims[1]),
                           static_cast<size_t>(dims[2])};
  // Uses the output's own frame count, which may differ from the number of feature frames when the
  // network shortens the sequence.
  const size_t valid[] = {tensor.frames};
  const auto ids = ctc_greedy_decode(tensor, valid, blank_id_);
  TranscriptionResult result;
  result.text = tokens_to_text(ids_to_tokens(ids.front(), vocab_.tokens));
  const auto decoding_done = Clock::now();

  times.features_seconds = seconds_between(start, features_done);
  times.network_seconds = seconds_between(features_done, network_done);
  times.decoding_seconds = seconds_between(network_done, decoding_done);
  return result;
}

}  // namespace sonolith
