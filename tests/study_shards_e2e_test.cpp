// The recipes of scripts/ that cut a study into shards: GNU parallel on this machine and
// across machines, and a Slurm array whose tasks are run here by hand. Merged, the shards
// give the tables and the picture of one run, byte for byte; no shard is empty; and the
// merge takes the shards of its own run only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/study_runs.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::text_of;
using e2e::write_file;

const std::string SCRIPTS = REACHBACK_SCRIPTS_DIR;

// A corpus of 22 files, one of them missing, listed in corpus.list; and one run's tables.
class Shards : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "corpus");
    fs::create_directory(dir / "home");
    std::string list;
    for (unsigned k = 0; k < 22; ++k) {
      const std::string name = "corpus/file " + std::to_string(k);
      if (k != 13) write_file(dir / name, k % 7 == 3 ? std::string(300 + k, 'a') : text_of(1000 + 900 * k, k));
      list += name + '\0';
    }
    write_file(dir / "corpus.list", list);
  }

  // /bin/sh -c `command` in the folder, with the study and a home of its own
  e2e::RunResult shell(const std::string& command) {
    e2e::RunOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", command};
    options.env = {std::string("REACHBACK_STUDY=") + REACHBACK_STUDY_EXE, "HOME=" + (dir / "home").string(),
                   "TMPDIR=" + (dir / "home").string(), "S=" + SCRIPTS};
    options.timeout_seconds = 240;
    return e2e::run_program(dir.path(), options);
  }

  // One run over the whole list, its tables in one/.
  void one_run(const std::string& options, bool histograms) {
    fs::create_directory(dir / "one");
    const e2e::RunResult one = shell(
        "\"$REACHBACK_STUDY\" --files0-from=corpus.list --tsv --lengths=one/lengths.tsv -o one/study.svg " +
        std::string(histograms ? "--histogram=one/histogram.tsv --histogram-bits=one/histogram-bits.tsv " : "") +
        options + " > one/files.tsv");
    ASSERT_EQ(one.status, 1) << one.err;  // the missing file
  }

  void expect_one_run(const std::string& out, bool histograms) {
    std::vector<std::string> tables = {"files.tsv", "lengths.tsv", "study.svg"};
    if (histograms) tables.insert(tables.end(), {"histogram.tsv", "histogram-bits.tsv"});
    for (const std::string& table : tables) {
      SCOPED_TRACE(out + "/" + table);
      EXPECT_EQ(read_file(dir / out / table), read_file(dir / "one" / table));
    }
  }

  e2e::TempDir dir;
};

