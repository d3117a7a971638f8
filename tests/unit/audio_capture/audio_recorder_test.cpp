// The recorder against a fake host: what a recording holds, the stop handshake and its bounds, a stream
// that fails, and the level meter's flow.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "audio_toolkit/audio_recorder.h"
#include "capture_fixture.h"
#include "platform/fake_audio_host.h"
#include "test_support/log_capture.h"

namespace velmar::audio_toolkit {
namespace {

using namespace std::chrono_literals;
using platform::FakeAudioHost;
using velmar::test::block_of;
using velmar::test::eventually;
using velmar::test::ramp;
using velmar::test::ScriptedDetector;

constexpr size_t kBlock = 160;  // 10 ms at 16 kHz

// `speech` lies whole and in order in the recording, after at most one frame of what came before the
// start (the resampler's partial frame, completed by the first audio of the recording).
bool holds(const std::vector<float>& recording, const std::vector<float>& speech) {
  auto at = std::find(recording.begin(), recording.end(), speech.front());
  if (at == recording.end() || at - recording.begin() >= 480) return false;
  if (static_cast<size_t>(recording.end() - at) < speech.size()) return false;
  return std::equal(speech.begin(), speech.end(), at);
}

// The end marker's bound is far beyond any delay a loaded machine causes, so only a marker that never comes
// reaches it; the tests about the bounds themselves set theirs.
RecorderTimeouts quick() {
  RecorderTimeouts t;
  t.open = 2000ms;
  t.end_of_stream = 20s;
  t.reply = 2000ms;
  t.command_poll = 20ms;
  return t;
}

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() {
    host->set_inputs({FakeAudioHost::simple_input("Mic")});
    host->set_feed(2ms, kBlock * sizeof(float));
  }
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
};

TEST_F(RecorderTest, RecordingHoldsEveryFrameFromStartToStopInOrder) {
  host->set_feed(0ms, 0);
  AudioRecorder recorder(host, quick());
  ASSERT_TRUE(recorder.open(std::nullopt));
  ASSERT_TRUE(recorder.start());
  auto speech = ramp(1000);
  ASSERT_TRUE(host->deliver(block_of(speech)));
  host->set_feed(2ms, kBlock * sizeof(float));  // silence from now on: the stop's end marker
  auto samples = recorder.stop();
  ASSERT_TRUE(samples) << samples.error();
  ASSERT_GE(samples.value().size(), speech.size());
  EXPECT_EQ(samples.value().size() % 480, 0u) << "whole frames, the last one filled up with zeros";
  EXPECT_TRUE(std::equal(speech.begin(), speech.end(), samples.value().begin()));
  EXPECT_EQ(host->last_config()->format, platform::SampleFormat::F32);
}

TEST_F(RecorderTest, DetectorDecidesWhatIsKeptAndItsFailureKeepsTheFrame) {
  auto script = std::make_shared<ScriptedDetector::Script>();
  AudioRecorder recorder = AudioRecorder(host, quick()).with_vad(std::make_unique<ScriptedDetector>(script));
  ASSERT_TRUE(recorder.open(std::nullopt));

  script->keep_limit = 0;  // everything is noise
  ASSERT_TRUE(recorder.start());
  host->queue_block(block_of(ramp(960)));
  ASSERT_TRUE(eventually([&] { return host->delivered() > 5; }));
  auto nothing = recorder.stop();
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing.value().empty());

  {
    std::lock_guard guard(script->mutex);
    script->fail = true;
  }
  host->set_feed(0ms, 0);
  ASSERT_TRUE(recorder.start());
  auto speech = ramp(960);
  ASSERT_TRUE(host->deliver(block_of(speech)));
  host->set_feed(2ms, kBlock * sizeof(float));
  auto kept = recorder.stop();
  EXPECT_EQ(script->resets, 2u) << "each start resets the detector";
  ASSERT_TRUE(kept);
  EXPECT_TRUE(holds(kept.value(), speech)) << "as without a detector";
}

TEST_F(RecorderTest, BackToBackStopsEachGetTheirEndMarker) {
  AudioRecorder recorder(host, quick());
  ASSERT_TRUE(recorder.open(std::nullopt));
  test_support::LogCapture log("velmar_lib::audio_toolkit::audio::recorder");
  for (int take = 0; take < 3; ++take) {
    host->set_feed(0ms, 0);
    ASSERT_TRUE(recorder.start());
    auto speech = ramp(480, 1 + 1000 * static_cast<size_t>(take));  // never 0, which silence also holds
    ASSERT_TRUE(host->deliver(block_of(speech))) << "delivered at once after the previous stop returned";
    host->set_feed(2ms, kBlock * sizeof(float));
    auto stopped = recorder.stop();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(holds(stopped.value(), speech)) << "take " << take;
  }
  EXPECT_EQ(log.text().find("Timed out waiting for EndOfStream"), std::string::npos) << log.text();
}

