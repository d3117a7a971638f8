// The PulseAudio host's errors against a private server (pulse_errors_session.sh): a server that refuses
// this client and a source that does not exist come back with their kinds, and the recorder keeps them.
// RefusingServer.* runs with PULSE_SERVER naming a listener of that server that takes none of our cookies;
// RunningServer.* with the server as it is.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "audio_toolkit/audio_recorder.h"
#include "platform/pulse_audio_host.h"

namespace {

using platform::DeviceInfo;
using platform::PulseAudioHost;
using velmar::audio_toolkit::AudioRecorder;

constexpr const char* kMicrophone = "pipemic";

const platform::StreamConfig kMono16k{1, 16000, platform::SampleFormat::F32};

// A capture stream built and started on `host`, or why not.
base::Status capture(PulseAudioHost& host, const DeviceInfo& device) {
  auto stream = host.build_input_stream(device, kMono16k, {});
  if (!stream) return stream.failure();
  return stream.value()->play();
}

template <typename T>
base::Status status_of(const base::Result<T>& result) {
  if (result) return base::ok_status();
  return result.failure();
}

TEST(RefusingServer, EveryRequestFailsAsARefusal) {
  const std::string refused = "could not connect to the sound server: Access denied";
  PulseAudioHost host("velmar-tests");
  struct Row {
    const char* what;
    std::function<base::Status()> ask;
  } rows[] = {
      {"microphones", [&] { return status_of(host.input_devices()); }},
      {"outputs", [&] { return status_of(host.output_devices()); }},
      {"microphone format",
       [&] {
         return status_of(host.default_input_config({kMicrophone, {}}));
       }},
      {"capture",
       [&] {
         return capture(host, {kMicrophone, {}});
       }},
      {"output mute", [&] { return status_of(host.default_output_mute()); }},
      {"muting", [&] { return host.set_output_mute("speaker", true); }},
  };
  for (const auto& row : rows) {
    auto asked = row.ask();
    ASSERT_FALSE(asked) << row.what;
    EXPECT_EQ(asked.error(), refused) << row.what;
    EXPECT_EQ(asked.failure().kind, platform::kAudioAccessDenied) << row.what;
  }

  AudioRecorder recorder(std::make_shared<PulseAudioHost>("velmar-tests"));
  auto opened = recorder.open(DeviceInfo{kMicrophone, {}});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Failed to fetch preferred config: " + refused);
  EXPECT_EQ(opened.failure().kind, velmar::audio_toolkit::kPermissionDenied);
}

TEST(RunningServer, AMissingSourceIsNoInputDevice) {
  PulseAudioHost host("velmar-tests");
  const DeviceInfo missing{"nosuch", {}};
  auto format = host.default_input_config(missing);
  ASSERT_FALSE(format);
  EXPECT_EQ(format.error(), "no such input device: nosuch");
  EXPECT_EQ(format.failure().kind, platform::kAudioNoDevice);
  // Gone between its format and its stream: the server's own answer.
  auto captured = capture(host, missing);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), "No such entity");
  EXPECT_EQ(captured.failure().kind, platform::kAudioNoDevice);

  AudioRecorder recorder(std::make_shared<PulseAudioHost>("velmar-tests"));
  auto opened = recorder.open(missing);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Failed to fetch preferred config: no such input device: nosuch");
  EXPECT_EQ(opened.failure().kind, velmar::audio_toolkit::kNoInputDevice);
  ASSERT_TRUE(recorder.open(DeviceInfo{kMicrophone, {}})) << "the source that exists opens";
  recorder.close();
}

}  // namespace
