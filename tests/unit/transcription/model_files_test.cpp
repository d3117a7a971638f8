// The speech library's real engines behind the manager: a model file that is missing, cut short or of the
// wrong kind is a "loading_failed" with the engine's text, and the next load of a sound file works.
#include "speech/accelerator.h"
#include "test_support/temp_dir.h"
#include "unit/speech/ggml_test_model.h"
#include "unit/transcription/manager_fixture.h"

namespace velmar::transcription::testing {
namespace {

namespace fs = std::filesystem;

// Runs the manager on real engines with files made for the purpose. The accelerator choice is
// global to the process, so the constructor pins it to the CPU and the destructor sets it back to
// Auto for the tests that follow.
class ModelFilesTest : public ManagerTest {
 protected:
  ModelFilesTest() {
    sonolith::set_whisper_accelerator(sonolith::WhisperAccelerator::Cpu);
    const auto good = sonolith::testing::make_test_model().bytes();
    sonolith::testing::write_file(dir.path() / "good.bin", good);
    // The first half of a valid model: it begins correctly and then ends too early.
    sonolith::testing::write_file(dir.path() / "short.bin",
                                  std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    sonolith::testing::write_file(dir.path() / "text.bin", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
    // "gone" gets a catalogue entry and a path, but no file is written for it.
    for (const char* id : {"good", "short", "text", "gone"}) {
      catalog->add({id, std::string("Model ") + id, true, EngineKind::Whisper, {}});
      catalog->paths[id] = dir.path() / (std::string(id) + ".bin");
    }
    catalog->add({"giga-gone", "GigaAM gone", true, EngineKind::GigaAM, {}});
    catalog->paths["giga-gone"] = dir.path() / "no-such-dir";
  }
  ~ModelFilesTest() override { sonolith::set_whisper_accelerator(sonolith::WhisperAccelerator::Auto); }

  // Takes the fixture's options but clears the engine loader, which makes the manager use the
  // library's engines.
  TranscriptionManager& real_manager() {
    auto o = options();
    o.load_engine = nullptr;  // the library's engines
    manager_ = TranscriptionManager::create(o);
    return *manager_;
  }

  test_support::TempDir dir;
};

TEST_F(ModelFilesTest, BadFilesFailWithAnEventAndTheNextLoadWorks) {
  auto& m = real_manager();
  for (const char* id : {"short", "text", "gone", "giga-gone"}) {
    events->clear();
    auto r = m.load_model(id);
    ASSERT_FALSE(r.ok()) << id;
    const std::string prefix = std::string("Failed to load ") +
                               (std::string(id) == "giga-gone" ? "gigaam" : "whisper") + " model " + id + ": ";
    // rfind with position 0 tests for a prefix. The size check after it makes sure that the
    // engine's own text follows the prefix.
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), prefix.size()) << id;
    EXPECT_EQ(events->types(), (std::vector<std::string>{"loading_started", "loading_failed"})) << id;
    EXPECT_EQ(events->last()["error"], r.error()) << id;
    EXPECT_FALSE(m.is_model_loaded()) << id;
  }
  // The same manager that has just failed four times, so no failure may leave the loading flag or
  // a half-loaded engine behind.
  ASSERT_TRUE(m.load_model("good").ok());
  set([](auto& s) { s.selected_language = "auto"; });
  // One second of silence at 16 kHz. The text does not matter, just that the engine can run.
  auto text = m.transcribe(std::vector<float>(16000, 0.0f));
  EXPECT_TRUE(text.ok()) << text.error();
  EXPECT_TRUE(m.is_model_loaded());
}

}  // namespace
}  // namespace velmar::transcription::testing