TEST_F(RecorderTest, ClosedRecorderAnswersWithoutAWorker) {
  AudioRecorder recorder(host, quick());
  EXPECT_TRUE(recorder.start()) << "nothing to start: succeeds without effect";
  auto stopped = recorder.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "receiving on a closed channel");
  recorder.close();
  ASSERT_TRUE(recorder.open(std::nullopt));
  ASSERT_TRUE(recorder.open(std::nullopt));
  EXPECT_EQ(host->streams_built(), 1u) << "a second open keeps the running worker";
  EXPECT_EQ(recorder.device()->id, "Mic");
  recorder.close();
  EXPECT_FALSE(recorder.device());
  EXPECT_EQ(host->streams_open(), 0u);

  host->set_inputs({}, std::nullopt);
  auto none = recorder.open(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No input device found");
  EXPECT_EQ(none.failure().kind, kNoInputDevice);
}

// Each failed step says which it was, and the error gets the recorder's kind for the host's, whatever its text.
TEST_F(RecorderTest, OpenFailuresCarryTheirStepAndTheHostsKind) {
  struct Row {
    const char* what;
    void (*spoil)(FakeAudioHost::Input&);
    const char* expected;
    base::ErrorKind kind;
  } rows[] = {
      {"config", [](FakeAudioHost::Input& in) { in.config_error = base::err("gone"); },
       "Failed to fetch preferred config: gone", kRecorderOther},
      {"device gone",
       [](FakeAudioHost::Input& in) {
         in.config_error = base::err("no such input device: Mic", platform::kAudioNoDevice);
       },
       "Failed to fetch preferred config: no such input device: Mic", kNoInputDevice},
      {"format",
       [](FakeAudioHost::Input& in) {
         in.default_config.format = platform::SampleFormat::I24;
         in.ranges.clear();
       },
       "Unsupported sample format: I24", kRecorderOther},
      {"build", [](FakeAudioHost::Input& in) { in.build_error = base::err("busy"); },
       "Failed to build input stream: busy", kRecorderOther},
      {"build refused",
       [](FakeAudioHost::Input& in) { in.build_error = base::err("Access denied", platform::kAudioAccessDenied); },
       "Failed to build input stream: Access denied", kPermissionDenied},
      {"play refused",
       [](FakeAudioHost::Input& in) { in.play_error = base::err("Access denied", platform::kAudioAccessDenied); },
       "Failed to start microphone stream: Access denied", kPermissionDenied},
      {"play, text alone", [](FakeAudioHost::Input& in) { in.play_error = base::err("Permission denied"); },
       "Failed to start microphone stream: Permission denied", kRecorderOther},
  };
  for (const auto& row : rows) {
    auto input = FakeAudioHost::simple_input("Mic");
    row.spoil(input);
    host->set_inputs({input});
    AudioRecorder recorder(host, quick());
    auto opened = recorder.open(std::nullopt);
    ASSERT_FALSE(opened) << row.what;
    EXPECT_EQ(opened.error(), row.expected);
    EXPECT_EQ(opened.failure().kind, row.kind) << row.what;
    EXPECT_FALSE(recorder.is_open());
  }
}

