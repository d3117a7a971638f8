#pragma once
// Generated GigaAM model directories: networks with the real interface ("features" float [1, 64, frames],
// "feature_lengths" int64 [1], first output float [1, frames', vocabulary]) and a vocab.txt, plus audio
// whose decoded text is known in advance.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/onnx_model_writer.h"

namespace test_support {

// Scores = the features transposed, [1, frames, 64], then "encoded_lengths" = feature_lengths. A frame's
// best id is its loudest mel band; silence makes every band equal, so id 0 (the blank) wins.
onnx::Graph band_echo_graph();

// A Conformer-sized stack of products for benchmarks: a stride-4 convolution to `width` channels, then per
// layer two feed-forward blocks (width -> 4 width -> width), an attention-sized pair (width -> 3 width ->
// width) and a convolution-module-sized pair (width -> 2 width -> width), each with a residual sum, and a
// final product to `vocabulary` scores with a log-softmax. The weights are small pseudo-random values.
onnx::Graph conformer_sized_graph(size_t layers, size_t width, size_t vocabulary);

// "token id" lines for the tokens by id.
std::string vocab_text(const std::vector<std::string>& tokens);

// Writes `model_file` and "vocab.txt" into the directory (created when missing).
bool write_gigaam_dir(const std::filesystem::path& dir, const onnx::Graph& graph, const std::string& vocab,
                      const std::string& model_file = "model.int8.onnx");

// The centre frequency of mel band `band` of the GigaAM features (64 bands, 0 to 8000 Hz).
float band_centre_hz(size_t band);

// Appends a sine of `hz` lasting `samples` samples at 16 kHz.
void append_tone(std::vector<float>& audio, float hz, size_t samples, float amplitude = 0.5f);

}  // namespace test_support
