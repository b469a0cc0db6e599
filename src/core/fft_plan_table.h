// Real FFT plans for orders 1..16 (2..65,536 points), made per order when a
// configuration first needs them.
//
// Spectra are packed as N/2 + 1 complex bins (N + 2 floats): re(0), 0, re(1),
// im(1), ..., re(N/2), 0. The forward transform is unscaled; the inverse divides
// by N, so inverse(forward(x)) == x to within rounding.
//
// Plans are made under one lock by FftPlanTable::require_orders() (or create(),
// every order) on the main thread or another thread outside the block loop (the
// web server's, for the displays), never inside the block loop; once made they
// are only read, and any number of threads may execute them at once (each on
// its own buffers and work buffer), also while another thread plans. A
// transform of an order that was never made is reported once to the assertion
// log and gives zeros; it is never planned there. Zeros would pass for a quiet
// signal, so such a transform is made loud where it can be: the missing-plan
// handler runs (tests install one that fails the running test), and without a
// handler a build with assertions stops the program.
//
// Real-time contract: given a work buffer of largest_work_size() bytes, no
// transform allocates, locks or waits. (FFTW's own plans for many inverse
// transforms copy their input into a buffer they allocate on every execute;
// here that copy goes into the caller's work buffer instead.) Without a work
// buffer (null) the transforms give the same bits but may allocate. Buffers should be 16-byte aligned (all
// engine buffers are 64-byte aligned); other buffers are served by unaligned plans
// made alongside.
#pragma once

#include <cstddef>
#include <string>

namespace orvalis {

struct FftPlan;

class FftPlanTable {
 public:
  static constexpr int kMinOrder = 1;
  static constexpr int kMaxOrder = 16;

