#!/usr/bin/env bash
# Installs what is missing, builds the application tree Kestrova.app and starts Kestrova.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="${KESTROVA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KESTROVA_CMAKE_ARGS:-}
cmake --build "$build" --target Kestrova

app="${KESTROVA_APP_DIR:-$root/Kestrova.app}"
mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources/models" "$app/Contents/Frameworks"
install -m 0755 "$build/app/Kestrova" "$app/Contents/MacOS/Kestrova"

exec "$app/Contents/MacOS/Kestrova" "$@"
