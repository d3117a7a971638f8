#pragma once
// Which of FFmpeg's demuxers the two decoding roads may use: every one that reads audio or video from the one
// file it is given, none that opens further files or addresses by itself (playlists, file lists, manifests,
// image sequences, network sessions, companion files) and none that generates its audio from a description
// (scripts, emulated sound programs, tracker modules). Both roads hand the result to FFmpeg as its format
// whitelist, so a file that probes as a refused format fails with "Format not on whitelist".
#include <string>
#include <string_view>
#include <vector>

namespace velmar::audio_toolkit {

struct DemuxerEntry {
  std::string name;  // FFmpeg's short names, comma-separated ("mov,mp4,m4a,3gp,3g2,mj2")
  int flags = 0;     // its AVFMT_* flags
};

// Whether the demuxer opens resources other than the file it is given: every one that opens its input
// itself (AVFMT_NOFILE: image sequences, network sessions, devices) and those known to follow what a file
// names.
bool opens_other_resources(const DemuxerEntry& demuxer);

// Whether the demuxer makes its audio from a description (a schedule of tones, a sound program, the patterns
// of a tracker module) rather than reading recorded samples: a file of a few bytes may declare hours.
bool synthesises_audio(const DemuxerEntry& demuxer);

// Either of the two: the demuxer is left out of the whitelist.
bool refused_demuxer(const DemuxerEntry& demuxer);

// The whitelist for these demuxers: every name of every demuxer that is not refused, comma-separated, leaving
// out a name that a refused demuxer also answers to (FFmpeg matches a whitelist name by name).
std::string allowed_demuxer_list(const std::vector<DemuxerEntry>& demuxers);

// The list for the demuxers of the FFmpeg libraries this process loads, worked out once. When the libraries
// cannot be loaded, the common audio and video containers alone.
const std::string& process_allowed_demuxers();

}  // namespace velmar::audio_toolkit
