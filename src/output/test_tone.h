// The test tone of the main output path: a sine at one of 19 fixed frequencies
// that replaces the programme on the channels its mode routes it to, for
// measuring a transmission chain end to end.
//
// The tone is written into the path's output at the output rate (the composite
// rate when the path raises the rate), before the multiplex is composed from
// it. Its phase runs on from block to block: the owner passes the number of
// samples the stream takes from the block (`emitted`), and the phase kept for
// the next block is the one after that many samples, so the next block's first
// sample continues the stream; the samples behind them (the block's tail) go on
// with the tone without moving the kept phase. The phase is kept in double and
// wrapped at 2 pi, so hours of tone keep their frequency and purity.
//
// When the tone stops, the first 16 samples of the next block are the tone's
// last: they fade linearly, in steps of 1/16, from the tone back to the
// programme, so switching it off makes no click.
//
// Real-time contract: no allocation, lock or I/O; the block thread only.
#pragma once

#include <cstdint>

namespace orvalis {

struct ToneSettings;

// Frequency (Hz) of tone `tone_select`: 0 Hz for 0; 20 Hz doubling up to
// 10,240 Hz for 1..10; 19 kHz for 11; 23 kHz to 53 kHz in 5 kHz steps for
// 12..18; 57 kHz for 19; 192 kHz for any other value. Unless `tone_mode` is 1
// (the same tone on every channel), 12..18 stand for the tones that put their
// frequency into the stereo multiplex as a difference signal: |38,000 - f|.
double test_tone_frequency_hz(std::int32_t tone_select, std::int32_t tone_mode);

class TestTone {
 public:
  static constexpr int kFadeSamples = 16;
  static constexpr double kFullScale = 32767.0;
  // Phase held while the tone's frequency is at or above half the rate, where
  // no sine can be made.
  static constexpr double kHeldPhase = 0.707;

  // One block of `length` samples in each of `channels` channels (channel c at
  // output + c * stride), at `rate_hz`. While `selected` (a tone mode is set and
  // the owner's extra mode is on) the routed tone replaces the programme; the
  // block after the last selected one fades back. Returns whether the tone
  // touched this block (the multiplex is then composed in its simple form).
  // `attenuation`: the tone's level is 32767 * (1 - attenuation).
  bool apply(const ToneSettings& settings, bool selected, float attenuation, float* output, int stride,
             int channels, int length, int emitted, float rate_hz);

  double phase = 0.0;  // radians, 0 .. 2 pi
  bool playing = false;  // the last block carried the tone

 private:
  // The settings the last tone block played with, for the fade after it.
  std::int32_t played_select_ = 0;
  std::int32_t played_mode_ = 0;
  float played_attenuation_ = 0.0f;
};

}  // namespace orvalis