TEST_F(Shards, GnuParallelOnOneMachineAndAcross) {
  if (std::system("parallel --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  one_run("--state-bits=32,64", false);  // a sweep of two pairs
  write_file(dir / "nodes.txt", ":\n");  // this machine, as GNU parallel names it
  const struct {
    const char* name;
    std::string command;
  } cases[] = {
      {"4 shards, 2 at a time", "\"$S/study_parallel.sh\" --shards 4 --jobs 2 corpus.list out --state-bits=32,64"},
      {"10 shards", "\"$S/study_parallel.sh\" --shards 10 corpus.list out --state-bits=32,64"},
      {"across machines",
       "\"$S/study_parallel.sh\" --sshloginfile nodes.txt --shards 3 corpus.list out --state-bits=32,64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::RunResult result = shell(c.command);
    EXPECT_EQ(result.status, 1) << result.err;  // the missing file's status, after the merge
    expect_one_run("out", false);
  }
  // three runs in one folder: three run folders, and the merge of the last one only (its
  // three tables, the reach histogram among them, and the picture)
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 3 + 4);
}

// Both histograms, and a sweep, through the shards.
TEST_F(Shards, Histograms) {
  if (std::system("parallel --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  one_run("--state-bits=32,64", true);
  const e2e::RunResult result =
      shell("\"$S/study_parallel.sh\" --shards 5 --histogram --histogram-bits corpus.list out --state-bits=32,64");
  EXPECT_EQ(result.status, 1) << result.err;
  expect_one_run("out", true);
}

// Each task of an array run by hand, as Slurm would run it, for counts that divide the
// files and counts that do not; then the merge job.
TEST_F(Shards, SlurmArrayTaskByTask) {
  one_run("", false);
  for (const unsigned tasks : {10u, 11u, 22u, 1u}) {
    SCOPED_TRACE(tasks);
    const std::string job = std::to_string(900 + tasks);
    std::string command;
    for (unsigned k = 1; k <= tasks; ++k)
      command += "SLURM_ARRAY_JOB_ID=" + job + " SLURM_ARRAY_TASK_ID=" + std::to_string(k + 4) +
                 " SLURM_ARRAY_TASK_MIN=5 SLURM_ARRAY_TASK_COUNT=" + std::to_string(tasks) +
                 " \"$S/study_slurm.sh\" task corpus.list slurm --threads 2 || exit 9; ";
    command += "\"$S/study_merge.sh\" slurm/run-" + job + " merged-" + job;
    const e2e::RunResult result = shell(command);
    EXPECT_EQ(result.status, 1) << result.err;
    expect_one_run("merged-" + job, false);
    for (unsigned k = 1; k <= tasks; ++k) {
      const std::size_t rows = e2e::split(read_file(dir / ("slurm/run-" + job) / ("shard-" + std::to_string(k) + ".files")), '\n').size() - 1;
      EXPECT_TRUE(rows == 22 / tasks || rows == (22 + tasks - 1) / tasks) << "shard " << k << ": " << rows;
    }
  }
}

// A list far longer than a pipe holds: each shard still takes exactly its own names
// (names of one width, of no file: each gets its row all the same).
TEST_F(Shards, ListLongerThanAPipeHolds) {
  std::string list;
  for (unsigned k = 0; k < 4000; ++k) list += "gone/" + std::string(90, 'n') + std::to_string(10000 + k) + '\0';
  write_file(dir / "long.list", list);
  for (const unsigned k : {1u, 2u, 4u}) {
    SCOPED_TRACE(k);
    const e2e::RunResult result = shell("SLURM_ARRAY_JOB_ID=7 SLURM_ARRAY_TASK_ID=" + std::to_string(k) +
                                        " SLURM_ARRAY_TASK_COUNT=4 \"$S/study_slurm.sh\" task long.list slurm --threads 2");
    EXPECT_EQ(result.status, 0) << result.err.substr(result.err.size() > 400 ? result.err.size() - 400 : 0);
    EXPECT_EQ(read_file(dir / "slurm/run-7" / ("shard-" + std::to_string(k) + ".list")),
              list.substr((k - 1) * list.size() / 4, list.size() / 4));
  }
}

// The merge takes exactly the shards of its run, and refuses one missing or foreign.
TEST_F(Shards, MergeTakesItsOwnShardsOnly) {
  auto tasks = [](const std::string& job, unsigned count, unsigned skip) {
    std::string command;
    for (unsigned k = 1; k <= count; ++k)
      if (k != skip)
        command += "SLURM_ARRAY_JOB_ID=" + job + " SLURM_ARRAY_TASK_ID=" + std::to_string(k) +
                   " SLURM_ARRAY_TASK_COUNT=" + std::to_string(count) +
                   " \"$S/study_slurm.sh\" task corpus.list slurm || exit 9; ";
    return command;
  };
  const struct {
    const char* name;
    std::string command;
    std::string err;  // the merge's line
  } cases[] = {
      {"a task not done", tasks("1", 4, 3) + "\"$S/study_merge.sh\" slurm/run-1 merged",
       "study_merge.sh: shard 3 of 4 is not done (no slurm/run-1/shard-3.done)\n"},
      {"a shard of another run copied in",
       tasks("2", 4, 0) + tasks("3", 5, 0) + "cp slurm/run-3/shard-5.done slurm/run-2/ && "
                                             "\"$S/study_merge.sh\" slurm/run-2 merged",
       "study_merge.sh: slurm/run-2/shard-5.done does not belong to this run of 4 shards\n"},
      {"a shard's rows cut", tasks("4", 4, 0) + "sed -i '$d' slurm/run-4/shard-2.files && "
                                                "\"$S/study_merge.sh\" slurm/run-4 merged",
       "study_merge.sh: shard 2 holds rows for 5 of its 6 files\n"},
      {"a task of another count in a run folder", tasks("5", 4, 0) +
                                                      "SLURM_ARRAY_JOB_ID=5 SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=3 "
                                                      "\"$S/study_slurm.sh\" task corpus.list slurm",
       "study_plan.sh: slurm/run-5 holds another run: use a folder of its own\n"},
      {"more tasks than files", "SLURM_ARRAY_JOB_ID=6 SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=23 "
                                "\"$S/study_slurm.sh\" task corpus.list slurm",
       "study_plan.sh: 22 files for 23 shards: use no more shards than files\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::RunResult result = shell(c.command);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.status, 9) << result.err;  // every task that ran succeeded
    EXPECT_EQ(result.err.substr(result.err.rfind("study_")), c.err);
    EXPECT_FALSE(fs::exists(dir / "merged" / "files.tsv"));
  }
}

// Submitting: the array of N tasks, and the merge after every one of them succeeded.
TEST_F(Shards, SlurmSubmitsTheArrayAndItsMerge) {
  fs::create_directory(dir / "bin");
  write_file(dir / "bin" / "sbatch",
             "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$HOME/sbatch.log\"\n"
             "case \"$*\" in *--dependency*) echo 4322 ;; *) echo '4321;cluster' ;; esac\n");
  fs::permissions(dir / "bin" / "sbatch", fs::perms::owner_all);
  const e2e::RunResult result =
      shell("PATH=\"$PWD/bin:$PATH\" \"$S/study_slurm.sh\" submit 8 --histogram corpus.list out --order=1,2");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "4321 4322\n");
  const std::vector<std::string> jobs = e2e::split(read_file(dir / "home" / "sbatch.log"), '\n');
  ASSERT_EQ(jobs.size(), 2u);
  const std::string out = fs::canonical(dir.path()).string() + "/out";
  EXPECT_NE(jobs[0].find("--array=1-8 "), std::string::npos) << jobs[0];
  EXPECT_NE(jobs[0].find("study_slurm.sh task --histogram " + fs::canonical(dir / "corpus.list").string() + " " + out +
                         " --order=1,2"),
            std::string::npos)
      << jobs[0];
  EXPECT_NE(jobs[1].find("--dependency=afterok:4321 "), std::string::npos) << jobs[1];
  EXPECT_NE(jobs[1].find("study_merge.sh " + out + "/run-4321 " + out), std::string::npos) << jobs[1];
}

}  // namespace
