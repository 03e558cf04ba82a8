#!/usr/bin/env bash
# Installs what is missing, builds the application tree Kestrova.app and starts Kestrova.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="${KESTROVA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KESTROVA_CMAKE_ARGS:-}
cmake --build "$build" --target Kestrova kestrova_models

app="${KESTROVA_APP_DIR:-$root/Kestrova.app}"
mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources/models" "$app/Contents/Frameworks"
install -m 0755 "$build/app/Kestrova" "$app/Contents/MacOS/Kestrova"
# The detector models: the generated stand-ins, except where real model files were put in their
# place (a stamp remembers the digest of each stand-in laid here). Then the ONNX Runtime library
# that install-deps.sh cached.
models="$app/Contents/Resources/models"
for model in yolox_s yolox_tiny yolox_nano; do
  target="$models/$model.onnx"
  stamp="$models/.$model.stand-in"
  if [ ! -e "$target" ] ||
    { [ -e "$stamp" ] && [ "$(sha256sum <"$target")" = "$(cat "$stamp")" ]; }; then
    install -m 0644 "$build/models/$model.onnx" "$target"
    sha256sum <"$target" >"$stamp"
  fi
done
cache="${KESTROVA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrova}"
install -m 0644 "$cache/libonnxruntime.so.1" "$app/Contents/Frameworks/libonnxruntime-compat.so"

exec "$app/Contents/MacOS/Kestrova" "$@"
