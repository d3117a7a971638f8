/*
 * Checks how a start picks portable mode from a marker file beside the program. The tests lay out
 * a temporary folder, pass the path of a program in it to compute_portable_data_dir, and look at
 * the folder returned, the notes written to the stream and the marker left on disk. A table covers
 * single starts, a second test runs two starts on one folder, and the last asks has_portable_magic
 * directly about paths that hold no readable text.
 */
#include "base/portable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_support/temp_dir.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct MarkerCase {
  const char* name;
  std::optional<std::string> marker;  // absent: no marker file
  bool data_folder;
  bool portable;
  // nullopt skips the check on the marker; it does not demand that the file be gone.
  std::optional<std::string> marker_after;  // expected content afterwards
  bool upgrade_line;
};

TEST(Portable, MarkerTable) {
  // The explicit length keeps the zero bytes: two lead bytes plus three two-byte letters make 8,
  // while a plain C string would end after the V.
  const std::string utf16 = std::string("\xFF\xFEV\0e\0l\0", 8);
  const MarkerCase cases[] = {
      {"magic with blanks and CRLF", "  Velmar Portable Mode\r\n", false, true, "  Velmar Portable Mode\r\n", false},
      {"magic prefix with more words", "Velmar Portable Mode v2 please", false, true, std::nullopt, false},
      {"legacy magic", "Zorla Portable Mode", false, true, "Zorla Portable Mode", false},
      {"lower case without Data", "velmar portable mode", false, false, "velmar portable mode", false},
      {"lower case with Data", "velmar portable mode", true, true, "Velmar Portable Mode", true},
      {"empty marker with Data", "", true, true, "Velmar Portable Mode", true},
      {"empty marker without Data", "", false, false, "", false},
      {"UTF-16 marker with Data", utf16, true, true, "Velmar Portable Mode", true},
      {"invalid UTF-8 without Data", "Velmar Portable Mode\xFF", false, false, std::nullopt, false},
      {"no marker with Data", std::nullopt, true, false, std::nullopt, false},
      {"short text", "Velmar", false, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    // No program file is created here; the path serves to name the folder that is searched.
    auto exe = dir.path() / "velmar";
    if (c.marker) write_all(dir.path() / "portable", *c.marker);
    if (c.data_folder) fs::create_directory(dir.path() / "Data");
    std::ostringstream err;
    auto result = compute_portable_data_dir(exe, err);
    EXPECT_EQ(result.has_value(), c.portable) << c.name;
    if (c.portable) {
      EXPECT_EQ(*result, dir.path() / "Data") << c.name;
      EXPECT_TRUE(fs::is_directory(dir.path() / "Data")) << c.name;
      EXPECT_NE(err.str().find("[portable] data dir: " + (dir.path() / "Data").string() + "\n"), std::string::npos);
    } else {
      // A start that is not portable must not create the folder, so Data exists afterwards just
      // where the row made it beforehand.
      EXPECT_EQ(fs::exists(dir.path() / "Data"), c.data_folder) << c.name;
      EXPECT_TRUE(err.str().empty()) << c.name;
    }
    EXPECT_EQ(err.str().find("[portable] upgrading legacy empty marker to magic string\n") != std::string::npos,
              c.upgrade_line)
        << c.name;
    if (c.marker_after) {
      EXPECT_EQ(read_all(dir.path() / "portable"), *c.marker_after) << c.name;
    }
  }
}

TEST(Portable, UpgradedMarkerPassesTheNextStartSilently) {
  test_support::TempDir dir;
  write_all(dir.path() / "portable", "");
  fs::create_directory(dir.path() / "Data");
  std::ostringstream first, second;
  // The first start has to succeed by rewriting the empty marker. Had it accepted the marker
  // without rewriting it, the second start would announce the upgrade again.
  ASSERT_TRUE(compute_portable_data_dir(dir.path() / "velmar", first));
  ASSERT_TRUE(compute_portable_data_dir(dir.path() / "velmar", second));
  EXPECT_EQ(second.str().find("upgrading"), std::string::npos);
}

TEST(Portable, UnreadableMarkerIsNotMagic) {
  test_support::TempDir dir;
  fs::create_directory(dir.path() / "portable");  // a folder cannot be read as text
  EXPECT_FALSE(has_portable_magic(dir.path() / "portable"));
  EXPECT_FALSE(has_portable_magic(dir.path() / "missing"));
}

}  // namespace
}  // namespace velmar
