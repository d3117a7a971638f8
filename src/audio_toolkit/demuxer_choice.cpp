#include "audio_toolkit/demuxer_choice.h"

#include "audio_toolkit/ffmpeg_library.h"

#include <algorithm>
#include <array>
#include <set>

namespace velmar::audio_toolkit {
namespace {

// Demuxers that read their own file and then open what it names: HLS and DASH playlists and manifests, concat
// lists, IMF compositions, SDP session descriptions, the image-sequence readers, MLV's numbered
// companion files, VobSub's .sub beside its .idx, and the script readers that run a program of their own.
constexpr std::array<std::string_view, 18> kFollowingDemuxers = {
    "hls", "applehttp", "dash",      "concat",      "ffconcat", "imf",    "sdp",      "rtp",         "rtsp",
    "sap", "image2",    "alias_pix", "brender_pix", "mlv",      "vobsub", "avisynth", "vapoursynth", "dvdvideo"};

// Used when the libraries cannot be loaded: containers and raw streams of audio that read only their file.
constexpr const char* kCommonContainers =
    "aac,ac3,aiff,amr,ape,asf,au,avi,caf,dsf,dts,eac3,flac,flv,matroska,mov,mp3,mpc,mpc8,mpeg,mpegts,nut,ogg,"
    "rm,shn,tak,truehd,tta,voc,w64,wav,wv,xwma";

template <typename Visit>
void for_each_name(std::string_view names, Visit visit) {
  while (!names.empty()) {
    auto comma = names.find(',');
    auto name = names.substr(0, comma);
    if (!name.empty()) visit(name);
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
}

}  // namespace

bool opens_other_resources(const DemuxerEntry& demuxer) {
  if (demuxer.flags & AVFMT_NOFILE) return true;
  bool follows = false;
  for_each_name(demuxer.name, [&](std::string_view name) {
    follows =
        follows || std::find(kFollowingDemuxers.begin(), kFollowingDemuxers.end(), name) != kFollowingDemuxers.end();
  });
  return follows;
}

std::string allowed_demuxer_list(const std::vector<DemuxerEntry>& demuxers) {
  std::set<std::string_view, std::less<>> refused;
  for (const auto& demuxer : demuxers)
    if (opens_other_resources(demuxer))
      for_each_name(demuxer.name, [&](std::string_view name) { refused.insert(name); });
  std::set<std::string_view, std::less<>> listed;
  std::string list;
  for (const auto& demuxer : demuxers) {
    if (opens_other_resources(demuxer)) continue;
    for_each_name(demuxer.name, [&](std::string_view name) {
      if (refused.contains(name) || !listed.insert(name).second) return;
      if (!list.empty()) list += ',';
      list += name;
    });
  }
  return list;
}

const std::string& process_allowed_demuxers() {
  static const std::string list = [] {
    const auto& library = ffmpeg_library();
    if (!library) return std::string(kCommonContainers);
    std::vector<DemuxerEntry> demuxers;
    void* at = nullptr;
    while (const AVInputFormat* format = library.value().av_demuxer_iterate(&at))
      demuxers.push_back({format->name ? format->name : "", format->flags});
    return allowed_demuxer_list(demuxers);
  }();
  return list;
}

}  // namespace velmar::audio_toolkit
