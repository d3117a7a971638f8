// Our Whisper numbers against the reference computed for the shared test models.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "speech/wav_input.h"
#include "speech/whisper/decoding.h"
#include "speech/whisper/mel.h"
#include "speech/whisper/model.h"
#include "speech/whisper/network.h"
#include "test_support/shared_folder.h"

namespace fs = std::filesystem;
using namespace sonolith;
using namespace sonolith::whisper;

namespace {

const fs::path kDir = test_support::shared_folder() / "testdata" / "whisper";

struct Tolerance {
  const char* type;
  bool flash_attn;  // how the reference computed it
  bool top5;
  double rms;
  double max;
};

constexpr Tolerance kTolerances[] = {
    {"f32", false, true, 0.02, 0.1}, {"f16", true, false, 0.1, 0.5},  {"q8_0", true, false, 0.15, 0.6},
    {"q5_0", true, false, 0.5, 2.5}, {"q4_0", true, false, 0.5, 2.5},
};

std::vector<float> read_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> v(static_cast<size_t>(fs::file_size(path)) / 4);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
  return v;
}

std::vector<int> top_ids(const std::vector<float>& v, int k) {
  std::vector<int> ids(v.size());
  std::iota(ids.begin(), ids.end(), 0);
  std::partial_sort(ids.begin(), ids.begin() + k, ids.end(), [&](int a, int b) { return v[a] > v[b]; });
  ids.resize(static_cast<size_t>(k));
  return ids;
}

void compare_logits(const std::string& label, const Tolerance& tol, const std::vector<float>& ours,
                    const std::vector<float>& ref) {
  ASSERT_EQ(ours.size(), ref.size()) << label;
  double sq = 0.0, mx = 0.0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const double d = std::abs(double{ours[i]} - ref[i]);
    sq += d * d;
    mx = std::max(mx, d);
  }
  const double rms = std::sqrt(sq / static_cast<double>(ours.size()));
  std::printf("%-16s rms %.5f  max %.5f\n", label.c_str(), rms, mx);
  EXPECT_LE(rms, tol.rms) << label;
  EXPECT_LE(mx, tol.max) << label;
  if (tol.top5) {
    EXPECT_EQ(top_ids(ours, 5), top_ids(ref, 5)) << label;
  } else {
    EXPECT_EQ(top_ids(ours, 1), top_ids(ref, 1)) << label;
  }
}

class WhisperReference : public ::testing::TestWithParam<Tolerance> {
 protected:
  void SetUp() override {
    if (auto missing = test_support::missing_from_shared_folder({kDir / "golden-f32.json"})) GTEST_SKIP() << *missing;
  }
};

