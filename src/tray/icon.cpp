#include "tray/icon.h"

#include <algorithm>
#include <cstdlib>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace norvane {

namespace {

struct Colour {
  uint8_t r, g, b, a;
};
constexpr Colour kBackground{15, 23, 42, 255};
constexpr Colour kOutline{16, 185, 129, 255};
constexpr Colour kDot{52, 211, 153, 255};

// Whether the pixel is part of the shield's outline; the shield is symmetric about column 16.
bool isShieldOutline(int x, int y) {
  const int d = std::abs(x - 16);
  if (y == 5) return d <= 9;
  if (y >= 6 && y <= 17) return d <= 9 && d >= 8;
  if (y >= 18 && y <= 26) return d <= 26 - y && d >= 25 - y;
  return false;
}

void appendLittleEndian(std::vector<unsigned char>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

IconPixels drawIcon() {
  IconPixels pixels{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // The cut corners stay transparent.
      if (std::min(x, 31 - x) + std::min(y, 31 - y) <= 4) continue;
      Colour c = kBackground;
      if (isShieldOutline(x, y)) c = kOutline;
      if ((x - 16) * (x - 16) + (y - 15) * (y - 15) <= 6) c = kDot;
      uint8_t* p = &pixels[(y * kIconSize + x) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
  return pixels;
}

std::vector<unsigned char> IconPNG() {
  const IconPixels pixels = drawIcon();
  std::vector<unsigned char> png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<unsigned char>*>(context);
        auto* bytes = static_cast<unsigned char*>(data);
        out->insert(out->end(), bytes, bytes + size);
      },
      &png, kIconSize, kIconSize, 4, pixels.data(), kIconSize * 4);
  return png;
}

std::vector<unsigned char> IconICO() {
  const std::vector<unsigned char> png = IconPNG();
  std::vector<unsigned char> ico;
  appendLittleEndian(ico, 0, 2);   // reserved
  appendLittleEndian(ico, 1, 2);   // resource type: icon
  appendLittleEndian(ico, 1, 2);   // number of images
  ico.push_back(kIconSize);        // width
  ico.push_back(kIconSize);        // height
  ico.push_back(0);                // palette colours
  ico.push_back(0);                // reserved
  appendLittleEndian(ico, 1, 2);   // colour planes
  appendLittleEndian(ico, 32, 2);  // bits per pixel
  appendLittleEndian(ico, static_cast<uint32_t>(png.size()), 4);
  appendLittleEndian(ico, 22, 4);  // offset of the image data
  ico.insert(ico.end(), png.begin(), png.end());
  return ico;
}

}  // namespace norvane
