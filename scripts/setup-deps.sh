#!/usr/bin/env bash
# Installs the Debian packages the shell needs to build, run and test.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libtomlplusplus-dev libfmt-dev
  libcurl4-openssl-dev libsodium-dev libzstd-dev libarchive-dev libharfbuzz-dev zlib1g-dev
  libgtest-dev googletest libcpp-httplib-dev libssl-dev
  xvfb xauth xdotool x11-utils libxdo-dev libxtst-dev libxcomposite-dev
  poppler-utils fontconfig fonts-dejavu-core
  # What the shell runs: dialogs and the folder picker, the link opener and
  # the URL-scheme registration.
  zenity xdg-utils
  # The fuzz targets: libFuzzer comes with clang, and clang 14 cannot build our C++23.
  clang-16 libclang-rt-16-dev
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
