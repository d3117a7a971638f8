/*
 * Builds two ONNX graphs with the same inputs and output names, writes a graph with its vocabulary
 * to a directory, and generates tones as test audio. The band echo graph returns the features as
 * log probabilities, so the strongest band in a frame is the likeliest token, and band_centre_hz
 * with append_tone lets a test aim at a band. The other graph has pseudo-random weights, so its
 * size matters and its tokens mean nothing.
 */
#include "test_support/gigaam_test_model.h"

#include <cmath>
#include <cstdint>
#include <fstream>

namespace test_support {

using onnx::Attribute;
using onnx::Dim;
using onnx::Graph;
using onnx::Node;

namespace {

const std::vector<Dim> kFeatureDims = {int64_t{1}, int64_t{64}, std::string("frames")};

// Weights uniform in [-scale, scale] from a fixed generator, so every run builds the same model.
std::vector<float> pseudo_random(size_t count, float scale, uint32_t& state) {
  std::vector<float> values(count);
  for (auto& v : values) {
    // The state wraps modulo 2^32 and carries over to the next call, so each tensor continues the
    // sequence and the order of creation fixes the weights. The top 24 bits fit a float exactly: 0
    // maps to -scale and 2^23 to 0.
    state = state * 1664525u + 1013904223u;
    v = (static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f) * scale;
  }
  return values;
}

}  // namespace

Graph band_echo_graph() {
  Graph g;
  g.inputs = {{"features", onnx::kFloat, kFeatureDims}, {"feature_lengths", onnx::kInt64, {int64_t{1}}}};
  // Swapping the last two axes turns [1, 64, frames] into [1, frames, 64], one row of 64 token
  // scores for each frame.
  g.nodes = {{"Transpose", {"features"}, {"log_probs"}, {{"perm", std::vector<int64_t>{0, 2, 1}}}},
             {"Identity", {"feature_lengths"}, {"encoded_lengths"}, {}}};
  g.outputs = {{"log_probs", onnx::kFloat, {int64_t{1}, std::string("frames"), int64_t{64}}},
               {"encoded_lengths", onnx::kInt64, {int64_t{1}}}};
  return g;
}

Graph conformer_sized_graph(size_t layers, size_t width, size_t vocabulary) {
  Graph g;
  g.inputs = {{"features", onnx::kFloat, kFeatureDims}, {"feature_lengths", onnx::kInt64, {int64_t{1}}}};
  uint32_t state = 12345;
  const auto w = static_cast<int64_t>(width);
  // Registers the tensor and returns its name for use as a node input. Uniform weights have
  // variance scale²/3, here 0.25/fan_in, so fan_in unit-variance inputs sum to a deviation of
  // about 0.5. A fan_in of 256 gives a scale of about 0.054.
  auto weight = [&](const std::string& name, std::vector<int64_t> dims, size_t fan_in) {
    size_t count = 1;
    for (int64_t d : dims) count *= static_cast<size_t>(d);
    // Keeps activations near unit size through the residual sums.
    const float scale = 0.5f * std::sqrt(3.0f / static_cast<float>(fan_in));
    g.initializers.push_back(onnx::float_initializer(name, std::move(dims), pseudo_random(count, scale, state)));
    return name;
  };

  // Kernel and stride are both 4 without padding, so 100 feature frames become 25.
  g.nodes.push_back({"Conv",
                     {"features", weight("subsample_w", {w, 64, 4}, 64 * 4)},
                     {"subsampled"},
                     {{"kernel_shape", std::vector<int64_t>{4}}, {"strides", std::vector<int64_t>{4}}}});
  g.nodes.push_back({"Transpose", {"subsampled"}, {"x0"}, {{"perm", std::vector<int64_t>{0, 2, 1}}}});
  std::string x = "x0";
  size_t step = 0;
  // x + W2 relu(W1 x)
  auto block = [&](size_t inner) {
    const std::string id = std::to_string(step++);
    const auto n = static_cast<int64_t>(inner);
    g.nodes.push_back({"MatMul", {x, weight("w1_" + id, {w, n}, width)}, {"h1_" + id}, {}});
    g.nodes.push_back({"Relu", {"h1_" + id}, {"r_" + id}, {}});
    g.nodes.push_back({"MatMul", {"r_" + id, weight("w2_" + id, {n, w}, inner)}, {"h2_" + id}, {}});
    g.nodes.push_back({"Add", {x, "h2_" + id}, {"x_" + id}, {}});
    x = "x_" + id;
  };
  // The four blocks hold 2 * 13 * width² weights per layer, about 1.7 million at width 256. Each
  // block moves x on to its own output, and step never restarts, so names stay unique across
  // layers.
  for (size_t layer = 0; layer < layers; ++layer) {
    block(4 * width);
    block(3 * width);
    block(2 * width);
    block(4 * width);
  }
  const auto v = static_cast<int64_t>(vocabulary);
  g.nodes.push_back({"MatMul", {x, weight("head_w", {w, v}, width)}, {"logits"}, {}});
  g.nodes.push_back({"LogSoftmax", {"logits"}, {"log_probs"}, {{"axis", int64_t{-1}}}});
  g.nodes.push_back({"Identity", {"feature_lengths"}, {"encoded_lengths"}, {}});
  g.outputs = {{"log_probs", onnx::kFloat, {int64_t{1}, std::string("encoded_frames"), v}},
               {"encoded_lengths", onnx::kInt64, {int64_t{1}}}};
  return g;
}

std::string vocab_text(const std::vector<std::string>& tokens) {
  std::string text;
  for (size_t id = 0; id < tokens.size(); ++id) text += tokens[id] + " " + std::to_string(id) + "\n";
  return text;
}

bool write_gigaam_dir(const std::filesystem::path& dir, const onnx::Graph& graph, const std::string& vocab,
                      const std::string& model_file) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!onnx::write_model(dir / model_file, graph)) return false;
  std::ofstream out(dir / "vocab.txt", std::ios::binary | std::ios::trunc);
  out << vocab;
  // Closing flushes the buffer, so a failed write shows in the stream state tested next.
  out.close();
  return static_cast<bool>(out);
}

// The 64 bands need 66 evenly spaced mel points from 0 to 8000 Hz, hence 65 steps and band + 1.
// Band 0 lies near 27.7 Hz and band 63 near 7669 Hz.
float band_centre_hz(size_t band) {
  const double top = 1127.0 * std::log(1.0 + 8000.0 / 700.0);
  const double mel = static_cast<double>(band + 1) * top / 65.0;
  return static_cast<float>(700.0 * (std::exp(mel / 1127.0) - 1.0));
}

// Assumes 16 kHz audio, so 1000 Hz takes 16 samples a cycle. Each call starts at phase zero.
void append_tone(std::vector<float>& audio, float hz, size_t samples, float amplitude) {
  const double step = 2.0 * M_PI * static_cast<double>(hz) / 16000.0;
  for (size_t i = 0; i < samples; ++i) audio.push_back(amplitude * static_cast<float>(std::sin(step * i)));
}

}  // namespace test_support
