// Archive installation: fixtures written with libarchive in the test, including hostile ones.
#include "managers/model/archive_unpack.h"
#include "model_fixture.h"

#include <archive.h>
#include <archive_entry.h>

namespace {

using namespace model_test;
using velmar::model::ArchiveLimits;
using velmar::model::unpack_tar_gz;

struct Entry {
  std::string path;
  enum { file, folder, symlink, hardlink, fifo } kind = file;
  std::string content;  // file data, or the link target
};

void write_tar_gz(const fs::path& out, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, out.c_str());
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 06755);
    archive_entry_set_uid(entry, 4242);
    switch (e.kind) {
      case Entry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Entry::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == Entry::file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(e.path(), root).string() + (e.is_symlink() ? "@" : e.is_directory() ? "/" : ""));
  return out;
}

TEST(ArchiveUnpack, TakesOnlyRegularFilesAndFoldersInsideTheTarget) {
  test_support::TempDir dir;
  const auto archive = dir.path() / "m.tar.gz";
  write_tar_gz(archive, {{"model/", Entry::folder},
                         {"model/model.int8.onnx", Entry::file, "onnx"},
                         {"../escape.txt", Entry::file, "out"},
                         {"model/../../escape2.txt", Entry::file, "out"},
                         {"/abs/file.txt", Entry::file, "abs"},
                         {"model/link", Entry::symlink, "/etc/passwd"},
                         {"model/hard", Entry::hardlink, "model/model.int8.onnx"},
                         {"model/pipe", Entry::fifo}});
  const auto target = dir.path() / "out" / "inner";
  fs::create_directories(target);
  ASSERT_TRUE(unpack_tar_gz(archive, target, ArchiveLimits{}).ok());
  EXPECT_EQ(tree(target), (std::set<std::string>{"model/", "model/model.int8.onnx", "abs/", "abs/file.txt"}));
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "escape.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "escape2.txt"));
  // Owners and special bits are not restored.
  const auto perms = fs::status(target / "model/model.int8.onnx").permissions();
  EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none);
}

TEST(ArchiveUnpack, RefusesBombsAndDamagedStreams) {
  test_support::TempDir dir;
  const auto bomb = dir.path() / "bomb.tar.gz";
  write_tar_gz(bomb, {{"a", Entry::file, std::string(1 << 20, '\0')}});
  fs::create_directories(dir.path() / "t1");
  auto capped = unpack_tar_gz(bomb, dir.path() / "t1", ArchiveLimits{4096, 100});
  ASSERT_FALSE(capped.ok());
  EXPECT_NE(capped.error().find("more than 4096 bytes"), std::string::npos);

  const auto plain = dir.path() / "plain.bin";
  write_file(plain, "this is not an archive at all");
  EXPECT_FALSE(unpack_tar_gz(plain, dir.path() / "t1", ArchiveLimits{}).ok());
  auto damaged = read_file(bomb);
  damaged.resize(damaged.size() / 2);
  write_file(dir.path() / "damaged.tar.gz", damaged);
  EXPECT_FALSE(unpack_tar_gz(dir.path() / "damaged.tar.gz", dir.path() / "t1", ArchiveLimits{}).ok());
}

// A directory model installed from an archive through the whole download.
struct ArchiveModel {
  ManagerSetup setup;
  test_support::LoopbackHttpServer server;
  std::shared_ptr<ModelManager> manager;

  explicit ArchiveModel(std::string archive_bytes, ArchiveLimits limits = {})
      : server([bytes = std::move(archive_bytes)](const test_support::HttpRequest&) {
          return test_support::reply(200, bytes);
        }) {
    auto options = setup.options(server.origin());
    ModelInfo info = velmar::model::builtin_models(options.origins)[0];
    info.id = "packed";
    info.filename = "packed-dir";
    info.url = server.origin() + "/packed.tar.gz";
    options.builtin = {info};
    options.archive_limits = limits;
    manager = setup.create(options);
  }
  fs::path final_dir() const { return setup.models_dir() / "packed-dir"; }
};

std::string tar_gz_bytes(const std::vector<Entry>& entries) {
  test_support::TempDir dir;
  write_tar_gz(dir.path() / "a.tar.gz", entries);
  return read_file(dir.path() / "a.tar.gz");
}

TEST(ArchiveInstall, SingleTopFolderBecomesTheModelFolder) {
  ArchiveModel m(tar_gz_bytes({{"top/model.int8.onnx", Entry::file, "m"},
                               {"top/vocab.txt", Entry::file, "v"},
                               {"beside.txt", Entry::file, "b"}}));
  ASSERT_TRUE(m.manager->download_model_file("packed").ok());
  EXPECT_EQ(tree(m.final_dir()), (std::set<std::string>{"model.int8.onnx", "vocab.txt"}));
  EXPECT_TRUE(m.manager->get_model_info("packed")->is_downloaded);
  EXPECT_FALSE(fs::exists(m.setup.models_dir() / "packed-dir.extracting"));
  EXPECT_FALSE(fs::exists(m.setup.models_dir() / "packed-dir.partial"));
}

TEST(ArchiveInstall, FlatArchiveIsTheModelFolderAsItIs) {
  ArchiveModel m(tar_gz_bytes({{"model.int8.onnx", Entry::file, "m"}, {"vocab.txt", Entry::file, "v"}}));
  ASSERT_TRUE(m.manager->download_model_file("packed").ok());
  EXPECT_EQ(tree(m.final_dir()), (std::set<std::string>{"model.int8.onnx", "vocab.txt"}));
}

TEST(ArchiveInstall, EveryFailureClearsTheInstallationAndAnnouncesIt) {
  struct Case {
    const char* name;
    std::string bytes;
    ArchiveLimits limits;
    std::string error_start;
  };
  const Case cases[] = {
      {"damaged gzip", "\x1f\x8b\x08garbage", {}, "Failed to extract archive: "},
      {"bomb", tar_gz_bytes({{"a", Entry::file, std::string(100000, 'z')}}), {1000, 10}, "Failed to extract archive: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveModel m(c.bytes, c.limits);
    auto result = m.manager->download_model_file("packed");
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    const auto failed = m.setup.events->payloads("model-extraction-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].dump(), nlohmann::ordered_json({{"error", result.error()}, {"model_id", "packed"}}).dump());
    EXPECT_FALSE(fs::exists(m.setup.models_dir() / "packed-dir.extracting"));
    EXPECT_FALSE(fs::exists(m.setup.models_dir() / "packed-dir.partial"));
    EXPECT_FALSE(fs::exists(m.final_dir()));
    // Not stuck as "being installed": a later refresh or download is free to go.
    EXPECT_FALSE(m.manager->get_model_info("packed")->is_downloading);
  }
}

}  // namespace
