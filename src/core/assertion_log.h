// Internal consistency checks that never stop processing.
//
// A failed check is recorded as the line "Orvalis: ASSERT failed: <text>" and
// later appended to the file "log" in the system temp folder; nothing is
// printed and the caller carries on. Recording and writing are apart because
// checks fail in the block loop, where no file may be touched:
//
// - report_assertion() may be called from any thread, the block thread and the
//   worker threads included: it formats the line into one of
//   kAssertionRecordCapacity preallocated records (a text longer than about
//   1,000 characters is cut short) and allocates nothing, takes no lock and
//   makes no system call. While every record waits for the writer, further
//   reports are counted and lost; the writer then adds one line that says how
//   many.
// - write_pending_assertions() appends the waiting lines to the log in the
//   order they were recorded. It opens, writes and closes the file, so it
//   belongs to threads that run no blocks: the program's log writer thread
//   (assertion_log_writer.h), set-up and teardown code, tests. The log's
//   path is taken when the lines are written.
//
// The file is opened and closed per write-out so the log is complete up to the
// last write-out even after an abrupt end. Every failure inside a write-out is
// swallowed (the lines it held are dropped). A write-out does not follow a
// symbolic link in place of the log (the lines are dropped instead), so a link
// planted in a shared temp folder cannot redirect it into another file.
// Whatever waits when the process ends normally is written out then.
#pragma once

#include <cstddef>
#include <string>

namespace orvalis {

// Reports that can wait for one write-out.
inline constexpr std::size_t kAssertionRecordCapacity = 256;

void report_assertion(bool condition, const char* check_text);

// Writes every recorded line out to the log (never from the block loop).
void write_pending_assertions();

// Where reports go: <system temp folder>/log.
std::string assertion_log_path();

}  // namespace orvalis
