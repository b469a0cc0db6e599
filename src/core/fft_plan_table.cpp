#include "core/fft_plan_table.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/aligned_memory.h"
#include "core/assertion_log.h"
#include "core/fft_wisdom.h"

namespace orvalis {

// Two plan sets per order: one for 16-byte aligned buffers (SIMD codelets) and
// one made with FFTW_UNALIGNED for anything else. FFTW_ESTIMATE keeps the chosen
// algorithm independent of timing, so every run computes the same bits.
//
// Some of FFTW's algorithms copy data through a buffer that they allocate on
// every execute ("buffered" steps, and a few others). For the inverse transforms
// FFTW picks such a step for many orders: it copies the spectrum into its buffer
// and runs an out-of-place transform that may overwrite its input. Such a plan
// is never run here: the spectrum is copied into the caller's work buffer (or,
// without one, a buffer allocated here) and `inverse_from_copy`, an
// out-of-place plan that may overwrite its input, runs from the copy. Both ways
// run the one plan and give the same bits. (FFTW's buffered plan would too where
// it picks the same inner transform, as it does by estimate, but plans from
// timings choose each of the two apart.) Forward plans that
// would buffer (only unaligned ones do) are made again with FFTW_NO_BUFFERING.
// That flag does not reach every copy: some in-place forward plans (FFTW's
// scalar code picks them for a few orders) keep a step that runs its codelet
// through a heap buffer. Such an in-place forward runs as the out-of-place
// forward plan from a copy of the input in the work buffer instead.
struct FftPlan {
  int order = 0;
  int size = 0;
  // Set (release) by the main thread once both sets exist; the block thread
  // reads it (acquire) and never plans: an order not made is reported and its
  // transforms give zeros.
  std::atomic<bool> made{false};
  std::atomic<bool> miss_reported{false};
  struct Set {
    fftwf_plan forward_in_place = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse_in_place = nullptr;
    fftwf_plan inverse = nullptr;           // keeps its input
    fftwf_plan inverse_from_copy = nullptr;  // out of place, may overwrite its input; never buffers
    bool forward_in_place_buffers = false;  // runs from a copy (see above)
    bool inverse_in_place_buffers = false;
    bool inverse_buffers = false;
  };
  Set aligned;
  Set unaligned;
};

namespace {

std::mutex planner_mutex;
std::array<FftPlan, FftPlanTable::kMaxOrder + 1> plans;
// Under planner_mutex: whether the built-in wisdom was offered to FFTW yet, and
// whether FFTW took it.
bool wisdom_offered = false;
bool wisdom_loaded = false;
// How patient the planner is: FFTW_ESTIMATE, which the built-in wisdom
// overrides where it holds a plan, or a timing planner while learning wisdom.
unsigned planner_rigour = FFTW_ESTIMATE;
std::atomic<MissingPlanHandler> missing_plan_handler{nullptr};

// The library's own test: a buffer may use the SIMD plans when it sits at the
// same alignment as the (64-byte aligned) arrays they were made for.
bool is_aligned(const void* p) { return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))) == 0; }

// Whether executing `plan` allocates. FFTW tells only through the plan's printed
// form, which names every step: these are the steps that take a buffer from the
// heap when they run (FFTW 3.3). The allocation tests of the plan table check
// the outcome for every order and buffer alignment.
bool plan_allocates(fftwf_plan plan) {
  char* text = fftwf_sprint_plan(plan);
  if (text == nullptr) return true;
  bool allocates = false;
  for (const char* step : {"buf", "rdft2-rdft", "generic", "rader", "bluestein", "transpose", "dht"}) {
    if (std::strstr(text, step) != nullptr) allocates = true;
  }
  std::free(text);
  return allocates;
}

// Whether `plan` holds a step that FFTW_NO_BUFFERING leaves in: the real
// codelets run through a buffer ("directbuf"), taken from the heap when it is
// large. Only the in-place forward plans are checked for it; the inverses
// already run from the work buffer where they buffer.
bool plan_keeps_a_buffer(fftwf_plan plan) {
  char* text = fftwf_sprint_plan(plan);
  if (text == nullptr) return true;
  const bool keeps = std::strstr(text, "rdft-r2hc-directbuf") != nullptr;
  std::free(text);
  return keeps;
}

