// Times every FFT plan the program makes and writes FFTW's record of the
// fastest ones, with this processor's vector units, to the data file the build
// compiles in (src/core/fft_wisdom.txt). Run it on an idle machine: the choices
// follow the timings.
//
//   make_fft_wisdom FILE
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "core/fft_plan_table.h"
#include "core/fft_wisdom.h"
#include "core/fp_mode.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fft_wisdom FILE\n";
    return 2;
  }
  // As on the block threads, so that the timings are those of the program.
  orvalis::enable_flush_to_zero();
  const std::string wisdom = orvalis::FftPlanTable::learn_wisdom();
  if (wisdom.empty()) {
    std::cerr << "make_fft_wisdom: FFTW gave no wisdom\n";
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << orvalis::fft_wisdom_file_text(orvalis::fft_processor_features(), wisdom);
  out.close();
  if (!out) {
    std::cerr << "make_fft_wisdom: cannot write " << argv[1] << "\n";
    return 1;
  }
  std::cout << "make_fft_wisdom: " << wisdom.size() << " bytes of wisdom for \""
            << orvalis::fft_processor_features() << "\" in " << argv[1] << "\n";
  return 0;
}
