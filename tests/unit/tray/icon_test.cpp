#include "tray/icon.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <array>
#include <map>

namespace norvane {
namespace {

using Rgba = std::array<uint8_t, 4>;
const Rgba kTransparent{0, 0, 0, 0};
const Rgba kBackground{15, 23, 42, 255};
const Rgba kOutline{16, 185, 129, 255};
const Rgba kDot{52, 211, 153, 255};

// The picture as a PNG decoder reads it back.
std::vector<Rgba> decodedIcon() {
  const std::vector<unsigned char> png = IconPNG();
  int w = 0, h = 0, channels = 0;
  unsigned char* data =
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(channels, 4);  // stored with its alpha channel
  std::vector<Rgba> pixels;
  for (int i = 0; data && i < 32 * 32; ++i) {
    pixels.push_back({data[4 * i], data[4 * i + 1], data[4 * i + 2], data[4 * i + 3]});
  }
  stbi_image_free(data);
  return pixels;
}

TEST(TrayIcon, DecodedPixelsMatchTheDrawing) {
  const std::vector<Rgba> px = decodedIcon();
  ASSERT_EQ(px.size(), 32u * 32u);
  auto at = [&](int x, int y) { return px[y * 32 + x]; };

  const std::pair<std::pair<int, int>, Rgba> expected[] = {
      {{0, 0}, kTransparent},   {{4, 0}, kTransparent},   {{5, 0}, kBackground},
      {{31, 0}, kTransparent},  {{27, 0}, kTransparent},  {{26, 0}, kBackground},
      {{0, 31}, kTransparent},  {{4, 31}, kTransparent},  {{5, 31}, kBackground},
      {{31, 31}, kTransparent}, {{27, 31}, kTransparent}, {{26, 31}, kBackground},
      {{0, 4}, kTransparent},   {{0, 5}, kBackground},    {{16, 26}, kOutline},
      {{15, 26}, kBackground},  {{17, 26}, kBackground},  {{6, 5}, kBackground},
      {{26, 5}, kBackground},   {{16, 15}, kDot},         {{14, 15}, kDot},
      {{18, 15}, kDot},         {{13, 15}, kBackground},  {{16, 12}, kBackground},
      {{15, 25}, kOutline},     {{16, 25}, kOutline},     {{17, 25}, kOutline},
      {{7, 10}, kOutline},      {{8, 10}, kOutline},      {{9, 10}, kBackground},
  };
  for (const auto& [pos, colour] : expected) {
    EXPECT_EQ(at(pos.first, pos.second), colour) << pos.first << "," << pos.second;
  }
  for (int x = 7; x <= 25; ++x) EXPECT_EQ(at(x, 5), kOutline) << x;
  for (int x = 0; x < 32; ++x) EXPECT_NE(at(x, 27), kOutline) << x;

  std::map<Rgba, int> counts;
  for (const Rgba& p : px) counts[p]++;
  EXPECT_EQ(counts[kTransparent], 60);
  EXPECT_EQ(counts[kBackground], 844);
  EXPECT_EQ(counts[kOutline], 99);
  EXPECT_EQ(counts[kDot], 21);
  EXPECT_EQ(counts.size(), 4u);

  // Decoding gives back exactly the drawing.
  const IconPixels drawn = drawIcon();
  for (int i = 0; i < 32 * 32; ++i) {
    EXPECT_EQ((Rgba{drawn[4 * i], drawn[4 * i + 1], drawn[4 * i + 2], drawn[4 * i + 3]}), px[i]);
  }
}

TEST(TrayIcon, IcoWrapsThePngBehindItsHeader) {
  const std::vector<unsigned char> png = IconPNG();
  const std::vector<unsigned char> ico = IconICO();
  ASSERT_EQ(ico.size(), png.size() + 22);
  const std::vector<unsigned char> head = {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x20,
                                           0x20, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00};
  EXPECT_EQ(std::vector<unsigned char>(ico.begin(), ico.begin() + 14), head);
  const uint32_t length = ico[14] | ico[15] << 8 | ico[16] << 16 | uint32_t{ico[17]} << 24;
  EXPECT_EQ(length, png.size());
  EXPECT_EQ(length, ico.size() - 22);
  EXPECT_EQ(std::vector<unsigned char>(ico.begin() + 18, ico.begin() + 22),
            (std::vector<unsigned char>{0x16, 0, 0, 0}));
  EXPECT_EQ(std::vector<unsigned char>(ico.begin() + 22, ico.end()), png);
  EXPECT_EQ(IconICO(), ico);  // every call gives the same bytes
}

}  // namespace
}  // namespace norvane