fftwf_plan checked(fftwf_plan plan, int n) {
  if (plan == nullptr) throw std::runtime_error("FFTW made no plan for " + std::to_string(n) + " points");
  return plan;
}

// FFTW's own choice unless it allocates when run; then the best plan without buffers.
template <typename Make>
fftwf_plan plan_without_allocation(int n, Make make) {
  fftwf_plan plan = checked(make(0u), n);
  if (!plan_allocates(plan)) return plan;
  fftwf_destroy_plan(plan);
  return checked(make(static_cast<unsigned>(FFTW_NO_BUFFERING)), n);
}

// A test build can hold FFTW to its scalar code: the same transforms as on a CPU
// without the vector units this one has, so that results stored by one machine
// are checked against another machine's arithmetic.
#ifdef ORVALIS_FFT_SCALAR
constexpr unsigned kCodeFlags = FFTW_NO_SIMD;
#else
constexpr unsigned kCodeFlags = 0;
#endif

void make_set(FftPlan::Set& set, int n, unsigned extra_flags) {
  // Arrays only shape the plans; FFTW writes them only while it times plans.
  float* a = static_cast<float*>(allocate_aligned((n + 2) * sizeof(float)));
  float* b = static_cast<float*>(allocate_aligned((n + 2) * sizeof(float)));
  auto* ca = reinterpret_cast<fftwf_complex*>(a);
  auto* cb = reinterpret_cast<fftwf_complex*>(b);
  const unsigned flags = planner_rigour | kCodeFlags | extra_flags;
  set.forward_in_place =
      plan_without_allocation(n, [&](unsigned more) { return fftwf_plan_dft_r2c_1d(n, a, ca, flags | more); });
  set.forward = plan_without_allocation(n, [&](unsigned more) { return fftwf_plan_dft_r2c_1d(n, a, cb, flags | more); });
  set.inverse_in_place = checked(fftwf_plan_dft_c2r_1d(n, ca, a, flags), n);
  set.inverse = checked(fftwf_plan_dft_c2r_1d(n, cb, a, flags | FFTW_PRESERVE_INPUT), n);
  set.inverse_from_copy = plan_without_allocation(
      n, [&](unsigned more) { return fftwf_plan_dft_c2r_1d(n, cb, a, flags | FFTW_DESTROY_INPUT | more); });
  set.forward_in_place_buffers = plan_keeps_a_buffer(set.forward_in_place);
  set.inverse_in_place_buffers = plan_allocates(set.inverse_in_place);
  set.inverse_buffers = plan_allocates(set.inverse);
  free_aligned(a);
  free_aligned(b);
}

void destroy_set(FftPlan::Set& set) {
  for (fftwf_plan* p :
       {&set.forward_in_place, &set.forward, &set.inverse_in_place, &set.inverse, &set.inverse_from_copy}) {
    if (*p) fftwf_destroy_plan(*p);
    *p = nullptr;
  }
}

const FftPlan::Set& set_for(const FftPlan* plan, const void* a, const void* b) {
  return (is_aligned(a) && is_aligned(b)) ? plan->aligned : plan->unaligned;
}

// The inverse where the plan would buffer: copy the spectrum into the work
// buffer (or, without one, a buffer allocated here), then transform the copy
// into `destination`.
void inverse_from_work_copy(const float* source, float* destination, const FftPlan* plan, void* work) {
  const std::size_t bytes = static_cast<std::size_t>(plan->size + 2) * sizeof(float);
  float* copy = static_cast<float*>(work != nullptr ? work : allocate_aligned(bytes));
  std::memcpy(copy, source, bytes);
  fftwf_execute_dft_c2r(set_for(plan, copy, destination).inverse_from_copy, reinterpret_cast<fftwf_complex*>(copy),
                        destination);
  if (work == nullptr) free_aligned(copy);
}

