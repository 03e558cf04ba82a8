#!/usr/bin/env bash
# Installs what Kestrova needs to build, test and run. Idempotent: when everything is present it
# only checks and returns within seconds.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libopencv-dev libimgui-dev libstb-dev libglfw3-dev libepoxy-dev libegl-dev libgles-dev
  libgl1-mesa-dri libegl-mesa0 libglu1-mesa-dev libfreetype-dev libharfbuzz-dev libfontconfig-dev
  fonts-inter-variable fonts-noto-core
  ffmpeg libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavfilter-dev libsdl2-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libssl-dev
  libpng-dev libjpeg-dev libwebp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-onnx python3-numpy
  xvfb xdotool imagemagick zenity xdg-user-dirs
  # Photographs and video that the detector tests run the real model on.
  opencv-doc darknet
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Libraries that Debian does not package, taken from the npm registry without running any
# package scripts, into a cache outside the repository.
cache="${KESTROVA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrova}"
mkdir -p "$cache"

fetch_npm_file() { # package@version, path inside the tarball, destination
  local package=$1 inner=$2 dest=$3
  [ -s "$dest" ] && return 0
  local tmp
  tmp=$(mktemp -d "$cache/.fetch.XXXXXX")
  trap 'rm -rf "$tmp"' RETURN
  (cd "$tmp" && npm pack --silent --ignore-scripts "$package" >/dev/null)
  tar -xzf "$tmp"/*.tgz -C "$tmp" "package/$inner"
  mv "$tmp/package/$inner" "$dest.part"
  mv "$dest.part" "$dest"
}

fetch_npm_file onnxruntime-node@1.30.0 bin/napi-v6/linux/x64/libonnxruntime.so.1 "$cache/libonnxruntime.so.1"
fetch_npm_file @expo-google-fonts/barlow-condensed@0.4.1 700Bold/BarlowCondensed_700Bold.ttf "$cache/BarlowCondensed_700Bold.ttf"
