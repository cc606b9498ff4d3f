#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

// Bilevel pictures as PNG files through libpng: grey at one bit per pixel, 0 black, 1 white.
namespace lumivexora::preview {

// Fills the next picture row: (width + 7) / 8 packed bytes, the most significant bit leftmost.
using RowFiller = std::function<void(unsigned char* row)>;

// Takes the encoded bytes as libpng hands them over. Throws on a failed write.
using ByteWriter = std::function<void(const unsigned char* data, size_t size)>;

// Encodes a width x height picture whose rows `fill` gives from the top down. Deflate runs at
// its fastest setting: label pictures are large, and mostly white or black runs. Throws
// std::runtime_error (libpng's message) when width or height is 0 or above 2^31 - 1, or when
// encoding fails; an exception of `write` passes through unchanged.
void encode_bilevel_png(uint32_t width, uint64_t height, const RowFiller& fill,
                        const ByteWriter& write);

// Writes the picture to `path` through a new owner-only temporary file beside it, which is
// flushed to disk and renamed over `path` once complete. On any failure the temporary file is
// removed, `path` is left as it was, and the error is thrown (std::system_error for the file,
// std::runtime_error from encoding).
void write_bilevel_png(const std::filesystem::path& path, uint32_t width, uint64_t height,
                       const RowFiller& fill);

}  // namespace lumivexora::preview