TEST_P(WhisperReference, MatchesReferenceNumbers) {
  const Tolerance tol = GetParam();
  const std::string type = tol.type;
  nlohmann::json golden;
  std::ifstream(kDir / ("golden-" + type + ".json")) >> golden;

  ThreadPool loader(1);
  auto model = load_model(kDir / ("velmar-test-" + type + ".bin"), loader);
  ASSERT_TRUE(model.ok()) << model.error();
  const auto& vocab = *model.value()->vocab;

  // The matrices keep the file's element type and (but for f32 ones that BLAS needs float-aligned)
  // are read in place from the mapped file.
  const auto& w0 = model.value()->dec[0].mlp.w0;
  EXPECT_STREQ(ggml_type_name(w0.type), type.c_str());
  if (w0.type != GgmlType::F32) {
    const ModelBytes& bytes = *model.value()->bytes;
    EXPECT_GE(w0.data, bytes.data());
    EXPECT_LE(w0.data + w0.row_bytes() * static_cast<size_t>(w0.rows), bytes.data() + bytes.size());
  }

  const auto& tok = golden["tokens"];
  EXPECT_EQ(vocab.eot(), tok["eot"]);
  EXPECT_EQ(vocab.sot(), tok["sot"]);
  EXPECT_EQ(vocab.prev(), tok["prev"]);
  EXPECT_EQ(vocab.no_timestamps(), tok["not"]);
  EXPECT_EQ(vocab.beg(), tok["beg"]);
  EXPECT_EQ(vocab.translate(), tok["translate"]);
  EXPECT_EQ(vocab.transcribe(), tok["transcribe"]);
  EXPECT_EQ(vocab.lang_token(language_id("en")), tok["lang_en"]);
  EXPECT_EQ(vocab.lang_token(language_id("ru")), tok["lang_ru"]);
  for (const auto& row : golden["tokenize"]) {
    EXPECT_EQ(vocab.tokenize(row["text"].get<std::string>()), row["ids"].get<std::vector<int>>())
        << row["text"].get<std::string>();
  }

  auto samples = read_wav_samples(kDir / "speech-16k.wav");
  ASSERT_TRUE(samples.ok()) << samples.error();
  ASSERT_EQ(samples.value().size(), golden["n_samples"].get<size_t>());
  CpuNetwork net(model.value(), 2, tol.flash_attn);  // one thread: tiny products only wait for more
  net.set_mel(log_mel_spectrogram(samples.value(), model.value()->filters));
  EXPECT_EQ(net.n_audio_frames(), golden["mel_len"].get<int>());

  const auto probs = language_probabilities(net, vocab, 0).value();
  const auto& lang = golden["lang_detect"];
  const int best = static_cast<int>(std::max_element(probs.begin(), probs.end()) - probs.begin());
  EXPECT_EQ(std::string(language_code(best)), lang["best"].get<std::string>());
  for (const auto& entry : lang["top5"]) {
    const float p = probs[static_cast<size_t>(language_id(entry[0].get<std::string>()))];
    std::printf("%-5s lang %-3s ours %.6f ref %.6f\n", type.c_str(), entry[0].get<std::string>().c_str(), p,
                entry[1].get<double>());
    EXPECT_NEAR(p, entry[1].get<double>(), 0.02) << entry[0];
  }

  auto run = [&](const std::vector<int>& tokens) {
    std::vector<DecodeEntry> entries;
    for (size_t i = 0; i < tokens.size(); ++i) {
      entries.push_back({tokens[i], static_cast<int>(i), 0, i + 1 == tokens.size()});
    }
    std::vector<float> logits;
    net.decode(entries, logits);
    return logits;
  };
  compare_logits(type + " logits1", tol, run({vocab.sot(), vocab.lang_token(0), vocab.transcribe(), vocab.beg()}),
                 read_floats(kDir / ("golden-" + type + ".logits1.f32")));
  compare_logits(type + " logits2", tol,
                 run({vocab.sot(), vocab.lang_token(4), vocab.translate(), vocab.no_timestamps(), 2425, 1002}),
                 read_floats(kDir / ("golden-" + type + ".logits2.f32")));
}

INSTANTIATE_TEST_SUITE_P(Models, WhisperReference, ::testing::ValuesIn(kTolerances),
                         [](const auto& p) { return std::string(p.param.type); });

// Decoding on many threads (more than the heads keep busy), one and three hypotheses get the same
// logits to the bit as on one thread: the work is split, never a sum.
TEST_F(WhisperReference, DecodingOnManyThreadsGivesTheSameLogits) {
  ThreadPool loader(1);
  auto model = load_model(kDir / "velmar-test-f16.bin", loader);
  ASSERT_TRUE(model.ok()) << model.error();
  auto samples = read_wav_samples(kDir / "speech-16k.wav");
  ASSERT_TRUE(samples.ok()) << samples.error();
  const auto& vocab = *model.value()->vocab;
  const std::vector<int> prompt = {vocab.sot(), vocab.lang_token(0), vocab.transcribe()};
  auto logits_on = [&](int threads) {
    CpuNetwork net(model.value(), 3, true);
    net.set_mel(log_mel_spectrogram(samples.value(), model.value()->filters));
    net.encode(0, {});  // on one thread: the encoder's tiles follow the thread count
    net.set_threads(threads);
    std::vector<DecodeEntry> entries;
    for (size_t i = 0; i < prompt.size(); ++i) entries.push_back({prompt[i], static_cast<int>(i), 0, false});
    std::vector<float> logits, all;
    net.decode(entries, logits);
    for (int slot = 1; slot < 3; ++slot) net.copy_slot(0, slot, static_cast<int>(prompt.size()));
    const DecodeEntry one{vocab.beg(), 3, 0, true};
    net.decode({&one, 1}, logits);
    all = logits;
    const DecodeEntry three[] = {{vocab.beg() + 1, 4, 0, true}, {2425, 3, 1, true}, {1002, 3, 2, true}};
    net.decode(three, logits);
    all.insert(all.end(), logits.begin(), logits.end());
    return all;
  };
  const auto alone = logits_on(1);
  const auto many = logits_on(16);
  ASSERT_EQ(alone.size(), many.size());
  EXPECT_EQ(std::memcmp(alone.data(), many.data(), alone.size() * sizeof(float)), 0);
}

}  // namespace
