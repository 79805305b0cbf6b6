// Time of each phase of one run, on one input file:
//   reachback_phases --input=PATH [Google Benchmark flags]
// Phases: table (build_cost_table), load (one read of the whole file), model (counting and
// normalising), coding (the pass with its window), dump (writing dmp to a file) and
// verification (the listing and unp, into sinks that drop the bytes, as with >/dev/null;
// its counter `steps` is the number of backward steps the listing takes). Then `step`:
// the arithmetic of one step back alone, 8 independent lines at a time over the input's
// own first positions, as the least a verification step can cost on this machine
// (counter `steps`: the steps of one iteration).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "coder/coder.h"
#include "coder/step.h"
#include "model/model.h"
#include "verify/verify.h"

namespace coder = reachback::coder;
namespace model = reachback::model;
namespace verify = reachback::verify;

namespace {

std::string input_path;

class DropSink final : public verify::ByteSink {
 public:
  void write(const char* data, std::size_t size) override {
    benchmark::DoNotOptimize(data);
    bytes += size;
  }
  std::uint64_t bytes = 0;
};

class FileSink final : public verify::ByteSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  void write(const char* data, std::size_t size) override {
    if (std::fwrite(data, 1, size, file_) != size) std::abort();
  }

 private:
  std::FILE* file_;
};

std::vector<std::uint8_t> load(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "reachback_phases: cannot open %s\n", path.c_str());
    std::exit(1);
  }
  std::fseek(file, 0, SEEK_END);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(file)));
  std::fseek(file, 0, SEEK_SET);
  if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::exit(1);
  std::fclose(file);
  return bytes;
}

// The state every later phase starts from, built once.
struct Prepared {
  std::vector<std::uint8_t> input;
  coder::CodingResult coded;
};

Prepared& prepared() {
  static Prepared state = [] {
    Prepared p;
    p.input = load(input_path);
    model::build_cost_table();
    model::count_contexts(p.input.data(), static_cast<std::uint32_t>(p.input.size()));
    model::normalise_contexts();
    p.coded = coder::coding_pass(p.input.data(), static_cast<std::uint32_t>(p.input.size()));
    return p;
  }();
  return state;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(prepared().input.size()));
}

void table(benchmark::State& state) {
  for (auto _ : state) {
    model::build_cost_table();
    benchmark::ClobberMemory();
  }
}

void load_phase(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load(input_path).data());
  set_bytes(state);
}

void model_phase(benchmark::State& state) {
  Prepared& p = prepared();
  const auto size = static_cast<std::uint32_t>(p.input.size());
  for (auto _ : state) {
    state.PauseTiming();
    model::clear_contexts();
    state.ResumeTiming();
    model::count_contexts(p.input.data(), size);
    model::normalise_contexts();
  }
  set_bytes(state);
}

void coding_phase(benchmark::State& state) {
  Prepared& p = prepared();
  for (auto _ : state) {
    coder::CodingResult coded = coder::coding_pass(p.input.data(), static_cast<std::uint32_t>(p.input.size()));
    benchmark::DoNotOptimize(coded.entropy_codes.get());
  }
  set_bytes(state);
}

void dump_phase(benchmark::State& state) {
  Prepared& p = prepared();
  const std::string path = "reachback_phases.dmp";
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FileSink sink(file);
    verify::dump_entropy_codes(p.coded.entropy_codes.get(), p.coded.coded_count, sink);
    std::fclose(file);
  }
  std::remove(path.c_str());
  set_bytes(state);
}

void verification_phase(benchmark::State& state) {
  Prepared& p = prepared();
  DropSink unp, listing;
  for (auto _ : state) {
    verify::verify_decoding(p.input.data(), p.coded.entropy_codes.get(), p.coded.window_lengths.get(),
                            p.coded.coded_count, unp, listing);
  }
  state.counters["listing_bytes"] = benchmark::Counter(static_cast<double>(listing.bytes) /
                                                       static_cast<double>(state.iterations()));
  std::uint64_t steps = 0;  // a line of window length L decodes L - 1 symbols
  for (std::uint32_t f = 0; f < p.coded.coded_count; ++f) steps += p.coded.window_lengths[f] - 1u;
  state.counters["steps"] = static_cast<double>(steps);
  set_bytes(state);
}

void step_phase(benchmark::State& state) {
  Prepared& p = prepared();
  constexpr unsigned LANES = 8;
  std::uint32_t count = 4096;  // a power of two, so that a mask picks the position
  while (count > p.coded.coded_count) count >>= 1;
  if (count == 0) {
    state.SkipWithError("no coded positions");
    return;
  }
  std::vector<coder::StepRecord> records(count);
  for (std::uint32_t q = 0; q < count; ++q) records[q] = coder::step_record_at(p.input.data(), q);
  std::uint32_t values[LANES];
  for (unsigned lane = 0; lane < LANES; ++lane) values[lane] = p.coded.entropy_codes[lane % count];
  for (auto _ : state) {
    for (std::uint32_t k = 0; k < count; ++k) {
      // each lane's value goes where its own chain takes it: outside an interval the
      // result is some other number, which costs the same
      for (unsigned lane = 0; lane < LANES; ++lane) {
        const coder::StepRecord& record = records[(k + lane * 509) & (count - 1)];
        values[lane] = coder::reverse_step_inside(values[lane], record.low, record.width, record.reciprocal);
      }
    }
    benchmark::DoNotOptimize(values);
  }
  state.counters["steps"] = static_cast<double>(count) * LANES;  // per iteration
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--input=", 8) == 0)
      input_path = argv[i] + 8;
    else
      args.push_back(argv[i]);
  }
  if (input_path.empty()) {
    std::fprintf(stderr, "usage: reachback_phases --input=PATH [benchmark flags]\n");
    return 2;
  }
  prepared();
  benchmark::RegisterBenchmark("table", table)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("load", load_phase)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("model", model_phase)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("coding", coding_phase)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("dump", dump_phase)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("verification", verification_phase)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("step", step_phase)->Unit(benchmark::kMicrosecond);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
