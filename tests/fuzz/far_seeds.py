#!/usr/bin/env python3
"""Writes the fuzz seeds whose states reach far back, tests/fuzz/seeds/far-*, and one long
enough to wrap the run's smallest rings, tests/fuzz/seeds/ring-wrap.

Every seed starts with the choices the fuzz targets read from an input's first bytes, in
their order: the run's cuts (fuzz/cuts.h, the only ones the pipeline target reads), then
the differential target's study and its cuts (fuzz_differential.cpp). A byte is written
for each value through the same mapping the targets read it with. The body after them is
input that the model predicts well, so that lines reach the cap, hundreds of positions
back, for a spread of orders, state widths, caps, teams, tables and cuts, some of them lined
up so that a ring's records come to a power of two or next to one (lined up with a
ring of the window, the cap would pass every reach). Run it again
after a change to the order or the ranges of those choices.

    python3 tests/fuzz/far_seeds.py
"""
import os
import random

LISTING_CHUNK_MIN = 310  # verify/sizes.h: the longest listing line, and 32 spare
CAP_MIN = 254  # study/figures.h
TABLES = {"lengths": 1, "reach_histogram": 2, "bits_histogram": 4, "positions": 8}
# the sums fuzz_differential.cpp's line_up() can make a power of two and off beside it
LINED_UP = ["alone records", "alone window", "shared records", "shared window"]


