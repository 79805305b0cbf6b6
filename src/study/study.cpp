// The study's entry point: a team as large as memory allows, the small files side by
// side, then the large ones by the whole team, and the figures handed to the program in
// the order of its files.
#include "study/study.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "model/model.h"
#include "study/core.h"

namespace reachback::study {

namespace {

constexpr const char* NO_MEMORY = "cannot allocate memory to study it";

// The team and the buffers it works in. The buffers outlive the team: they are freed once
// its threads have ended, since unmapping memory while other threads run interrupts every
// one of them.
struct Crew {
  std::vector<WorkspacePtr> owned;
  SlotStorePtr slots;
  std::unique_ptr<Team> team;
  std::vector<Workspace*> workspaces;

  void release() {
    team.reset();
    workspaces.clear();
    owned.clear();
    slots.reset();
  }
  ~Crew() { release(); }
};

struct Plan {
  std::vector<std::size_t> alone, together;  // side by side (largest first), by the team
};

// A team, and the room for it, as large as memory allows: half as many threads each time
// there is too little, down to one. False when not even one thread's room can be had.
bool make_crew(const Request& request, const std::vector<std::uint64_t>& sizes, Crew& crew, Plan& plan) {
  std::uint64_t total = 0;
  for (const std::uint64_t size : sizes) total += size;
  for (unsigned wanted = request.threads;; wanted /= 2) {
    try {
      crew.team = std::make_unique<Team>(wanted);
      crew.slots = make_slot_store();
      for (unsigned member = 0; member < crew.team->size(); ++member) {
        crew.owned.push_back(make_workspace());
        crew.workspaces.push_back(crew.owned.back().get());
      }
      plan = Plan{};
      for (std::size_t k = 0; k < sizes.size(); ++k)
        (studied_by_team(sizes[k], total, crew.team->size()) ? plan.together : plan.alone).push_back(k);
      std::stable_sort(plan.alone.begin(), plan.alone.end(),
                       [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
      reserve_side_by_side(crew.team->size(), crew.workspaces, *crew.slots, plan.alone, sizes, request.cap);
      return true;
    } catch (const std::bad_alloc&) {
      crew.release();
      if (wanted <= 1) return false;
    }
  }
}

FileFigures failed(const Request& request, int status, const std::string& why) {
  FileFigures figures;
  figures.cap = request.cap;
  figures.failure = why;
  figures.failure_status = status;
  return figures;
}

}  // namespace

Outcome run(const Request& request, Corpus& corpus) {
  model::build_cost_table();
  const std::size_t count = corpus.file_count();
  std::vector<std::uint64_t> sizes(count);
  for (std::size_t k = 0; k < count; ++k) sizes[k] = corpus.size_hint(k);
  Crew crew;
  Plan plan;
  if (!make_crew(request, sizes, crew, plan)) return Outcome::out_of_memory;

  std::vector<FileFigures> results(count);
  auto load = [&](std::size_t k, std::vector<std::uint8_t>& bytes, int& status, std::string& why) {
    LoadFailure failure;
    if (corpus.load(k, bytes, failure)) return true;
    status = failure.status;
    why = failure.reason;
    return false;
  };
  auto positions = [&](std::size_t k, const Positions& those) {
    if (request.positions) corpus.positions(k, 0, 1, those);
  };
  auto finish = [&](std::size_t k, FileFigures* figures, int status, const std::string& why) {
    if (figures != nullptr) {
      results[k] = std::move(*figures);
      corpus.progress(results[k].bytes - results[k].lines);
    } else {
      results[k] = failed(request, status, why);
    }
  };
  auto lines_done = [&](std::uint64_t lines) { corpus.progress(lines); };
  study_side_by_side(*crew.team, crew.workspaces, *crew.slots, plan.alone, sizes, request.cap, load, lines_done,
                     positions, finish);
  std::vector<std::uint8_t> bytes;
  for (const std::size_t k : plan.together) {
    int status = 0;
    std::string why;
    try {
      if (!load(k, bytes, status, why)) {
        finish(k, nullptr, status, why);
        continue;
      }
      auto study_with = [&](Team* team) {
        return study_bytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()), request.cap, team,
                           crew.workspaces, lines_done, [&](const Positions& those) { positions(k, those); });
      };
      FileFigures figures;
      try {
        figures = study_with(crew.team.get());
      } catch (const std::bad_alloc&) {
        // the whole team's buffers would not fit: one thread's may, once the others' are
        // given back (the team is idle now)
        if (crew.team->size() == 1) throw;
        for (std::size_t member = 0; member < crew.owned.size(); ++member) {
          crew.owned[member].reset();
          crew.owned[member] = make_workspace();
          crew.workspaces[member] = crew.owned[member].get();
        }
        figures = study_with(nullptr);
      }
      finish(k, &figures, 0, "");
    } catch (const std::bad_alloc&) {
      finish(k, nullptr, EXIT_MEMORY_STATUS, NO_MEMORY);
    }
  }
  crew.release();
  for (std::size_t k = 0; k < count; ++k) {
    std::vector<FileFigures> one{std::move(results[k])};
    one[0].pair = request.pairs.front();
    one[0].cap = request.cap;
    corpus.finished(k, one);
  }
  return Outcome::done;
}

}  // namespace reachback::study
