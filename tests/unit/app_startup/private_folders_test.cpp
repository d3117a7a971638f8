// The folders and files that hold what the user dictated are the user's alone: created 0700 / 0600,
// tightened at start when they are ours, and left as they are when they are links or someone else's.
#include "base/data_dir.h"
#include "base/log.h"
#include "base/portable.h"
#include "base/private_path.h"
#include "shellkit/logging_plugin.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits, turning 0100600 into 0600. A path that cannot be examined gives 0, which matches none of
// the modes expected here.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The mode is set in a separate step because the umask trims the one used at creation: with 022, a
// folder asked for as 0777 would come out as 0755.
void make_dir(const fs::path& path, mode_t mode) {
  fs::create_directories(path);
  ::chmod(path.c_str(), mode);
}

void make_file(const fs::path& path, mode_t mode, const std::string& text = "earlier\n") {
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // mode changes.
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Another account's uid, when this test may give files away (as root).
bool can_give_away() { return ::geteuid() == 0; }
constexpr uid_t kOtherUser = 65534;

TEST(PrivateFolder, CreatesMissingFoldersAndTightensOurs) {
  TempDir tmp;
  const auto& root = tmp.path();
  ::chmod(root.c_str(), 0755);
  // The modes cover a folder others can read, one the group can write to, one that is already
  // right, and a path whose parents have to be created as well.
  const struct {
    const char* name;
    std::optional<mode_t> existing;  // absent: missing
  } rows[] = {{"missing/nested/leaf", std::nullopt}, {"open", 0755}, {"group_writable", 0770}, {"private", 0700}};
  for (const auto& r : rows) {
    auto dir = root / r.name;
    if (r.existing) make_dir(dir, *r.existing);
    auto made = base::ensure_private_dir(dir);
    ASSERT_TRUE(made.ok()) << r.name << ": " << made.error();
    EXPECT_EQ(mode_of(dir), 0700u) << r.name;
  }
  EXPECT_EQ(mode_of(root / "missing"), 0700u) << "a parent created on the way is private too";
  EXPECT_EQ(mode_of(root), 0755u) << "an existing parent is not ours to change";
}

TEST(PrivateFolder, LeavesLinksFilesAndOtherUsersFoldersAsTheyAre) {
  TempDir tmp;
  auto target = tmp.path() / "target";
  make_dir(target, 0755);
  fs::create_directory_symlink(target, tmp.path() / "link");
  make_file(tmp.path() / "file", 0644);
  auto others = tmp.path() / "others";
  make_dir(others, 0755);
  // Giving a file to another user takes root. For an ordinary user the folder stays the test's own
  // and its row is left out below.
  if (can_give_away()) {
    ASSERT_EQ(::chown(others.c_str(), kOtherUser, kOtherUser), 0);
  }

  // path is what the call is given and unchanged is where the mode is read afterwards. For the
  // link they differ: chmod follows links, so a careless change would show on the target.
  struct Row {
    fs::path path;
    fs::path unchanged;
    mode_t mode;
  };
  std::vector<Row> rows = {{tmp.path() / "link", target, 0755}, {tmp.path() / "file", tmp.path() / "file", 0644}};
  if (can_give_away()) rows.push_back({others, others, 0755});
  for (const auto& r : rows) {
    auto made = base::ensure_private_dir(r.path);
    ASSERT_FALSE(made.ok()) << r.path;
    // The kind tells a refusal from other failures, such as a folder that could not be created.
    EXPECT_EQ(made.failure().kind, base::kPathNotOurs) << r.path;
    EXPECT_EQ(mode_of(r.unchanged), r.mode) << r.path;
  }
}

TEST(PrivateFile, CreatesOrTightensOursAndRefusesTheRest) {
  TempDir tmp;
  auto fresh = tmp.path() / "fresh.log";
  auto open = tmp.path() / "open.log";
  make_file(open, 0644, "kept\n");
  auto target = tmp.path() / "target.log";
  make_file(target, 0644);
  fs::create_symlink(target, tmp.path() / "link.log");
  make_dir(tmp.path() / "folder.log", 0700);
  auto others = tmp.path() / "others.log";
  make_file(others, 0644);
  if (can_give_away()) {
    ASSERT_EQ(::chown(others.c_str(), kOtherUser, kOtherUser), 0);
  }

  ASSERT_TRUE(base::ensure_private_file(fresh).ok());
  EXPECT_EQ(mode_of(fresh), 0600u);
  EXPECT_EQ(fs::file_size(fresh), 0u);
  ASSERT_TRUE(base::ensure_private_file(open).ok());
  EXPECT_EQ(mode_of(open), 0600u);
  // Tightening must not truncate: an existing log keeps its records.
  EXPECT_EQ(read_all(open), "kept\n");

  std::vector<std::pair<fs::path, fs::path>> refused = {{tmp.path() / "link.log", target},
                                                        {tmp.path() / "folder.log", tmp.path() / "folder.log"}};
  if (can_give_away()) refused.emplace_back(others, others);
  for (const auto& [path, unchanged] : refused) {
    // The starting modes differ, 0644 for the link's target and 0700 for the folder, so each is
    // read before the call instead of being written into the rows.
    auto before = mode_of(unchanged);
    auto made = base::ensure_private_file(path);
    ASSERT_FALSE(made.ok()) << path;
    EXPECT_EQ(made.failure().kind, base::kPathNotOurs) << path;
    EXPECT_EQ(mode_of(unchanged), before) << path;
  }
}

// The logger is process-wide: the test puts the previous one back.
class LogInstall : public ::testing::Test {
 protected:
  void TearDown() override {
    spdlog::set_default_logger(saved_);
    base::log::refresh_targets();
  }
  // Returns the installer's problem text, empty on success. The record is logged in either case,
  // so a test can also show where the words did not go.
  std::string install(const fs::path& log_dir) {
    shellkit::logging::LoggingConfig config;
    // The console takes nothing and the file takes everything, so the record's way to disk depends
    // on no level setting.
    config.console_filter = [](const std::string&, spdlog::level::level_enum) { return false; };
    config.file_filter = [](const std::string&, spdlog::level::level_enum) { return true; };
    config.log_dir = log_dir;
    auto problem = shellkit::logging::install(config);
    spdlog::default_logger()->info("dictated words");
    return problem;
  }

 private:
  // Initialised when the fixture is constructed, before the test body can replace the default
  // logger.
  std::shared_ptr<spdlog::logger> saved_ = spdlog::default_logger();
};

TEST_F(LogInstall, FolderAndFileAreTheUsersAloneNewOrOld) {
  TempDir tmp;
  auto fresh = tmp.path() / "data" / "logs";
  EXPECT_EQ(install(fresh), "");
  // The parent was created on the way to the log folder and has to be private as well.
  EXPECT_EQ(mode_of(fresh.parent_path()), 0700u);
  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_EQ(mode_of(fresh / "velmar.log"), 0600u);

  auto old = tmp.path() / "old";
  make_dir(old, 0755);
  make_file(old / "velmar.log", 0644, "earlier run\n");
  EXPECT_EQ(install(old), "");
  EXPECT_EQ(mode_of(old), 0700u);
  EXPECT_EQ(mode_of(old / "velmar.log"), 0600u);
  // rfind limited to position 0 matches at the start alone, so the old text must come first and
  // new records after it.
  EXPECT_EQ(read_all(old / "velmar.log").rfind("earlier run\n", 0), 0u) << "the old records are kept";
}

TEST_F(LogInstall, ALinkedLogFileIsNotWrittenThrough) {
  TempDir tmp;
  auto logs = tmp.path() / "logs";
  make_dir(logs, 0700);
  auto elsewhere = tmp.path() / "elsewhere.txt";
  make_file(elsewhere, 0644, "");
  fs::create_symlink(elsewhere, logs / "velmar.log");
  EXPECT_NE(install(logs), "");
  // install logged a record after the refusal; had the link been followed, its words would stand
  // in this file.
  EXPECT_EQ(read_all(elsewhere), "");
  EXPECT_EQ(mode_of(elsewhere), 0644u);
}

TEST(LogFile, TheFileStartedAnewWhenFullIsPrivateToo) {
  TempDir tmp;
  auto file = tmp.path() / "velmar.log";
  // The two messages carry 80 characters of text between them, more than the limit of 64, so the
  // second cannot join the first in one file.
  auto sink = shellkit::logging::make_capped_file_sink(file, 64);
  spdlog::logger logger("velmar_lib", sink);
  logger.info("{}", std::string(40, 'a'));
  ::chmod(file.c_str(), 0644);
  logger.info("{}", std::string(40, 'b'));  // past the limit: a new file
  logger.flush();
  EXPECT_EQ(read_all(file).find(std::string(40, 'a')), std::string::npos);
  // The file was loosened to 0644 after the first record, so 0600 here cannot be left over from
  // its creation.
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(DataFolder, MadePrivateAtStartInEitherMode) {
  TempDir tmp;
  // Three environments are tried: an existing folder under the data home, a data home that does
  // not exist yet, and a portable root open to everyone.
  velmar::PathEnvironment user;
  user.xdg_data_home = (tmp.path() / "share").string();
  make_dir(tmp.path() / "share" / velmar::kAppIdentifier, 0755);
  velmar::PathEnvironment fresh_user;
  fresh_user.xdg_data_home = (tmp.path() / "fresh").string();
  velmar::PathEnvironment portable;
  portable.portable_root = tmp.path() / "Data";
  make_dir(*portable.portable_root, 0777);
  for (const auto* env : {&user, &fresh_user, &portable}) {
    ASSERT_TRUE(velmar::make_app_data_dir_private(*env).ok());
    EXPECT_EQ(mode_of(velmar::get_app_data_dir(*env).value()), 0700u) << velmar::get_app_data_dir(*env).value();
  }
  EXPECT_FALSE(velmar::make_app_data_dir_private(velmar::PathEnvironment{}).ok()) << "no folder to make private";
}

TEST(DataFolder, PortableDataFolderIsCreatedPrivate) {
  TempDir tmp;
  // The stream is a temporary that closes at the end of the statement, so the marker is complete
  // before it is read. No Data folder is made, which leaves its creation to the call.
  std::ofstream(tmp.path() / "portable") << "Velmar Portable Mode";
  std::ostringstream notes;
  auto data = velmar::compute_portable_data_dir(tmp.path() / "velmar", notes);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(mode_of(*data), 0700u);
}

}  // namespace
