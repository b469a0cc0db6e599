// The engine side of a multi-point curve (equaliser curves, side-chain curves,
// the clipper's threshold curve), mirrored by the registry's curve parameters.
//
// Plain data, 262 words: the registry copies a whole block over the engine's in
// one assignment, revision included. Readers keep a copy of `revision` and
// rebuild whatever they derive from the points when it differs.
#pragma once

#include <cstdint>

namespace orvalis {

struct CurveBlock {
  static constexpr int kMaxPoints = 256;

  float points[kMaxPoints] = {};  // curve values (dB for every curve of this program)
  std::int32_t kind = 0;          // which curve family the block belongs to (9, 10, 12 ...)
  std::int32_t revision = 0;      // raised on every change of the points or the scale
  std::uint8_t flag = 0;
  std::int32_t capacity = kMaxPoints;  // points in use
  float scale = 0.0f;                  // curve floor or scale in dB, 0 unless a binding sets it
  // How points falling into one frequency bin combine: -1 minimum, 1 maximum,
  // other values an average. -2 in a block nobody has set up.
  std::int32_t mode = -2;
};

static_assert(sizeof(CurveBlock) == 262 * 4, "a curve block is 256 points and six words");

// A cleared curve set up for one reader; the engine builds each of its blocks
// this way.
constexpr CurveBlock make_curve_block(std::int32_t kind, std::int32_t mode, std::uint8_t flag = 0,
                                      std::int32_t revision = 0, std::int32_t capacity = CurveBlock::kMaxPoints) {
  CurveBlock block;
  block.kind = kind;
  block.mode = mode;
  block.flag = flag;
  block.revision = revision;
  block.capacity = capacity;
  return block;
}

}  // namespace orvalis