// The in-place forward for plans that would take a buffer from the heap: the
// input copied to the work buffer (or, without one, to a buffer allocated
// here), then the out-of-place forward plan from the copy back into `buffer`.
// Both ways run the same plan on the same alignment and give the same bits.
void forward_from_copy(float* buffer, const FftPlan* plan, void* work) {
  const std::size_t bytes = static_cast<std::size_t>(plan->size) * sizeof(float);
  float* copy = static_cast<float*>(work != nullptr ? work : allocate_aligned(bytes));
  std::memcpy(copy, buffer, bytes);
  fftwf_execute_dft_r2c(set_for(plan, copy, buffer).forward, copy, reinterpret_cast<fftwf_complex*>(buffer));
  if (work == nullptr) free_aligned(copy);
}

void scale(float* data, int n) {
  const float factor = 1.0f / static_cast<float>(n);  // exact: n is a power of two
  for (int i = 0; i < n; ++i) data[i] *= factor;
}

// Offers FFTW the built-in wisdom once, before the first plan, where this
// processor has the vector units it was timed with. FFTW checks its own version
// and solver set and refuses the whole text on any mismatch.
void offer_built_in_wisdom() {
  if (wisdom_offered) return;
  wisdom_offered = true;
  if (kCodeFlags != 0) return;  // the scalar build plans as FFTW_ESTIMATE chooses
  const BuiltInFftWisdom wisdom = built_in_fft_wisdom();
  if (wisdom.text.empty() || wisdom.processor_features != fft_processor_features()) return;
  wisdom_loaded = fftwf_import_wisdom_from_string(std::string(wisdom.text).c_str()) != 0;
}

void make_orders(int first, int last) {
  for (int order = std::max(first, FftPlanTable::kMinOrder); order <= std::min(last, FftPlanTable::kMaxOrder);
       ++order) {
    FftPlan& plan = plans[order];
    if (plan.made.load(std::memory_order_relaxed)) continue;
    plan.order = order;
    plan.size = 1 << order;
    make_set(plan.aligned, plan.size, 0);
    make_set(plan.unaligned, plan.size, FFTW_UNALIGNED);
    plan.miss_reported.store(false, std::memory_order_relaxed);
    plan.made.store(true, std::memory_order_release);
  }
}

std::string exported_wisdom() {
  char* text = fftwf_export_wisdom_to_string();
  std::string wisdom = text != nullptr ? text : "";
  std::free(text);
  return wisdom;
}

void destroy_orders() {
  for (FftPlan& plan : plans) {
    // A table made again reports its misses again.
    plan.miss_reported.store(false, std::memory_order_relaxed);
    if (!plan.made.load(std::memory_order_relaxed)) continue;
    plan.made.store(false, std::memory_order_release);
    destroy_set(plan.aligned);
    destroy_set(plan.unaligned);
  }
}

}  // namespace

void FftPlanTable::create() { require_orders(kMinOrder, kMaxOrder); }

void FftPlanTable::require_orders(int first, int last) {
  std::lock_guard<std::mutex> lock(planner_mutex);
  offer_built_in_wisdom();
  make_orders(first, last);
}

void FftPlanTable::destroy() {
  std::lock_guard<std::mutex> lock(planner_mutex);
  destroy_orders();
}

bool FftPlanTable::plans_from_built_in_wisdom() {
  std::lock_guard<std::mutex> lock(planner_mutex);
  return wisdom_loaded;
}

std::string FftPlanTable::learn_wisdom() {
  std::lock_guard<std::mutex> lock(planner_mutex);
  destroy_orders();
  fftwf_forget_wisdom();
  wisdom_offered = true;
  wisdom_loaded = false;
  planner_rigour = FFTW_PATIENT;
  make_orders(kMinOrder, kMaxOrder);
  planner_rigour = FFTW_ESTIMATE;
  std::string wisdom = exported_wisdom();
  destroy_orders();
  return wisdom;
}

std::string FftPlanTable::wisdom() {
  std::lock_guard<std::mutex> lock(planner_mutex);
  return exported_wisdom();
}

bool FftPlanTable::is_created() {
  for (int order = kMinOrder; order <= kMaxOrder; ++order) {
    if (!has_order(order)) return false;
  }
  return true;
}

bool FftPlanTable::has_order(int order) {
  return order >= kMinOrder && order <= kMaxOrder && plans[order].made.load(std::memory_order_acquire);
}

