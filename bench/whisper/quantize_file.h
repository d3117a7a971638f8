#pragma once
// Writes a quantized copy of a ggml Whisper file the way published quantized files are laid out: the
// 2-D matrices (except the convolutions and positional tables) in the chosen block type, everything
// else as it was.

#include <filesystem>
#include <string>

#include "speech/whisper/quant.h"

// Empty on success, else what went wrong.
std::string quantize_model_file(const std::filesystem::path& in, const std::filesystem::path& out,
                                sonolith::whisper::GgmlType type);
