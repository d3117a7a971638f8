/*
 * Wraps one soxr stream as a mono resampler for float chunks. process may be called repeatedly and
 * appends what soxr has ready; drain then ends the stream, appends the remainder and makes the
 * object ready for another one. The factory checks the rates and hands the soxr handle to the
 * wrapper.
 */
#include <soxr.h>

#include <string>

#include "audio_toolkit/chunk_resampler.h"

namespace velmar::audio_toolkit {
namespace {

// Owns the handle and deletes it once, which is why copying is disabled.
class SoxrResampler final : public ChunkResampler {
 public:
  SoxrResampler(soxr_t soxr, double ratio) : soxr_(soxr), ratio_(ratio) {}
  ~SoxrResampler() override { soxr_delete(soxr_); }
  SoxrResampler(const SoxrResampler&) = delete;
  SoxrResampler& operator=(const SoxrResampler&) = delete;

  base::Status process(std::span<const float> chunk, std::vector<float>& out) override {
    // soxr stops taking input once the output room is full, so loop until the chunk is used up.
    while (!chunk.empty()) {
      // For 4800 samples from 48 kHz to 16 kHz this is about 1600 + 1024. The fixed part leaves
      // room even when a tiny chunk rounds down to zero.
      size_t room = static_cast<size_t>(static_cast<double>(chunk.size()) * ratio_) + 1024;
      size_t start = out.size();
      out.resize(start + room);
      size_t used = 0;
      size_t made = 0;
      soxr_error_t error = soxr_process(soxr_, chunk.data(), chunk.size(), &used, out.data() + start, room, &made);
      // Cut back to what was really produced before the error is examined, so `out` never keeps
      // unfilled padding.
      out.resize(start + made);
      if (error) return base::err(std::string("resampler: ") + error);
      // Only the consumed part is dropped; the rest goes in again with fresh room.
      chunk = chunk.subspan(used);
    }
    return base::ok_status();
  }

  base::Status drain(std::vector<float>& out) override {
    constexpr size_t kRoom = 4096;
    for (;;) {
      size_t start = out.size();
      out.resize(start + kRoom);
      size_t made = 0;
      // A null input tells soxr that the stream has ended, so it releases its delayed samples,
      // over several rounds if they exceed kRoom.
      soxr_error_t error = soxr_process(soxr_, nullptr, 0, nullptr, out.data() + start, kRoom, &made);
      out.resize(start + made);
      if (error) {
        // Cleared on failure as well, so the next stream does not start in the ended one.
        soxr_clear(soxr_);
        return base::err(std::string("resampler: ") + error);
      }
      if (made == 0) break;
    }
    // After the end of input soxr takes no more; clearing keeps the configuration for the next stream.
    soxr_clear(soxr_);
    return base::ok_status();
  }

 private:
  soxr_t soxr_;
  double ratio_;
};

}  // namespace

base::Result<std::unique_ptr<ChunkResampler>> make_soxr_resampler(uint32_t in_hz, uint32_t out_hz) {
  if (in_hz == 0 || out_hz == 0) return base::err("resampler: sample rate 0");
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  // One channel: callers with more need a resampler for each.
  soxr_t soxr = soxr_create(in_hz, out_hz, 1, &error, &io, &quality, nullptr);
  if (error || !soxr) {
    if (soxr) soxr_delete(soxr);
    return base::err(std::string("resampler: ") + (error ? error : "creation failed"));
  }
  std::unique_ptr<ChunkResampler> stage =
      std::make_unique<SoxrResampler>(soxr, static_cast<double>(out_hz) / static_cast<double>(in_hz));
  return stage;
}

}  // namespace velmar::audio_toolkit
