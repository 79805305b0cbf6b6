// The recipes of scripts/ that cut a study into shards: GNU parallel on this machine and
// across machines, and a Slurm array whose tasks are run here by hand, with Slurm's
// commands stood in for where a submission is checked. Merged, the shards give the
// tables and the picture of one run, byte for byte; no shard is empty; the merge takes
// the shards of its own run only, made with its options; a run stopped part-way is
// resumed. (tests/slurm/ runs the Slurm recipe on a real Slurm.)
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

// Slurm's commands as the scripts ask them, for a cluster whose partition main has a
// node of 15 CPUs and 24102 MB and one of 8 CPUs and 64000 MB, and whose partition
// short gives a job at most 4 CPUs of a node and 10 minutes. sbatch logs each call to
// $HOME/sbatch.log and answers job 4321 for an array, 4322 for a merge; MAX_ARRAY and
// SCHED stand for the cluster's settings, QUEUED for what squeue lists.
const char* const FAKE_SLURM[][2] = {
    {"sbatch",
     "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$HOME/sbatch.log\"\n"
     "case \"$*\" in *--array=*) echo '4321;cluster' ;; *) echo 4322 ;; esac\n"},
    {"sinfo",
     "#!/bin/sh\ncase \"$*\" in\n"
     "  *--Node*--partition=main\\ *) printf '15 24102\\n8 64000\\n' ;;\n"
     "  *--Node*--partition=short\\ *) printf '15 24102\\n' ;;\n"
     "  *--Node*) ;;\n"
     "  *--format=%P) printf 'main*\\nshort\\n' ;;\n"
     "  *--partition=main\\ *) echo 'UNLIMITED infinite' ;;\n"
     "  *--partition=short\\ *) echo '4 10:00' ;;\n"
     "esac\n"},
    {"scontrol",
     "#!/bin/sh\nprintf 'MaxArraySize            = %s\\nSchedulerParameters     = %s\\n' "
     "\"${MAX_ARRAY:-1001}\" \"${SCHED:-(null)}\"\n"},
    {"squeue", "#!/bin/sh\n[ -z \"$QUEUED\" ] || echo \"$QUEUED\"\n"},
};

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

  // Slurm's commands stood in for, first on the PATH of `shell`'s commands after it
  std::string fake_slurm() {
    fs::create_directory(dir / "bin");
    for (const auto& tool : FAKE_SLURM) {
      write_file(dir / "bin" / tool[0], tool[1]);
      fs::permissions(dir / "bin" / tool[0], fs::perms::owner_all);
    }
    return "PATH=\"$PWD/bin:$PATH\"; export PATH; ";
  }

  // One run over the whole list, its tables in one/ (the reach histogram always, as a
  // run in shards has it; that of the reach in bits where asked).
  void one_run(const std::string& options, bool bits) {
    fs::create_directory(dir / "one");
    const e2e::RunResult one = shell(
        "\"$REACHBACK_STUDY\" --files0-from=corpus.list --tsv --lengths=one/lengths.tsv "
        "--histogram=one/histogram.tsv -o one/study.svg " +
        std::string(bits ? "--histogram-bits=one/histogram-bits.tsv " : "") + options + " > one/files.tsv");
    ASSERT_EQ(one.status, 1) << one.err;  // the missing file
  }

  void expect_one_run(const fs::path& run, bool bits) {
    std::vector<std::string> tables = {"files.tsv", "lengths.tsv", "histogram.tsv", "study.svg"};
    if (bits) tables.push_back("histogram-bits.tsv");
    for (const std::string& table : tables) {
      SCOPED_TRACE(run.string() + "/" + table);
      EXPECT_EQ(read_file(run / table), read_file(dir / "one" / table));
    }
  }

  // A new run of N shards of the Slurm recipe in slurm/, made as submit makes it: its folder
  static std::string plan(unsigned shards, const std::string& options = "") {
    return "run=$(\"$S/study_plan.sh\" slurm slurm corpus.list " + std::to_string(shards) + " -- " + options +
           ") || exit 8; ";
  }
  // The tasks of the run in $run, one by one as Slurm would start them, but `skip`
  static std::string tasks(unsigned count, unsigned skip = 0) {
    std::string command;
    for (unsigned k = 1; k <= count; ++k)
      if (k != skip)
        command += "SLURM_ARRAY_TASK_ID=" + std::to_string(k) + " SLURM_CPUS_PER_TASK=2 \"$S/study_slurm.sh\" task \"$run\" || exit 9; ";
    return command;
  }

  e2e::TempDir dir;
};

