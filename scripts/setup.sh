#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine (as root), then configures and builds build/.
# Idempotent: packages already present are skipped, the build is incremental.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"

# What the programs need to build and to run (the office suite converts documents, python3-uno drives
# it, mutool converts XPS files, dbus-daemon gives a batch run without a session its own bus, the
# windows start on a Wayland desktop through Qt's Wayland platform, libc-l10n holds the C library's
# texts of the system's causes in the languages the programs speak).
packages=(
  build-essential cmake ninja-build pkg-config git
  zlib1g-dev libssl-dev libcurl4-openssl-dev liblcms2-dev libpugixml-dev
  mupdf-tools fonts-dejavu-core python3
  dbus libglib2.0-dev libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui python3-uno
  libfontconfig-dev libfreetype-dev fonts-liberation2 fonts-urw-base35
  locales libc-l10n xdg-utils shared-mime-info file
  qt6-base-dev qt6-wayland qt6-translations-l10n libsecret-1-dev gettext
  libpng-dev libgif-dev librsvg2-dev libcairo2-dev
  libjpeg62-turbo-dev libopenjp2-7-dev libtiff-dev libexif-dev
  libzip-dev poppler-data libqpdf-dev
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-deu
)
# What only the tests, the fuzz targets and the benchmarks need (KV_SETUP_TESTS=1): the test
# frameworks, clang, the independent checkers and the peer tools.
if [ "${KV_SETUP_TESTS:-0}" != 0 ]; then
  packages+=(
    clang llvm libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
    qpdf poppler-utils time libxml2-utils python3-fonttools python3-asn1crypto
    fonts-wqy-zenhei fonts-lmodern t1utils lmodern ghostscript
    xvfb xauth x11-utils libxcb-xtest0-dev libgsf-1-dev xdotool openbox desktop-file-utils
    imagemagick librsvg2-bin icoutils icnsutils
    libimage-exiftool-perl libopenjp2-tools libtiff-tools libjpeg-turbo-progs liblcms2-utils img2pdf
    ocrmypdf
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Another package manager (a fresh machine's automatic updates, a second terminal) may hold the
  # package locks: each package call waits for them, and says so, instead of stopping at once.
  lock_wait=(-o DPkg::Lock::Timeout=3600)
  wait_for_package_locks() {
    local said=0 waited=0
    while lslocks -n -r -o PATH 2>/dev/null |
      grep -qxE '/var/lib/dpkg/lock(-frontend)?|/var/lib/apt/lists/lock|/var/cache/apt/archives/lock'; do
      if [ "$said" = 0 ]; then
        echo "setup: another package manager is running; waiting for it to finish ..." >&2
        said=1
      fi
      if [ "$waited" -ge 3600 ]; then
        echo "setup: the package manager still runs after an hour; giving up" >&2
        exit 1
      fi
      sleep 5
      waited=$((waited + 5))
    done
  }
  wait_for_package_locks
  apt-get "${lock_wait[@]}" update -qq
  wait_for_package_locks
  apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# A German run reads the system's causes through the German locale's messages; tests also run under it,
# where printf would write decimal commas.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ "$(id -u)" -eq 0 ]; then
    sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
  fi
fi

# KV_SETUP_BUILD=0 installs only (the test command builds its own sanitized tree). The build makes the
# programs only, into build/bin/: Tallowin, vendrelwatch and the printer server with its helper.
if [ "${KV_SETUP_BUILD:-1}" != 0 ]; then
  cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF ${CMAKE_EXTRA_ARGS:-} >/dev/null
  cmake --build "$build_dir" --parallel "$(nproc)" --target tallowin vendrelwatch vendrel-printer
fi