def read(byte, least, most):
    """What fuzz::ChoiceBytes::next(least, most) reads from byte."""
    span = most - least
    return least + (byte * (span + 1) // 256 if span < 256 else span * byte // 255)


def byte_for(value, least, most):
    """The first byte that reads as value or more: value itself in a range of at most 256
    values, else the next value that a wider range can give."""
    assert least <= value <= most, (value, least, most)
    return next(byte for byte in range(256) if read(byte, least, most) >= value)


def choices(run, study):
    out = [
        # the run's
        byte_for(run["block"], 1, 256),
        byte_for(run["piece"], 1, 256),
        byte_for(run["chains"], 1, 4),
        byte_for(run["chain_min"], 1, 64),
        byte_for(run["team_part"], 1, 64),
        byte_for(run["block_lines"] // 8, 1, 8),
        byte_for(run["unp_chunk"], run["block_lines"], 512),
        byte_for(run["listing_chunk"], LISTING_CHUNK_MIN, 2048),
        # rings of 2^14 << ring_shift entries, cost sums from 2^32 - 4096 * cost_short
        byte_for(run["ring_shift"], 0, 6),
        byte_for(run["cost_short"], 0, 255),
        # the study's
        byte_for(study["order"], 0, 3),
        byte_for(study["bits"], 32, 64),
        byte_for(study["cap"], CAP_MIN, CAP_MIN + 63),
        # threads: 1 from 0 .. 3, 2 from 4 .. 6, 3 from 7
        byte_for({1: 0, 2: 4, 3: 7}[study["threads"]], 0, 7),
        sum(TABLES[name] for name in study["tables"]),
        byte_for(study["alone_lines_max"], 0, 600),
        byte_for(study["model_parts"], 1, 3),
        byte_for(study["chunk_max"], 1, 64),
        byte_for(study["chunk_min"], 1, study["chunk_max"]),
        byte_for(study["shared_block_min"], study["chunk_min"], 400),
        byte_for(study["ahead_per_member"], 1, 4),
        byte_for(study["ahead_max"], 1, 8),
        byte_for(study["costs_listed_max"], 0, 600),
        # the least block of memory, 64 << least_block_shift bytes
        byte_for(study["least_block_shift"], 0, 10),
        # a size lined up: none, or (sum, off) for a sum of LINED_UP, off -2 .. 2
        byte_for(20 if study["line_up"] is None else 5 * LINED_UP.index(study["line_up"][0]) + study["line_up"][1] + 2,
                 0, 39),
    ]
    return bytes(out)


# ---- Bodies: inputs that the model predicts well, at the orders that predict them

def runs(length):
    """Long runs of one byte, broken now and then: even order 0 predicts them well."""
    rng = random.Random(1)
    out = bytearray()
    while len(out) < length:
        out += b"a" * rng.randrange(40, 400) + bytes([rng.choice(b"bcd")])
    return bytes(out[:length])


def period(length):
    """A phrase repeated: from order 1 on, each byte's context gives the next outright."""
    return (b"0123456789abcdefghij" * length)[:length]


def sentence(length):
    """A sentence repeated, with a word that changes now and then."""
    rng = random.Random(2)
    out = bytearray()
    while len(out) < length:
        out += b"the fox jumps over the " + rng.choice([b"dog", b"dog", b"dog", b"cat"]) + b". "
    return bytes(out[:length])


def sparse(length):
    """Zeros, a 0xff every 61 bytes: binary data whose reach passes any cap."""
    return bytes(0xFF if k % 61 == 60 else 0 for k in range(length))


def rising(length):
    """Noise, then longer and longer stretches of a period: reaches from 1 up to the cap."""
    rng = random.Random(3)
    out = bytearray()
    stretch = 8
    while len(out) < length:
        out += bytes(rng.randrange(256) for _ in range(24)) + period(stretch)
        stretch *= 2
    return bytes(out[:length])


def block_end(length, position):
    """One byte over and over but for a rare one at `position`: every line reaches the
    cap, and the records there differ from the ones beside them."""
    out = bytearray(b"a" * length)
    out[position] = ord("b")
    return bytes(out)


# ---- The seeds

RUN = dict(block=100, piece=61, chains=4, chain_min=4, team_part=16, block_lines=16, unp_chunk=100,
           listing_chunk=700, ring_shift=0, cost_short=20)
ALONE = dict(threads=1, alone_lines_max=600, model_parts=2, chunk_max=64, chunk_min=16, shared_block_min=400,
             ahead_per_member=4, ahead_max=8, costs_listed_max=600, least_block_shift=10, line_up=None)
SHARED = dict(alone_lines_max=40, model_parts=1, chunk_max=24, chunk_min=5, shared_block_min=30,
              ahead_per_member=1, ahead_max=2, costs_listed_max=100, least_block_shift=2, line_up=None)
SEEDS = {
    "far-runs": (RUN, dict(ALONE, order=0, bits=32, cap=300, tables=[], costs_listed_max=50,
                           line_up=("alone records", 2)), runs(700)),
    "far-period": (dict(RUN, block=256, piece=256, chains=1, chain_min=1, block_lines=64, unp_chunk=512,
                        cost_short=5),
                   dict(SHARED, order=1, bits=64, cap=CAP_MIN + 63, threads=2, tables=["lengths", "positions"],
                        costs_listed_max=0, shared_block_min=150, line_up=("shared records", 0)),
                   period(700)),
    "far-sentence": (dict(RUN, block=77, piece=200, chains=3, chain_min=20, team_part=7, cost_short=255),
                     dict(SHARED, order=2, bits=48, cap=290, threads=3, tables=["bits_histogram"],
                          least_block_shift=5, shared_block_min=150,
                          line_up=("shared records", -1)),
                     sentence(740)),
    "far-sparse": (dict(RUN, block=1, piece=1, chains=2, chain_min=64, team_part=1, block_lines=8, unp_chunk=8,
                        listing_chunk=LISTING_CHUNK_MIN, cost_short=0),
                   dict(ALONE, order=2, bits=32, cap=256, tables=list(TABLES), costs_listed_max=300),
                   sparse(740)),
    "far-rising": (dict(RUN, block=130, piece=33, chains=2, chain_min=3, team_part=64, cost_short=1),
                   dict(SHARED, order=3, bits=40, cap=300, threads=2, tables=["reach_histogram", "positions"],
                        least_block_shift=0),
                   rising(740)),
    "far-wide": (dict(RUN, block=200, piece=128, chains=4, chain_min=30, block_lines=32, unp_chunk=300,
                      cost_short=60),
                 dict(ALONE, order=3, bits=64, cap=CAP_MIN + 63, tables=["lengths", "reach_histogram"],
                      least_block_shift=1, line_up=("alone records", 1)),
                 runs(740)),
    "far-team": (dict(RUN, block=64, piece=100, chains=1, chain_min=1, team_part=3, block_lines=40, cost_short=9),
                 dict(SHARED, order=0, bits=33, cap=CAP_MIN, threads=3, model_parts=3, chunk_min=24,
                      shared_block_min=120, tables=["lengths", "reach_histogram", "bits_histogram"],
                      line_up=("shared records", 2)),
                 sparse(740)),
    # order 3 on text: contexts that only their third byte tells apart and that predict
    # different bytes, of which far-rising's and far-wide's bodies have next to none
    "far-words": (dict(RUN, block=150, piece=90, chains=3, chain_min=10, team_part=5, cost_short=40),
                  dict(ALONE, order=3, bits=56, cap=280, tables=["bits_histogram"]), sentence(740)),
    # a block of 214 and a cap of 300, 2 past 2^9: the first line of block 2 reaches the
    # cap, back to where the ring of records holds the last position of that block
    "far-block-end": (dict(RUN, block=214, cost_short=3),
                      dict(ALONE, order=2, bits=32, cap=300, tables=[], line_up=("alone records", 2)),
                      block_end(700, 3 * 214 - 1)),
    # for the pipeline target, whose inputs may be this long: the run's rings of 2^14
    # entries wrap once
    "ring-wrap": (dict(RUN, cost_short=200), dict(ALONE, order=2, bits=32, cap=CAP_MIN, tables=[]),
                  sentence(20000)),
}

def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
    for name, (run, study, body) in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as seed:
            seed.write(choices(run, study) + body)


if __name__ == "__main__":
    main()
