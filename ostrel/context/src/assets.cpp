/*
 * Decompresses embedded Brotli assets on demand and reports which Content-Security-Policy hashes
 * apply to a page path. AssetProvider::get finds an asset by exact path in the table and passes
 * its compressed bytes to brotli_decompress. brotli_decompress drives the streaming decoder
 * through a fixed buffer until the stream ends. A failed decode is written to stderr and returned
 * as an absent value, so callers see a corrupt asset the same way as a missing one.
 */
#include <brotli/decode.h>

#include <memory>
#include <string>

#include "ostrel/assets.hpp"
#include "ostrel/fatal.hpp"

namespace ostrel {

Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  // The destroy function is the deleter, so the decoder is freed on every return path, including
  // the error returns inside the loop.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return make_error("Brotli: cannot create a decoder");

  std::string out;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  std::uint8_t buffer[16384];
  while (true) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Only the bytes the decoder wrote are appended: the 16384-byte size minus the space it left.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means bytes follow a complete stream. For example, a
        // 100-byte input whose stream ends at byte 90 fails and reports 10 bytes.
        if (avail_in != 0) {
          return make_error("Brotli: " + std::to_string(avail_in) +
                            " bytes after the end of the stream");
        }
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The buffer is full. The next pass resets it and continues from the same input position.
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The whole stream is passed in at once, so asking for more input means it ends early.
        return make_error("Brotli: the stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return make_error(std::string("Brotli: corrupt stream (") +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())) + ")");
    }
  }
}

// The first asset with an equal path wins.
std::optional<std::string> AssetProvider::get(std::string_view path) const {
  for (const EmbeddedAsset& asset : table_.assets) {
    if (asset.path != path) continue;
    auto content = brotli_decompress(asset.brotli);
    if (!content) {
      stderr_line("embedded asset " + std::string(path) + ": " + content.error().message);
      return std::nullopt;
    }
    return std::move(content).value();
  }
  return std::nullopt;
}

// Global hashes come first, then the hashes of every page entry whose path is equal. Repeated page
// entries each add their hashes.
std::vector<std::string_view> AssetProvider::csp_hashes(std::string_view path) const {
  std::vector<std::string_view> hashes(table_.global_csp_hashes.begin(),
                                       table_.global_csp_hashes.end());
  for (const PageCspHashes& page : table_.page_csp_hashes) {
    if (page.path == path) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return hashes;
}

}  // namespace ostrel
