/*
 * Makes the file contents the document tests upload, as byte strings in memory, and reads images
 * back to check them. The archive is put together by hand from little-endian numbers, while the
 * photos are drawn by libvips and encoded by saved. Functions that use libvips call ready first,
 * since the library must be started before any image is made; png_header_declaring gets this
 * through png_half_transparent, whose output it patches.
 */
#include "tests/modules/documents/document_fixture.hpp"

#include <zlib.h>
#include <vips/vips8>

namespace tavrio::documents::testing {

namespace {

using vips::VImage;

// The static makes libvips start once per process. ASSERT_TRUE can only be used in a function
// returning void, so this one answers nothing.
void ready() {
  static const bool started = VIPS_INIT("tavrio-tests") == 0;
  ASSERT_TRUE(started);
}

// Lowest byte first, as ZIP wants it: 20 in two bytes is 14 00.
void put_le(std::string& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// libvips allocates the buffer, so it is copied and then released with g_free.
std::string saved(const VImage& image, const char* suffix) {
  void* buffer = nullptr;
  std::size_t length = 0;
  image.write_to_buffer(suffix, &buffer, &length);
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// Highest byte first, as PNG wants it: 2 becomes 00 00 00 02.
void put_be(std::string& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string zip_archive(const std::vector<std::string>& names) {
  std::string local;
  std::string directory;
  for (const auto& name : names) {
    // Taken before the header is appended. A header is 30 bytes plus the name, so after an entry
    // "a" the next offset is 31.
    const auto offset = static_cast<std::uint32_t>(local.size());
    local += std::string("PK\x03\x04", 4);
    put_le(local, 20, 2);
    for (int i = 0; i < 4; ++i) put_le(local, 0, 2);  // flags, method, time, date
    for (int i = 0; i < 3; ++i) put_le(local, 0, 4);  // CRC, sizes
    put_le(local, static_cast<std::uint32_t>(name.size()), 2);
    put_le(local, 0, 2);
    local += name;
    directory += std::string("PK\x01\x02", 4);
    put_le(directory, 20, 2);
    put_le(directory, 20, 2);
    for (int i = 0; i < 4; ++i) put_le(directory, 0, 2);  // flags, method, time, date
    for (int i = 0; i < 3; ++i) put_le(directory, 0, 4);  // CRC, sizes
    put_le(directory, static_cast<std::uint32_t>(name.size()), 2);
    for (int i = 0; i < 4; ++i) put_le(directory, 0, 2);  // extra, comment, disk, internal attributes
    put_le(directory, 0, 4);                              // external attributes
    put_le(directory, offset, 4);
    directory += name;
  }
  std::string archive = local + directory;
  archive += std::string("PK\x05\x06", 4);
  put_le(archive, 0, 2);
  put_le(archive, 0, 2);
  put_le(archive, static_cast<std::uint32_t>(names.size()), 2);
  put_le(archive, static_cast<std::uint32_t>(names.size()), 2);
  put_le(archive, static_cast<std::uint32_t>(directory.size()), 4);
  put_le(archive, static_cast<std::uint32_t>(local.size()), 4);
  put_le(archive, 0, 2);
  return archive;
}

std::string jpeg_of(int width, int height) {
  ready();
  return saved(VImage::black(width, height, VImage::option()->set("bands", 3)) + 128, ".jpg");
}

std::string png_half_transparent(int width, int height) {
  ready();
  const auto left = VImage::black(width / 2, height, VImage::option()->set("bands", 4));
  // Four zero bands on the left mean alpha 0; here an alpha of 255 is added. An odd width gives
  // the extra column to this half: 5 splits into 2 and 3.
  const auto right =
      VImage::black(width - width / 2, height, VImage::option()->set("bands", 3)).bandjoin_const({255.0});
  return saved(left.join(right, VIPS_DIRECTION_HORIZONTAL)
                   .cast(VIPS_FORMAT_UCHAR)
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
               ".png");
}

std::string png_header_declaring(std::uint32_t width, std::uint32_t height) {
  auto png = png_half_transparent(2, 1);
  // The IHDR chunk follows the 8-byte signature: length, "IHDR", width, height, then 5 bytes and its CRC.
  std::string data = "IHDR";
  put_be(data, width);
  put_be(data, height);
  data += png.substr(24, 5);
  std::string chunk = png.substr(8, 4) + data;
  // The checksum covers the type and the data but not the length, and is recomputed so that only
  // the declared size is false.
  put_be(chunk, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
  return png.substr(0, 8) + chunk + png.substr(33);
}

ImageFacts image_facts(const std::string& bytes) {
  ready();
  const auto image = VImage::new_from_buffer(bytes.data(), bytes.size(), "");
  const std::string loader = image.get_string("vips-loader");
  // Cuts the loader's name at "load": "jpegload_buffer" becomes "jpeg".
  return {image.width(), image.height(), loader.substr(0, loader.find("load"))};
}

int pixel_value(const std::string& bytes, int x, int y) {
  ready();
  const auto image = VImage::new_from_buffer(bytes.data(), bytes.size(), "");
  return static_cast<int>(image.getpoint(x, y).front());
}

}  // namespace tavrio::documents::testing
