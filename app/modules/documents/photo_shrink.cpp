// The shrinking step of the document store (declared in storage.hpp): photos are decoded, flattened onto white,
// scaled to at most MAX_IMAGE_DIMENSION_PX on their longer edge and re-encoded as JPEG, so a phone's 12-megapixel
// photo is stored at a few hundred kilobytes. Only JPEG and PNG content is decoded: the content check admits no
// other image, and libvips is never asked to guess the format of arbitrary bytes.

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <vips/vips8>

#include "app/base/log.hpp"
#include "app/modules/documents/storage.hpp"

namespace tavrio::documents {

namespace {

using vips::VImage;

bool decoder_ready() {
  static const bool ready = [] {
    if (VIPS_INIT("tavrio") != 0) return false;
    // Cached operations would keep images that point into upload buffers already freed.
    vips_cache_set_max(0);
    return true;
  }();
  return ready;
}

bool claimed_as_image(const std::optional<std::string>& claimed_type) {
  return claimed_type && std::ranges::find(IMAGE_CONTENT_TYPES, *claimed_type) != IMAGE_CONTENT_TYPES.end();
}

// The scaled size of one side: to the nearest pixel, halves to even, at least one.
int scaled_side(int side, double scale) {
  return std::max(1, static_cast<int>(std::nearbyint(static_cast<double>(side) * scale)));
}

VImage opened_header(std::string_view data) {
  auto image = VImage::new_from_buffer(
      data.data(), data.size(), "",
      VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
  const auto pixels = static_cast<std::int64_t>(image.width()) * image.height();
  if (pixels > MAX_IMAGE_PIXELS) {
    throw StorageError(fmt::format("the image is too large to process ({} × {} pixels; at most {} megapixels)",
                                   image.width(), image.height(), MAX_IMAGE_PIXELS / 1'000'000));
  }
  return image;
}

// RGB or 8-bit grey, with any transparency laid on white.
VImage plain_colours(VImage image) {
  if (image.has_alpha()) image = image.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
  const bool grey8 = image.interpretation() == VIPS_INTERPRETATION_B_W && image.format() == VIPS_FORMAT_UCHAR;
  if (grey8) return image;
  image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  return image.format() == VIPS_FORMAT_UCHAR ? image : image.cast(VIPS_FORMAT_UCHAR);
}

VImage within_longest_edge(VImage image) {
  const int longer = std::max(image.width(), image.height());
  if (longer <= MAX_IMAGE_DIMENSION_PX) return image;
  const double scale = static_cast<double>(MAX_IMAGE_DIMENSION_PX) / longer;
  const int width = scaled_side(image.width(), scale);
  const int height = scaled_side(image.height(), scale);
  return image.resize(static_cast<double>(width) / image.width(),
                      VImage::option()
                          ->set("vscale", static_cast<double>(height) / image.height())
                          ->set("kernel", VIPS_KERNEL_LANCZOS3));
}

std::string jpeg_bytes(const VImage& image) {
  const std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(
      image.jpegsave_buffer(VImage::option()->set("Q", IMAGE_JPEG_QUALITY)->set("optimize_coding", true)),
      [](VipsBlob* b) { vips_area_unref(reinterpret_cast<VipsArea*>(b)); });
  const auto* area = reinterpret_cast<const VipsArea*>(blob.get());
  return {static_cast<const char*>(area->data), area->length};
}

}  // namespace

std::optional<std::string> resize_image_if_needed(std::string_view data,
                                                  const std::optional<std::string>& claimed_type) {
  const auto type = detect_content_type(data);
  if (!claimed_as_image(claimed_type) || (type != JPEG_TYPE && type != PNG_TYPE) || !decoder_ready()) {
    return std::nullopt;
  }
  try {
    return jpeg_bytes(within_longest_edge(plain_colours(opened_header(data))));
  } catch (const vips::VError& failure) {
    log::get("tavrio.documents")->debug("An uploaded image did not decode and is stored as it is: {}", failure.what());
    vips_error_clear();
    return std::nullopt;
  }
}

}  // namespace tavrio::documents
