#!/usr/bin/env bash
# Redraws resources/web/background.jpg, padlock.png and favicon.png with Qt (qt6-base-dev).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046 # pkg-config's words are meant to split
g++ -std=c++17 -fPIC -O1 "$here/MakeWebPictures.cpp" -o "$work/MakeWebPictures" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/MakeWebPictures" "$here/../web"
