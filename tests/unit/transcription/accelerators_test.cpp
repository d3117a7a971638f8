/*
 * Checks that applying accelerator settings changes what the speech library reports and logs the
 * expected lines, and that the choices on offer turn into the expected JSON. applied_log() makes
 * the call that applies a row's settings; the test then reads the library's getters, which take no
 * handle, so each row overwrites the selection of the row before.
 */
#include "managers/transcription/accelerators.h"

#include "base/log.h"
#include "speech/accelerator.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace velmar::transcription {
namespace {

// Returns what was logged while the settings were applied, through a sink added for that time; the
// pattern "%v" leaves the bare message and a line break. The logger's list of sinks has no lock,
// so no other thread may log through it meanwhile.
std::string applied_log(const settings::AppSettings& s) {
  auto logger = base::log::get("velmar_lib::managers::transcription");
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%v");
  logger->sinks().push_back(sink);
  apply_accelerator_settings(s);
  // The sink refers to the local stream, so it must leave the logger before the stream is
  // destroyed.
  std::erase(logger->sinks(), sink);
  return out.str();
}

TEST(Accelerators, SettingsReachTheLibraryAndTheLog) {
  struct Row {
    settings::WhisperAcceleratorSetting whisper;
    int gpu;
    settings::OrtAcceleratorSetting ort;
    int ort_gpu;
    const char* log;
  } rows[] = {
      {settings::WhisperAcceleratorSetting::Auto, -1, settings::OrtAcceleratorSetting::Auto, -1,
       "Whisper accelerator set to: auto, gpu_device: auto\nORT accelerator set to: auto\n"},
      {settings::WhisperAcceleratorSetting::Gpu, 1, settings::OrtAcceleratorSetting::Directml, 2,
       "Whisper accelerator set to: gpu, gpu_device: 1\nORT accelerator set to: directml\n"
       "ORT GPU device 2 is stored for UI; sonolith DirectML uses its default adapter\n"},
      {settings::WhisperAcceleratorSetting::Cpu, -2, settings::OrtAcceleratorSetting::Cpu, -1,
       "Whisper accelerator set to: cpu, gpu_device: -2\nORT accelerator set to: cpu\n"},
  };
  for (const auto& row : rows) {
    settings::AppSettings s;
    s.whisper_accelerator = row.whisper;
    s.whisper_gpu_device = row.gpu;
    s.ort_accelerator = row.ort;
    s.ort_gpu_device = row.ort_gpu;
    EXPECT_EQ(applied_log(s), row.log);
    // Compared as numbers: the enumerators of the setting and of the library must keep equal
    // values.
    EXPECT_EQ(static_cast<int>(sonolith::whisper_accelerator()), static_cast<int>(row.whisper));
    EXPECT_EQ(sonolith::whisper_gpu_device(), row.gpu);
    EXPECT_EQ(static_cast<int>(sonolith::onnx_accelerator()), static_cast<int>(row.ort));
  }
}

TEST(Accelerators, ChoicesListTheFixedWhisperOnesAndCpuRuntime) {
  auto json = to_json(collect_available_accelerators());
  EXPECT_EQ(json["whisper"].dump(), R"(["auto","cpu","gpu"])");
  // Only what runs is offered: the bundled runtime has no DirectML, so the CPU alone and no adapter.
  EXPECT_EQ(json["ort"].dump(), R"(["cpu"])");
  EXPECT_EQ(json["ort_gpu_devices"].dump(), "[]");
  // This machine's Vulkan lists no GPU (a software renderer is not one); the list is present and empty.
  EXPECT_TRUE(json["gpu_devices"].is_array());
  // The object must keep insertion order; with sorted names "gpu_devices" would come first.
  EXPECT_EQ(std::string(json.begin().key()), "whisper");
}

}  // namespace
}  // namespace velmar::transcription
