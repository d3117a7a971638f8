/*
 * Decides once per process whether the data root lies beside the executable, and keeps the answer.
 * force_portable_data_dir() finds the executable, lets compute_portable_data_dir() check the
 * marker and the folder, and stores the result under a once flag. portable_data_dir() only reads
 * that result, so it gives nothing until the forcing call has stored it.
 */
#include "base/portable.h"

#include "base/unicode.h"
#include "base/utf8.h"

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

// Asks about the entry itself without following a link, so a link whose target is missing still
// counts; an absent entry sets the error code.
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
// Stored with release after the folder is set and loaded with acquire, so a reader that sees true
// also sees the finished folder.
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
  // Invalid bytes anywhere in the marker, even after the magic text, make the answer no.
  if (!base::utf8::is_valid(text)) return false;
  // Only a prefix matters, so trailing white space needs no trimming.
  auto trimmed = base::unicode::trim_start(text);
  return trimmed.starts_with(kMagic) || trimmed.starts_with(kLegacyMagic);
}

std::optional<std::filesystem::path> compute_portable_data_dir(const std::filesystem::path& exe, std::ostream& err) {
  if (!exe.has_parent_path()) return std::nullopt;
  auto folder = exe.parent_path();
  auto marker = folder / "portable";
  auto data = folder / "Data";

  if (!has_portable_magic(marker)) {
    // With the magic text the folder may be missing and is made below; without it both entries
    // must exist already, so a stray file of that name alone changes nothing.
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
