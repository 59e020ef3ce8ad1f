#!/usr/bin/env bash
# Installs the Debian packages the project builds with, only those missing,
# so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config mold
  # The build compiles through ccache where it is installed: a second build
  # on the same machine reuses the compiler's output (cache in ~/.cache/ccache).
  ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libssl-dev openssl libts-dev zlib1g-dev libcurl4-openssl-dev uuid-dev
  libqrencode-dev
  libavcodec-dev libavutil-dev libswscale-dev
  libcairo2-dev libfreetype-dev libharfbuzz-dev fonts-wqy-microhei
  # sim-pictures draws the interface's symbols from the Material Design icon font.
  fonts-material-design-icons-iconfont
  libminizip-dev libubootenv-dev
  # The live stream's WebRTC peers: webrtcbin, libnice, DTLS-SRTP, RTP payloaders.
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  mosquitto libmosquitto-dev
  # scripts/local-cloud.sh: the command line clients that send and record cloud messages.
  mosquitto-clients
  # sim-devices view: the simulated screen in a desktop window; its test runs
  # it on a virtual X server and clicks and captures it through X.
  libsdl2-dev xvfb libx11-dev libxtst-dev
)
# scripts/fuzz.sh searches with clang's libFuzzer: "--fuzz" adds clang.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg -s "$package" >/dev/null 2>&1; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi
