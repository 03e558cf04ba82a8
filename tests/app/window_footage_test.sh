#!/usr/bin/env bash
# Footage kept outside the project folder plays in the window, under a virtual X server: a project
# whose clip file is a symbolic link into another folder ("another disk"), and one whose clip path
# is absolute. Each window shows the clip's picture on the stage (checked on a screenshot), logs no
# refusal, and leaves the link and the footage as they were.
# usage: window_footage_test.sh KESTROVA SMALL_FIXTURE_DIR
set -euo pipefail
kestrova=$1
fixture=$2
work=$(mktemp -d)
source "$(dirname "$0")/window_session.sh"
trap '[ -n "${KEEP_SHOTS:-}" ] && cp "$work"/*.png "$KEEP_SHOTS"/ 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/disk"
cp "$fixture/project/media/match.mp4" "$work/disk/match.mp4"
cp "$fixture/project/project.json" "$work/fixture.json"

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
kestrova=$1
work=$2
source "$work/window_session.sh"
screenshot=$3

# The fixture's project with its one clip stored at PATH (no analysis copy, so the window plays
# that very file).
# usage: make_project PATH
make_project() {
  rm -rf "$work/project"
  mkdir -p "$work/project/media"
  python3 - "$work/fixture.json" "$work/project/project.json" "$1" <<'PY'
import json
import sys

project = json.load(open(sys.argv[1]))
clip = project["media"][0]
clip["original_path"] = sys.argv[3]
clip["analysis_path"] = None
json.dump(project, open(sys.argv[2], "w"))
PY
}

# Opens the window on $work/project, waits up to 90 s for the clip's picture on the stage, and
# ends the window. NAME names the screenshots.
# usage: shows_the_picture NAME
shows_the_picture() {
  start_kestrova
  local shown=""
  for i in $(seq 1 45); do
    sleep 2
    import -window root "$work/$1-$i.png"
    # The stage: the one large bright 16:9 box among the window's dark panels.
    if shown=$(python3 "$screenshot" stage "$work/$1-$i.png" bright 2>&1); then
      echo "$1: the stage shows the clip at $shown"
      break
    fi
    shown=""
  done
  [ -n "$shown" ] || fail "$1: the clip's picture never showed on the stage"
  ! grep -E "outside the project|Load failed|could not load clip" "$work/kestrova.err" ||
    fail "$1: the clip was refused"
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$1: the window exited with status $status"
}

# A link in the media folder that leads out of the project folder.
make_project media/match.mp4
ln -s "$work/disk/match.mp4" "$work/project/media/match.mp4"
shows_the_picture link
[ -L "$work/project/media/match.mp4" ] || fail "link: the link was replaced"

# An absolute path.
make_project "$work/disk/match.mp4"
shows_the_picture absolute
INNER
cp "$(dirname "$0")/window_session.sh" "$work/"
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$kestrova" "$work" \
  "$(cd "$(dirname "$0")/../support" && pwd)/screenshot.py"
cmp -s "$fixture/project/media/match.mp4" "$work/disk/match.mp4" || {
  echo "the footage was changed"
  exit 1
}
echo "window footage test passed"
