// The GigaAM engine on generated networks with the real interface: known text out, foreign networks and
// missing files refused at load.
#include <gtest/gtest.h>

#include <fstream>

#include "speech/accelerator.h"
#include "speech/gigaam/gigaam_engine.h"
#include "test_support/gigaam_test_model.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace {

namespace onnx = test_support::onnx;
using sonolith::ErrorKind;
using sonolith::GigaAmEngine;
using sonolith::Quantization;

// 64 tokens, one per mel band; band 0 (the loudest band of silence) is the blank.
std::vector<std::string> band_tokens() {
  // The index is both the token id and the mel band that stands for it, so a tone in band 40 makes
  // the network answer with token 40. Plain "t" names carry no word mark and so join the text
  // before them.
  std::vector<std::string> tokens(64);
  tokens[0] = "<blk>";
  for (size_t i = 1; i < tokens.size(); ++i) tokens[i] = "t" + std::to_string(i);
  // U+2581 is the SentencePiece word mark. It becomes a space in the text, except at the very
  // start: ids 40, 48, 56 give "привет мир", not " привет мир".
  tokens[40] = "\u2581при";
  tokens[48] = "вет";
  tokens[56] = "\u2581мир";
  return tokens;
}

void append_silence(std::vector<float>& audio, size_t samples) { audio.resize(audio.size() + samples, 0.0f); }

// Each band becomes 4000 samples of tone (250 ms at 16 kHz) with 1600 samples of silence on both
// sides. Frames are 320 samples long and start every 160, so a gap holds 9 wholly silent frames,
// which read as blanks. Those blanks keep {40, 40} two tokens; without them the equal frames would
// run together into one. An empty list still gives 1600 samples of silence, enough for the network
// to run and answer with blanks.
std::vector<float> tones(const std::vector<size_t>& bands) {
  std::vector<float> audio;
  append_silence(audio, 1600);
  for (size_t band : bands) {
    test_support::append_tone(audio, test_support::band_centre_hz(band), 4000);
    append_silence(audio, 1600);
  }
  return audio;
}

class GigaAmEngineTest : public testing::Test {
 protected:
  // The counter gives each call a directory of its own, so a test can write several models without
  // one replacing another. A failed write is reported with EXPECT_TRUE, because the ASSERT macros
  // cannot be used in a function that returns a value.
  std::filesystem::path write_dir(const onnx::Graph& graph, const std::string& model_file = "model.int8.onnx") {
    const auto dir = temp_.path() / ("model" + std::to_string(count_++));
    EXPECT_TRUE(test_support::write_gigaam_dir(dir, graph, test_support::vocab_text(band_tokens()), model_file));
    return dir;
  }
  // The accelerator is set through a free function and not on an engine, so a choice made in one
  // test would otherwise carry over to later ones. This runs even when an assertion ends the test
  // early.
  void TearDown() override { sonolith::set_onnx_accelerator(sonolith::OnnxAccelerator::Auto); }

  test_support::TempDir temp_;
  int count_ = 0;
};

TEST_F(GigaAmEngineTest, GeneratedNetworkGivesTheKnownText) {
  auto engine = GigaAmEngine::load(write_dir(test_support::band_echo_graph()), Quantization::Int8, 1);
  ASSERT_TRUE(engine.ok()) << engine.error();
  EXPECT_EQ(engine.value()->blank_id(), 0);
  const struct {
    std::vector<size_t> bands;
    std::string text;
  } cases[] = {
      {{40, 48, 56}, "привет мир"},
      {{40, 40}, "при при"},  // the same token twice, silence between
      {{}, ""},
      {{56, 30}, "мирt30"},  // a token without the word mark joins the one before
  };
  for (const auto& c : cases) {
    auto result = engine.value()->transcribe(tones(c.bands), {});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value().text, c.text);
    EXPECT_FALSE(result.value().segments.has_value());
  }
  // The options are ignored; padding goes through the interface's provided call.
  sonolith::TranscribeOptions options;
  options.language = "en";
  // At 16 kHz this is 4800 zero samples in front and 3200 behind. They add only blank frames, so
  // the text stays that of the single tone.
  options.leading_silence_ms = 300;
  options.trailing_silence_ms = 200;
  options.translate = true;
  auto padded = engine.value()->transcribe_padded(tones({48}), options);
  ASSERT_TRUE(padded.ok()) << padded.error();
  EXPECT_EQ(padded.value().text, "вет");

  const auto caps = engine.value()->capabilities();
  EXPECT_EQ(caps.name, "GigaAM");
  EXPECT_EQ(caps.engine_id, "gigaam");
  EXPECT_EQ(caps.languages, std::vector<std::string>{"ru"});
  EXPECT_EQ(caps.sample_rate, 16000u);
}

