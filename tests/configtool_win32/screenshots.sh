#!/usr/bin/env bash
# Pictures of the configuration tool's windows for the documentation: the main window (Port,
# Security and Server tabs) and the About window, as PellidorConfig.exe draws them under Wine on an X display of
# its own (Xvfb), taken with ImageMagick's import and cut to the windows. Not run by ctest.
#   tests/configtool_win32/screenshots.sh [BUILD_DIR]   (default build-windows)
# Writes docs/config-windows.png, -security.png, -server.png and -about.png. Needs the tool and the
# test program built, xvfb-run and ImageMagick; run it while no test uses the Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build-windows}" && pwd)
export WINEPREFIX=$build/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
tests=$build/tests/configtool_win32/configtool_win32_tests.exe
[ -f "$tests" ] || { echo "build configtool_win32_tests first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Wine sees the Unix root as drive Z:.
export PELLIDOR_SCREENSHOTS="Z:${work//\//\\}"
docs=$PWD/docs
mkdir -p "$docs"

xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
  set -euo pipefail
  work=$1 tests=$2 docs=$3
  # The Wine server of this display: the windows are drawn on it. Xvfb has no window manager:
  # Wine draws the frames and captions itself for the pictures, and not after them.
  wineserver -k 2>/dev/null || true
  wine reg add "HKCU\Software\Wine\X11 Driver" /v Managed /d N /f >/dev/null
  trap '"'"'wine reg delete "HKCU\Software\Wine\X11 Driver" /v Managed /f >/dev/null 2>&1 || true'"'"' EXIT
  wine "$tests" --gtest_filter=ConfigToolWindow.Screenshots &
  runner=$!
  for name in main security server about; do
    for _ in $(seq 1 600); do
      [ -f "$work/$name.ready" ] && { sleep 0.3; break; }
      kill -0 "$runner" 2>/dev/null || { echo "the test program ended early" >&2; exit 1; }
      sleep 0.1
    done
    case $name in
      main) file=config-windows.png ;;
      about) file=config-windows-about.png ;;
      *) file=config-windows-$name.png ;;
    esac
    # The window'"'"'s place on the screen, as the test program wrote it.
    import -window root "$work/screen.png"
    convert "$work/screen.png" -crop "$(cat "$work/$name.ready")" +repage "$docs/$file"
    touch "$work/$name.done"
  done
  wait "$runner"
  trap - EXIT
  wine reg delete "HKCU\Software\Wine\X11 Driver" /v Managed /f >/dev/null 2>&1 || true
  wineserver -k 2>/dev/null || true
' screenshots "$work" "$tests" "$docs"
echo "written: docs/config-windows{,-security,-server,-about}.png"
