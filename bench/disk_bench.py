#!/usr/bin/env python3
"""Times the disk scanner (tidelark-probe disk-scan) against du, gdu and ncdu on the same folders.

Every command runs once to warm the caches; then each round runs every command once, in a shuffled order,
so that a change in the machine's load hits all of them alike. Reports medians, ratios and the median peak
resident memory (from wait4), and checks the scanner's total against du: the root's size must equal
`du -sB1 ROOT` minus 512 x the blocks of every folder (folders add nothing of their own in the scanner).

usage: disk_bench.py --probe PATH [--rounds N] ROOT...
"""

import argparse
import os
import pty
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time


# Peak memory comes from GNU time in front of each command: Linux carries a process's peak resident size
# over an exec, so measuring a child forked from this (much larger) Python process would report ours.
TIME = ["/usr/bin/time", "-f", "%M", "-o"]


def peak_kib(path):
    with open(path) as f:
        return int(f.read().split()[-1])


def run(argv, scratch):
    """Wall time in seconds and peak resident memory in KiB of one run, output discarded."""
    start = time.perf_counter()
    done = subprocess.run(TIME + [scratch] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode not in (0, 1):   # du exits 1 when it met an unreadable entry
        raise SystemExit(f"{argv[0]} failed with {done.returncode}")
    return elapsed, peak_kib(scratch)


def run_ncdu_interactive(root, scratch):
    """ncdu as a person uses it: scan into memory, show the browser, quit. Time to the browser, peak KiB."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.execv(TIME[0], TIME + [scratch, "ncdu", root])
    start = time.perf_counter()
    shown = None
    tail = b""
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        tail = (tail + data)[-4096:]
        if shown is None and b"Total disk usage" in tail:
            shown = time.perf_counter() - start
            os.write(fd, b"q")
    os.waitpid(pid, 0)
    os.close(fd)
    return (shown if shown is not None else float("nan")), peak_kib(scratch)


def check_total(probe, root):
    out = subprocess.run([probe, "disk-scan", root], capture_output=True, check=True).stdout
    # The root's own fields come before its children: read its size without parsing a tree that may be
    # thousands of levels deep.
    scanned = int(re.search(rb'"size": (\d+)', out).group(1))
    du = int(subprocess.run(["du", "-sB1", root], capture_output=True).stdout.split()[0])
    blocks = subprocess.run(["find", root, "-type", "d", "-printf", "%b\\n"], capture_output=True).stdout.split()
    folders = 512 * sum(int(b) for b in blocks)
    return scanned, du, folders


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("roots", nargs="+")
    args = parser.parse_args()
    probe = os.path.abspath(args.probe)
    scratch = tempfile.NamedTemporaryFile(prefix="disk-bench-", suffix=".peak", delete=False).name

    print(f"processors: {os.cpu_count()}, load average at start: {os.getloadavg()[0]:.1f}")
    summary = []
    goals_met = True
    for root in args.roots:
        commands = {
            "probe": [probe, "disk-scan", root],
            "probe 1 thread": [probe, "disk-scan", root, "--threads", "1"],
            "du -sB1": ["du", "-sB1", root],
            "gdu": ["gdu", "-n", "-p", "-c", root],
            "ncdu -o": ["ncdu", "-0", "-o", "/dev/null", root],
        }
        times = {name: [] for name in commands}
        peaks = {name: [] for name in commands}
        for argv in commands.values():   # warm caches
            run(argv, scratch)
        for _ in range(args.rounds):
            order = list(commands.items())
            random.shuffle(order)
            for name, argv in order:
                t, m = run(argv, scratch)
                times[name].append(t)
                peaks[name].append(m)
        interactive = [run_ncdu_interactive(root, scratch) for _ in range(3)]
        times["ncdu (browser)"] = [t for t, _ in interactive]
        peaks["ncdu (browser)"] = [m for _, m in interactive]

        med = {name: statistics.median(v) for name, v in times.items()}
        mem = {name: statistics.median(v) for name, v in peaks.items()}
        print(f"\n== {root} ({args.rounds} rounds, medians; ncdu (browser): 3 runs, time until its browser shows)")
        print(f"{'command':<16} {'time':>10} {'/ gdu':>7} {'/ du':>7} {'peak memory':>13}")
        for name in times:
            print(f"{name:<16} {med[name] * 1000:8.1f} ms {med[name] / med['gdu']:7.2f} {med[name] / med['du -sB1']:7.2f}"
                  f" {mem[name] / 1024:10.1f} MiB")

        if os.path.basename(root.rstrip("/")).startswith("chain"):
            # A chain has no work to share between threads: the walk may cost no more than on one.
            goals = [
                ("probe <= 0.8 x du", med["probe"] / med["du -sB1"], 0.8),
                ("probe <= probe 1 thread (+5%)", med["probe"] / med["probe 1 thread"], 1.05),
            ]
            goals += [("probe 1 thread <= 0.8 x du", med["probe 1 thread"] / med["du -sB1"], 0.8)]
        elif os.path.basename(root.rstrip("/")).startswith("hardlinks"):
            # Every file has several links: where each one counts has to be agreed between the threads.
            goals = [
                ("probe <= 0.4 x gdu", med["probe"] / med["gdu"], 0.4),
                ("probe <= 0.25 x du", med["probe"] / med["du -sB1"], 0.25),
                ("probe 1 thread <= 0.9 x du", med["probe 1 thread"] / med["du -sB1"], 0.9),
                ("probe memory <= 4 x ncdu -o", mem["probe"] / mem["ncdu -o"], 4.0),
            ]
        else:
            goals = [
                ("probe <= 0.3 x gdu", med["probe"] / med["gdu"], 0.3),
                ("probe <= 0.25 x du", med["probe"] / med["du -sB1"], 0.25),
                ("probe 1 thread <= 0.8 x du", med["probe 1 thread"] / med["du -sB1"], 0.8),
            ]
        if not os.path.basename(root.rstrip("/")).startswith("hardlinks"):
            goals += [
                ("probe memory <= ncdu (browser)", mem["probe"] / mem["ncdu (browser)"], 1.0),
                ("probe memory <= ncdu -o", mem["probe"] / mem["ncdu -o"], 1.0),
            ]
        for label, ratio, limit in goals:
            ok = ratio <= limit
            goals_met = goals_met and ok
            print(f"  {label:<32} ratio {ratio:5.2f}  {'met' if ok else 'NOT MET'}")

        summary.append((root, med, mem))
        scanned, du, folders = check_total(probe, root)
        verdict = "OK" if scanned == du - folders else "MISMATCH"
        print(f"  check: scanned size {scanned} = du {du} - folder blocks {folders} ({du - folders}): {verdict}")
        goals_met = goals_met and verdict == "OK"
    os.unlink(scratch)
    print("\n== ratios (medians): probe and probe 1 thread against each peer")
    print(f"{'root':<40} {'p/du':>6} {'p/gdu':>6} {'p/ncdu':>7} {'1t/du':>6} {'p/1t':>6} {'mem p/ncdu-o':>13}")
    for root, med, mem in summary:
        print(f"{root:<40} {med['probe'] / med['du -sB1']:6.2f} {med['probe'] / med['gdu']:6.2f}"
              f" {med['probe'] / med['ncdu -o']:7.2f} {med['probe 1 thread'] / med['du -sB1']:6.2f}"
              f" {med['probe'] / med['probe 1 thread']:6.2f} {mem['probe'] / mem['ncdu -o']:13.2f}")
    print(f"\nload average at end: {os.getloadavg()[0]:.1f}; {'every goal met' if goals_met else 'some goals not met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
