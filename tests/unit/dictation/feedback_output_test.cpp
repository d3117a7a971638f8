/*
 * Checks how one feedback output stream is opened, reused, replaced, retried and closed, and how
 * sounds are played through it, all against a fake audio host. The output tests call ensure() with
 * a device name and then compare the host's counts of streams built, open and closed with the
 * mixer the output holds. The playback tests write WAV files, play them through
 * play_on_feedback_output and count samples in what the host recorded. Opening and recording
 * happen on other threads, so several tests hold the opening back or poll the host for a while
 * before they judge it.
 */
#include "dictation/audio_feedback_output.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <future>
#include <thread>

#include "platform/fake_audio_host.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace velmar::dictation {
namespace {

using std::chrono::milliseconds;

// Samples are stored as 32-bit floats, so a value read back is exactly the one written and the
// tests can count samples by equality. A failed ASSERT leaves this helper only; the calling test
// goes on after it.
void write_wav(const std::filesystem::path& path, const std::vector<float>& samples, int rate = 48000) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

// The host offers two named sinks with sink-a as the default, and runs at the rate write_wav uses
// by default, so ordinary test files need no resampling.
struct FeedbackOutputTest : ::testing::Test {
  FeedbackOutputTest() {
    host->set_outputs({{"sink-a", "Speakers"}, {"sink-b", "Headphones"}});
    host->set_default_output("sink-a");
    host->set_output_config({1, 48000, platform::SampleFormat::F32});
  }
  void set(const std::function<void(settings::AppSettings&)>& change) {
    ASSERT_TRUE(settings::update_settings(*store, change));
  }

  // Declared before the store, whose paths lie inside it: members are destroyed in reverse order,
  // so the folder outlives this reference to the store.
  test_support::TempDir dir;
  std::shared_ptr<platform::FakeAudioHost> host = std::make_shared<platform::FakeAudioHost>();
  std::shared_ptr<settings::SettingsStore> store =
      std::make_shared<settings::SettingsStore>(settings::SettingsStore::Options{
          dir.path() / "data", dir.path() / "keys" / "settings.key", std::chrono::hours(1)});
};

// No name and a device called "default" in whatever case share one key. Folding touches ASCII
// letters only, so the É of "Écran" keeps its bytes instead of being cut up as if it were Latin
// text.
TEST(OutputDeviceKey, FoldsAsciiCaseAndNamesNoDeviceDefault) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "default"}, {"default", "default"},       {"DeFaUlT", "default"},
      {"Speakers", "speakers"},  {"HDMI Out 2", "hdmi out 2"}, {"Écran", "Écran"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(output_device_key(name), key) << name.value_or("(none)");
}

// The key, not the spelling, decides whether a stream is reused: three ways of asking for the
// default build one stream, and the two spellings of Headphones build one more.
TEST_F(FeedbackOutputTest, SameKeyReusesTheRunningOutput) {
  AudioFeedbackOutput output(host);
  ASSERT_TRUE(output.ensure(std::nullopt));
  ASSERT_TRUE(output.ensure("Default"));
  ASSERT_TRUE(output.ensure("DEFAULT"));
  EXPECT_EQ(host->output_streams_built(), 1u);
  ASSERT_TRUE(output.ensure("Headphones"));
  ASSERT_TRUE(output.ensure("headphones"));  // same key: not reopened, though no device has this exact name
  EXPECT_EQ(host->output_streams_built(), 2u);
  EXPECT_EQ(host->last_output_device_id(), "sink-b");
  EXPECT_EQ(host->output_streams_open(), 1u);  // the first output was closed before the second opened
  EXPECT_EQ(output.device_key(), "headphones");
  // Shutdown both closes the stream and drops the mixer, so later code can tell from mixer() that
  // there is no output.
  output.shutdown();
  EXPECT_EQ(host->output_streams_open(), 0u);
  EXPECT_FALSE(output.mixer());
}

