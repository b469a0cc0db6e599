// The pictures the pages and the style sheet name under "/image/": thirteen
// images built into the program, each found by its exact name.
#pragma once

#include <span>
#include <string_view>

namespace orvalis {

struct WebImage {
  std::string_view name;
  std::span<const unsigned char> bytes;
};

// Every built-in image, in a fixed order.
std::span<const WebImage> web_images();

// The image of that exact (case-sensitive) name; nullptr when none has it.
const WebImage* find_web_image(std::string_view name);

}  // namespace orvalis
