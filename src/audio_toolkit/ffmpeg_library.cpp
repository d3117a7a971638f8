/*
 * Loads FFmpeg's shared libraries at run time and fills a table of function pointers from them.
 * The library names carry the major versions of the headers compiled in; each library is opened in
 * dependency order, then each function is looked up in the library that owns it. The table is
 * handed out complete or not at all: the first library or symbol that fails becomes the error
 * text. One process-wide result is kept behind a static.
 */
#include "audio_toolkit/ffmpeg_library.h"

#include <dlfcn.h>

#include <array>
#include <mutex>

namespace velmar::audio_toolkit {
namespace {

// AV_STRINGIFY expands its argument before quoting it, so a major version of 59 gives
// "libavutil.so.59"; a plain # would quote the macro's name instead.
#define VELMAR_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)

// Opens one library; the handle is never closed (decoders and their tables live in it).
base::Result<void*> open_library(const std::string& name) {
  // RTLD_NOW resolves undefined functions here, so an unusable library fails with an error instead
  // of at a later call.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) return handle;
  // dlerror may answer null, and its text lasts only until the next dl call, so it is copied into
  // the message at once.
  const char* why = ::dlerror();
  return base::err("Failed to load FFmpeg (" + name + "): " + (why ? why : "unknown error"));
}

// Fills `slot` with the function `symbol` of `handle`; false when the library lacks it.
template <typename Function>
bool take(void* handle, const char* symbol, Function& slot) {
  slot = reinterpret_cast<Function>(::dlsym(handle, symbol));
  return slot != nullptr;
}

}  // namespace

FfmpegLibraryNames built_ffmpeg_library_names() {
  return {VELMAR_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), VELMAR_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
          VELMAR_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR)};
}

base::Result<FfmpegLibrary> open_ffmpeg_library(const FfmpegLibraryNames& names) {
  std::array<void*, 3> handles{};
  // avcodec needs avutil, and avformat needs both, so a missing base library is reported under its
  // own name. The handles are unpacked below in this same order.
  const std::array<const std::string*, 3> order = {&names.avutil, &names.avcodec, &names.avformat};
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto opened = open_library(*order[i]);
    if (!opened) return opened.failure();
    handles[i] = opened.value();
  }
  auto [util, codec, format] = handles;
  FfmpegLibrary lib{};
  std::string missing;
  // Only the first missing symbol is recorded; once `missing` is set, the remaining lookups are
  // skipped.
  auto need = [&](void* handle, const std::string& name, const char* symbol, auto& slot) {
    if (missing.empty() && !take(handle, symbol, slot)) missing = "Failed to load FFmpeg (" + name + "): no " + symbol;
  };
// The one name serves as both the exported symbol and the struct member, so the two must be
// spelled alike.
#define VELMAR_TAKE(handle, name, fn) need(handle, name, #fn, lib.fn)
  VELMAR_TAKE(util, names.avutil, av_malloc);
  VELMAR_TAKE(util, names.avutil, av_free);
  VELMAR_TAKE(util, names.avutil, av_freep);
  VELMAR_TAKE(util, names.avutil, av_strdup);
  VELMAR_TAKE(util, names.avutil, av_match_list);
  VELMAR_TAKE(util, names.avutil, av_strerror);
  VELMAR_TAKE(util, names.avutil, av_log_set_callback);
  VELMAR_TAKE(util, names.avutil, av_log_format_line2);
  VELMAR_TAKE(util, names.avutil, av_sample_fmt_is_planar);
  VELMAR_TAKE(util, names.avutil, av_get_packed_sample_fmt);
  VELMAR_TAKE(util, names.avutil, av_frame_alloc);
  VELMAR_TAKE(util, names.avutil, av_frame_free);
  VELMAR_TAKE(util, names.avutil, av_frame_unref);
  VELMAR_TAKE(codec, names.avcodec, av_packet_alloc);
  VELMAR_TAKE(codec, names.avcodec, av_packet_free);
  VELMAR_TAKE(codec, names.avcodec, av_packet_unref);
  VELMAR_TAKE(codec, names.avcodec, avcodec_find_decoder);
  VELMAR_TAKE(codec, names.avcodec, avcodec_alloc_context3);
  VELMAR_TAKE(codec, names.avcodec, avcodec_free_context);
  VELMAR_TAKE(codec, names.avcodec, avcodec_parameters_to_context);
  VELMAR_TAKE(codec, names.avcodec, avcodec_open2);
  VELMAR_TAKE(codec, names.avcodec, avcodec_send_packet);
  VELMAR_TAKE(codec, names.avcodec, avcodec_receive_frame);
  VELMAR_TAKE(format, names.avformat, avio_alloc_context);
  VELMAR_TAKE(format, names.avformat, avio_context_free);
  VELMAR_TAKE(format, names.avformat, avformat_alloc_context);
  VELMAR_TAKE(format, names.avformat, avformat_free_context);
  VELMAR_TAKE(format, names.avformat, av_probe_input_buffer2);
  VELMAR_TAKE(format, names.avformat, avformat_open_input);
  VELMAR_TAKE(format, names.avformat, avformat_find_stream_info);
  VELMAR_TAKE(format, names.avformat, avformat_close_input);
  VELMAR_TAKE(format, names.avformat, av_read_frame);
  VELMAR_TAKE(format, names.avformat, av_demuxer_iterate);
#undef VELMAR_TAKE
  if (!missing.empty()) return base::err(missing);
  return lib;
}

const base::Result<FfmpegLibrary>& ffmpeg_library() {
  // Initialisation of a local static is thread-safe: simultaneous first callers wait for one load.
  // A failure is kept too, so it is not retried within the process.
  static const base::Result<FfmpegLibrary> library = open_ffmpeg_library(built_ffmpeg_library_names());
  return library;
}

}  // namespace velmar::audio_toolkit
