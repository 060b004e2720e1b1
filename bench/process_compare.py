#!/usr/bin/env python3
"""Times whole processes against each other, runs alternating, so that every contender meets the
same load of a shared machine. For each: median and best wall time, the peak resident memory
(the kernel's ru_maxrss of the child, as /usr/bin/time -v reports it) and the median processor
time (user + system, all threads; 10 ms steps).

    bench/process_compare.py [--runs N] [--warmup N] NAME=COMMAND [NAME=COMMAND ...]

A COMMAND is split like a shell line (shlex) but run without a shell. The first contender is the
one the others are compared with ("x first" = its median / theirs).
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time


def run_once(argv, rss_file):
    # Through /usr/bin/time, a small program: a child forked straight from Python would count
    # the interpreter's pages in its own peak until it executes the command. Its own start-up
    # is in every contender's wall time alike.
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", rss_file, *argv],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{shlex.join(argv)} failed ({done.returncode}): "
                 f"{done.stderr.decode(errors='replace')}")
    with open(rss_file) as f:
        kib, user, system = f.read().split()[-3:]
    return seconds, int(kib), float(user) + float(system)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("contenders", nargs="+", metavar="NAME=COMMAND")
    args = parser.parse_args()
    named = []
    for item in args.contenders:
        name, _, command = item.partition("=")
        named.append((name, shlex.split(command)))
    rss_file = f"/tmp/process_compare.{os.getpid()}.rss"
    for _ in range(args.warmup):
        for _, argv in named:
            run_once(argv, rss_file)
    times = {name: [] for name, _ in named}
    cpu = {name: [] for name, _ in named}
    rss = {name: 0 for name, _ in named}
    for i in range(args.runs):
        # The one that goes first changes from round to round.
        order = named[i % len(named):] + named[:i % len(named)]
        for name, argv in order:
            seconds, kib, cpu_seconds = run_once(argv, rss_file)
            times[name].append(seconds)
            cpu[name].append(cpu_seconds)
            rss[name] = max(rss[name], kib)
    os.unlink(rss_file)
    first = statistics.median(times[named[0][0]])
    for name, _ in named:
        med = statistics.median(times[name])
        print(f"{name:>12}: median {med * 1000:9.1f} ms  best {min(times[name]) * 1000:9.1f} ms"
              f"  max RSS {rss[name] / 1024:8.1f} MiB  x first {first / med:6.2f}"
              f"  cpu {statistics.median(cpu[name]) * 1000:8.0f} ms")


if __name__ == "__main__":
    main()
