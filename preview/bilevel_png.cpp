#include "preview/bilevel_png.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/private_file.hpp"

namespace lumivexora::preview {
namespace {

// What libpng's callbacks leave for the C++ side. libpng reports failures by longjmp, so the
// callbacks only record them; exceptions never travel through libpng's frames.
struct Encoding {
  const ByteWriter* write;
  std::exception_ptr write_error;
  std::string message;
};

Encoding& encoding_of(png_structp png) {
  return *static_cast<Encoding*>(png_get_error_ptr(png));
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  encoding_of(png).message = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, size_t size) {
  Encoding& encoding = encoding_of(png);
  bool failed = false;
  try {
    (*encoding.write)(data, size);
  } catch (...) {
    encoding.write_error = std::current_exception();
    failed = true;
  }
  if (failed) png_error(png, "writing the picture failed");
}

void on_flush(png_structp) {}

// Everything between setjmp and a longjmp of libpng: only trivially destructible locals here.
bool encode_rows(png_structp png, png_infop info, uint32_t width, uint32_t height,
                 const RowFiller& fill, unsigned char* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_write_fn(png, nullptr, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Filters only cost time on one-bit rows; the runs of equal bytes are what deflate finds.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_compression_buffer_size(png, size_t{256} * 1024);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    fill(row);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

void encode_bilevel_png(uint32_t width, uint64_t height, const RowFiller& fill,
                        const ByteWriter& write) {
  if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) {
    throw std::runtime_error("a PNG picture holds 1 to 2^31 - 1 dots each way");
  }
  Encoding encoding{&write, nullptr, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encoding, on_error, on_warning);
  if (png == nullptr) throw std::runtime_error("libpng could not start");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("libpng could not start");
  }
  std::vector<unsigned char> row((size_t{width} + 7) / 8);
  const bool done = encode_rows(png, info, width, static_cast<uint32_t>(height), fill, row.data());
  png_destroy_write_struct(&png, &info);
  if (encoding.write_error) std::rethrow_exception(encoding.write_error);
  if (!done) throw std::runtime_error("libpng: " + encoding.message);
}

void write_bilevel_png(const std::filesystem::path& path, uint32_t width, uint64_t height,
                       const RowFiller& fill) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A hidden name beside the picture: "." name "-" unique letters ".partial".
  std::string prefix = ".";
  prefix += path.filename().string();
  prefix += '-';
  files::TempFile temporary(folder, prefix, ".partial");
  encode_bilevel_png(width, height, fill, [&temporary](const unsigned char* data, size_t size) {
    temporary.write_all({reinterpret_cast<const char*>(data), size});
  });
  temporary.sync();
  temporary.replace(path);
}

}  // namespace lumivexora::preview
