// A receiver's view of RDS in a composite signal, for the tests: coherent
// demodulation of the 57 kHz subcarrier against the third harmonic of the
// pilot, biphase symbol decoding with symbol timing found from the signal,
// differential decoding, block synchronisation by the syndrome of each 26-bit
// block (generator x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1 and the offset words
// A, B, C, C' and D), and the fields of groups 0A, 2A and 4A.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "support/tone_fit.h"

namespace orvalis::test {

class RdsDecoder {
 public:
  struct Group {
    std::size_t sample = 0;  // composite sample where the group starts
    std::array<std::uint16_t, 4> blocks{};
  };
  // One complete PS (all four segments received since the last change) and when.
  struct PsSeen {
    std::size_t sample;
    std::string text;
  };

  // `composite`: samples at `rate`, carrying a 19 kHz pilot and RDS.
  void decode(const std::vector<float>& composite, double rate) {
    rate_ = rate;
    const std::size_t n = composite.size();
    // Pilot phase: the pilot is locked, so one fit over the whole stretch holds.
    const ToneFit pilot = fit_tone(composite, 19000.0, rate, 0, n);
    std::vector<double> in_phase(n), quadrature(n);
    double energy_i = 0.0, energy_q = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double phi = 2.0 * std::numbers::pi * 19000.0 * static_cast<double>(i) / rate + pilot.phase;
      in_phase[i] = composite[i] * std::sin(3.0 * phi);
      quadrature[i] = composite[i] * std::cos(3.0 * phi);
    }
    // Each half bit spans eight pilot periods, so the pilot's own products
    // integrate to nothing over it; the carrier's phase is the stronger axis.
    const double bit = 16.0 * rate / 19000.0;
    std::vector<double> cumulative_i(n + 1, 0.0), cumulative_q(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      cumulative_i[i + 1] = cumulative_i[i] + in_phase[i];
      cumulative_q[i + 1] = cumulative_q[i] + quadrature[i];
    }
    auto span = [&](const std::vector<double>& c, double from, double to) {
      const auto a = static_cast<std::size_t>(std::lround(from));
      const auto b = static_cast<std::size_t>(std::lround(to));
      return c[std::min(b, n)] - c[std::min(a, n)];
    };
    for (double t = 0.0; t + bit < static_cast<double>(n); t += bit) {
      energy_i += std::abs(span(cumulative_i, t, t + bit / 2) - span(cumulative_i, t + bit / 2, t + bit));
      energy_q += std::abs(span(cumulative_q, t, t + bit / 2) - span(cumulative_q, t + bit / 2, t + bit));
    }
    const std::vector<double>& c = energy_i >= energy_q ? cumulative_i : cumulative_q;
    carrier_ratio_ = std::max(energy_i, energy_q) / std::max(std::min(energy_i, energy_q), 1e-9);

    // Symbol timing: the offset at which every bit's two halves differ most.
    double best = -1.0;
    double offset = 0.0;
    const int bits_for_timing = std::min(2000, static_cast<int>(static_cast<double>(n) / bit) - 2);
    for (int o = 0; o < static_cast<int>(bit); ++o) {
      double metric = 0.0;
      for (int k = 0; k < bits_for_timing; ++k) {
        const double t = o + k * bit;
        metric += std::abs(span(c, t, t + bit / 2) - span(c, t + bit / 2, t + bit));
      }
      if (metric > best) {
        best = metric;
        offset = o;
      }
    }
    // Biphase symbols, then differential decoding (which also removes the
    // carrier's sign).
    std::vector<std::uint8_t> symbols;
    std::vector<std::size_t> starts;
    for (double t = offset; t + bit <= static_cast<double>(n); t += bit) {
      symbols.push_back(span(c, t, t + bit / 2) - span(c, t + bit / 2, t + bit) > 0.0 ? 1 : 0);
      starts.push_back(static_cast<std::size_t>(t));
    }
    bits_.clear();
    bit_samples_.clear();
    for (std::size_t k = 1; k < symbols.size(); ++k) {
      bits_.push_back(symbols[k] ^ symbols[k - 1]);
      bit_samples_.push_back(starts[k]);
    }
    synchronise();
  }

