#pragma once
// What the microphone delivers -> mono floats: one block of interleaved samples of the stream's format,
// each sample scaled to [-1, 1) in single precision, the channels of each frame averaged.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/audio_host.h"

namespace velmar::audio_toolkit {

// I8, I16, I32, U8 and F32; the recorder refuses the others.
bool is_capture_format(platform::SampleFormat format);

// Replaces `out` with the block's mono samples. A trailing partial frame (fewer bytes than one frame) is
// ignored. Does nothing for a format that is_capture_format refuses.
void convert_to_mono(std::span<const std::byte> block, platform::SampleFormat format, std::uint16_t channels,
                     std::vector<float>& out);

}  // namespace velmar::audio_toolkit
