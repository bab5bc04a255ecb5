/*
 * Decides which uploads count as a logo, stores them under a fixed name and finds them again. The
 * kKinds table drives it all: accepted_logo_kind picks a row from the name and first bytes,
 * write_logo_file takes that kind, and the stored path later goes through stored_logo_file before
 * logo_content_type names its type. write_logo_file checks nothing itself, so its kind and bytes
 * must be those just accepted.
 */
#include "app/core/organisation/business_logo.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "app/base/files.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"

namespace tavrio {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogoStem = "business_logo";

// A kind with the first bytes its files may begin with.
struct KnownKind {
  LogoKind kind;
  std::array<std::string_view, 2> signatures;  // an empty entry matches nothing
};

constexpr std::string_view kJpegSignature = "\xFF\xD8\xFF";
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1A\n", 8};

// Extensions must be written in lower case, because names are lowered before the lookup. A row
// added here is at once accepted, found and served.
constexpr std::array<KnownKind, 4> kKinds{{
    {{".gif", "image/gif"}, {"GIF87a", "GIF89a"}},
    {{".jpg", "image/jpeg"}, {kJpegSignature, ""}},
    {{".jpeg", "image/jpeg"}, {kJpegSignature, ""}},
    {{".png", "image/png"}, {kPngSignature, ""}},
}};

const KnownKind* kind_of_extension(std::string_view extension) {
  const auto found = std::ranges::find(kKinds, extension, [](const KnownKind& known) { return known.kind.extension; });
  // The pointer leads into the constant table, so it stays valid for the whole run.
  return found == kKinds.end() ? nullptr : &*found;
}

bool begins_as(const KnownKind& known, std::string_view bytes) {
  return std::ranges::any_of(known.signatures, [bytes](std::string_view signature) {
    // Any text starts with the empty string, so without the first test the blank second entry
    // would let every file named .jpg or .png through.
    return !signature.empty() && bytes.starts_with(signature);
  });
}

// ".png" of "Logo.PNG"; empty for a name without a dot.
std::string lower_extension(std::string_view filename) {
  // The last dot counts: "logo.png.gif" gives ".gif".
  const auto dot = filename.rfind('.');
  return dot == std::string_view::npos ? std::string() : ascii_lower(filename.substr(dot));
}

std::string logo_file_name(std::string_view extension) { return std::string(kLogoStem) + std::string(extension); }

bool is_logo_file_name(const std::string& name) {
  return std::ranges::any_of(kKinds,
                             [&name](const KnownKind& known) { return name == logo_file_name(known.kind.extension); });
}

}  // namespace

std::optional<LogoKind> accepted_logo_kind(std::string_view filename, std::string_view bytes) {
  const auto* known = kind_of_extension(lower_extension(filename));
  // The limit is inclusive: 5,242,880 bytes are taken and one more is refused. A JPEG file named
  // "Logo.png" fails the signature test.
  if (known == nullptr || bytes.size() > MAX_LOGO_BYTES || !begins_as(*known, bytes)) return std::nullopt;
  return known->kind;
}

fs::path write_logo_file(const LogoKind& kind, std::string_view bytes) {
  const auto file = settings().uploads_dir() / logo_file_name(kind.extension);
  write_file_atomically(file, bytes);
  return file;
}

std::optional<fs::path> stored_logo_file(const std::optional<std::string>& logo_path) {
  if (!logo_path) return std::nullopt;
  // Only the last part of the stored path is kept, so "/old/place/business_logo.png" is looked up
  // in the present uploads folder.
  const auto name = fs::path(*logo_path).filename().string();
  if (!is_logo_file_name(name)) return std::nullopt;
  try {
    auto file = settings().uploads_dir() / name;
    std::error_code error;
    // symlink_status does not follow links, so a link is seen as a link and refused. A missing
    // file is not a regular file either.
    if (!fs::is_regular_file(fs::symlink_status(file, error)) || error) return std::nullopt;
    return file;
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

std::string_view logo_content_type(const fs::path& logo_file) {
  const auto* known = kind_of_extension(ascii_lower(logo_file.extension().string()));
  return known == nullptr ? std::string_view("application/octet-stream") : known->kind.content_type;
}

}  // namespace tavrio
