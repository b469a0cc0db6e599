// Writes a deterministic, music-like 16-bit stereo WAVE test programme:
// tones with slow vibrato, a bass line, noise bursts, drum-like transients and
// quiet passages, so that every stage of the processor has something to do.
//
//   bench_make_programme OUT.wav SECONDS RATE
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <numbers>

namespace {

// Synthesises a stereo programme sample by sample and writes it as a 16-bit PCM WAVE file. The two
// small writers emit integers low byte first, as the format requires, whatever the host's byte
// order. The header goes out first with sizes computed from the frame count, so the loop must
// write exactly that many frames. Samples collect in a buffer that is flushed when full and at the
// last frame.
void put_u32(std::FILE* f, std::uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

void put_u16(std::FILE* f, std::uint16_t v) {
  unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUT.wav SECONDS RATE\n", argv[0]);
    return 1;
  }
  const double seconds = std::atof(argv[2]);
  const int rate = std::atoi(argv[3]);
  // atof and atoi return 0 for text that is not a number, so such arguments are rejected here too.
  if (seconds <= 0 || rate < 8000) {
    std::fprintf(stderr, "bad seconds or rate\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const std::uint64_t frames = static_cast<std::uint64_t>(seconds * rate);
  const std::uint64_t data_bytes = frames * 4;
  std::fwrite("RIFF", 1, 4, out);
  // The 36 bytes are the WAVE tag (4), the format chunk (8 + 16) and the data chunk's header (8).
  put_u32(out, static_cast<std::uint32_t>(36 + data_bytes));
  std::fwrite("WAVEfmt ", 1, 8, out);
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 2);
  put_u32(out, static_cast<std::uint32_t>(rate));
  put_u32(out, static_cast<std::uint32_t>(rate) * 4);
  put_u16(out, 4);
  put_u16(out, 16);
  std::fwrite("data", 1, 4, out);
  put_u32(out, static_cast<std::uint32_t>(data_bytes));

  const double two_pi = 2.0 * std::numbers::pi;
  const double notes[] = {220.0, 261.63, 293.66, 329.63, 392.0, 440.0, 523.25, 587.33};
  std::uint32_t noise_state = 12345;
  std::vector<std::int16_t> buffer;
  buffer.reserve(2 * 65536);
  // Phases are accumulated rather than computed from t, so a change of note alters the pitch
  // without a jump in the waveform.
  double phase[3] = {0, 0, 0};
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int bar = static_cast<int>(t / 2.0);
    const double in_bar = std::fmod(t, 2.0);
    // Quiet passage of four seconds in every thirty.
    const double section = std::fmod(t, 30.0);
    const double loudness = section > 26.0 ? 0.03 : (0.4 + 0.3 * std::sin(two_pi * t / 17.0));
    // The note changes every half second. At t = 3.2, bar is 1 and in_bar is 1.2, so the index is
    // (5 + 2) % 8 = 7, or 587.33 Hz.
    const double melody = notes[(bar * 5 + static_cast<int>(in_bar * 2)) % 8];
    phase[0] += two_pi * melody * (1.0 + 0.004 * std::sin(two_pi * 5.5 * t)) / rate;
    phase[1] += two_pi * melody * 1.5 / rate;
    phase[2] += two_pi * (55.0 + 27.5 * (bar % 3)) / rate;
    noise_state = noise_state * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(noise_state >> 8) / 8388608.0) - 1.0;
    const double beat = std::fmod(t, 0.5);
    const double kick = std::exp(-beat * 30.0) * std::sin(two_pi * 60.0 * beat);
    // The offset of 0.25 s puts each hat midway between two kicks.
    const double hat = std::exp(-std::fmod(t + 0.25, 0.5) * 80.0) * noise;
    const double tone = 0.5 * std::sin(phase[0]) + 0.25 * std::sin(phase[1]) + 0.2 * std::sin(2.0 * phase[0]);
    const double bass = 0.6 * std::sin(phase[2]);
    const double left = loudness * (tone * 0.8 + bass + 0.7 * kick + 0.3 * hat + 0.02 * noise);
    const double right = loudness * (tone * 0.6 + 0.2 * std::sin(phase[1] * 1.01) + bass + 0.7 * kick + 0.25 * hat +
                                     0.02 * noise);
    for (double v : {left, right}) {
      double s = std::round(v * 32767.0);
      // The mixed parts can add up to more than 1, and converting an out-of-range double to
      // int16_t is undefined, so the clamp comes before the cast.
      s = s > 32767 ? 32767 : (s < -32768 ? -32768 : s);
      buffer.push_back(static_cast<std::int16_t>(s));
    }
    if (buffer.size() >= 2 * 65536 || i + 1 == frames) {
      for (std::int16_t s : buffer) put_u16(out, static_cast<std::uint16_t>(s));
      buffer.clear();
    }
  }
  // Closing flushes what stdio still holds, so a full disk may show up only here.
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
