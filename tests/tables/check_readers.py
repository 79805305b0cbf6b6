#!/usr/bin/python3
"""The tables of reachback-study as pandas and R load them.

    check_readers.py STUDY DOCS_CORPUS_MD MAN_PAGE

Writes every table (files, lengths, both histograms, the pooled ones, a positions file) through the real
program, for files whose names hold every kind of odd byte, then checks that
  - pandas.read_csv(f, sep="\\t") and R's read.delim(f), with their defaults, keep every row;
  - the read recipes of docs/corpus.md give back every name exactly, byte for byte, and
    integer columns as integers (pandas Int64; R integers, counts as doubles);
  - the manual page holds the same recipes.
Which columns are text, decimals and counts it takes from the recipes themselves, which a
unit test holds against the study's table of columns.
Runs under /usr/bin/python3, Debian's, which has pandas (python3-pandas); R is Rscript
(r-base-core). A reader that is not installed is skipped with a reason; exit 77 (CTest's
skip) when neither is.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# every kind of name a reader might stumble on, as bytes
NAMES = [
    b"plain", b'"lead quote', b'mid"quote', b"it's", b"'single", b"tab\there", b"line\nend", b"cr\rhere",
    b"NA", b"nan", b"NaN", b"null", b"NULL", b"#NA", b"None", b"-nan", b"<NA>", b"1.5", b"007", b"True",
    b"back\\slash", b"\\x41 literally", b"bad \xff utf-8", b"cut \xc3", b"\xe6\x97\xa5\xe6\x9c\xac",
    b"e\xcc\x81t\xc3\xa9", b"#comment", b" lead space", b"trail space ", b"bell\x01", b"nel \xc2\x85",
    b"ls \xe2\x80\xa8", b"\xef\xbb\xbfbom", b"a,b;c", b"=cmd()", b"  ",
]
MISSING = b"no such file"


def names_in(code, opening):
    """The quoted names of the list that opens with `opening` in a recipe."""
    found = re.search(re.escape(opening) + r"(.*?)[)}]", code, re.S)
    if not found:
        sys.exit("no %s in the recipe" % opening)
    return set(re.findall(r'"([a-z0-9_]+)"', found.group(1)))


def recipe(markdown, marker):
    """The code block that follows `<!-- recipe: MARKER -->` in the docs."""
    found = re.search(r"<!-- recipe: %s -->\s*```\w+\n(.*?)```" % re.escape(marker), markdown, re.S)
    if not found:
        sys.exit("no %s recipe in the docs" % marker)
    return found.group(1)


def man_recipe(page, marker):
    """The example that follows `.\\" recipe: MARKER` in the manual page, as plain text."""
    found = re.search(r'^\.\\" recipe: %s\n(?:\.[^\n]*\n)*?\.EX\n(.*?)^\.EE' % re.escape(marker), page, re.S | re.M)
    if not found:
        sys.exit("no %s recipe in the manual page" % marker)
    text = found.group(1)
    for roff, plain in (("\\e", "\\"), ("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\(ti", "~"),
                        ("\\(ha", "^"), ("\\(ga", "`"), ("\\&", "")):
        text = text.replace(roff, plain)
    return text


def study_tables(study, folder):
    """Runs the study on the odd names; the tables, and the names in their row order."""
    corpus = os.path.join(folder, b"corpus")
    os.mkdir(corpus)
    listed = []
    for k, name in enumerate(NAMES):
        with open(os.path.join(corpus, name), "wb") as out:
            out.write(b"the text of file %d, " % k * (k + 3))
        listed.append(b"corpus/" + name)
    listed.insert(5, b"")  # an empty name in the list: a row of its own
    listed.insert(9, b"corpus/" + MISSING)
    with open(os.path.join(folder, b"list"), "wb") as out:
        out.write(b"".join(name + b"\0" for name in listed))
    run = subprocess.run(
        [study, "--files0-from=list", "--tsv", "--lengths=lengths.tsv", "--histogram=histogram.tsv",
         "--histogram-bits=histogram-bits.tsv", "--pooled-lengths=pooled-lengths.tsv",
         "--pooled-histogram=pooled-histogram.tsv", "--pooled-histogram-bits=pooled-histogram-bits.tsv",
         "--positions=at"],
        cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if run.returncode != 1:  # the empty name and the missing file
        sys.exit("the study exited %d: %s" % (run.returncode, run.stderr.decode(errors="replace")))
    with open(os.path.join(folder, b"files.tsv"), "wb") as out:
        out.write(run.stdout)
    tables = ["files.tsv", "lengths.tsv", "histogram.tsv", "histogram-bits.tsv", "pooled-lengths.tsv",
              "pooled-histogram.tsv", "pooled-histogram-bits.tsv", "at/" + "corpus%2F" + "it%27s" + ".tsv"]
    return tables, listed


def rows_in(folder, table):
    with open(os.path.join(folder, table.encode()), "rb") as source:
        data = source.read()
    data.decode("utf-8")  # valid UTF-8, or this raises
    if b'"' in data or b"'" in data:
        sys.exit("%s holds a quote" % table)
    return data.count(b"\n") - 1


def check_pandas(folder, tables, listed, code):
    import pandas as pd  # noqa: E402 (only where pandas is installed)
    os.chdir(folder)
    for table in tables:
        defaults = pd.read_csv(table, sep="\t")
        if len(defaults) != rows_in(folder, table):
            sys.exit("pandas' defaults read %d rows of %s, which holds %d" % (len(defaults), table,
                                                                              rows_in(folder, table)))
    scope = {}
    exec(code, scope)  # the recipe as the docs give it
    files = scope["read_table"]("files.tsv")
    got = [os.fsencode(name) for name in files["file"]]
    if got != listed:
        sys.exit("pandas recipe: names %r, expected %r" % (got, listed))
    statuses = list(files["status"])
    if statuses[5] != "invalid zero-length file name" or statuses[9] != "No such file or directory":
        sys.exit("pandas recipe: statuses %r" % statuses[:10])
    text, decimal = scope["TEXT"], scope["DECIMAL"]
    for table in tables:
        frame = scope["read_table"](table)
        for column in frame.columns:
            kind = str(frame[column].dtype)
            wanted = "object" if column in text else "float64" if column in decimal else "Int64"
            if kind != wanted:
                sys.exit("pandas recipe: %s column %s is %s, not %s" % (table, column, kind, wanted))
    if not files["bytes"].isna()[9] or files["bytes"][0] != len(b"the text of file 0, ") * 3:
        sys.exit("pandas recipe: bytes %r" % list(files["bytes"][:10]))
    # the pooled tables: the per-file ones summed, and the longest file's name exact
    pooled = scope["read_table"]("pooled-histogram.tsv")
    keys = ["order", "state_bits", "window_length", "reach"]
    summed = scope["read_table"]("histogram.tsv").groupby(keys)["lines"].sum()
    if not summed.equals(pooled.set_index(keys)["lines"]):
        sys.exit("pandas recipe: the pooled histogram is not the per-file one summed")
    lengths = scope["read_table"]("lengths.tsv")
    for row in scope["read_table"]("pooled-lengths.tsv").itertuples():
        at = lengths[lengths["window_length"] == row.window_length]
        if row.top_file not in set(at["file"]) or row.lines != at["lines"].sum() or row.files != len(at):
            sys.exit("pandas recipe: pooled length %d: %r" % (row.window_length, row))
    print("pandas %s: defaults keep every row; the recipe gives %d names back exactly" % (pd.__version__, len(got)))


R_CHECK = r"""
args <- commandArgs(trailingOnly = TRUE)
tables <- args[-1]
for (table in tables) {
  n <- nrow(read.delim(table))
  if (n != length(readLines(table)) - 1) stop(sprintf("read.delim's defaults read %d rows of %s", n, table))
}
source(args[1])
files <- read_table("files.tsv")
con <- file("names.out", "wb")
for (name in files$file) { writeBin(charToRaw(name), con); writeBin(as.raw(0), con) }
close(con)
for (table in tables) {
  t <- read_table(table)
  for (c in names(t)) cat(table, c, class(t[[c]]), "\n", file = "classes.out", append = TRUE)
}
cat(files$status[6], "\n", sep = "", file = "status.out")
"""


def check_r(folder, tables, listed, code):
    with open(os.path.join(folder, b"recipe.R"), "w") as out:
        out.write(code)
    with open(os.path.join(folder, b"check.R"), "w") as out:
        out.write(R_CHECK)
    run = subprocess.run(["Rscript", "check.R", "recipe.R"] + tables, cwd=folder, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False)
    if run.returncode != 0:
        sys.exit("R: %s" % run.stderr.decode(errors="replace"))
    with open(os.path.join(folder, b"names.out"), "rb") as source:
        got = source.read().split(b"\0")[:-1]
    if got != listed:
        sys.exit("R recipe: names %r, expected %r" % (got, listed))
    text = names_in(code, 'if (c %in% c(')
    numeric = names_in(code, "DECIMAL <- c(") | names_in(code, "COUNTS <- c(")
    with open(os.path.join(folder, b"classes.out")) as source:
        for line in source:
            table, column, kind = line.split()
            wanted = "character" if column in text else "numeric" if column in numeric else "integer"
            if kind != wanted:
                sys.exit("R recipe: %s column %s is %s, not %s" % (table, column, kind, wanted))
    with open(os.path.join(folder, b"status.out")) as source:
        if source.read() != "invalid zero-length file name\n":
            sys.exit("R recipe: the empty name's status")
    print("R: read.delim's defaults keep every row; the recipe gives %d names back exactly" % len(got))


def main():
    study, docs, man = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(docs) as source:
        markdown = source.read()
    with open(man) as source:
        page = source.read()
    codes = {}
    for marker in ("pandas", "R"):
        codes[marker] = recipe(markdown, marker)
        if man_recipe(page, marker) != codes[marker]:
            sys.exit("the manual page's %s recipe is not the one of the docs" % marker)
    try:
        import pandas  # noqa: F401
        have_pandas = True
    except ImportError:
        have_pandas = False
    have_r = shutil.which("Rscript") is not None
    if not have_pandas and not have_r:
        print("skipped: neither pandas (python3-pandas) nor R (r-base-core) is installed")
        return SKIP
    with tempfile.TemporaryDirectory() as folder:
        folder = os.fsencode(folder)
        tables, listed = study_tables(study, folder)
        if have_pandas:
            check_pandas(folder, tables, listed, codes["pandas"])
        else:
            print("pandas skipped: %s has no pandas (python3-pandas)" % sys.executable)
        if have_r:
            check_r(folder, tables, listed, codes["R"])
        else:
            print("R skipped: no Rscript (r-base-core)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
