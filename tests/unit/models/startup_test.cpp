// Start-up on temporary folders: custom-model scan, shipped model, old layout, status refresh, selection;
// then paths, deletion and cancellation of single models.
#include "model_fixture.h"

#include "test_support/log_capture.h"

namespace {

using namespace model_test;

// Keys a copy of the catalogue by model id so that tests can use at() and count(). emplace keeps
// the first entry of a repeated id, so the size checks count distinct ids. The map is a snapshot:
// it has to be built again to see what a later refresh or deletion changed.
std::map<std::string, ModelInfo> by_id(const ModelManager& manager) {
  std::map<std::string, ModelInfo> out;
  for (auto& m : manager.get_available_models()) out.emplace(m.id, m);
  return out;
}

// The fixture only names the data folder and never creates it, so the directory check shows that
// start-up makes the models folder itself. The three entries are the built-in ones, which are
// listed whether or not their files exist.
TEST(ModelStartup, AnEmptyDataFolderListsEveryModelAsNotDownloaded) {
  ManagerSetup setup;
  auto manager = setup.create(setup.options());
  ASSERT_TRUE(manager);
  EXPECT_TRUE(fs::is_directory(setup.models_dir()));
  const auto models = by_id(*manager);
  ASSERT_EQ(models.size(), 3u);
  for (const auto& [id, m] : models) EXPECT_FALSE(m.is_downloaded) << id;
  EXPECT_EQ(setup.selected_model, "");
  EXPECT_EQ(setup.selection_writes, 0) << "nothing downloaded: the settings are not written";
}

// Each file name exercises one rule of the custom scan: which names are taken, how the id is cut
// from the file name, how the display name is formed and how the size is rounded.
TEST(ModelStartup, CustomWhisperFilesBecomeEntries) {
  ManagerSetup setup;
  const auto dir = setup.models_dir();
  // This is the built-in turbo entry's own file, so it marks that entry as downloaded and must not
  // also appear as a custom model called "ggml-large-v3-turbo".
  write_file(dir / "ggml-large-v3-turbo.bin", "x");
  // Only 76800 bytes are written here. The resize then extends the file to 78643200 bytes, which
  // is 75 * 1048576, so size_mb must come out as exactly 75.
  write_file(dir / "ggml-small.bin", std::string(78643200 / 1024, 'a'));  // resized below
  fs::resize_file(dir / "ggml-small.bin", 78643200);
  // One byte short of 1048576, so the size in whole megabytes rounds down to 0 and not up to 1.
  write_file(dir / "tiny.bin", std::string(1048575, 'b'));
  write_file(dir / "base__en--q8.bin", "c");
  write_file(dir / "a.bin.bin", "d");
  // None of these may add an entry: "turbo.bin" would give the id of a built-in model,
  // ".hidden.bin" and ".bin" start with a dot, "x.BIN" shows that the ending is matched
  // case-sensitively, and "notes.txt" has another ending.
  for (const char* skipped : {"turbo.bin", ".hidden.bin", "x.BIN", "notes.txt", ".bin"}) write_file(dir / skipped, "e");
  fs::create_directories(dir / "folder.bin");
  fs::create_symlink(dir / "tiny.bin", dir / "linked.bin");

  auto manager = setup.create(setup.options());
  ASSERT_TRUE(manager);
  auto models = by_id(*manager);
  EXPECT_TRUE(models.at("turbo").is_downloaded);
  // The built-in entry wins over the file "turbo.bin"; had the scan replaced it, is_custom would
  // be true here.
  EXPECT_FALSE(models.at("turbo").is_custom);
  const auto& small = models.at("ggml-small");
  EXPECT_EQ(small.name, "Ggml Small");
  EXPECT_EQ(small.description, "Not officially supported");
  EXPECT_EQ(small.size_mb, 75u);
  EXPECT_TRUE(small.is_custom && small.is_downloaded && small.supports_language_selection);
  EXPECT_EQ(models.at("tiny").size_mb, 0u);
  // Runs of underscores and hyphens collapse into one space and each word gets a capital, while
  // the id keeps the original spelling.
  EXPECT_EQ(models.at("base__en--q8").name, "Base En Q8");
  // Both ".bin" endings are cut to form the id "a", yet filename keeps the full name, since that
  // is what has to be found on disk.
  EXPECT_EQ(models.at("a").filename, "a.bin.bin");
  EXPECT_TRUE(models.count("linked")) << "a link to a regular file is followed";
  for (const char* absent : {"ggml-large-v3-turbo", ".hidden", "x", "notes", "folder", ""})
    EXPECT_FALSE(models.count(absent)) << absent;
  // Three built-in entries plus the custom ids "ggml-small", "tiny", "base__en--q8", "a" and
  // "linked".
  EXPECT_EQ(models.size(), 3u + 5u);
  EXPECT_FALSE(setup.selected_model.empty()) << "a downloaded model is auto-selected";
}

TEST(ModelStartup, AnUnreadableEntryIsSkippedAndTheScanGoesOn) {
  ManagerSetup setup;
  const auto dir = setup.models_dir();
  fs::create_directories(dir);
  // The link points to itself, so following it fails with an error, unlike the dangling link
  // below, whose target is simply not there.
  fs::create_symlink(dir / "loop.bin", dir / "loop.bin");  // its kind cannot be read
  write_file(dir / "before.bin", "a");
  write_file(dir / "after.bin", "b");
  fs::create_symlink(dir / "gone.bin", dir / "dangling.bin");  // no file: passed over without a word
  // The capture has to exist before create(), because the scan and its warnings happen inside that
  // call.
  test_support::LogCapture log("velmar_lib::managers::model");
  auto manager = setup.create(setup.options());
  ASSERT_TRUE(manager);
  const auto models = by_id(*manager);
  EXPECT_TRUE(models.count("before") && models.count("after"));
  EXPECT_FALSE(models.count("loop") || models.count("dangling"));
  // The expected text ends in the operating system's own message for a link loop, so this check
  // depends on the platform's wording.
  EXPECT_NE(log.text().find("warning Failed to read directory entry: \"loop.bin\": Too many levels of symbolic links"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("dangling"), std::string::npos);
}

// The model's id, "gigaam-v3-e2e-ctc", differs from its folder name, "giga-am-v3-int8": files are
// checked by folder, while status and selection go by id.
TEST(ModelStartup, ShippedModelIsCopiedInAndSelected) {
  ManagerSetup setup;
  const auto shipped = setup.resources() / "resources/models/giga-am-v3-int8";
  write_file(shipped / "model.int8.onnx", "onnx");
  write_file(shipped / "vocab.txt", "a 0\n");
  // An incomplete earlier copy is replaced.
  write_file(setup.models_dir() / "giga-am-v3-int8/model.int8.onnx", "old");

  auto manager = setup.create(setup.options());
  ASSERT_TRUE(manager);
  EXPECT_EQ(read_file(setup.models_dir() / "giga-am-v3-int8/model.int8.onnx"), "onnx");
  EXPECT_TRUE(manager->get_model_info("gigaam-v3-e2e-ctc")->is_downloaded);
  EXPECT_EQ(setup.selected_model, "gigaam-v3-e2e-ctc");

  // Both files in place: nothing is copied again, even when they differ.
  write_file(setup.models_dir() / "giga-am-v3-int8/model.int8.onnx", "user's");
  // A second start-up over the same folders. The earlier copy counts as complete because both
  // files exist; contents are not compared, so a user's replacement survives.
  ASSERT_TRUE(setup.create(setup.options()));
  EXPECT_EQ(read_file(setup.models_dir() / "giga-am-v3-int8/model.int8.onnx"), "user's");
}

// The old layout kept the model as one file directly in the models folder. Conversion moves its
// content into the model's folder, takes the vocabulary from the application's resources, and
// leaves neither the old file nor its partial behind.
TEST(ModelStartup, OldSingleFileLayoutIsConverted) {
  ManagerSetup setup;
  write_file(setup.resources() / "resources/models/gigaam_vocab.txt", "v 0\n");
  write_file(setup.models_dir() / "giga-am-v3.int8.onnx", "model");
  write_file(setup.models_dir() / "giga-am-v3.int8.onnx.partial", "part");
  auto manager = setup.create(setup.options());
  ASSERT_TRUE(manager);
  EXPECT_EQ(read_file(setup.models_dir() / "giga-am-v3-int8/model.int8.onnx"), "model");
  EXPECT_EQ(read_file(setup.models_dir() / "giga-am-v3-int8/vocab.txt"), "v 0\n");
  EXPECT_FALSE(fs::exists(setup.models_dir() / "giga-am-v3.int8.onnx"));
  EXPECT_FALSE(fs::exists(setup.models_dir() / "giga-am-v3.int8.onnx.partial"));
  EXPECT_TRUE(manager->get_model_info("gigaam-v3-e2e-ctc")->is_downloaded);
}

// Only the old model file makes start-up ask for the vocabulary here, and the resolver's failure
// then ends start-up with its text appended to a prefix.
TEST(ModelStartup, ConversionWithoutAResourceFolderFailsStartUp) {
  ManagerSetup setup;
  write_file(setup.models_dir() / "giga-am-v3.int8.onnx", "model");
  auto options = setup.options();
  options.resolve_resource = [](const std::string&) -> base::Result<fs::path> { return base::err("no folder"); };
  // Calls ModelManager::create directly because the fixture's create() records a test failure
  // whenever the result is an error.
  auto made = ModelManager::create(std::move(options));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "Failed to resolve GigaAM vocab path: no folder");
}

// Two kinds of leftover are treated differently: a ".partial" file is kept and its 1000 bytes are
// reported as partial_size, while an ".extracting" folder is deleted, since a half-unpacked model
// is of no use.
TEST(ModelStartup, RefreshReadsPartialsAndRemovesAbandonedInstallations) {
  ManagerSetup setup;
  write_file(setup.models_dir() / "ggml-large-v3-turbo.bin.partial", std::string(1000, 'p'));
  write_file(setup.models_dir() / "gigaam-multilingual-ctc-int8.extracting/model.int8.onnx", "half");
  test_support::LogCapture log("velmar_lib::managers::model");
  auto manager = setup.create(setup.options());
  ASSERT_TRUE(manager);
  const auto turbo = *manager->get_model_info("turbo");
  EXPECT_FALSE(turbo.is_downloaded);
  EXPECT_EQ(turbo.partial_size, 1000u);
  EXPECT_FALSE(fs::exists(setup.models_dir() / "gigaam-multilingual-ctc-int8.extracting"));
  EXPECT_NE(log.text().find("Cleaning up interrupted extraction for model: gigaam-multilingual-ctc"),
            std::string::npos);
}

TEST(ModelStartup, SelectionOfAVanishedModelIsClearedAndAnotherChosen) {
  struct Case {
    std::string selected;
    bool turbo_present;
    std::string expected;
  };
  const Case cases[] = {
      {"my-custom", true, "turbo"},  // the custom file is gone: cleared, then a downloaded model chosen
      {"turbo", false, "turbo"},     // known but not downloaded: stays
      {"my-custom", false, ""},      // cleared, nothing to choose
  };
  // A new setup for each case gives it its own temporary folder and selection, so turbo's file
  // from the first case cannot affect the later ones.
  for (const auto& c : cases) {
    ManagerSetup setup;
    setup.selected_model = c.selected;
    if (c.turbo_present) write_file(setup.models_dir() / "ggml-large-v3-turbo.bin", "w");
    ASSERT_TRUE(setup.create(setup.options()));
    EXPECT_EQ(setup.selected_model, c.expected) << c.selected;
  }
}

// The three refusals have separate texts: an unknown id, an entry not marked as downloaded, and an
// entry marked as downloaded whose files on disk are not complete when the path is requested.
TEST(ModelFiles, PathsOnlyForUsableModels) {
  ManagerSetup setup;
  const auto dir = setup.models_dir();
  write_file(dir / "ggml-large-v3-turbo.bin", "w");
  write_file(dir / "ggml-large-v3-turbo.bin.partial", "p");
  write_file(dir / "giga-am-v3-int8/model.int8.onnx", "m");  // no vocab.txt
  write_file(dir / "gigaam-multilingual-ctc-int8/vocab.txt", "v");
  fs::create_directories(dir / "gigaam-multilingual-ctc-int8/model.int8.onnx");  // a folder, not a file
  write_file(dir / "mine.bin", "c");
  auto manager = setup.create(setup.options());
  ASSERT_TRUE(manager);

  EXPECT_EQ(manager->get_model_path("nope").error(), "Model not found: nope");
  EXPECT_EQ(manager->get_model_path("gigaam-v3-e2e-ctc").error(), "Model not available: gigaam-v3-e2e-ctc");
  EXPECT_EQ(manager->get_model_path("turbo").error(), "Complete model file not found: turbo")
      << "a leftover .partial makes a present file unusable";
  // A single-file model answers the path of its file, whereas a folder model answers the folder,
  // as the "gigaam-v3-e2e-ctc" check further down shows.
  EXPECT_EQ(manager->get_model_path("mine").value(), dir / "mine.bin");

  // A complete-looking directory that is not: refused the same way.
  write_file(dir / "giga-am-v3-int8/vocab.txt", "v");
  // The downloaded mark is stored at refresh time, so the newly written vocabulary has to be
  // picked up by a refresh before the path is asked for.
  manager->update_download_status();
  EXPECT_EQ(manager->get_model_path("gigaam-v3-e2e-ctc").value(), dir / "giga-am-v3-int8");
  fs::remove(dir / "giga-am-v3-int8/vocab.txt");
  // There was no refresh after the removal, so the entry is still marked as downloaded. The check
  // on disk refuses it, which is why the text differs from the "Model not available" seen earlier.
  EXPECT_EQ(manager->get_model_path("gigaam-v3-e2e-ctc").error(),
            "Complete model directory not found: gigaam-v3-e2e-ctc");
}

TEST(ModelFiles, DeletionRemovesFilesAndAnnouncesIt) {
  ManagerSetup setup;
  const auto dir = setup.models_dir();
  write_file(dir / "ggml-large-v3-turbo.bin.partial", "p");
  write_file(dir / "mine.bin", "c");
  auto manager = setup.create(setup.options());
  ASSERT_TRUE(manager);

  // Only a partial file left: removed, success, event.
  ASSERT_TRUE(manager->delete_model("turbo").ok());
  EXPECT_FALSE(fs::exists(dir / "ggml-large-v3-turbo.bin.partial"));
  // The built-in entry stays in the catalogue after deletion, and its partial size is already
  // reset without the test calling for a refresh.
  EXPECT_EQ(manager->get_model_info("turbo")->partial_size, 0u);
  // A custom model leaves the catalogue with its file.
  ASSERT_TRUE(manager->delete_model("mine").ok());
  EXPECT_FALSE(manager->get_model_info("mine"));
  EXPECT_EQ(setup.events->names(), (std::vector<std::string>{"model-deleted", "model-deleted"}));

  // Emptied so that the last check can show that neither failed deletion sends an event.
  setup.events->clear();
  // "turbo" is still a known id but has nothing left on disk, so it fails differently from
  // "ghost", which is not in the catalogue at all.
  EXPECT_EQ(manager->delete_model("turbo").error(), "No model files found to delete");
  EXPECT_EQ(manager->delete_model("ghost").error(), "Model not found: ghost");
  EXPECT_TRUE(setup.events->names().empty());
}

// The id does not even need to be in the catalogue: cancelling logs that nothing was active and
// still sends the event.
TEST(ModelFiles, CancellingWithoutADownloadStillAnnouncesIt) {
  ManagerSetup setup;
  auto manager = setup.create(setup.options());
  ASSERT_TRUE(manager);
  test_support::LogCapture log("velmar_lib::managers::model");
  manager->cancel_download("ghost");
  EXPECT_NE(log.text().find("No active download found for: ghost"), std::string::npos);
  // Exactly one event also means that start-up on an empty folder sent none.
  ASSERT_EQ(setup.events->all().size(), 1u);
  EXPECT_EQ(setup.events->all()[0].first, "model-download-cancelled");
  // The payload is the bare id as a JSON string, not an object with fields.
  EXPECT_EQ(setup.events->all()[0].second, "ghost");
}

}  // namespace
