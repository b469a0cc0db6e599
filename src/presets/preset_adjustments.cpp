// All arithmetic is single precision in the order written; stored presets
// were tuned against exactly these roundings. Nothing here allocates, reports
// or keeps state. Main thread only, while no block runs.
#include "params/choice_parameter.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/parameter_registry.h"
#include "presets/preset_adjustments.h"

namespace orvalis {

namespace {

constexpr int kClipperDriveNumber = 8;         // LdVal
constexpr int kHighsPriorityNumber = 443;      // LdHiPrio

// The single-precision reciprocal of the single-precision 1.15: the registry
// side multiplies where the engine side divides, so the two differ in the
// last bit at most.
constexpr float kUsDriveReciprocal = 0.869565248f;
constexpr float kHighsPriorityCeiling = 1.15f;
constexpr float kHighsPriorityRaise = 1.5f;

constexpr float kFourThirds = 1.33333337f;  // single-precision 4/3
constexpr float kHighsSensitivityRaise = 1.5f;

// Detection-type keys of the shared item table.
constexpr std::int32_t kRmsCompatibilityKey = 1;
constexpr std::int32_t kRmsImprovedKey = 4;
constexpr float kImprovedThresholdRaise = 1.17499995f;  // single-precision 1.175, about +1.4 dB

struct DetectionPair {
  int choice;
  int threshold;
};

// The eleven pairs in the order they are examined: the nine bands of
// Vuviviror Evazivodiv 3 (all nine, whatever its band count), then the Post
// Agc Compressor, then Singleband Compressor 2.
constexpr DetectionPair kDetectionPairs[] = {
    {873, 893}, {874, 894}, {875, 895}, {876, 896}, {877, 897}, {878, 898},
    {879, 899}, {880, 900}, {881, 901}, {1532, 1262}, {822, 552},
};

// max(h, min(1.5 h, 1.15)) as the two comparisons give it: 0 stays 0 and a
// negative priority stays as it is.
float raised_highs_priority(float h) {
  const float raised = h * kHighsPriorityRaise;
  const float m = raised < kHighsPriorityCeiling ? raised : kHighsPriorityCeiling;
  return h > m ? h : m;
}

FloatParameter* float_entry(ParameterRegistry& registry, int number) {
  return entry_cast<FloatParameter>(registry.find_parameter(number));
}

}  // namespace

void adjust_for_us_fm(ParameterRegistry& registry) {
  if (FloatParameter* drive = float_entry(registry, kClipperDriveNumber)) {
    drive->set_value(drive->offset_value() * kUsDriveReciprocal);
  }
  if (FloatParameter* priority = float_entry(registry, kHighsPriorityNumber)) {
    priority->set_value(raised_highs_priority(priority->offset_value()));
  }
}

void adjust_engine_for_us_fm(EngineSettings& s, float factor) {
  // The engine keeps the drive as the factor minus 1.
  const float drive = s.LdVal + 1.0f;
  const float lowered = drive / factor;
  s.LdVal = lowered - 1.0f;
  s.extra_loudness.LdHiPrio = raised_highs_priority(s.extra_loudness.LdHiPrio);
}

void scale_direct_preset_levels(EngineSettings& settings) {
  ClipSettings& clip = settings.extra_loudness;
  const float highs = clip.LdSensHi * kHighsSensitivityRaise;
  clip.LdSensHi = highs * kFourThirds;
  clip.LdSensMi = clip.LdSensMi * kFourThirds;
}

void select_improved_detection(ParameterRegistry& registry) {
  for (const DetectionPair& pair : kDetectionPairs) {
    ChoiceParameter* choice = entry_cast<ChoiceParameter>(registry.find_parameter(pair.choice));
    if (choice == nullptr || choice->selected_key() != kRmsCompatibilityKey) continue;
    choice->select_key(kRmsImprovedKey);
    if (FloatParameter* threshold = float_entry(registry, pair.threshold)) {
      threshold->set_value(threshold->offset_value() * kImprovedThresholdRaise);
    }
  }
}

}  // namespace orvalis
