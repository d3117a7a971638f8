#pragma once
// Which of FFmpeg's demuxers the two decoding roads may use: every one that reads audio or video from the one
// file it is given, none that opens further files or addresses by itself (playlists, file lists, manifests,
// image sequences, network sessions, companion files). Both roads hand the result to FFmpeg as its format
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

// The whitelist for these demuxers: every name of every demuxer that reads only its own file, comma-separated,
// leaving out a name that a refused demuxer also answers to (FFmpeg matches a whitelist name by name).
std::string allowed_demuxer_list(const std::vector<DemuxerEntry>& demuxers);

// The list for the demuxers of the FFmpeg libraries this process loads, worked out once. When the libraries
// cannot be loaded, the common audio and video containers alone.
const std::string& process_allowed_demuxers();

}  // namespace velmar::audio_toolkit