int FftPlanTable::largest_work_size() {
  const std::size_t bytes = ((std::size_t{1} << kMaxOrder) + 2) * sizeof(float);
  return static_cast<int>((bytes + kAlignment - 1) / kAlignment * kAlignment);
}

const FftPlan* plan_for_order(int order) {
  if (order < FftPlanTable::kMinOrder || order > FftPlanTable::kMaxOrder) return nullptr;
  FftPlan& plan = plans[order];
  if (plan.made.load(std::memory_order_acquire)) return &plan;
  // Never made here: planning allocates and takes the planner's lock. The first
  // miss of an order is reported; its transforms then give zeros.
  if (!plan.miss_reported.exchange(true, std::memory_order_relaxed)) {
    char text[96];
    std::snprintf(text, sizeof text, "plan_for_order: plans of order %d made before the block loop", order);
    report_assertion(false, text);
  }
  if (const MissingPlanHandler handler = missing_plan_handler.load(std::memory_order_acquire)) {
    handler(order);
  } else {
#ifndef NDEBUG
    // A stage would carry on with zeros in place of its signal: in a build
    // with assertions that is a fault to stop at, not to hear later.
    std::fprintf(stderr, "Orvalis: FFT of order %d without its plan\n", order);
    std::abort();
#endif
  }
  plan.order = order;
  plan.size = 1 << order;
  return &plan;
}

int plan_size(const FftPlan* plan) { return plan->size; }

float fft_inverse_scale(const FftPlan* plan) { return 1.0f / static_cast<float>(plan->size); }

MissingPlanHandler set_missing_plan_handler(MissingPlanHandler handler) {
  return missing_plan_handler.exchange(handler, std::memory_order_acq_rel);
}

namespace {

// The outcome of a transform whose plans were never made: zeros, not a crash.
bool is_missing(const FftPlan* plan, float* destination, int floats) {
  if (plan->made.load(std::memory_order_acquire)) return false;
  std::memset(destination, 0, static_cast<std::size_t>(floats) * sizeof(float));
  return true;
}

}  // namespace

void fft_forward_in_place(float* buffer, const FftPlan* plan, void* work) {
  if (is_missing(plan, buffer, plan->size + 2)) return;
  const FftPlan::Set& set = set_for(plan, buffer, buffer);
  if (set.forward_in_place_buffers) {
    forward_from_copy(buffer, plan, work);
    return;
  }
  fftwf_execute_dft_r2c(set.forward_in_place, buffer, reinterpret_cast<fftwf_complex*>(buffer));
}

namespace {

// The in-place inverse before its scaling by 1/N.
void inverse_in_place_unscaled(float* buffer, const FftPlan* plan, void* work) {
  const FftPlan::Set& set = set_for(plan, buffer, buffer);
  if (set.inverse_in_place_buffers) {
    inverse_from_work_copy(buffer, buffer, plan, work);
  } else {
    fftwf_execute_dft_c2r(set.inverse_in_place, reinterpret_cast<fftwf_complex*>(buffer), buffer);
  }
}

}  // namespace

void fft_inverse_in_place(float* buffer, const FftPlan* plan, void* work) {
  if (is_missing(plan, buffer, plan->size)) return;
  inverse_in_place_unscaled(buffer, plan, work);
  scale(buffer, plan->size);
}

void fft_inverse_in_place_unscaled(float* buffer, const FftPlan* plan, void* work) {
  if (is_missing(plan, buffer, plan->size)) return;
  inverse_in_place_unscaled(buffer, plan, work);
}

void fft_forward(const float* source, float* destination, const FftPlan* plan, void*) {
  if (is_missing(plan, destination, plan->size + 2)) return;
  // FFTW's r2c never writes its input; the cast only meets its signature.
  fftwf_execute_dft_r2c(set_for(plan, source, destination).forward, const_cast<float*>(source),
                        reinterpret_cast<fftwf_complex*>(destination));
}

void fft_inverse(const float* source, float* destination, const FftPlan* plan, void* work) {
  if (is_missing(plan, destination, plan->size)) return;
  // Either way the source spectrum survives: the plan was made with
  // FFTW_PRESERVE_INPUT, or the transform runs on a copy.
  const FftPlan::Set& set = set_for(plan, source, destination);
  if (set.inverse_buffers) {
    inverse_from_work_copy(source, destination, plan, work);
  } else {
    fftwf_execute_dft_c2r(set.inverse, reinterpret_cast<fftwf_complex*>(const_cast<float*>(source)), destination);
  }
  scale(destination, plan->size);
}

