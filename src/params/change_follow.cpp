// The round of walks after a change from an interface, whole or only where
// the change can reach.
//
// A full round costs as much as thousands of value changes, but after a round
// every visit of the next one would repeat what it did before, unless
// something it reads or writes has changed since. So after a change of one
// entry only these visits need to run: the entry's own, then every visit that
// reads or changes an entry one of them may change, and so on. They run in
// every walk (three update sweeps, the layout refresh, the copy) in the
// walks' order, so each meets the values the full round would show it: a
// visit earlier in a walk sees what it changed, a later one what it left.
//
// What each step touches is said by the file that owns it (step_touches.h).
// A visit's places are its own entry, the entries its steps read or change,
// and the engine value its copy writes when another visit copies to the same
// value (the later copy wins there, so both must run). Places only written and
// never read by any step need no visit of their own: the request to re-store
// the RDS builders' flags, which every round makes alike (the round before
// made it already), and the noise gate's band levels, which the copy writes
// again, from the entries, after the refresh.
#include <algorithm>
#include <cstddef>

#include "params/binding_side_effects.h"
#include "params/parameter_registry.h"
#include "params/row_rules.h"
#include "params/step_touches.h"

namespace orvalis {

namespace {

// Bytes of settings an entry's copy writes, as offsets into the settings;
// empty when the binding locates nothing.
struct CopiedBytes {
  std::ptrdiff_t begin = 0;
  std::ptrdiff_t end = 0;
  std::int32_t visit = 0;
};

// Only locates the bytes; nothing is written.
CopiedBytes copied_bytes(const EngineBinding& binding, EngineSettings& settings, int band, std::int32_t visit) {
  const int index = binding.index_base + band;
  const void* place = nullptr;
  std::size_t size = 0;
  switch (binding.type) {
    case BoundType::f32:
      place = binding.f32 != nullptr ? binding.f32(settings, index) : nullptr;
      size = sizeof(float);
      break;
    case BoundType::i32:
      place = binding.i32 != nullptr ? binding.i32(settings, index) : nullptr;
      size = sizeof(std::int32_t);
      break;
    case BoundType::u8:
      place = binding.u8 != nullptr ? binding.u8(settings, index) : nullptr;
      size = sizeof(std::uint8_t);
      break;
    case BoundType::text:
      place = binding.text != nullptr ? binding.text(settings, index) : nullptr;
      size = static_cast<std::size_t>(std::max(binding.text_capacity, 0));
      break;
    case BoundType::curve:
      place = binding.curve != nullptr ? binding.curve(settings, index) : nullptr;
      size = sizeof(CurveBlock);
      break;
    case BoundType::registry_int: {
      // The registry's own values sit outside the settings: below offset 0.
      const auto slot = static_cast<std::ptrdiff_t>(binding.registry);
      return {-2 * slot - 2, -2 * slot - 1, visit};
    }
    case BoundType::none:
      break;
  }
  if (place == nullptr || size == 0) return {0, 0, visit};
  const std::ptrdiff_t begin = static_cast<const char*>(place) - reinterpret_cast<const char*>(&settings);
  return {begin, begin + static_cast<std::ptrdiff_t>(size), visit};
}

void add_unique(std::vector<std::int32_t>& list, std::int32_t value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

void ParameterRegistry::follow_change(EngineSettings& settings) {
  update_states();
  refresh_layout(settings);
  sync_to_engine(settings);
  follow_settled_ = !copy_left_switch_behind_;
}

void ParameterRegistry::follow_change_of(int number, EngineSettings& settings) {
  const FollowPlan* plan = follow_settled_ ? follow_plan(index_of(number), settings) : nullptr;
  if (plan == nullptr || plan->whole_registry) {
    follow_change(settings);
    return;
  }
  run_update_sweeps(plan->updated);
  for (const std::int32_t at : plan->visits) refresh_visit(at, settings);
  CopyStepState state;
  for (const std::int32_t at : plan->visits) sync_visit(at, settings, CopyDirection::to_engine, state);
  hold_settings(settings);
  follow_settled_ = !state.switch_left_behind;
}

const ParameterRegistry::FollowPlan* ParameterRegistry::follow_plan(int index, EngineSettings& settings) {
  if (!reach_.built) build_change_reach(settings);
  if (!reach_.usable || index < 0 || static_cast<std::size_t>(index) >= reach_.plans.size()) return nullptr;
  FollowPlan& plan = reach_.plans[static_cast<std::size_t>(index)];
  if (plan.built) return &plan;
  const std::size_t visit_count = reach_.changes.size();
  std::vector<std::uint8_t> planned(visit_count, 0);
  std::vector<std::uint8_t> reached(reach_.readers.size(), 0);
  std::vector<std::int32_t> pending{index};
  reached[static_cast<std::size_t>(index)] = 1;
  while (!pending.empty()) {
    const std::int32_t place = pending.back();
    pending.pop_back();
    for (const std::int32_t visit : reach_.readers[static_cast<std::size_t>(place)]) {
      if (planned[static_cast<std::size_t>(visit)] != 0) continue;
      planned[static_cast<std::size_t>(visit)] = 1;
      if (reach_.whole_registry[static_cast<std::size_t>(visit)] != 0) plan.whole_registry = true;
      for (const std::int32_t changed : reach_.changes[static_cast<std::size_t>(visit)]) {
        if (reached[static_cast<std::size_t>(changed)] != 0) continue;
        reached[static_cast<std::size_t>(changed)] = 1;
        pending.push_back(changed);
      }
    }
  }
  for (std::size_t visit = 0; visit < visit_count; ++visit) {
    if (planned[visit] == 0) continue;
    plan.visits.push_back(static_cast<std::int32_t>(visit));
    if (const std::int32_t u = reach_.update_of[visit]; u >= 0) {
      plan.updated.push_back(kept_walk_.updated[static_cast<std::size_t>(u)]);
    }
  }
  plan.built = true;
  return &plan;
}

void ParameterRegistry::build_change_reach(EngineSettings& settings) {
  reach_ = ChangeReach{};
  reach_.built = true;
  const KeptWalk& walk = kept_walk();
  const auto visit_count = static_cast<std::int32_t>(walk.visits.size());
  // The walks meet entry n at visit n only in a registry built from the groups.
  reach_.usable = walk.visits.size() == entries_.size();
  for (std::int32_t at = 0; reach_.usable && at < visit_count; ++at) {
    reach_.usable = entry(at).number() == walk.visits[static_cast<std::size_t>(at)].visit().number();
  }
  if (!reach_.usable) return;

  reach_.update_of.assign(static_cast<std::size_t>(visit_count), -1);
  for (std::size_t u = 0; u < walk.updated.size(); ++u) {
    reach_.update_of[static_cast<std::size_t>(walk.updated[u].index)] = static_cast<std::int32_t>(u);
  }

  // Engine values that more than one visit copies to: one place each,
  // after the entries.
  std::vector<CopiedBytes> copies;
  for (std::int32_t at = 0; at < visit_count; ++at) {
    const RowVisit visit = walk.visits[static_cast<std::size_t>(at)].visit();
    const CopiedBytes bytes = copied_bytes(visit.row.initial.binding, settings, visit.band, at);
    if (bytes.end > bytes.begin) copies.push_back(bytes);
  }
  std::sort(copies.begin(), copies.end(), [](const CopiedBytes& a, const CopiedBytes& b) { return a.begin < b.begin; });
  std::vector<std::int32_t> shared_place(static_cast<std::size_t>(visit_count), -1);
  std::int32_t places = visit_count;
  for (std::size_t first = 0; first < copies.size();) {
    std::size_t last = first + 1;
    std::ptrdiff_t end = copies[first].end;
    while (last < copies.size() && copies[last].begin < end) end = std::max(end, copies[last++].end);
    if (last - first > 1) {
      for (std::size_t i = first; i < last; ++i) shared_place[static_cast<std::size_t>(copies[i].visit)] = places;
      ++places;
    }
    first = last;
  }

  reach_.readers.assign(static_cast<std::size_t>(places), {});
  reach_.changes.assign(static_cast<std::size_t>(visit_count), {});
  reach_.whole_registry.assign(static_cast<std::size_t>(visit_count), 0);
  reach_.plans.assign(entries_.size(), {});
  StepTouches touches;
  std::vector<std::int32_t> touched;
  for (std::int32_t at = 0; at < visit_count; ++at) {
    const RowVisit visit = walk.visits[static_cast<std::size_t>(at)].visit();
    const int number = visit.number();
    touches = StepTouches{};
    if (const std::int32_t u = reach_.update_of[static_cast<std::size_t>(at)]; u >= 0) {
      add_rule_touches(walk.updated[static_cast<std::size_t>(u)], touches);
    }
    add_post_step_touches(visit.row, number, touches);
    add_refresh_touches(number, touches);
    add_copy_side_effect_touches(number, touches);

    std::vector<std::int32_t>& changes = reach_.changes[static_cast<std::size_t>(at)];
    changes.push_back(at);
    if (shared_place[static_cast<std::size_t>(at)] >= 0) changes.push_back(shared_place[static_cast<std::size_t>(at)]);
    for (const std::int32_t written : touches.writes) {
      if (const int index = index_of(written); index >= 0) add_unique(changes, index);
    }
    touched = changes;
    for (const std::int32_t read : touches.reads) {
      if (const int index = index_of(read); index >= 0) add_unique(touched, index);
    }
    for (const std::int32_t place : touched) reach_.readers[static_cast<std::size_t>(place)].push_back(at);
    reach_.whole_registry[static_cast<std::size_t>(at)] = touches.whole_registry ? 1 : 0;
  }
}

}  // namespace orvalis
