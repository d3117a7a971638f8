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

// Demuxers that make their audio from a description instead of reading recorded samples: a few bytes may
// declare hours, all of which would be generated.
// sbg: SBaGen binaural-beat scripts, tones by schedule.
// libgme: game-console music, the console's sound program emulated.
// libopenmpt, libmodplug: tracker modules, notes played on their instruments, pattern after pattern.
constexpr std::array<std::string_view, 4> kSynthesisingDemuxers = {"sbg", "libgme", "libopenmpt", "libmodplug"};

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

// Whether any of the demuxer's names is in `list`.
template <std::size_t N>
bool named_in(const DemuxerEntry& demuxer, const std::array<std::string_view, N>& list) {
  bool found = false;
  for_each_name(demuxer.name, [&](std::string_view name) {
    found = found || std::find(list.begin(), list.end(), name) != list.end();
  });
  return found;
}

}  // namespace

bool opens_other_resources(const DemuxerEntry& demuxer) {
  return (demuxer.flags & AVFMT_NOFILE) || named_in(demuxer, kFollowingDemuxers);
}

bool synthesises_audio(const DemuxerEntry& demuxer) { return named_in(demuxer, kSynthesisingDemuxers); }

bool refused_demuxer(const DemuxerEntry& demuxer) {
  return opens_other_resources(demuxer) || synthesises_audio(demuxer);
}

std::string allowed_demuxer_list(const std::vector<DemuxerEntry>& demuxers) {
  std::set<std::string_view, std::less<>> refused;
  for (const auto& demuxer : demuxers)
    if (refused_demuxer(demuxer)) for_each_name(demuxer.name, [&](std::string_view name) { refused.insert(name); });
  std::set<std::string_view, std::less<>> listed;
  std::string list;
  for (const auto& demuxer : demuxers) {
    if (refused_demuxer(demuxer)) continue;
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
