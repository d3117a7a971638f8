// Input devices listed and found by name; recordings that never replace one another.
#include <gtest/gtest.h>

#include "audio_toolkit/input_devices.h"
#include "audio_toolkit/recording_file.h"
#include "audio_toolkit/wav_file.h"
#include "platform/fake_audio_host.h"
#include "test_support/temp_dir.h"

namespace velmar::audio_toolkit {
namespace {

using platform::FakeAudioHost;

// The twin shares its name with the first device and gets its own id, so the id is what shows
// which of the two a lookup returned. The unnamed device covers a host that reports no name, which
// is listed as "Unknown" rather than left out.
TEST(InputDevicesTest, ListsInOrderAndFindsByExactName) {
  FakeAudioHost host;
  auto unnamed = FakeAudioHost::simple_input("x");
  unnamed.info.name.reset();
  auto twin = FakeAudioHost::simple_input("USB Mic");
  twin.info.id = "usb-2";
  // The 2 makes the twin the system default. Indexes are still plain positions, so the default
  // stays third as "2", and its JSON below still says is_default false.
  host.set_inputs({FakeAudioHost::simple_input("USB Mic"), unnamed, twin}, 2);
  auto entries = list_input_devices(host);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries.value().size(), 3u);
  EXPECT_EQ(entries.value()[0].index, "0");
  EXPECT_EQ(entries.value()[1].name, "Unknown");
  EXPECT_EQ(entries.value()[2].index, "2") << "the system default is not marked or moved";

  auto found = find_input_device(entries.value(), "USB Mic");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->device.id, "USB Mic") << "the first of two equal names";
  EXPECT_FALSE(find_input_device(entries.value(), "usb mic")) << "names compare case-sensitively";

  EXPECT_EQ(to_json(audio_device_from_record(entries.value()[2])).dump(),
            R"({"index":"2","name":"USB Mic","is_default":false})");

  host.set_inputs({});
  auto none = list_input_devices(host);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().empty());
  // An empty list is a success, while a host that cannot list is a failure carrying the host's
  // text and kind. Callers must keep the two apart.
  host.set_list_error(base::err("Access denied", platform::kAudioAccessDenied));
  auto failed = list_input_devices(host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Access denied");
  EXPECT_EQ(failed.failure().kind, platform::kAudioAccessDenied) << "the host's kind passes on";
}

TEST(RecordingFileTest, TwoRecordingsInOneSecondKeepBothFiles) {
  test_support::TempDir dir;
  // The lengths differ so that the sample counts below would reveal a second recording written
  // over the first.
  std::vector<float> first(480, 0.25f), second(960, -0.25f);
  auto a = write_new_recording(dir.path(), 1700000000, first);
  auto b = write_new_recording(dir.path(), 1700000000, second);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a.value(), "velmar-1700000000.wav");
  // Both calls pass the same second; the name is already taken, so the second file gets the suffix
  // -1.
  EXPECT_EQ(b.value(), "velmar-1700000000-1.wav");
  EXPECT_TRUE(verify_wav_sample_count(dir.path() / a.value(), 480));
  EXPECT_TRUE(verify_wav_sample_count(dir.path() / b.value(), 960));
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u) << "no staging file is left behind";

  // A folder that does not exist gives an error result.
  auto missing = write_new_recording(dir.path() / "absent", 1, first);
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace velmar::audio_toolkit