TEST_F(RecorderTest, OpenThatHangsIsBounded) {
  auto t = quick();
  t.open = 100ms;
  host->hold_play(true);
  {
    AudioRecorder recorder(host, t);
    auto opened = recorder.open(std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Timed out opening the microphone");
    EXPECT_FALSE(recorder.is_open());
    host->hold_play(false);
    // The worker holds the host until it has ended; the recorder holds it too.
    ASSERT_TRUE(eventually([&] { return host.use_count() == 2; }));
  }
  EXPECT_EQ(host.use_count(), 1);
  EXPECT_EQ(host->streams_built(), 1u);
  EXPECT_EQ(host->streams_open(), 0u) << "the late stream is released by its worker";
}

// The recorder goes while its opening still hangs: its end waits only its bound. The worker, blocked in the
// sound system, is let go; should the device answer later, it goes no further (it keeps the stream and the
// host until the process ends).
TEST_F(RecorderTest, TheRecorderGoingWhileItsOpeningHangsWaitsOnlyItsBound) {
  auto t = quick();
  t.open = 100ms;
  host->hold_play(true);
  {
    AudioRecorder recorder(host, t);
    ASSERT_FALSE(recorder.open(std::nullopt));
    ASSERT_TRUE(eventually([&] { return host->streams_built() == 1; }));
  }
  EXPECT_EQ(host->streams_open(), 0u);
}

// A worker given up on is still owned: the recorder waits for it (as long as an opening) when it goes.
TEST_F(RecorderTest, AWorkerGivenUpOnIsWaitedForWhenTheRecorderGoes) {
  auto t = quick();
  t.open = 1500ms;
  host->hold_play(true);
  std::future<void> release;
  {
    AudioRecorder recorder(host, t);
    ASSERT_FALSE(recorder.open(std::nullopt));
    release = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(20ms);
      host->hold_play(false);
    });
  }
  EXPECT_EQ(host.use_count(), 1) << "the worker has ended: it no longer holds the host";
  EXPECT_EQ(host->streams_built(), 1u);
  EXPECT_EQ(host->streams_open(), 0u) << "the late stream is released before the recorder is gone";
}

TEST_F(RecorderTest, StopWithoutEndOfStreamReturnsAfterTheBound) {
  host->set_feed(0ms, 0);
  auto t = quick();
  t.end_of_stream = 300ms;
  AudioRecorder recorder(host, t);
  ASSERT_TRUE(recorder.open(std::nullopt));
  ASSERT_TRUE(recorder.start());
  auto speech = ramp(480);
  ASSERT_TRUE(host->deliver(block_of(speech)));
  test_support::LogCapture log("velmar_lib::audio_toolkit::audio::recorder");
  auto stopped = recorder.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped.value(), speech) << "what arrived before the stop";
  EXPECT_NE(log.text().find("Timed out waiting for EndOfStream from audio callback"), std::string::npos);
}

// A loaded machine: every frame takes the worker 60 ms, so the blocks delivered before the stop take it
// longer than the stop's limits together (1 s) to work through. None of them is lost.
TEST_F(RecorderTest, SlowWorkerKeepsEveryBlockDeliveredBeforeTheStop) {
  host->set_feed(0ms, 0);
  auto script = std::make_shared<ScriptedDetector::Script>();
  script->delay = 60ms;
  auto t = quick();
  t.end_of_stream = 400ms;
  t.reply = 600ms;
  AudioRecorder recorder = AudioRecorder(host, t).with_vad(std::make_unique<ScriptedDetector>(script));
  ASSERT_TRUE(recorder.open(std::nullopt));
  ASSERT_TRUE(recorder.start());
  auto speech = ramp(480 * 24);
  for (size_t at = 0; at < speech.size(); at += 480)
    ASSERT_TRUE(host->deliver(block_of(
        std::vector<float>(speech.begin() + static_cast<long>(at), speech.begin() + static_cast<long>(at + 480)))));
  host->set_feed(2ms, kBlock * sizeof(float));
  auto stopped = recorder.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(holds(stopped.value(), speech)) << stopped.value().size() << " samples";
}

// The block the host hands over when the stop is first seen was captured before it: it is kept.
TEST_F(RecorderTest, BlockInHandWhenTheStopIsSeenJoinsTheRecording) {
  host->set_feed(0ms, 0);
  AudioRecorder recorder(host, quick());
  ASSERT_TRUE(recorder.open(std::nullopt));
  ASSERT_TRUE(recorder.start());
  auto first = ramp(480, 1);
  auto last = ramp(480, 1001);
  ASSERT_TRUE(host->deliver(block_of(first)));
  auto stopping = std::async(std::launch::async, [&] { return recorder.stop(); });
  std::this_thread::sleep_for(100ms);  // most often the worker takes the stop meanwhile; else the block is queued audio
  ASSERT_TRUE(host->deliver(block_of(last)));
  auto stopped = stopping.get();
  ASSERT_TRUE(stopped) << stopped.error();
  auto both = first;
  both.insert(both.end(), last.begin(), last.end());
  EXPECT_TRUE(holds(stopped.value(), both));
}

// A recording opened together with its stream holds the stream's very first block, even one the device
// hands over before open() has returned.
TEST_F(RecorderTest, StreamOpenedForARecordingKeepsItsFirstBlock) {
  host->set_feed(0ms, 0);
  host->deliver_on_play(true);
  auto speech = ramp(480);
  host->queue_block(block_of(speech));
  AudioRecorder recorder(host, quick());
  ASSERT_TRUE(recorder.open(std::nullopt, true));
  ASSERT_EQ(host->delivered(), 1u);
  host->set_feed(2ms, kBlock * sizeof(float));
  auto stopped = recorder.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(holds(stopped.value(), speech));
}

