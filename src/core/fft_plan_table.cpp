#include "core/fft_plan_table.h"

#include <fftw3.h>

#include <array>
#include <mutex>

#include "core/aligned_memory.h"

namespace orvalis {

// Two plan sets per order: one for 16-byte aligned buffers (SIMD codelets) and
// one made with FFTW_UNALIGNED for anything else. FFTW_ESTIMATE keeps the chosen
// algorithm independent of timing, so every run computes the same bits.
struct FftPlan {
  int order = 0;
  int size = 0;
  struct Set {
    fftwf_plan forward_in_place = nullptr;
    fftwf_plan inverse_in_place = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
  };
  Set aligned;
  Set unaligned;
};

namespace {

std::mutex planner_mutex;
std::array<FftPlan, FftPlanTable::kMaxOrder + 1> plans;
bool created = false;

// The library's own test: a buffer may use the SIMD plans when it sits at the
// same alignment as the (64-byte aligned) arrays they were made for.
bool is_aligned(const void* p) { return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))) == 0; }

void make_set(FftPlan::Set& set, int n, unsigned extra_flags) {
  // Arrays only shape the plans; with FFTW_ESTIMATE they are not written.
  float* a = static_cast<float*>(allocate_aligned((n + 2) * sizeof(float)));
  float* b = static_cast<float*>(allocate_aligned((n + 2) * sizeof(float)));
  auto* ca = reinterpret_cast<fftwf_complex*>(a);
  auto* cb = reinterpret_cast<fftwf_complex*>(b);
  const unsigned flags = FFTW_ESTIMATE | extra_flags;
  set.forward_in_place = fftwf_plan_dft_r2c_1d(n, a, ca, flags);
  set.inverse_in_place = fftwf_plan_dft_c2r_1d(n, ca, a, flags);
  set.forward = fftwf_plan_dft_r2c_1d(n, a, cb, flags);
  set.inverse = fftwf_plan_dft_c2r_1d(n, cb, a, flags | FFTW_PRESERVE_INPUT);
  free_aligned(a);
  free_aligned(b);
}

void destroy_set(FftPlan::Set& set) {
  for (fftwf_plan* p : {&set.forward_in_place, &set.inverse_in_place, &set.forward, &set.inverse}) {
    if (*p) fftwf_destroy_plan(*p);
    *p = nullptr;
  }
}

const FftPlan::Set& set_for(const FftPlan* plan, const void* a, const void* b) {
  return (is_aligned(a) && is_aligned(b)) ? plan->aligned : plan->unaligned;
}

void scale(float* data, int n) {
  const float factor = 1.0f / static_cast<float>(n);  // exact: n is a power of two
  for (int i = 0; i < n; ++i) data[i] *= factor;
}

}  // namespace

void FftPlanTable::create() {
  std::lock_guard<std::mutex> lock(planner_mutex);
  if (created) return;
  for (int order = kMinOrder; order <= kMaxOrder; ++order) {
    FftPlan& plan = plans[order];
    plan.order = order;
    plan.size = 1 << order;
    make_set(plan.aligned, plan.size, 0);
    make_set(plan.unaligned, plan.size, FFTW_UNALIGNED);
  }
  created = true;
}

void FftPlanTable::destroy() {
  std::lock_guard<std::mutex> lock(planner_mutex);
  if (!created) return;
  for (FftPlan& plan : plans) {
    destroy_set(plan.aligned);
    destroy_set(plan.unaligned);
  }
  created = false;
}

bool FftPlanTable::is_created() { return created; }

int FftPlanTable::largest_work_size() { return static_cast<int>(kAlignment); }

const FftPlan* plan_for_order(int order) {
  if (!created || order < FftPlanTable::kMinOrder || order > FftPlanTable::kMaxOrder) return nullptr;
  return &plans[order];
}

int plan_size(const FftPlan* plan) { return plan->size; }

void fft_forward_in_place(float* buffer, const FftPlan* plan, void*) {
  fftwf_execute_dft_r2c(set_for(plan, buffer, buffer).forward_in_place, buffer,
                        reinterpret_cast<fftwf_complex*>(buffer));
}

void fft_inverse_in_place(float* buffer, const FftPlan* plan, void*) {
  fftwf_execute_dft_c2r(set_for(plan, buffer, buffer).inverse_in_place,
                        reinterpret_cast<fftwf_complex*>(buffer), buffer);
  scale(buffer, plan->size);
}

void fft_forward(const float* source, float* destination, const FftPlan* plan, void*) {
  // FFTW's r2c never writes its input; the cast only meets its signature.
  fftwf_execute_dft_r2c(set_for(plan, source, destination).forward, const_cast<float*>(source),
                        reinterpret_cast<fftwf_complex*>(destination));
}

void fft_inverse(const float* source, float* destination, const FftPlan* plan, void*) {
  // Planned with FFTW_PRESERVE_INPUT, so the source spectrum survives.
  fftwf_execute_dft_c2r(set_for(plan, source, destination).inverse,
                        reinterpret_cast<fftwf_complex*>(const_cast<float*>(source)), destination);
  scale(destination, plan->size);
}

void* fft_work_alloc(std::size_t bytes) { return allocate_aligned(bytes); }

void fft_work_free(void* buffer) { free_aligned(buffer); }

}  // namespace orvalis
