#pragma once
// The assets compiled into the program (each one Brotli stream in read-only data), the
// script hashes their pages' content security policies allow, and the provider that serves
// them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/result.hpp"

namespace ostrel {

struct EmbeddedAsset {
  std::string_view path;                 // "/index.html"
  std::span<const std::uint8_t> brotli;  // one Brotli stream, in read-only data
};

struct PageCspHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// Refers to constant data; moving it copies no asset bytes.
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> global_csp_hashes;
  std::span<const PageCspHashes> page_csp_hashes;
};

// The program's embedded assets, served on the shell's own origin.
class AssetProvider {
 public:
  explicit AssetProvider(EmbeddedAssetTable table) : table_(table) {}
  // Called once, after the configured windows are created; the embedded table needs no
  // preparation, so it does nothing.
  void setup() {}
  // The asset at `path` ("/index.html"), decompressed; none when there is no such asset or
  // its stream is corrupt (which is reported on standard error).
  std::optional<std::string> get(std::string_view path) const;
  // Every asset, in the table's order, still compressed.
  std::span<const EmbeddedAsset> iter() const { return table_.assets; }
  // The script hashes the content security policy of the page at `path` allows: the global
  // ones, then the page's own.
  std::vector<std::string_view> csp_hashes(std::string_view path) const;
  const EmbeddedAssetTable& table() const { return table_; }

 private:
  EmbeddedAssetTable table_;
};

// Decompresses one Brotli stream; an error for a corrupt stream.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace ostrel
