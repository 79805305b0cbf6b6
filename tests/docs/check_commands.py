#!/usr/bin/env python3
"""The shell commands of the README and of docs/corpus.md, run as the pages write them.

Both pages say their commands run as written from a fresh clone with ../shared/data/book1
beside it. So each page gets a fresh copy of the clone (the files git tracks, as they are
in the working tree) in a scratch folder, with book1 at ../shared/data/book1, and its
commands run there in page order: the lines of its ```sh blocks, a line that ends in a
backslash going on on the next. Each runs in bash (-e -o pipefail) from the copy's top,
with standard input empty, HOME and TMPDIR inside the scratch folder and no REACHBACK_*
variable, and must exit 0. Then what the page promises of them is checked.

A few commands are not run here, each printed with its reason: the README's test command
is the suite this check is a test of (.ci/run runs it as the README writes it), a Slurm
submission needs a cluster, and GNU parallel's commands need the package.

Usage: check_commands.py SOURCE_DIR BOOK1. Exit 77 (CTest's skip) where BOOK1 is missing.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
PAGES = ["README.md", "docs/corpus.md"]
TIMEOUT = 600  # seconds a command may take: a build of the programs takes well under one


def commands_of(markdown):
    """The commands of the page's ```sh blocks, in order, comments dropped."""
    commands = []
    for block in re.findall(r"^```sh\n(.*?)^```", markdown, re.S | re.M):
        command = ""
        for line in block.splitlines():
            if not command and (not line.strip() or line.lstrip().startswith("#")):
                continue
            command += line + "\n"
            if not line.endswith("\\"):
                commands.append(command.rstrip("\n"))
                command = ""
        if command:
            commands.append(command.rstrip("\n"))
    return commands


def why_not_run(command):
    """Why a command is not run here, or None."""
    if "ctest " in command:
        return "the test suite that this check belongs to; .ci/run runs it as the README writes it"
    if command.startswith("scripts/study_slurm.sh"):
        return "it submits to a Slurm cluster; Slurm.StudyOnARealCluster runs it on one of its own"
    if command.startswith("scripts/study_parallel.sh") and shutil.which("parallel") is None:
        return "GNU parallel is not installed (Debian: parallel)"
    return None


