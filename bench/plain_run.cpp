// The whole run the plain way, for a paired comparison in bench/run.sh: the same files
// and the same standard output as reachback, from the straightforward pipeline in
// tests/support/plain_pipeline.cpp (every row normalised, a full cost history, the
// 8-step search and a division at every step, printf for every line).
//   reachback_plain_run       in a folder holding book1, standard input empty
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "model/model.h"
#include "support/plain_pipeline.h"

int main() {
  reachback::model::build_cost_table();
  std::FILE* in = std::fopen("book1", "rb");
  if (in == nullptr) return 1;
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  std::printf(" - Reading input file (%i bytes)\n", static_cast<int>(size));
  std::fflush(stdout);
  std::vector<std::uint8_t> input(static_cast<std::size_t>(size));
  if (std::fread(input.data(), 1, input.size(), in) != input.size()) return 1;
  std::fclose(in);
  std::printf(" - Computing freqs\n");
  std::fflush(stdout);
  std::printf(" - Intermediate entropy coding\n");
  std::fflush(stdout);
  const plain::Run run = plain::run(input);
  std::printf("CL = %i bits = %i bytes; mncl=%i, mxcl=%i\nPress any key", static_cast<int>(run.total_cost >> 8),
              static_cast<int>(run.total_cost >> 11), static_cast<int>(run.mncl), static_cast<int>(run.mxcl));
  (void)std::getchar();
  std::printf(" - DEBUG: dump of entropy codes\n");
  std::fflush(stdout);
  std::FILE* dmp = std::fopen("dmp", "wb");
  std::fwrite(run.dmp.data(), 1, run.dmp.size(), dmp);
  std::fclose(dmp);
  std::printf(" - DEBUG: decoding verification\n");
  std::fflush(stdout);
  std::FILE* unp = std::fopen("unp", "wb");
  std::fwrite(run.unp.data(), 1, run.unp.size(), unp);
  std::fclose(unp);
  std::fwrite(run.listing.data(), 1, run.listing.size(), stdout);
  std::printf(" - Done\n");
  return 0;
}
