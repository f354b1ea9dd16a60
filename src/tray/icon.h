#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace norvane {

constexpr int kIconSize = 32;

// The tray picture: 32 x 32 non-premultiplied RGBA, rows top to bottom.
using IconPixels = std::array<uint8_t, kIconSize * kIconSize * 4>;
IconPixels drawIcon();

// The picture as a PNG file.
std::vector<unsigned char> IconPNG();

// The PNG wrapped as a one-image Windows icon file.
std::vector<unsigned char> IconICO();

}  // namespace norvane