def tracked_files(source):
    """The files a clone of SOURCE has, as they are in its working tree; None without git."""
    try:
        listed = subprocess.run(["git", "-c", "safe.directory=*", "-C", source, "ls-files", "-z", "--cached"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    except FileNotFoundError:
        return None
    if listed.returncode != 0:
        return None
    names = [os.fsdecode(name) for name in listed.stdout.split(b"\0") if name]
    return [name for name in names if os.path.lexists(os.path.join(source, name))]  # not deleted since


def all_files(source):
    """Without git: every file but git's own and what builds and runs leave at the top."""
    left_out = re.compile(r"^(\.git|build.*|run|book1|dmp|unp|fuzz-corpus)$")
    names = []
    for folder, subfolders, files in os.walk(source):
        relative = os.path.relpath(folder, source)
        if relative == ".":
            subfolders[:] = [name for name in subfolders if not left_out.match(name)]
            files = [name for name in files if not left_out.match(name)]
        names += [os.path.normpath(os.path.join(relative, name)) for name in files]
    return names


def fresh_copy(source, scratch, book1):
    """SCRATCH/clone, a copy of the clone, and SCRATCH/shared/data/book1 beside it."""
    clone = os.path.join(scratch, "clone")
    names = tracked_files(source)
    if names is None:
        print("(no git here: the copy is every file of the tree but its builds and runs)")
        names = all_files(source)
    for name in names:
        target = os.path.join(clone, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source, name), target, follow_symlinks=False)
    os.makedirs(os.path.join(scratch, "shared", "data"))
    os.symlink(book1, os.path.join(scratch, "shared", "data", "book1"))
    for folder in ("home", "tmp"):
        os.mkdir(os.path.join(scratch, folder))
    return clone


def environment(scratch):
    env = {name: value for name, value in os.environ.items() if not name.startswith("REACHBACK_")}
    env["HOME"] = os.path.join(scratch, "home")
    env["TMPDIR"] = os.path.join(scratch, "tmp")
    return env


def run_page(page, source, book1):
    """Runs the page's commands in a fresh copy; returns a failure's text, or None."""
    with open(os.path.join(source, page)) as text:
        commands = commands_of(text.read())
    if not commands:
        return "%s: no ```sh block" % page
    print("== %s: %d commands" % (page, len(commands)), flush=True)
    scratch = tempfile.mkdtemp(prefix="reachback-docs-")
    try:
        clone = fresh_copy(source, scratch, book1)
        env = environment(scratch)
        for command in commands:
            print("$ " + command.replace("\n", "\n  "), flush=True)
            reason = why_not_run(command)
            if reason:
                print("  not run here: " + reason)
                continue
            if "--sshloginfile nodes.txt" in command and not os.path.exists(os.path.join(clone, "nodes.txt")):
                with open(os.path.join(clone, "nodes.txt"), "w") as nodes:
                    nodes.write(":\n")
                print("  (nodes.txt: this machine alone, ':')")
            try:
                done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", command], cwd=clone, env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      timeout=TIMEOUT, check=False)
            except subprocess.TimeoutExpired:
                return "%s: still running after %d s: %s" % (page, TIMEOUT, command)
            if done.returncode != 0:
                tail = "\n".join(done.stdout.decode(errors="replace").splitlines()[-30:])
                return "%s: exit %d from\n%s\n%s" % (page, done.returncode, command, tail)
        return PROMISES[page](clone, env)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# ---- what each page says its commands leave

def readme_promises(clone, env):
    for name in ("run/run.txt", "run/report.svg", "run/dmp", "run/unp"):
        if not os.path.isfile(os.path.join(clone, name)):
            return "README: scripts/run.sh left no %s" % name
    installed = ["bin/reachback", "bin/reachback-report", "bin/reachback-study",
                 "share/man/man1/reachback.1", "share/man/man1/reachback-report.1",
                 "share/man/man1/reachback-study.1"]
    for name in installed:
        if not os.path.isfile(os.path.join(env["HOME"], ".local", name)):
            return "README: cmake --install put no %s into ~/.local" % name
    return None


def corpus_promises(clone, env):
    with open(os.path.join(clone, "corpus.list"), "rb") as listed:
        files = listed.read().count(b"\0")
    with open(os.path.join(clone, "files.tsv"), "rb") as table:
        rows = table.read().count(b"\n") - 1
    if files == 0 or rows != files:
        return "docs/corpus.md: %d rows in files.tsv for %d files in corpus.list" % (rows, files)
    if shutil.which("parallel") is None:
        return None
    # each sharded run merges into a folder of its own, out/run-ID
    runs = sorted(glob.glob(os.path.join(clone, "out", "run-*")))
    if len(runs) != 2:
        return "docs/corpus.md: %d run folders in out/ after two sharded runs" % len(runs)
    for run in runs:
        for table in ("files.tsv", "pooled-lengths.tsv", "pooled-histogram.tsv"):
            with open(os.path.join(clone, table), "rb") as one, open(os.path.join(run, table), "rb") as merged:
                if one.read() != merged.read():
                    return "docs/corpus.md: %s, merged from shards, is not the one run's %s" % (
                        os.path.relpath(os.path.join(run, table), clone), table)
    return None


PROMISES = {"README.md": readme_promises, "docs/corpus.md": corpus_promises}


def main():
    source, book1 = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not os.path.isfile(book1):
        print("skipped: no book1 at %s, which the pages' commands need beside the clone" % book1)
        return SKIP
    for page in PAGES:
        failure = run_page(page, source, book1)
        if failure:
            print("FAILED: " + failure)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
