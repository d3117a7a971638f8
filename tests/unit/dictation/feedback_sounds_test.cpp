/*
 * Follows a feedback sound from the settings to the speaker: which file a theme stands for,
 * whether the sound is played at all, and what is logged when it cannot be. The path tests call
 * the resolver alone. The others fill an app state with paths, settings, a fake audio host and a
 * runtime, then play through the dictation sounds or the preview command. Each test file has its
 * own sample level, so counting the recorded samples at that level tells which file was played and
 * how often.
 */
#include "dictation/feedback_sounds.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include "commands/feedback.h"

#include <algorithm>
#include <thread>
#include "platform/fake_audio_host.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"
#include "shellkit/app_state.h"
#include "shellkit/runtime.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace velmar::dictation {
namespace {

using settings::SoundTheme;

// Creates the parent folders first, since the resource and data folders under the temporary folder
// do not exist yet and sf_open would fail without them.
void write_wav(const std::filesystem::path& path, std::size_t frames, float value) {
  std::filesystem::create_directories(path.parent_path());
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> samples(frames, value);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
}

TEST(SoundPath, ThemesResolveToResourcesAndTheCustomThemeToTheDataFolder) {
  PathEnvironment paths;
  paths.executable_dir = "/opt/velmar";
  paths.portable_root = "/portable/Data";
  struct Case {
    SoundTheme theme;
    FeedbackSound sound;
    std::string path;
  };
  const std::vector<Case> cases = {
      {SoundTheme::Marimba, FeedbackSound::Start, "/opt/velmar/resources/marimba_start.wav"},
      {SoundTheme::Marimba, FeedbackSound::Stop, "/opt/velmar/resources/marimba_stop.wav"},
      {SoundTheme::Pop, FeedbackSound::Start, "/opt/velmar/resources/pop_start.wav"},
      {SoundTheme::Pop, FeedbackSound::Stop, "/opt/velmar/resources/pop_stop.wav"},
      {SoundTheme::Custom, FeedbackSound::Start, "/portable/Data/custom_start.wav"},
      {SoundTheme::Custom, FeedbackSound::Stop, "/portable/Data/custom_stop.wav"},
  };
  // Built-in themes lie in the resources folder beside the program, the custom theme directly in
  // the data folder, so each of the two depends on a different entry of the environment.
  for (const auto& c : cases) {
    settings::AppSettings s;
    s.sound_theme = c.theme;
    auto path = resolve_sound_path(paths, s, c.sound);
    ASSERT_TRUE(path) << c.path;
    EXPECT_EQ(path->string(), c.path);
  }
  // Without the per-user folder the custom theme has no path; without the program's folder the others.
  PathEnvironment nowhere;
  // The plain AppSettings{} used below stands for a built-in theme, so the two checks cover one
  // missing folder each.
  settings::AppSettings custom;
  custom.sound_theme = SoundTheme::Custom;
  EXPECT_FALSE(resolve_sound_path(nowhere, custom, FeedbackSound::Start));
  EXPECT_FALSE(resolve_sound_path(nowhere, settings::AppSettings{}, FeedbackSound::Start));
  // With no portable folder set, the per-user data folder is used, and there the files lie in a
  // subfolder named app.velmar.
  nowhere.xdg_data_home = "/home/u/.local/share";
  EXPECT_EQ(resolve_sound_path(nowhere, custom, FeedbackSound::Stop)->string(),
            "/home/u/.local/share/app.velmar/custom_stop.wav");
}

// The start sound has 480 samples of 0.25 and the stop sound 960 of 0.5. The default volume leaves
// those levels unchanged; if that default moved, the exact counts in these tests would drop to
// zero.
struct FeedbackSoundsTest : ::testing::Test {
  FeedbackSoundsTest() {
    paths->executable_dir = dir.path() / "exe";
    paths->portable_root = dir.path() / "data";
    host->set_outputs({{"sink-a", "Speakers"}});
    host->set_default_output("sink-a");
    host->set_output_config({1, 48000, platform::SampleFormat::F32});
    state->manage(paths);
    state->manage(store);
    // Registered under the interface type, because the code under test asks the state for an
    // AudioHost and knows nothing of the fake.
    state->manage<platform::AudioHost>(host);
    state->manage(output);
    state->manage(runtime);
    write_wav(dir.path() / "exe/resources/marimba_start.wav", 480, 0.25f);
    write_wav(dir.path() / "exe/resources/marimba_stop.wav", 960, 0.5f);
  }
  void set(const std::function<void(settings::AppSettings&)>& change) {
    ASSERT_TRUE(settings::update_settings(*store, change));
  }
  // Exact comparison works because 0.125, 0.25 and 0.5 have exact float values. The host keeps
  // everything it has recorded, so the result is a running total for the whole test, not for the
  // last sound.
  std::size_t played_at(float level) {
    auto played = host->played();
    return static_cast<std::size_t>(std::count(played.begin(), played.end(), level));
  }
  // A sound counts as played once the mixer took its last sample; the host records that block a moment later.
  std::size_t played_at_least(float level, std::size_t expected) {
    // Gives up after about five seconds and returns the count reached so far. A sound that is
    // missing then fails the caller's comparison with its number instead of hanging the test.
    for (int i = 0; i < 1000 && played_at(level) < expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return played_at(level);
  }
  // Goes in through the command itself, with the JSON argument the command reads, so its parsing
  // of the sound type is tested too.
  commands::Answer test_sound(const std::string& type) {
    commands::CommandContext ctx{*state, "main", "play_test_sound"};
    return commands::play_test_sound(ctx, commands::Args(nlohmann::json{{"sound_type", type}}));
  }

  test_support::TempDir dir;
  std::shared_ptr<PathEnvironment> paths = std::make_shared<PathEnvironment>();
  std::shared_ptr<platform::FakeAudioHost> host = std::make_shared<platform::FakeAudioHost>();
  std::shared_ptr<settings::SettingsStore> store =
      std::make_shared<settings::SettingsStore>(settings::SettingsStore::Options{
          dir.path() / "data", dir.path() / "keys" / "settings.key", std::chrono::hours(1)});
  // Must come after the host, from which it is built: members are initialised in the order of
  // declaration.
  std::shared_ptr<AudioFeedbackOutput> output = std::make_shared<AudioFeedbackOutput>(host);
  std::shared_ptr<shellkit::AppState> state = std::make_shared<shellkit::AppState>();
  std::shared_ptr<shellkit::Runtime> runtime = std::make_shared<shellkit::Runtime>(1, 1);
};

// The audio_feedback switch governs the sounds of a dictation, while the preview command ignores
// it, so a user can hear a theme before turning the sounds on.
TEST_F(FeedbackSoundsTest, DictationSoundsFollowTheSwitchWhileThePreviewAlwaysPlays) {
  AppFeedbackSounds sounds(*state);
  sounds.play_feedback_sound_blocking(FeedbackSound::Start);
  EXPECT_EQ(host->output_streams_built(), 0u);  // off by default: not even the output is opened

  ASSERT_TRUE(test_sound("start"));
  EXPECT_EQ(played_at_least(0.25f, 480u), 480u);
  ASSERT_TRUE(test_sound("stop"));
  EXPECT_EQ(played_at_least(0.5f, 960u), 960u);

  set([](auto& s) { s.audio_feedback = true; });
  sounds.play_feedback_sound_blocking(FeedbackSound::Start);
  // The preview already left 480 samples at this level, so 960 means that the start sound was
  // played once more. The stop sound likewise goes from 960 to 1920.
  EXPECT_EQ(played_at_least(0.25f, 960u), 960u);
  sounds.play_feedback_sound(FeedbackSound::Stop);  // on a thread of the runtime
  EXPECT_EQ(played_at_least(0.5f, 1920u), 1920u);
}

// The type is matched with its case, so "Start" is as unknown as an empty one. The command still
// succeeds with a null answer; the warning in the log is the only sign.
TEST_F(FeedbackSoundsTest, UnknownPreviewTypeWarnsAndPlaysNothing) {
  test_support::LogCapture log("velmar_lib::commands::audio");
  for (const char* type : {"Start", "STOP", ""}) {
    auto answer = test_sound(type);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer.value().is_null());
  }
  EXPECT_EQ(host->output_streams_built(), 0u);
  EXPECT_NE(log.text().find("warning Unknown sound type: Start"), std::string::npos) << log.text();
}

TEST_F(FeedbackSoundsTest, CustomThemeWithoutItsStopFileLogsThatPathAndStillPlaysTheStart) {
  test_support::LogCapture log("velmar_lib::audio_feedback");
  // 0.125 is a level neither built-in sound uses, so finding it proves that the custom file was
  // played. No custom_stop.wav is written, which makes the second sound fail.
  write_wav(dir.path() / "data/custom_start.wav", 240, 0.125f);
  set([](auto& s) {
    s.audio_feedback = true;
    s.sound_theme = SoundTheme::Custom;
  });
  AppFeedbackSounds sounds(*state);
  // These calls return nothing, so the failure can be seen in the log alone. Playing the start
  // before the broken stop shows that each sound finds its file by itself.
  sounds.play_feedback_sound_blocking(FeedbackSound::Start);
  sounds.play_feedback_sound_blocking(FeedbackSound::Stop);
  EXPECT_EQ(played_at_least(0.125f, 240u), 240u);
  auto expected = "error Failed to play sound '" + (dir.path() / "data/custom_stop.wav").string() + "'";
  EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
}

}  // namespace
}  // namespace velmar::dictation
