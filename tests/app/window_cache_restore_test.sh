#!/usr/bin/env bash
# The restore of saved ball drawing data from the ball cache at start, in the window under Xvfb,
# with a huge entry that cannot be used sorted before the good one. A copy of the small fixture's
# legacy project is opened once so that its track is tracked again and its scan cached; the track
# then loses its camera data, which the restore at start brings back from the cache.
# 1. A valid JSON array of 20 million zeros (40 MB) as an entry: the window's peak memory stays
#    within 256 MiB of the window that tracked the ball, the entry is skipped with a warning naming
#    it, and the good entry beside it restores the track's camera data.
# 2. SIGTERM while an array of 100 million zeros (200 MB) is read: the window ends within 10 s
#    (its usual exit takes about a second) without waiting for the read.
# usage: window_cache_restore_test.sh KESTROVA_IN_APPLICATION_TREE FIXTURE_DIR
set -euo pipefail
kestrova=$1
fixture=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp -r "$fixture/project-legacy" "$work/project"

# Watches the running window PID: its memory (VmRSS) above BOUND_KB ends the watch at once, as
# does the window ending.
#   tracked PID BOUND_KB PROJECT_JSON: waits up to 120 s for the saved track's camera data;
#     prints the window's peak memory in KiB.
#   restore PID BOUND_KB PROJECT_JSON TRACKED_JSON LOG ENTRY: waits up to 60 s for the saved
#     track's camera data to equal TRACKED_JSON's and for a warning in LOG naming ENTRY; prints
#     the window's peak memory.
#   exit PID BOUND_KB LOG ENTRY_PATH: waits up to 30 s for the window to have read as many bytes
#     as the entry holds (nothing else it reads at start comes near), checks that the entry is
#     still being read (LOG does not name it yet), sends SIGTERM and waits up to 10 s for the
#     window to end; prints how long it took.
cat >"$work/watch.py" <<'PY'
import json, os, signal, sys, time

mode, pid, bound = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def status():
    try:
        fields = dict(line.split(":", 1) for line in open("/proc/%d/status" % pid))
    except FileNotFoundError:
        return None
    if fields["State"].split()[0] in ("Z", "X"):
        return None
    return {k: int(fields[k].split()[0]) for k in ("VmRSS", "VmHWM")}

def watched():
    s = status()
    if s is not None and s["VmRSS"] > bound:
        sys.exit("the window took %d MiB, more than %d MiB" % (s["VmRSS"] >> 10, bound >> 10))
    return s

def camera(path):
    try:
        return json.load(open(path))["ball_tracks"][0].get("camera")
    except (OSError, ValueError):
        return None

def warned(log, entry):
    return any("Ignoring an unreadable ball cache" in line and entry in line for line in open(log))

if mode == "tracked":
    give_up = time.monotonic() + 120
    while time.monotonic() < give_up:
        s = watched()
        if s is None:
            sys.exit("Kestrova ended")
        if camera(sys.argv[4]):
            print(s["VmHWM"])
            sys.exit(0)
        time.sleep(0.1)
    sys.exit("the legacy track was not tracked again")

if mode == "restore":
    project, tracked, log, entry = sys.argv[4:8]
    want = json.load(open(tracked))["ball_tracks"][0]["camera"]
    give_up = time.monotonic() + 60
    while time.monotonic() < give_up:
        s = watched()
        if s is None:
            sys.exit("Kestrova ended")
        if camera(project) == want and warned(log, entry):
            print("peak memory %d MiB" % (s["VmHWM"] >> 10))
            sys.exit(0)
        time.sleep(0.05)
    sys.exit("the camera data was not restored, or the entry was not named in a warning")

def read_bytes():
    try:
        return int(dict(line.split(":", 1) for line in open("/proc/%d/io" % pid))["rchar"])
    except FileNotFoundError:
        return 0

log, entry = sys.argv[4], os.path.basename(sys.argv[5])
size = os.path.getsize(sys.argv[5])
give_up = time.monotonic() + 30
while read_bytes() < size:
    if watched() is None:
        sys.exit("Kestrova ended")
    if time.monotonic() > give_up:
        sys.exit("the entry was not read")
    time.sleep(0.02)
if warned(log, entry):
    sys.exit("the entry was read before the signal")
os.kill(pid, signal.SIGTERM)
signalled = time.monotonic()
while watched() is not None:
    if time.monotonic() - signalled > 10:
        sys.exit("the window was still running 10 s after SIGTERM")
    time.sleep(0.02)
print("ended %.2f s after SIGTERM" % (time.monotonic() - signalled))
PY

# After the first run: the tracked project kept as tracked.json and, without its camera data, as
# untracked.json, and the two huge entries written in the work folder. Prints the name under which
# the restore tries an entry before the track's scan.
cat >"$work/prepare.py" <<'PY'
import json, os, sys
work = sys.argv[1]
project = os.path.join(work, "project", "project.json")
doc = json.load(open(project))
json.dump(doc, open(os.path.join(work, "tracked.json"), "w"))
track = doc["ball_tracks"][0]
del track["camera"]
json.dump(doc, open(os.path.join(work, "untracked.json"), "w"))
cache = os.path.join(work, "project", "media", ".ball-cache")
# "{clip}-{first frame}-{frames}-{digest}.json"
scans = [n for n in os.listdir(cache) if n.startswith(track["clip_id"] + "-")]
if not scans:
    sys.exit("no cached scan of the track's clip")
print(scans[0].rsplit("-", 1)[0] + "--zeros.json")
for name, count in (("zeros-40M.json", 20_000_000), ("zeros-200M.json", 100_000_000)):
    with open(os.path.join(work, name), "w") as f:
        f.write("[0")
        chunk = ",0" * 1_000_000
        for _ in range(count // 1_000_000):
            f.write(chunk)
        f.write("]")
PY

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"
python=/usr/bin/python3
cache=$work/project/media/.ball-cache

# The legacy track tracked again: its scan cached and the track saved with its camera data.
start_kestrova
tracked_peak=$("$python" "$work/watch.py" tracked "$pid" $((8 << 20)) "$work/project/project.json") ||
  fail "the legacy track was not tracked again"
echo "the window that tracked the ball: peak memory $((tracked_peak >> 10)) MiB"
kill -TERM "$pid"
wait "$pid" || fail "SIGTERM ended the window with an error"
entry=$("$python" "$work/prepare.py" "$work") || fail "the tracked project is not as expected"

# 1. The 40 MB entry skipped, its memory a small part of the bound, and the scan restored.
cp "$work/untracked.json" "$work/project/project.json"
mv "$work/zeros-40M.json" "$cache/$entry"
start_kestrova
"$python" "$work/watch.py" restore "$pid" $((tracked_peak + (256 << 10))) \
  "$work/project/project.json" "$work/tracked.json" "$work/kestrova.err" "$entry" ||
  fail "the restore beside a huge entry failed"
kill -TERM "$pid"
wait "$pid" || fail "SIGTERM ended the window with an error"

# 2. SIGTERM while the 200 MB entry is read.
cp "$work/untracked.json" "$work/project/project.json"
mv "$work/zeros-200M.json" "$cache/$entry"
start_kestrova
"$python" "$work/watch.py" exit "$pid" $((tracked_peak + (1 << 20))) "$work/kestrova.err" \
  "$cache/$entry" || fail "the window did not end in time while reading a huge entry"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended the window with status $status"
if grep -q "job threads still running at exit" "$work/kestrova.err"; then
  fail "the window's exit waited for its jobs"
fi
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work"
echo "window cache restore test passed"