// A missing name is not an error but opens the default device, while a device list that cannot be
// read in full fails the call.
TEST_F(FeedbackOutputTest, MissingDeviceFallsBackToTheDefaultOnceButAnUnreadableNameFails) {
  test_support::LogCapture log("velmar_lib::audio_feedback");
  AudioFeedbackOutput output(host);
  ASSERT_TRUE(output.ensure("Gone"));
  ASSERT_TRUE(output.ensure("Gone"));
  EXPECT_EQ(host->last_output_device_id(), "sink-a");
  // The key stays that of the name asked for, not of the device that was opened instead. That is
  // why the second call for "Gone" finds a match and neither opens nor warns again.
  EXPECT_EQ(output.device_key(), "gone");
  auto text = log.text();
  EXPECT_NE(text.find("warning Output device 'Gone' not found, using default device for audio feedback"),
            std::string::npos)
      << text;
  // Searching from one past the first hit finds a second warning if there is one; npos means it
  // was logged once.
  EXPECT_EQ(text.find("not found", text.find("not found") + 1), std::string::npos) << text;

  // The wanted Headphones is still listed, but behind sink-x, whose missing name already fails the
  // lookup. The key differs from "gone", so the running output is not reused, and after the
  // failure no mixer is left.
  host->set_outputs({{"sink-x", std::nullopt}, {"sink-b", "Headphones"}});
  auto failed = output.ensure("Headphones");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the name of output device sink-x cannot be read");
  EXPECT_FALSE(output.mixer());
}

// The host's error text reaches the caller unchanged. A failure is not remembered: the next call
// tries the device afresh.
TEST_F(FeedbackOutputTest, FailedOpeningLeavesNoOutputAndTheNextCallRetries) {
  AudioFeedbackOutput output(host);
  host->set_output_open_error("device busy");
  auto failed = output.ensure(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "device busy");
  EXPECT_FALSE(output.mixer());
  host->set_output_open_error(std::nullopt);
  ASSERT_TRUE(output.ensure(std::nullopt));
  EXPECT_TRUE(output.mixer());

  // With no default device there is nothing to open. A second output object is needed here, since
  // the first one already runs under the key "default" and would simply be reused.
  host->set_default_output(std::nullopt);
  AudioFeedbackOutput without_device(host);
  EXPECT_FALSE(without_device.ensure(std::nullopt));
}

TEST_F(FeedbackOutputTest, OpeningThatHangsIsGivenUpAndTheNextCallRetries) {
  // The bound holds for the retry too: far past any stall of a loaded machine.
  AudioFeedbackOutput output(host, milliseconds(2000));
  // From here an opening blocks inside the host until it is released, so ensure() can end only by
  // its own 2000 ms bound.
  host->hold_output_open(true);
  auto failed = output.ensure(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "audio feedback output is not available");
  EXPECT_FALSE(output.mixer());
  host->hold_output_open(false);
  ASSERT_TRUE(output.ensure(std::nullopt));
  EXPECT_TRUE(output.mixer());
  // The abandoned opening closes its stream by itself once it opens.
  for (int i = 0; i < 1000 && host->output_streams_closed() != 1; ++i) std::this_thread::sleep_for(milliseconds(5));
  // Two openings took place: the abandoned one accounts for the single close, the retry for the
  // single stream still open. The loop above gives the late close about five seconds, as it
  // happens on a thread the test cannot join.
  EXPECT_EQ(host->output_streams_closed(), 1u);
  EXPECT_EQ(host->output_streams_open(), 1u);
}

// An opening given up on is still owned: shutdown waits for it (as long as an opening).
TEST_F(FeedbackOutputTest, ShutdownWaitsForAnOpeningGivenUpOn) {
  AudioFeedbackOutput output(host, milliseconds(1500));
  host->hold_output_open(true);
  ASSERT_FALSE(output.ensure(std::nullopt));
  // The release has to come from another thread because shutdown() blocks this one. It comes 20 ms
  // later, well within the 1500 ms that shutdown is ready to wait.
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(milliseconds(20));
    host->hold_output_open(false);
  });
  output.shutdown();
  // The release task reaches the host through the fixture and takes no reference of its own, so a
  // count above two would mean that the opening thread still lives.
  EXPECT_EQ(host.use_count(), 2) << "the opening thread has ended: only the output and the test hold the host";
  EXPECT_EQ(host->output_streams_built(), 1u);
  EXPECT_EQ(host->output_streams_open(), 0u) << "the late stream is closed before shutdown returns";
}

// The key is unchanged, which would normally mean reuse; the failed stream is what forces a new
// one. Two built and one open shows that the broken stream was closed as well.
TEST_F(FeedbackOutputTest, AnOutputWhoseStreamFailedIsOpenedAgain) {
  AudioFeedbackOutput output(host);
  ASSERT_TRUE(output.ensure(std::nullopt));
  ASSERT_TRUE(host->fail_outputs("connection lost"));
  ASSERT_TRUE(output.ensure(std::nullopt));
  EXPECT_EQ(host->output_streams_built(), 2u);
  EXPECT_EQ(host->output_streams_open(), 1u);
  EXPECT_FALSE(output.mixer()->closed());
}

