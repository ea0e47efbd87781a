#!/usr/bin/env bash
# Times whole runs of ORB_ZIP against zlib_baseline (one compress2 or
# uncompress call, nothing else) on a 32 MiB file that packs about 3:1, and
# prints medians of wall and processor time, their ratios and the peak
# resident memory of each (against the input plus the output room).
#
#   bench/compressor_bench.sh BUILD_DIR [RUNS]
#
# BUILD_DIR must hold bin/ORB_ZIP and bin/zlib_baseline (configure with
# -DKOPRA_BUILD_BENCH=ON). RUNS defaults to 7. This is a benchmark, not a
# test: it fails only when a program fails or produces different bytes.
set -euo pipefail

build=${1:?usage: compressor_bench.sh BUILD_DIR [RUNS]}
runs=${2:-7}
zip=$(cd "$build" && pwd)/bin/ORB_ZIP
baseline=$(cd "$build" && pwd)/bin/zlib_baseline
[[ -x $zip && -x $baseline ]] || { echo "need $zip and $baseline" >&2; exit 2; }

# A memory-backed folder when there is one, so that disk writeback does not
# swamp the figures; KOPRA_BENCH_DIR chooses another.
work=$(mktemp -d -p "${KOPRA_BENCH_DIR:-$([[ -d /dev/shm && -w /dev/shm ]] && echo /dev/shm || echo /tmp)}")
trap 'rm -rf "$work"' EXIT

python3 - "$zip" "$baseline" "$work" "$runs" <<'PY'
import os, random, statistics, subprocess, sys, time

zip_prog, baseline, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
MIB = 1 << 20

# Words of a fixed vocabulary with Zipf-like frequencies: text that zlib at
# level 9 packs about 3:1.
rng = random.Random(7)
vocab = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
         for _ in range(1000)]
weights = [1 / (i + 1) ** 0.6 for i in range(len(vocab))]
data = bytearray()
while len(data) < 32 * MIB:
    data += (' '.join(rng.choices(vocab, weights=weights, k=100000)) + '\n').encode()
del data[32 * MIB:]
source = os.path.join(work, 'data.bin')
with open(source, 'wb') as f:
    f.write(data)

def run(argv):
    """Wall time and processor time (user + system) in seconds and peak
    resident memory in bytes of one run. /usr/bin/time reports the peak: a
    child forked from this script would count the script's own memory until
    it starts the program."""
    report = os.path.join(work, 'time.out')
    start = time.perf_counter()
    proc = subprocess.Popen(['/usr/bin/time', '-f', '%M', '-o', report] + argv, cwd=work,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    with open(report) as f:
        peak_kib = int(f.read().split()[-1])
    return proc.returncode, elapsed, usage.ru_utime + usage.ru_stime, peak_kib * 1024

def check(cond, what):
    if not cond:
        sys.exit('compressor_bench: ' + what)

def compare(zip_argv, zip_ok, base_argv):
    """Runs both programs in turn, `runs` times each. For each: the median
    wall time, the median processor time and the highest peak memory."""
    results = {'zip': ([], [], []), 'base': ([], [], [])}
    for _ in range(runs):
        for key, argv, ok in (('zip', zip_argv, zip_ok), ('base', base_argv, 0)):
            status, elapsed, cpu, peak = run(argv)
            check(status == ok, '%s ended with %d' % (' '.join(argv), status))
            for series, value in zip(results[key], (elapsed, cpu, peak)):
                series.append(value)
    return [(statistics.median(w), statistics.median(c), max(p))
            for w, c, p in (results['zip'], results['base'])]

def read(name):
    with open(os.path.join(work, name), 'rb') as f:
        return f.read()

# Packing: ORB_ZIP writes data.bin.gz, the baseline base.gz.
del data
zip_c, base_c = compare([zip_prog, '-c', '-9', 'data.bin'], 1, [baseline, '-c', '9', 'data.bin', 'base.gz'])
packed = read('data.bin.gz')
check(packed == read('base.gz'), 'the packed files differ')
packed_size = len(packed)

# Unpacking: ORB_ZIP writes data.bin (from a copy named data.bin.gz).
os.rename(source, os.path.join(work, 'original.bin'))
zip_d, base_d = compare([zip_prog, '-d', 'data.bin.gz'], 1, [baseline, '-d', 'data.bin.gz', 'base.out'])
original = read('original.bin')
check(read('data.bin') == original and read('base.out') == original, 'unpacked bytes differ')

size = len(original)
room_c = 4 + size + (size >> 12) + (size >> 14) + (size >> 25) + 13   # compressBound + size field
mem_c = size + room_c            # input + output room when packing
mem_d = packed_size + size       # packed file + room (the size field) when unpacking

print('input %.1f MiB, packed %.1f MiB, ratio %.2f:1, %d runs each, medians'
      % (size / MIB, packed_size / MIB, size / packed_size, runs))
print('%-8s %9s %9s %7s  %9s %9s %7s  %9s %9s  %s' % (
    '', 'wall ORB', 'wall base', 'ratio', 'cpu ORB', 'cpu base', 'ratio',
    'peak ORB', 'peak base', 'ORB peak / (input + room)'))
for name, z, b, mem in (('pack -9', zip_c, base_c, mem_c), ('unpack', zip_d, base_d, mem_d)):
    print('%-8s %8.3fs %8.3fs %6.3fx  %8.3fs %8.3fs %6.3fx  %6.1fMiB %6.1fMiB  %.2f' % (
        name, z[0], b[0], z[0] / b[0], z[1], b[1], z[1] / b[1], z[2] / MIB, b[2] / MIB, z[2] / mem))
PY
