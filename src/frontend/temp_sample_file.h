// The temporary file of loudness normalisation: the processed samples of one pass
// as floats, read back (and overwritten in place) by the later passes.
//
// Created once before the first pass in the system's temporary folder with a unique
// name beginning "_orvalis_", opened for reading and writing in binary mode, and
// kept open across passes. Its directory entry is removed as soon as the file is
// open, so it disappears on every way the program can end (a normal end, an exit
// status, a signal, a crash); the data stay reachable through the open stream
// until it is closed. Main thread only.
#pragma once

#include <cstdio>
#include <string>

namespace orvalis {

class TempSampleFile {
 public:
  TempSampleFile() = default;
  ~TempSampleFile();
  TempSampleFile(const TempSampleFile&) = delete;
  TempSampleFile& operator=(const TempSampleFile&) = delete;

  // Makes and opens the file. Unless quiet prints "R128: Using temporary file %s\n\n"
  // on `console`; when no file can be made prints "Cannot create temporary file -
  // sorry!\n" (always) and returns false (the caller ends with status 1).
  bool create(std::FILE* console, bool quiet);

  // The stream the passes read and write; nullptr before create and after close.
  std::FILE* stream() const { return stream_; }
  const std::string& name() const { return name_; }

  // Closes the stream; false when a buffered write failed on the way. The
  // destructor closes it too.
  bool close();

 private:
  std::FILE* stream_ = nullptr;
  std::string name_;
};

}  // namespace orvalis
