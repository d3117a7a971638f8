#include "base/portable.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

namespace velmar {
namespace {

constexpr std::string_view kMagic = "Velmar Portable Mode";
constexpr std::string_view kLegacyMagic = "Zorla Portable Mode";

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// Length in bytes of a Unicode white-space character starting at s[i], or 0.
size_t space_at(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto starts = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
  static constexpr std::string_view multi[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8",
                                               "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto seq : multi)
    if (starts(seq)) return seq.size();
  if (starts("\xE2\x80") && i + 2 < s.size()) {
    auto d = static_cast<unsigned char>(s[i + 2]);
    if (d >= 0x80 && d <= 0x8A) return 3;  // U+2000..U+200A
  }
  return 0;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n = space_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return s.substr(i);
}

bool metadata_readable(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(p, ec);
  return !ec;
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

std::once_flag g_portable_once;
std::optional<std::filesystem::path> g_portable_dir;
std::atomic<bool> g_portable_computed{false};

}  // namespace

bool has_portable_magic(const std::filesystem::path& marker) {
  std::string text;
  try {
    std::ifstream in(marker, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
  } catch (const std::exception&) {
    return false;  // e.g. the marker is a folder
  }
  if (!valid_utf8(text)) return false;
  // Only a prefix matters, so trailing white space needs no trimming.
  auto trimmed = trim_start(text);
  return trimmed.starts_with(kMagic) || trimmed.starts_with(kLegacyMagic);
}

std::optional<std::filesystem::path> compute_portable_data_dir(const std::filesystem::path& exe, std::ostream& err) {
  if (!exe.has_parent_path()) return std::nullopt;
  auto folder = exe.parent_path();
  auto marker = folder / "portable";
  auto data = folder / "Data";

  if (!has_portable_magic(marker)) {
    if (!(metadata_readable(marker) && metadata_readable(data))) return std::nullopt;
    err << "[portable] upgrading legacy empty marker to magic string\n";
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out.write(kMagic.data(), static_cast<std::streamsize>(kMagic.size()));
  }
  if (!metadata_readable(data)) {
    // Created as the user's alone: it takes the dictated text, recordings and logs.
    if (::mkdir(data.c_str(), 0700) != 0) return std::nullopt;
  }
  err << "[portable] data dir: " << data.string() << "\n";
  return data;
}

const std::optional<std::filesystem::path>& force_portable_data_dir() {
  std::call_once(g_portable_once, [] {
    if (auto exe = running_executable()) g_portable_dir = compute_portable_data_dir(*exe, std::cerr);
    g_portable_computed.store(true, std::memory_order_release);
  });
  return g_portable_dir;
}

std::optional<std::filesystem::path> portable_data_dir() {
  if (!g_portable_computed.load(std::memory_order_acquire)) return std::nullopt;
  return g_portable_dir;
}

}  // namespace velmar
