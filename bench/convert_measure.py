#!/usr/bin/env python3
"""Runs whole commands side by side and reports each one's wall time and
processor time, for bench/convert_compare.sh.

    convert_measure.py [--runs N] [--warmup N] [--title TEXT] NAME=COMMAND...

The commands run in turn, round after round (so that a change in the
machine's load falls on all of them alike), each through the shell. For
each: the median wall time, the median processor time (user and system, of
the command and everything it waited for, plus what the wine server of
$WINEPREFIX spent meanwhile: a program under wine does much of its work
there, and that server is no child of the command), their ratio (how many
processors it kept busy), the peak resident memory of its largest process,
and each figure's ratio to the first command's. One markdown table; a
command that fails (any exit status but 0 and 3) is shown as failing.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def wine_servers():
    """The wine server processes of $WINEPREFIX."""
    prefix = os.environ.get("WINEPREFIX", "")
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != "wineserver":
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if prefix and f"WINEPREFIX={prefix}".encode() in env:
            found.append(int(pid))
    return found


def cpu_of(pids):
    """User and system seconds the processes `pids` have used."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0.0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / ticks
        except OSError:
            pass
    return total


def run_once(command):
    """(wall, CPU, peak MB) of one run, or None and the command's words."""
    servers = wine_servers()
    server_before = cpu_of(servers)
    # The peak comes from GNU time, a small process: a child forked from this
    # one would start with this interpreter's pages counted as its own.
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name, "sh", "-c", command],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
        kilobytes = peak.read().split()
    if os.waitstatus_to_exitcode(status) not in (0, 3) or not kilobytes:
        return None, err.strip()
    cpu = usage.ru_utime + usage.ru_stime + (cpu_of(servers) - server_before)
    return (wall, cpu, int(kilobytes[-1]) * 1024 / 1e6), None  # MB = 10^6 bytes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--title", default="")
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    named = []
    for item in args.commands:
        name, _, command = item.partition("=")
        named.append((name, command))
    failed = {}
    for _ in range(args.warmup):
        for name, command in named:
            if run_once(command)[0] is None:
                failed[name] = "fails"
    samples = {name: [] for name, _ in named}
    for _ in range(args.runs):
        for name, command in named:
            if name in failed:
                continue
            sample, _ = run_once(command)
            if sample is None:
                failed[name] = "fails"
            else:
                samples[name].append(sample)
    if args.title:
        print(f"\n{args.title}\n")
    print("| command | wall s | CPU s | CPU / wall | peak MB | wall / first | CPU / first |")
    print("|---|---|---|---|---|---|---|")
    first = None
    for name, _ in named:
        if name in failed or not samples[name]:
            print(f"| {name} | fails | | | | | |")
            continue
        walls = [s[0] for s in samples[name]]
        cpus = [s[1] for s in samples[name]]
        wall, cpu = statistics.median(walls), statistics.median(cpus)
        peak = max(s[2] for s in samples[name])
        if first is None:
            first = (wall, cpu)
        print(f"| {name} | {wall:.3f} | {cpu:.3f} | {cpu / wall:.1f} | {peak:.1f} | "
              f"{wall / first[0]:.2f} | {cpu / first[1]:.2f} |")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
