/*
 * Runs the voice model one step at a time through ONNX Runtime. create opens the session and
 * prepares the sample-rate tensor, and compute feeds the samples with the state of the previous
 * step and stores the returned state for the next. Calls therefore depend on their order, and
 * reset_state must separate unrelated audio. A failed step leaves the state untouched.
 */
#include "audio_toolkit/vad_model.h"

#include <algorithm>
#include <string>
#include <vector>

namespace velmar::audio_toolkit {
namespace {

// 2 * 1 * 64 = 128 values for each state tensor; the constructor's zero vectors and the check in
// compute must agree with it.
const ortkit::Shape kStateShape{2, 1, 64};
const std::vector<std::string> kOutputs{"output", "hn", "cn"};

}  // namespace

base::Result<VadModel> VadModel::create(const std::filesystem::path& model_path, uint32_t sample_rate) {
  // Refused before the runtime or the model file is touched.
  if (sample_rate != 8000 && sample_rate != 16000) {
    return base::err("Unsupported sample rate, use 8000 or 16000!");
  }
  auto environment = ortkit::Environment::create("velmar-vad");
  if (!environment) return base::err(environment.error());
  ortkit::SessionSettings settings;
  // Extended, not all: the layout level above it is unknown to the runtime we ship (it refuses 3).
  settings.optimization = ORT_ENABLE_EXTENDED;
  // With one thread for each, the runtime needs no worker threads of its own for this session.
  settings.intra_op_threads = 1;
  settings.inter_op_threads = 1;
  auto session = ortkit::Session::open(environment.value(), model_path, settings);
  if (!session) return base::err(session.error());

  // The v4 model takes "sr" as a scalar; a model declaring rank 1 gets [1].
  const ortkit::TensorSpec* sr = session.value().input("sr");
  // An empty shape means a scalar. A model without an "sr" input also falls to the [1] branch.
  ortkit::Shape sr_shape = sr && sr->shape.empty() ? ortkit::Shape{} : ortkit::Shape{1};
  return VadModel(std::move(session).value(), ortkit::Tensor::int64s(sr_shape, {sample_rate}));
}

// Starts with zeroed state, the same condition that reset_state restores.
VadModel::VadModel(ortkit::Session session, ortkit::Tensor sample_rate)
    : session_(std::move(session)),
      sample_rate_(std::move(sample_rate)),
      h_(ortkit::Tensor::floats(kStateShape, std::vector<float>(kStateSize, 0.0f))),
      c_(ortkit::Tensor::floats(kStateShape, std::vector<float>(kStateSize, 0.0f))) {}

void VadModel::reset_state() {
  std::ranges::fill(h_.float_values(), 0.0f);
  std::ranges::fill(c_.float_values(), 0.0f);
}

// The samples form a batch of one, so 480 samples give the shape [1, 480]. The length is not
// checked here; that is up to the caller.
base::Result<float> VadModel::compute(std::span<const float> samples) {
  auto input = ortkit::Tensor::floats({1, static_cast<int64_t>(samples.size())},
                                      std::vector<float>(samples.begin(), samples.end()));
  // Pairs each tensor with the input name the model uses; h_ and c_ hold the results of the last
  // successful step.
  const ortkit::NamedTensor inputs[] = {{"input", input}, {"sr", sample_rate_}, {"h", h_}, {"c", c_}};
  auto run = session_.run(inputs, kOutputs);
  if (!run) return base::err(run.error());
  const ortkit::Outputs& outputs = run.value();

  // Check everything before touching the state, so a bad step changes nothing.
  auto probability = outputs.floats("output");
  if (!probability) return base::err(probability.error());
  if (probability.value().empty()) return base::err("output \"output\" is empty");
  auto hn = outputs.floats("hn");
  if (!hn) return base::err(hn.error());
  auto cn = outputs.floats("cn");
  if (!cn) return base::err(cn.error());
  for (auto [name, values] : {std::pair{"hn", hn.value()}, std::pair{"cn", cn.value()}}) {
    // The copies below write as many values as the source holds, so a larger output would run past
    // the state tensor and a smaller one would leave old values in it.
    if (values.size() != kStateSize) {
      return base::err(std::string("output \"") + name + "\" holds " + std::to_string(values.size()) +
                       " values, expected shape [2, 1, 64]");
    }
  }
  // "hn" and "cn" become the "h" and "c" inputs of the next call.
  std::ranges::copy(hn.value(), h_.float_values().begin());
  std::ranges::copy(cn.value(), c_.float_values().begin());
  return probability.value()[0];
}

}  // namespace velmar::audio_toolkit