  static std::uint16_t syndrome(std::uint32_t word) {
    constexpr std::uint32_t kGenerator = 0x5B9;  // x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1
    for (int b = 25; b >= 10; --b) {
      if (word & (1u << b)) word ^= kGenerator << (b - 10);
    }
    return static_cast<std::uint16_t>(word & 0x3FF);
  }
  static constexpr std::uint16_t kOffsetA = 0x0FC, kOffsetB = 0x198, kOffsetC = 0x168, kOffsetCPrime = 0x350,
                                 kOffsetD = 0x1B4;

  const std::vector<Group>& groups() const { return groups_; }
  int block_errors() const { return block_errors_; }
  double carrier_ratio() const { return carrier_ratio_; }

  // Field views over the decoded groups.
  std::map<std::string, int> group_mix() const {
    std::map<std::string, int> mix;
    for (const Group& g : groups_) {
      const int type = g.blocks[1] >> 12;
      const char version = (g.blocks[1] >> 11) & 1 ? 'B' : 'A';
      ++mix[std::to_string(type) + version];
    }
    return mix;
  }
  std::vector<PsSeen> ps_sequence() const {
    std::vector<PsSeen> seen;
    std::string ps(8, '?');
    int received = 0;
    for (const Group& g : groups_) {
      if ((g.blocks[1] >> 11) != 0) continue;  // 0A only
      const int segment = g.blocks[1] & 3;
      const char a = static_cast<char>(g.blocks[3] >> 8);
      const char b = static_cast<char>(g.blocks[3] & 0xFF);
      if (ps[2 * segment] != a || ps[2 * segment + 1] != b) received = 0;
      ps[2 * segment] = a;
      ps[2 * segment + 1] = b;
      received |= 1 << segment;
      if (received == 15 && (seen.empty() || seen.back().text != ps)) seen.push_back({g.sample, ps});
    }
    return seen;
  }
  std::string radio_text() const {
    std::string rt(64, '?');
    for (const Group& g : groups_) {
      if ((g.blocks[1] >> 11) != 4) continue;  // 2A only
      const int segment = g.blocks[1] & 0xF;
      rt[4 * segment] = static_cast<char>(g.blocks[2] >> 8);
      rt[4 * segment + 1] = static_cast<char>(g.blocks[2] & 0xFF);
      rt[4 * segment + 2] = static_cast<char>(g.blocks[3] >> 8);
      rt[4 * segment + 3] = static_cast<char>(g.blocks[3] & 0xFF);
    }
    return rt;
  }
  std::vector<int> af_codes() const {
    std::vector<int> codes;
    for (const Group& g : groups_) {
      if ((g.blocks[1] >> 11) != 0) continue;
      codes.push_back(g.blocks[2] >> 8);
      codes.push_back(g.blocks[2] & 0xFF);
    }
    return codes;
  }
  double seconds(std::size_t sample) const { return static_cast<double>(sample) / rate_; }

 private:
  std::uint32_t word_at(std::size_t i) const {
    std::uint32_t w = 0;
    for (std::size_t b = 0; b < 26; ++b) w = (w << 1) | bits_[i + b];
    return w;
  }

  // Finds a block A followed by B, then reads group after group; a group whose
  // blocks fail their syndromes counts as errors and is skipped.
  void synchronise() {
    groups_.clear();
    block_errors_ = 0;
    std::size_t i = 0;
    bool locked = false;
    while (i + 104 <= bits_.size()) {
      if (!locked) {
        if (syndrome(word_at(i)) == kOffsetA && syndrome(word_at(i + 26)) == kOffsetB) {
          locked = true;
        } else {
          ++i;
          continue;
        }
      }
      const std::uint16_t expected[4] = {kOffsetA, kOffsetB, kOffsetC, kOffsetD};
      Group g;
      g.sample = bit_samples_[i];
      bool good = true;
      for (int b = 0; b < 4; ++b) {
        const std::uint32_t w = word_at(i + 26 * static_cast<std::size_t>(b));
        const std::uint16_t s = syndrome(w);
        if (s != expected[b] && !(b == 2 && s == kOffsetCPrime)) {
          good = false;
          ++block_errors_;
        }
        g.blocks[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(w >> 10);
      }
      if (good) groups_.push_back(g);
      i += 104;
    }
  }

  double rate_ = 1.0;
  double carrier_ratio_ = 0.0;
  std::vector<std::uint8_t> bits_;
  std::vector<std::size_t> bit_samples_;
  std::vector<Group> groups_;
  int block_errors_ = 0;
};

}  // namespace orvalis::test