TEST_F(RecorderTest, StopWhoseWorkerIsStuckFailsInsteadOfHanging) {
  auto script = std::make_shared<ScriptedDetector::Script>();
  auto t = quick();
  t.end_of_stream = 100ms;
  t.reply = 200ms;
  AudioRecorder recorder = AudioRecorder(host, t).with_vad(std::make_unique<ScriptedDetector>(script));
  ASSERT_TRUE(recorder.open(std::nullopt));
  ASSERT_TRUE(recorder.start());
  {
    std::lock_guard guard(script->mutex);
    script->hold = true;
  }
  {
    std::unique_lock lock(script->mutex);
    ASSERT_TRUE(script->changed.wait_for(lock, 5s, [&] { return script->holding; }));
  }
  auto stopped = recorder.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Timed out waiting for the recording from the microphone");
  {
    std::lock_guard guard(script->mutex);
    script->hold = false;
  }
  script->changed.notify_all();
  recorder.close();
}

TEST_F(RecorderTest, FailedStreamIsReportedAndReopened) {
  AudioRecorder recorder(host, quick());
  ASSERT_TRUE(recorder.open(std::nullopt));
  ASSERT_TRUE(recorder.start());
  test_support::LogCapture log("velmar_lib::audio_toolkit::audio::recorder");
  ASSERT_TRUE(host->fail_stream("Connection terminated"));
  EXPECT_FALSE(recorder.worker_alive());
  EXPECT_TRUE(recorder.is_open());
  auto stopped = recorder.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Microphone stream failed: Connection terminated");
  EXPECT_FALSE(recorder.start());
  EXPECT_NE(log.text().find("Stream error: Connection terminated"), std::string::npos);

  ASSERT_TRUE(recorder.open(std::nullopt)) << "a dead worker does not count as open";
  EXPECT_EQ(host->streams_built(), 2u);
  EXPECT_EQ(host->streams_open(), 1u);
  ASSERT_TRUE(recorder.start());
  // Counted from here: the first stream's blocks say nothing about the new one.
  const auto before = host->delivered();
  host->queue_block(block_of(ramp(480)));
  ASSERT_TRUE(eventually([&] { return host->delivered() > before + 5; }));
  auto again = recorder.stop();
  ASSERT_TRUE(again) << again.error();
  EXPECT_GE(again.value().size(), 480u);
}

TEST_F(RecorderTest, BlocksAfterTheConsumerEndedAreDroppedWithoutALogPerBlock) {
  AudioRecorder recorder(host, quick());
  ASSERT_TRUE(recorder.open(std::nullopt));
  size_t late = 0;
  host->on_release([&] {
    for (int i = 0; i < 3; ++i) late += host->deliver(block_of(ramp(kBlock))) ? 1 : 0;
  });
  test_support::LogCapture log("velmar_lib::audio_toolkit::audio::recorder");
  recorder.close();
  host->on_release(nullptr);
  EXPECT_EQ(late, 3u);
  auto text = log.text();
  size_t count = 0;
  for (auto at = text.find("Failed to send samples"); at != std::string::npos;
       at = text.find("Failed to send samples", at + 1))
    ++count;
  EXPECT_LE(count, 1u) << text;
}

TEST_F(RecorderTest, LevelsFlowWhetherOrNotARecordingRuns) {
  std::atomic<int> levels{0};
  host->set_feed(0ms, 0);
  AudioRecorder recorder = AudioRecorder(host, quick()).with_level_callback([&](std::vector<float> bands) {
    EXPECT_EQ(bands.size(), 16u);
    ++levels;
  });
  ASSERT_TRUE(recorder.open(std::nullopt));
  // 512-sample windows (16 kHz), whatever lies beyond a window dropped: one level per 4 blocks of 160.
  for (int i = 0; i < 8; ++i) host->deliver(block_of(std::vector<float>(kBlock, 0.1f)));
  EXPECT_TRUE(eventually([&] { return levels.load() == 2; })) << "no recording runs";
  ASSERT_TRUE(recorder.start());
  for (int i = 0; i < 4; ++i) host->deliver(block_of(std::vector<float>(kBlock, 0.1f)));
  EXPECT_TRUE(eventually([&] { return levels.load() == 3; })) << "while recording";
  recorder.close();
}

}  // namespace
}  // namespace velmar::audio_toolkit
