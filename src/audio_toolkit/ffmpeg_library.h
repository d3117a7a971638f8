#pragma once
// The FFmpeg functions the built-in decoder calls, taken from the libraries when the first file is decoded
// rather than by the program loader: FFmpeg and the few dozen codec libraries behind it are not mapped by a
// start that decodes no file, and a missing library is an error text where a file is decoded.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <string>

#include "base/result.h"

namespace velmar::audio_toolkit {

struct FfmpegLibrary {
  // libavutil
  decltype(&::av_malloc) av_malloc;
  decltype(&::av_free) av_free;
  decltype(&::av_freep) av_freep;
  decltype(&::av_strdup) av_strdup;
  decltype(&::av_match_list) av_match_list;
  decltype(&::av_strerror) av_strerror;
  decltype(&::av_log_set_callback) av_log_set_callback;
  decltype(&::av_log_format_line2) av_log_format_line2;
  decltype(&::av_sample_fmt_is_planar) av_sample_fmt_is_planar;
  decltype(&::av_get_packed_sample_fmt) av_get_packed_sample_fmt;
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  decltype(&::av_frame_unref) av_frame_unref;
  // libavcodec
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_packet_unref) av_packet_unref;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_send_packet) avcodec_send_packet;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame;
  // libavformat
  decltype(&::avio_alloc_context) avio_alloc_context;
  decltype(&::avio_context_free) avio_context_free;
  decltype(&::avformat_alloc_context) avformat_alloc_context;
  decltype(&::avformat_free_context) avformat_free_context;
  decltype(&::av_probe_input_buffer2) av_probe_input_buffer2;
  decltype(&::avformat_open_input) avformat_open_input;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info;
  decltype(&::avformat_close_input) avformat_close_input;
  decltype(&::av_read_frame) av_read_frame;
  decltype(&::av_demuxer_iterate) av_demuxer_iterate;
};

// File names of the three libraries, as the loader looks them up.
struct FfmpegLibraryNames {
  std::string avutil;
  std::string avcodec;
  std::string avformat;
};

// The major versions the program was built against (an older or newer FFmpeg has other structures).
FfmpegLibraryNames built_ffmpeg_library_names();

// Opens the three libraries and takes every function from them: "Failed to load FFmpeg (<name>): <why>".
// The libraries stay loaded.
base::Result<FfmpegLibrary> open_ffmpeg_library(const FfmpegLibraryNames& names);

// The libraries the program was built with, opened once per process; later calls answer the first outcome.
const base::Result<FfmpegLibrary>& ffmpeg_library();

}  // namespace velmar::audio_toolkit