void fft_inverse_overwriting(float* source, float* destination, const FftPlan* plan, void* work) {
  if (is_missing(plan, destination, plan->size)) return;
  const FftPlan::Set& set = set_for(plan, source, destination);
  // The plan that fft_inverse runs on the copy, run on the source itself: the
  // same plan on the same values (and the same alignment) gives the same bytes.
  if (set.inverse_buffers && work != nullptr && is_aligned(source) == is_aligned(work)) {
    fftwf_execute_dft_c2r(set_for(plan, work, destination).inverse_from_copy,
                          reinterpret_cast<fftwf_complex*>(source), destination);
  } else if (set.inverse_buffers) {
    inverse_from_work_copy(source, destination, plan, work);
  } else {
    fftwf_execute_dft_c2r(set.inverse, reinterpret_cast<fftwf_complex*>(source), destination);
  }
  scale(destination, plan->size);
}

void fft_inverse_unscaled_overwriting(float* source, float* destination, const FftPlan* plan) {
  if (is_missing(plan, destination, plan->size)) return;
  fftwf_execute_dft_c2r(set_for(plan, source, destination).inverse_from_copy, reinterpret_cast<fftwf_complex*>(source),
                        destination);
}

float* fft_inverse_in_place_or_spare(float* spectrum, float* spare, const FftPlan* plan, void* work) {
  if (!plan->made.load(std::memory_order_acquire) || work == nullptr) {
    fft_inverse_in_place(spectrum, plan, work);
    return spectrum;
  }
  const FftPlan::Set& set = set_for(plan, spectrum, spectrum);
  // The in-place inverse would copy the spectrum into `work` and run the plan
  // chosen for (work, spectrum) from there; the same plan (spare sits at the
  // alignment of spectrum) runs from the spectrum itself, skipping the copy.
  if (!set.inverse_in_place_buffers || is_aligned(spare) != is_aligned(spectrum)) {
    fft_inverse_in_place(spectrum, plan, work);
    return spectrum;
  }
  fftwf_execute_dft_c2r(set_for(plan, work, spare).inverse_from_copy, reinterpret_cast<fftwf_complex*>(spectrum),
                        spare);
  scale(spare, plan->size);
  return spare;
}

namespace {

// Whether the in-place inverse of `buffer` would run from a copy in `work`.
bool inverse_runs_from_work(float* buffer, const FftPlan* plan, void* work) {
  return work != nullptr && plan->made.load(std::memory_order_acquire) &&
         set_for(plan, buffer, buffer).inverse_in_place_buffers;
}

void inverse_from_input_unscaled(float* buffer, const FftPlan* plan, void* work) {
  if (inverse_runs_from_work(buffer, plan, work)) {
    // The plan inverse_from_work_copy would run on the copy, run on the input
    // the caller wrote there.
    fftwf_execute_dft_c2r(set_for(plan, work, buffer).inverse_from_copy, static_cast<fftwf_complex*>(work), buffer);
  } else {
    inverse_in_place_unscaled(buffer, plan, work);
  }
}

}  // namespace

float* fft_inverse_input(float* buffer, const FftPlan* plan, void* work) {
  return inverse_runs_from_work(buffer, plan, work) ? static_cast<float*>(work) : buffer;
}

void fft_inverse_from_input(float* buffer, const FftPlan* plan, void* work) {
  if (is_missing(plan, buffer, plan->size)) return;
  inverse_from_input_unscaled(buffer, plan, work);
  scale(buffer, plan->size);
}

void fft_inverse_from_input_unscaled(float* buffer, const FftPlan* plan, void* work) {
  if (is_missing(plan, buffer, plan->size)) return;
  inverse_from_input_unscaled(buffer, plan, work);
}

void* fft_work_alloc(std::size_t bytes) { return allocate_aligned(bytes); }

void fft_work_free(void* buffer) { free_aligned(buffer); }

}  // namespace orvalis
