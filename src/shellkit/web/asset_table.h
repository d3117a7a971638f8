#pragma once
// The table of embedded page files: exact-match lookup by key, decompressed anew for every request.
#include "shellkit/web/page_assets.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shellkit::web {

class AssetTable {
 public:
  explicit AssetTable(PageAssetSet set);

  // The served bytes of `key`, or nothing when the key is absent or its stream does not decode.
  std::optional<std::string> get(std::string_view key) const;
  // Key and stored bytes of every entry, in table order.
  const std::vector<PageAsset>& entries() const { return set_.assets; }
  // The global script hashes followed by the inline-script hashes of `page_key`.
  std::vector<std::string> script_hashes(std::string_view page_key) const;

 private:
  PageAssetSet set_;
};

// Decodes one whole brotli stream; nothing on a decoding error or a truncated stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace shellkit::web
