// The program's last word on a failure that reaches main: one line on the
// console and status 1, whatever was thrown; a run that returns keeps its status
// and says nothing.

#include "frontend/failure_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

TEST(FailureReportTest, AnyFailureIsOneLineAndStatusOne) {
  // The text of what() varies with the standard library, so the expected line is built from this
  // same object; the case's lambda captures it by reference and throws a copy.
  const std::system_error no_thread(std::make_error_code(std::errc::resource_unavailable_try_again));
  struct Case {
    const char* name;
    // A body that only throws would deduce a void return, which does not convert to this type,
    // hence the explicit "-> int" on each lambda in the table.
    std::function<int()> run;
    std::string said;
  };
  const Case cases[] = {
      {"no memory", []() -> int { throw std::bad_alloc(); }, "Error: Out of memory\n"},
      {"runtime error", []() -> int { throw std::runtime_error("FFTW made no plan for 6 points"); },
       "Error: FFTW made no plan for 6 points\n"},
      {"logic error", []() -> int { throw std::logic_error("registry snapshot: entry 3 is of another class"); },
       "Error: registry snapshot: entry 3 is of another class\n"},
      {"no thread", [&]() -> int { throw no_thread; }, std::string("Error: ") + no_thread.what() + "\n"},
      {"not an exception", []() -> int { throw 42; }, "Error: The run ended on an unexpected failure\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Console console;
    EXPECT_EQ(run_reporting_failures(console.stream(), c.run), 1);
    // Equality, not a search, so a second line or a missing newline fails too; the fresh console
    // keeps earlier cases out.
    EXPECT_EQ(console.text(), c.said);
  }
}

// Nonzero statuses are included because a returned 2 or 130 must neither become 1 nor print an
// error line.
TEST(FailureReportTest, ReturnedStatusPassesThroughSilently) {
  for (const int status : {0, 2, 130}) {
    SCOPED_TRACE(status);
    test::Console console;
    EXPECT_EQ(run_reporting_failures(console.stream(), [status] { return status; }), status);
    EXPECT_EQ(console.text(), "");
  }
}

}  // namespace
}  // namespace orvalis