TEST_F(FeedbackOutputTest, ConcurrentCallersShareOneOpening) {
  AudioFeedbackOutput output(host);
  host->hold_output_open(true);
  std::vector<std::future<base::Status>> callers;
  for (int i = 0; i < 4; ++i)
    callers.push_back(std::async(std::launch::async, [&] { return output.ensure("speakers"); }));
  // Gives the four callers time to arrive while the first opening is still held. One that comes
  // later finds the running output, so the count of one holds either way.
  std::this_thread::sleep_for(milliseconds(30));
  host->hold_output_open(false);
  for (auto& caller : callers) EXPECT_TRUE(caller.get());
  EXPECT_EQ(host->output_streams_built(), 1u);
}

TEST_F(FeedbackOutputTest, SoundsPlayWithTheStoredVolumeAndOverlapWithoutWrapping) {
  auto output = std::make_shared<AudioFeedbackOutput>(host);
  FeedbackPlayback playback{store, output, host};
  auto quiet = dir.path() / "quiet.wav";
  auto loud = dir.path() / "loud.wav";
  write_wav(quiet, std::vector<float>(4800, 0.4f));
  write_wav(loud, std::vector<float>(4800, 0.9f));
  set([](auto& s) { s.audio_feedback_volume = 0.5f; });
  ASSERT_TRUE(play_on_feedback_output(playback, quiet));
  // The fake host records the mixer's last block on its own thread, a moment after the sound has ended.
  auto played = host->played();
  for (int i = 0; i < 1000 && std::count(played.begin(), played.end(), 0.2f) < 4800; ++i) {
    std::this_thread::sleep_for(milliseconds(5));
    played = host->played();
  }
  EXPECT_EQ(std::count(played.begin(), played.end(), 0.2f), 4800);

  set([](auto& s) { s.audio_feedback_volume = 1.0f; });
  // Slows the host down so that one sound is still playing when the other begins; without an
  // overlap there would be nothing to clip.
  host->set_output_pace(milliseconds(1), 48);
  auto first = std::async(std::launch::async, [&] { return play_on_feedback_output(playback, loud); });
  auto second = std::async(std::launch::async, [&] { return play_on_feedback_output(playback, loud); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  played = host->played();
  // The recording still holds the quiet sound, which fits the same range. Two samples of 0.9 add
  // up to 1.8 and must come out as 1.0; a sum that wrapped round would show up as a negative
  // value.
  for (float sample : played) {
    EXPECT_LE(sample, 1.0f);
    EXPECT_GE(sample, 0.0f);
  }
  EXPECT_GT(std::count(played.begin(), played.end(), 1.0f), 0);  // both at once: clipped, not wrapped
}

TEST_F(FeedbackOutputTest, PlayingReportsFileAndOutputErrors) {
  auto output = std::make_shared<AudioFeedbackOutput>(host);
  FeedbackPlayback playback{store, output, host};
  auto missing = play_on_feedback_output(playback, dir.path() / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing.wav"), std::string::npos);

  host->set_output_open_error("no sink");
  auto sound = dir.path() / "s.wav";
  write_wav(sound, std::vector<float>(48, 0.1f));
  // Closes any output still running, so that the next play has to open one and meets the error set
  // above. The same object opens again later, so shutdown is not final.
  output->shutdown();
  auto failed = play_on_feedback_output(playback, sound);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no sink");
  host->set_output_open_error(std::nullopt);
  EXPECT_TRUE(play_on_feedback_output(playback, sound));  // the next sound tries again
}

// Playback works without a shared output by opening a stream for the one sound and closing it
// before the call returns, which is why no stream is open afterwards.
TEST_F(FeedbackOutputTest, WithoutTheSharedOutputASoundOpensOneOfItsOwn) {
  test_support::LogCapture log("velmar_lib::audio_feedback");
  FeedbackPlayback playback{store, nullptr, host};
  auto sound = dir.path() / "s.wav";
  write_wav(sound, std::vector<float>(480, 0.1f), 16000);  // resampled to the output's rate
  ASSERT_TRUE(play_on_feedback_output(playback, sound));
  EXPECT_EQ(host->output_streams_open(), 0u);
  EXPECT_NE(log.text().find("AudioFeedbackOutput not in app state; opening a one-off output stream"),
            std::string::npos);
  auto played = host->played();
  // 480 frames at 16 kHz last 30 ms, which is 1440 frames at 48 kHz. Resampling blurs the edges of
  // the sound, hence the threshold at half the level of 0.1 and the margin of 40 frames.
  EXPECT_NEAR(std::count_if(played.begin(), played.end(), [](float s) { return s > 0.05f; }), 1440, 40);
}

}  // namespace
}  // namespace velmar::dictation