// The first line of a recipe's standard output: the run's folder
fs::path run_of(const e2e::RunResult& result) { return result.out.substr(0, result.out.find('\n')); }

// The last line of a standard error, the one a script ends with
std::string last_line(const std::string& err) {
  const std::size_t end = err.size() < 2 ? 0 : err.rfind('\n', err.size() - 2);
  return end == std::string::npos ? err : err.substr(end + 1);
}

std::string replaced(std::string text, const std::string& name, const std::string& value) {
  for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  return text;
}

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
  std::vector<fs::path> runs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::RunResult result = shell(c.command);
    EXPECT_EQ(result.status, 1) << result.err;  // the missing file's status, after the merge
    runs.push_back(run_of(result));
  }
  // three runs in one folder: three run folders, each with its own merged tables
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 3);
  for (const fs::path& run : runs) expect_one_run(run, false);
}

// Both histograms, and a sweep of narrow and wide states, through the shards; and a run
// stopped part-way, resumed.
TEST_F(Shards, HistogramsAndAResume) {
  if (std::system("parallel --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  one_run("--order=0,2 --state-bits=9,16,32,64", true);
  const e2e::RunResult result = shell(
      "\"$S/study_parallel.sh\" --shards 5 --histogram --histogram-bits corpus.list out --order=0,2 "
      "--state-bits=9,16,32,64");
  EXPECT_EQ(result.status, 1) << result.err;
  const fs::path run = run_of(result);
  expect_one_run(run, true);

  // shards 2 and 4 undone, the merged tables gone: the merge names them, the resume does them
  for (const char* gone : {"shard-2.done", "shard-4.done", "files.tsv"}) fs::remove(run / gone);
  const e2e::RunResult merge = shell("\"$S/study_merge.sh\" " + run.string());
  EXPECT_EQ(merge.status, 1);
  EXPECT_EQ(merge.err, "study_merge.sh: shards 2,4 of 5 of run " + run.filename().string().substr(4) +
                           " are not done; " + SCRIPTS + "/study_parallel.sh --resume " + run.string() +
                           " studies them and merges\n");
  EXPECT_FALSE(fs::exists(run / "files.tsv"));
  const e2e::RunResult resumed = shell("\"$S/study_parallel.sh\" --jobs 2 --resume " + run.string());
  EXPECT_EQ(resumed.status, 1) << resumed.err;
  EXPECT_EQ(resumed.out, run.string() + "\n");
  expect_one_run(run, true);
}

// Each task of an array run by hand, as Slurm would run it, for counts that divide the
// files and counts that do not; then the merge job.
TEST_F(Shards, SlurmArrayTaskByTask) {
  one_run("", false);
  for (const unsigned count : {10u, 11u, 22u, 1u}) {
    SCOPED_TRACE(count);
    const e2e::RunResult result =
        shell(plan(count) + tasks(count) + "\"$S/study_slurm.sh\" merge \"$run\"; s=$?; echo \"$run\"; exit $s");
    EXPECT_EQ(result.status, 1) << result.err;
    const fs::path run = run_of(result);
    expect_one_run(run, false);
    for (unsigned k = 1; k <= count; ++k) {
      const std::size_t rows = e2e::split(read_file(run / ("shard-" + std::to_string(k) + ".files")), '\n').size() - 1;
      EXPECT_TRUE(rows == 22 / count || rows == (22 + count - 1) / count) << "shard " << k << ": " << rows;
    }
  }
}

// A list far longer than a pipe holds: each shard still takes exactly its own names
// (names of one width, of no file: each gets its row all the same).
TEST_F(Shards, ListLongerThanAPipeHolds) {
  std::string list;
  for (unsigned k = 0; k < 4000; ++k) list += "gone/" + std::string(90, 'n') + std::to_string(10000 + k) + '\0';
  write_file(dir / "corpus.list", list);
  for (const unsigned k : {1u, 2u, 4u}) {
    SCOPED_TRACE(k);
    const e2e::RunResult result = shell(plan(4) + "SLURM_ARRAY_TASK_ID=" + std::to_string(k) +
                                        " \"$S/study_slurm.sh\" task \"$run\"; s=$?; echo \"$run\"; exit $s");
    EXPECT_EQ(result.status, 0) << result.err.substr(result.err.size() > 400 ? result.err.size() - 400 : 0);
    EXPECT_EQ(read_file(run_of(result) / ("shard-" + std::to_string(k) + ".list")),
              list.substr((k - 1) * list.size() / 4, list.size() / 4));
  }
}

// The merge takes exactly the shards of its run, made with the run's options, and
// refuses one missing, foreign, cut or made otherwise; a run takes no more shards than
// files, and its tasks take no options of their own.
TEST_F(Shards, MergeTakesItsOwnShardsOnly) {
  const std::string merge = "\"$S/study_merge.sh\" \"$run\"";
  const struct {
    const char* name;
    std::string command;
    std::string err;  // the refusal's line, $run standing for the run's folder
  } cases[] = {
      {"tasks not done", plan(6) + tasks(6, 3) + "rm \"$run/shard-5.done\"; " + merge,
       "study_merge.sh: shards 3,5 of 6 of run $id are not done; " + SCRIPTS +
           "/study_slurm.sh resume $run studies them and merges\n"},
      {"a shard of another run copied in",
       plan(5) + tasks(5) + "five=$run; " + plan(4) + tasks(4) + "cp \"$five/shard-5.done\" \"$run/\"; " + merge,
       "study_merge.sh: $run/shard-5.done does not belong to this run of 4 shards\n"},
      {"a shard done for another run",
       plan(4) + tasks(4) + "four=$run; " + plan(4) + tasks(4) + "cp \"$four/shard-2.done\" \"$run/\"; " + merge,
       "study_merge.sh: $run/shard-2.done is of another run than $id\n"},
      {"a shard's rows cut", plan(4) + tasks(4) + "sed -i '$d' \"$run/shard-2.files\"; " + merge,
       "study_merge.sh: shard 2 holds rows for 5 of its 6 files\n"},
      {"a shard studied again with other options",
       plan(4, "--cap=300") + tasks(4) +
           "\"$REACHBACK_STUDY\" --files0-from=\"$run/shard-3.list\" --tsv --state-bits=32,40 > \"$run/shard-3.files\"; " +
           merge,
       "study_merge.sh: shard 3 was studied with other options than shard 1: pairs 2/32,2/40 and cap 8192, not "
       "pairs 2/32 and cap 300\n"},
      {"a task given options of its own",
       plan(4) + "SLURM_ARRAY_TASK_ID=1 \"$S/study_shard.sh\" \"$run\" 1 --order=1",
       "study_shard.sh: usage: study_shard.sh RUN_DIR K [--threads=T]\n"},
      {"more tasks than files", plan(23), "study_plan.sh: 22 files for 23 shards: use no more shards than files\n"},
      {"options the study refuses", plan(4, "--order=7"), "study_plan.sh: the study refuses these options\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "slurm");
    const e2e::RunResult result = shell(c.command + "\ns=$?; echo \"$run\"; exit $s");
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.status, 9) << result.err;  // every task that ran succeeded
    std::string err = c.err;
    const fs::path run = run_of(result);
    if (!run.empty()) {
      err = replaced(err, "$run", run.string());
      err = replaced(err, "$id", run.filename().string().substr(4));  // run-ID
      EXPECT_FALSE(fs::exists(run / "files.tsv"));
    }
    EXPECT_EQ(last_line(result.err), err);
  }
}

// Submitting: the request checked against what sinfo and scontrol show, the run's folder,
// the array of N tasks and the merge once every task has ended; then the resume of the
// shards not done, with the run's request and options.
TEST_F(Shards, SlurmSubmitAndResume) {
  const std::string slurm = fake_slurm();
  const struct {
    const char* name;
    std::string cluster;  // the cluster's settings, for the stand-ins
    std::string command;  // after study_slurm.sh submit
    std::string err;      // the refusal's line
  } refused[] = {
      {"more CPUs than a node has", "", "--cpus-per-task=16 8",
       "no node of partition main has 16 CPUs (the most is 15): ask --cpus-per-task=15 or fewer"},
      {"CPUs and memory of no one node", "", "--cpus-per-task 12 --mem=30G 8",
       "no node of partition main with 12 CPUs has 30720 MB of memory (the most is 24102 MB): ask --mem=24102M or less"},
      {"more memory than a node has", "", "--mem=70G 8",
       "no node of partition main has 71680 MB of memory (the most is 64000 MB): ask --mem=64000M or less"},
      {"more CPUs than the partition gives", "", "--partition=short --cpus-per-task=6 8",
       "partition short gives a job at most 4 CPUs of a node: ask --cpus-per-task=4 or fewer"},
      {"more time than the partition gives", "", "--partition=short --time=1:00:00 8",
       "partition short runs a job for at most 10:00: ask --time=10:00 or less"},
      {"no such partition", "", "--partition=gone 8", "the cluster has no partition gone (sinfo lists those it has)"},
      {"a time sbatch would not take", "", "--time=soon 8", "--time=soon: a time such as 30, 2:00:00 or 1-0 is needed"},
      {"more tasks than MaxArraySize", "MAX_ARRAY=5 ", "8",
       "this cluster's arrays end at task 4 (MaxArraySize=5), and task K studies shard K: ask 4 tasks or fewer"},
      {"more tasks than max_array_tasks", "SCHED=bf_interval=30,max_array_tasks=6 ", "8",
       "this cluster takes at most 6 tasks in an array (max_array_tasks): ask 6 tasks or fewer"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const e2e::RunResult result =
        shell(slurm + c.cluster + "\"$S/study_slurm.sh\" submit " + c.command + " corpus.list out --order=1,2");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "study_slurm.sh: " + c.err + "\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "home" / "sbatch.log"));
  }

  // ---- submitted: the array, and the merge after it with the partition but not the CPUs
  const e2e::RunResult submitted =
      shell(slurm + "\"$S/study_slurm.sh\" submit --partition=short --cpus-per-task=4 --time=10:00 "
                    "--sbatch=--qos=long --histogram 6 corpus.list out --order=1,2");
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  const std::string out = fs::canonical(dir / "out").string();
  ASSERT_EQ(submitted.out.substr(0, 10), "4321 4322 ");
  const fs::path run = submitted.out.substr(10, submitted.out.size() - 11);
  EXPECT_EQ(run.parent_path(), out);
  const std::string id = run.filename().string().substr(4);
  const std::string request = "--partition=short --cpus-per-task=4 --time=10:00 --qos=long";
  std::vector<std::string> jobs = e2e::split(read_file(dir / "home" / "sbatch.log"), '\n');
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], "--parsable " + request + " --job-name=reachback-study-" + id + " --array=1-6 --output=" +
                         run.string() + "/slurm-%A_%a.out " + SCRIPTS + "/study_slurm.sh task " + run.string());
  EXPECT_EQ(jobs[1], "--parsable --partition=short --qos=long --job-name=reachback-study-" + id +
                         " --dependency=afterany:4321 --output=" + run.string() + "/slurm-%j-merge.out " + SCRIPTS +
                         "/study_slurm.sh merge " + run.string());
  const std::string manifest = read_file(run / "manifest");
  EXPECT_NE(manifest.find("\ncwd=" + fs::canonical(dir.path()).string() + "\nshards=6\nfiles=22\ntables=files lengths histogram\noption=--order=1,2\n"
                          "request=--partition=short\nrequest=--cpus-per-task=4\nrequest=--time=10:00\n"
                          "request=--qos=long\n"),
            std::string::npos)
      << manifest;

  // ---- tasks 2 and 5 not run: refused while a job of the run is queued, then their array
  fs::remove(dir / "home" / "sbatch.log");
  const std::string by_hand = "run='" + run.string() + "'; " + tasks(6, 2) + "rm \"$run/shard-5.done\"; ";
  const e2e::RunResult queued = shell(slurm + by_hand + "QUEUED=4322 \"$S/study_slurm.sh\" resume \"$run\"");
  EXPECT_EQ(queued.status, 4);
  EXPECT_EQ(last_line(queued.err), "study_slurm.sh: jobs of this run are still queued (4322): resume once they have ended, or "
                        "scancel them\n");
  const e2e::RunResult resumed = shell(slurm + "\"$S/study_slurm.sh\" resume --time 5:00 " + run.string());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, "4321 4322 " + run.string() + "\n");
  jobs = e2e::split(read_file(dir / "home" / "sbatch.log"), '\n');
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], "--parsable " + request + " --time=5:00 --job-name=reachback-study-" + id +
                         " --array=2,5 --output=" + run.string() + "/slurm-%A_%a.out " + SCRIPTS +
                         "/study_slurm.sh task " + run.string());
  EXPECT_NE(jobs[1].find(" --dependency=afterany:4321 "), std::string::npos) << jobs[1];

  // ---- its tasks and its merge, by hand from another folder (the list's names are
  // relative to the one submit ran in): the tables of one run of the run's options
  one_run("--order=1,2", false);
  const e2e::RunResult merged = shell("run='" + run.string() +
                                      "'; cd home && for k in 2 5; do SLURM_ARRAY_TASK_ID=$k \"$S/study_slurm.sh\" task "
                                      "\"$run\" || exit 9; done; \"$S/study_slurm.sh\" merge \"$run\"");
  EXPECT_EQ(merged.status, 1) << merged.err;
  expect_one_run(run, false);
}

}  // namespace
