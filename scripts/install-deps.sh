#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, run and test.
# Idempotent: only missing packages are installed. Works as root or through sudo.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-19 libclang-rt-19-dev
  mold  # the linker the build uses when present: links the test programs in a fraction of the time
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev libqt6svg6 qt6-qpa-plugins
  libqt6multimedia6  # Qt Multimedia: the sound output
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev  # FFmpeg: decoding sound files
  qt6-translations-l10n  # Qt's own texts in Chinese: its file dialogs, a text field's menu
  libgl-dev libvulkan-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev libsodium-dev libzip-dev libcurl4-openssl-dev libssl-dev
  libacl1-dev libattr1-dev  # a settings file's save keeps its ACL and user attributes
  libtesseract-dev tesseract-ocr-eng libespeak-ng-dev
  libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-composite0-dev libxcb-damage0-dev
  libxcb-render0-dev libxcb-render-util0-dev libxcb-image0-dev libxcb-keysyms1-dev
  libxcb-xkb-dev libxcb-xtest0-dev libxcb-xfixes0-dev libxcb-shm0-dev libxcb-res0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth openbox xdotool x11-utils python3 openssl strace
  fonts-wqy-microhei fonts-dejavu-core
  pulseaudio pulseaudio-utils
  # the sound tests run on PipeWire too: its daemon, pipewire-pulse, its session manager,
  # and a private D-Bus session bus for the session manager
  pipewire pipewire-pulse wireplumber dbus-daemon
  # translation: host names, the translator's tests
  libidn2-dev python3-venv python3-sentencepiece
)

# One query for all of them (unknown names are simply not listed as installed).
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