TEST_F(GigaAmEngineTest, AudioShorterThanOneFrameNeverReachesTheNetwork) {
  // This network fails whenever it runs: 64 values per frame do not reshape into rows of 7.
  onnx::Graph graph = test_support::band_echo_graph();
  // One frame has 64 values, and 64 = 9 * 7 + 1, so the -1 cannot be resolved. The sizes are known
  // only at run time, which lets the network load and fail later.
  graph.initializers.push_back(onnx::int64_initializer("odd_shape", {3}, {1, -1, 7}));
  graph.nodes[0] = {"Reshape", {"features", "odd_shape"}, {"log_probs"}, {}};
  // The declared shape has to follow the new node: still float of rank 3, as the load check wants,
  // but with 7 in the last place.
  graph.outputs[0].dims = {int64_t{1}, std::string("a"), int64_t{7}};
  auto engine = GigaAmEngine::load(write_dir(graph), Quantization::Int8, 1);
  ASSERT_TRUE(engine.ok()) << engine.error();

  // 319 samples are one short of a 320-sample frame. There are no features to give the network,
  // and the answer is an empty text, not an error.
  auto short_audio = engine.value()->transcribe(std::vector<float>(319, 0.5f), {});
  ASSERT_TRUE(short_audio.ok()) << short_audio.error();
  EXPECT_EQ(short_audio.value().text, "");
  EXPECT_FALSE(short_audio.value().segments.has_value());
  auto empty = engine.value()->transcribe({}, {});
  ASSERT_TRUE(empty.ok());

  // One sample more makes exactly one frame. The failure here proves that the network does break
  // when run, so the successes above can only mean that it was not run.
  auto one_frame = engine.value()->transcribe(std::vector<float>(320, 0.5f), {});
  ASSERT_FALSE(one_frame.ok());
  EXPECT_EQ(sonolith::error_kind(one_frame.failure()), ErrorKind::Inference);
  EXPECT_TRUE(one_frame.error().starts_with("inference error: ")) << one_frame.error();
}

TEST_F(GigaAmEngineTest, ForeignNetworksAreRefusedAtLoad) {
  // Every case changes a fresh copy of the working graph, so changes do not add up and each
  // refusal comes from its own change alone.
  auto with = [](auto change) {
    onnx::Graph g = test_support::band_echo_graph();
    change(g);
    return g;
  };
  const struct {
    const char* what;
    onnx::Graph graph;
    std::string error;
  } cases[] = {
      {"renamed input", with([](onnx::Graph& g) {
         // The node that reads the input is renamed along with it. Otherwise the graph itself
         // would be invalid and fail before the engine looks for "features".
         g.inputs[0].name = "audio_signal";
         g.nodes[0].inputs[0] = "audio_signal";
       }),
       "inference error: the model has no input \"features\""},
      {"double features", with([](onnx::Graph& g) {
         // Input and output change type together to keep the graph consistent. In the message, -1
         // stands for the dimension without a fixed size, here the number of frames.
         g.inputs[0].element_type = onnx::kDouble;
         g.outputs[0].element_type = onnx::kDouble;
       }),
       "inference error: model input \"features\" is double of rank 3 [1,64,-1], expected float of rank 3"},
      {"scalar lengths", with([](onnx::Graph& g) {
         g.inputs[1].dims = {};
         g.outputs[1].dims = {};
       }),
       "inference error: model input \"feature_lengths\" is int64 of rank 0 [], expected int64 of rank 1"},
      {"80 bands", with([](onnx::Graph& g) {
         // The bands are dimension 1 of the features but dimension 2 of the scores, since the
         // network swaps time and bands.
         g.inputs[0].dims[1] = int64_t{80};
         g.outputs[0].dims[2] = int64_t{80};
       }),
       "inference error: model input \"features\" takes 80 mel bands, the features have 64"},
      {"extra input", with([](onnx::Graph& g) {
         // The Identity node gives the new input a use and an output, so the graph stays well
         // formed and the refusal is about the input the engine has no value for.
         g.inputs.push_back({"speed", onnx::kFloat, {int64_t{1}}});
         g.nodes.push_back({"Identity", {"speed"}, {"speed_out"}, {}});
         g.outputs.push_back({"speed_out", onnx::kFloat, {int64_t{1}}});
       }),
       "inference error: model input \"speed\" is not one the engine can give"},
      {"lengths first", with([](onnx::Graph& g) { std::swap(g.outputs[0], g.outputs[1]); }),
       "inference error: model output \"encoded_lengths\" is int64 of rank 1 [1], expected float of rank 3"},
      {"flat scores", with([](onnx::Graph& g) {
         // Flatten at axis 1 joins bands and frames into one dimension, so the scores have rank 2
         // and no separate time axis.
         g.nodes[0] = {"Flatten", {"features"}, {"log_probs"}, {{"axis", int64_t{1}}}};
         g.outputs[0].dims = {int64_t{1}, std::string("n")};
       }),
       "inference error: model output \"log_probs\" is float of rank 2 [1,-1], expected float of rank 3"},
  };
  for (const auto& c : cases) {
    auto engine = GigaAmEngine::load(write_dir(c.graph), Quantization::Int8, 1);
    ASSERT_FALSE(engine.ok()) << c.what;
    EXPECT_EQ(engine.error(), c.error) << c.what;
    EXPECT_EQ(sonolith::error_kind(engine.failure()), ErrorKind::Inference) << c.what;
  }
}

TEST_F(GigaAmEngineTest, MissingAndBrokenFiles) {
  const auto dir = write_dir(test_support::band_echo_graph(), "model.onnx");
  // Fp32 wants model.onnx; int8 falls back to it with a warning.
  {
    test_support::LogCapture log("sonolith::onnx::session");
    auto engine = GigaAmEngine::load(dir, Quantization::Int8, 1);
    ASSERT_TRUE(engine.ok()) << engine.error();
    EXPECT_NE(log.text().find("warning int8 model not found at " + (dir / "model.int8.onnx").string() +
                              ", falling back to model.onnx"),
              std::string::npos)
        << log.text();
  }
  // This directory holds only model.int8.onnx. The fallback goes one way: Int8 may use model.onnx,
  // but Fp32 does not accept the int8 file.
  const auto int8_only = write_dir(test_support::band_echo_graph());
  auto fp32 = GigaAmEngine::load(int8_only, Quantization::Fp32, 1);
  ASSERT_FALSE(fp32.ok());
  EXPECT_EQ(fp32.error(), "model not found: " + (int8_only / "model.onnx").string());
  EXPECT_EQ(sonolith::error_kind(fp32.failure()), ErrorKind::ModelNotFound);

  // This directory does have model.onnx, so with Fp32 the vocabulary is the only thing missing,
  // and the error must name it.
  std::filesystem::remove(dir / "vocab.txt");
  auto no_vocab = GigaAmEngine::load(dir, Quantization::Fp32, 1);
  ASSERT_FALSE(no_vocab.ok());
  EXPECT_EQ(no_vocab.error(), "model not found: " + (dir / "vocab.txt").string());

  // The temporary stream closes at the end of this statement, so the new content is on disk before
  // the load below reads it.
  std::ofstream(int8_only / "model.int8.onnx", std::ios::trunc) << "not a network";
  auto garbage = GigaAmEngine::load(int8_only, Quantization::Int8, 1);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(sonolith::error_kind(garbage.failure()), ErrorKind::Inference);
  // Only the presence of some detail after the prefix is checked, not its wording.
  EXPECT_GT(garbage.error().size(), std::string("inference error: ").size());

  const auto bad_vocab = write_dir(test_support::band_echo_graph());
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the line is not
  // valid UTF-8. That counts as an Io error, unlike a vocabulary that is absent.
  std::ofstream(bad_vocab / "vocab.txt", std::ios::trunc) << "\xc3\x28 0\n";
  auto unreadable = GigaAmEngine::load(bad_vocab, Quantization::Int8, 1);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(sonolith::error_kind(unreadable.failure()), ErrorKind::Io);
}

TEST_F(GigaAmEngineTest, AcceleratorsThisBuildLacksFallBackToTheCpu) {
  const auto dir = write_dir(test_support::band_echo_graph());
  const struct {
    sonolith::OnnxAccelerator accelerator;
    std::string warning;
  } cases[] = {
      {sonolith::OnnxAccelerator::Cuda, "CUDA execution provider is not built into this library"},
      {sonolith::OnnxAccelerator::Xnnpack, "XNNPACK execution provider is not built into this library"},
      {sonolith::OnnxAccelerator::DirectMl, "Failed to register DmlExecutionProvider"},
      {sonolith::OnnxAccelerator::Cpu, ""},
  };
  for (const auto& c : cases) {
    // The choice must be made before load, where the session is created and the warning logged.
    sonolith::set_onnx_accelerator(c.accelerator);
    // A new capture for each case keeps the warning of an earlier accelerator out of the Cpu case,
    // which must log none.
    test_support::LogCapture log("sonolith::onnx::session");
    auto engine = GigaAmEngine::load(dir, Quantization::Int8, 1);
    ASSERT_TRUE(engine.ok()) << engine.error();
    auto result = engine.value()->transcribe(tones({40, 48}), {});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value().text, "привет");
    if (c.warning.empty()) {
      EXPECT_EQ(log.text().find("warning"), std::string::npos) << log.text();
    } else {
      EXPECT_NE(log.text().find("warning " + c.warning), std::string::npos) << log.text();
    }
  }
}

}  // namespace