  // Makes the plans of every order not made yet; a second call does nothing.
  static void create();
  // Makes the plans of orders first..last (clamped to 1..16) not made yet.
  // Main thread only, between blocks: planning allocates and locks.
  static void require_orders(int first, int last);
  // Frees every plan made (a table made again reports its misses again);
  // transforms must not run meanwhile.
  static void destroy();
  // Whether every order is made.
  static bool is_created();
  static bool has_order(int order);
  // Whether FFTW took the built-in wisdom (see fft_wisdom.h) before the first plan.
  static bool plans_from_built_in_wisdom();
  // FFTW's record of every plan it has made or been given so far, as text.
  static std::string wisdom();
  // Frees every plan, times every order's plans with FFTW_PATIENT (minutes) and
  // returns FFTW's record of the choices, for make_fft_wisdom; the table is left
  // empty and plans again as before, but with what FFTW has learnt.
  static std::string learn_wisdom();
  // Bytes of work buffer that serve every order: room for the largest packed
  // spectrum (2^16 + 2 floats), rounded up to whole cache lines.
  static int largest_work_size();
};

// The plan of one order (1..16); null for other orders. An order not made is
// reported (see above) and its transforms give zeros.
const FftPlan* plan_for_order(int order);
int plan_size(const FftPlan* plan);

// Called with the order on every plan_for_order() of an order not made, on the
// thread that asked, before the transforms give zeros; null: none. Any thread;
// the handler must be safe to call from the block thread and the workers.
// Returns the handler it replaces.
using MissingPlanHandler = void (*)(int order);
MissingPlanHandler set_missing_plan_handler(MissingPlanHandler handler);

// `work`: a 64-byte aligned buffer of largest_work_size() bytes that no other
// thread uses meanwhile, or null (see the real-time contract above).

// Real forward transform of N floats into the packed spectrum in the same buffer
// (which must hold N + 2 floats).
void fft_forward_in_place(float* buffer, const FftPlan* plan, void* work);
// Packed spectrum (N + 2 floats) to N real samples, scaled by 1/N, in place.
void fft_inverse_in_place(float* buffer, const FftPlan* plan, void* work);
// The same without the scaling, for a caller that multiplies the spectrum by a
// mask anyway and folds 1/N into it (see fft_inverse_scale).
void fft_inverse_in_place_unscaled(float* buffer, const FftPlan* plan, void* work);

// 1/N of `plan`: the factor a caller folds into the real per-bin mask (gain,
// band weight) it multiplies the spectrum by right before an unscaled inverse,
// instead of the pass over the samples that scales them afterwards.
// Same bytes: N is a power of two, so m * (1/N) is exact for every normal m,
// and rounding commutes with it: round(x * m) * (1/N) == round(x * (m * (1/N))),
// and every sum and twiddle product inside the inverse is scaled exactly by
// 1/N too. With flush-to-zero and denormals-are-zero on (as on every block
// thread) the two roads part only where a value comes within a factor N of the
// smallest normal float: a non-zero mask value below N * FLT_MIN (about
// -680 dB at N = 4096) reads as zero once scaled, as does a masked bin that
// small, and where x * m overflows. Nothing audible lives there.
// Fold only into a plain multiply right before the inverse: not where the
// masked spectrum is read again, nor into a value that is added or compared
// before the inverse.
float fft_inverse_scale(const FftPlan* plan);
// The same from a source into a separate destination; the source is not changed.
void fft_forward(const float* source, float* destination, const FftPlan* plan, void* work);
void fft_inverse(const float* source, float* destination, const FftPlan* plan, void* work);
// The inverse for a caller that no longer needs the source spectrum: it may be
// overwritten. Gives the same bytes as fft_inverse, without copying the spectrum
// to `work` first where that one would.
void fft_inverse_overwriting(float* source, float* destination, const FftPlan* plan, void* work);

// The inverse for a caller that transforms out of place anyway and folds 1/N
// into its mask (see fft_inverse_scale): from `source` into a separate
// `destination`, unscaled, with the plan that may use its input as scratch (so
// `source` is overwritten). That plan never copies and never allocates, and
// takes no work buffer: of the table's inverses it runs the fewest
// instructions, where the in-place inverse of some orders runs a slower
// algorithm or a copy first. Its bytes are those of the in-place inverse
// wherever that one runs from a copy, and may differ from them in the last
// bits elsewhere.
void fft_inverse_unscaled_overwriting(float* source, float* destination, const FftPlan* plan);

// The in-place inverse of `spectrum` for a caller that can read the samples
// from either of two buffers: returns `spare` where the in-place inverse would
// copy the spectrum to `work` first (the transform then runs straight from
// `spectrum` into `spare`, which `spectrum` may overwrite), else `spectrum`
// after the in-place inverse. Either way the N samples returned are the bytes
// fft_inverse_in_place(spectrum) gives. `spare` holds N floats.
float* fft_inverse_in_place_or_spare(float* spectrum, float* spare, const FftPlan* plan, void* work);

// The in-place inverse for a caller that writes the spectrum itself (a mask
// of another spectrum, say) just before inverting it: it writes the N + 2
// floats at fft_inverse_input(buffer, ...) and then calls
// fft_inverse_from_input(buffer, ...), which leaves the N samples in `buffer`,
// the bytes fft_inverse_in_place gives of the same spectrum in `buffer`. Where
// the in-place inverse would copy the spectrum to `work` first, the input is
// `work` itself and the copy falls away; elsewhere it is `buffer`. Nothing may
// use `work` in between. The unscaled form skips the 1/N (see above).
float* fft_inverse_input(float* buffer, const FftPlan* plan, void* work);
void fft_inverse_from_input(float* buffer, const FftPlan* plan, void* work);
void fft_inverse_from_input_unscaled(float* buffer, const FftPlan* plan, void* work);

// Work buffers (64-byte aligned, zero-filled); a failed allocation throws.
void* fft_work_alloc(std::size_t bytes);
void fft_work_free(void* buffer);

}  // namespace orvalis
