#!/usr/bin/env bash
# Rebuilds a release from its commit and checks the bytes against the
# release's SHA256SUMS: every archive and both libraries must come out the
# same.
#
#   bash scripts/rebuild-release.sh COMMIT [SHA256SUMS]
#
# COMMIT is the release's commit (INSTALL.md's "Rebuilding a release" and
# CHANGELOG.md's entry name it); SHA256SUMS the file published with the
# release. The commit is checked out in a fresh clone of this repository,
# in a temporary folder, and built and packed there by that commit's own
# scripts/release.sh without its tests (they do not change the bytes). The
# archives are then unpacked beside themselves and SHA256SUMS is checked
# line by line. Without SHA256SUMS the rebuilt one is printed instead, for
# comparing by hand. It needs the toolchain the release was built with
# (Debian 12's mingw-w64 and GCC; the release script installs it) and takes
# some minutes. PELLIMORE_REBUILD_DIR keeps the clone and its build there
# instead of a temporary folder.
set -euo pipefail

if (($# < 1 || $# > 2)); then
  echo "usage: bash scripts/rebuild-release.sh COMMIT [SHA256SUMS]" >&2
  exit 2
fi
commit=$1
sums=""
if (($# == 2)); then
  [[ -f $2 ]] || { echo "rebuild-release: $2 does not exist" >&2; exit 2; }
  sums="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
fi
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
git -C "$repo" cat-file -e "$commit^{commit}" 2>/dev/null ||
  { echo "rebuild-release: $commit is not a commit of $repo (fetch it first)" >&2; exit 2; }

if [[ -n ${PELLIMORE_REBUILD_DIR:-} ]]; then
  work=$PELLIMORE_REBUILD_DIR
  rm -rf "$work"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
echo "== rebuild-release: $commit in $work/source"
git clone --quiet --no-checkout "$repo" "$work/source"
git -C "$work/source" checkout --quiet --detach "$commit"
PELLIMORE_RELEASE_SKIP_TESTS=1 PELLIMORE_BUILD_ROOT="$work/build" bash "$work/source/scripts/release.sh" \
  >"$work/release.log" 2>&1 || { tail -n 40 "$work/release.log"; echo "rebuild-release: the release script failed (log: $work/release.log)" >&2; exit 1; }

dist=$work/source/dist
(
  cd "$dist"
  for archive in *.zip; do unzip -q -o "$archive"; done
  for archive in *.tar.gz; do tar -xzf "$archive"; done
)
if [[ -z $sums ]]; then
  echo "== rebuild-release: the rebuilt SHA256SUMS"
  cat "$dist/SHA256SUMS"
  exit 0
fi
echo "== rebuild-release: checking $sums"
if (cd "$dist" && sha256sum -c "$sums"); then
  echo "rebuild-release: every file of $commit's release rebuilt byte for byte"
else
  echo "rebuild-release: the rebuild of $commit differs from $sums (the rebuilt files are in $dist" \
       "with PELLIMORE_REBUILD_DIR set)" >&2
  exit 1
fi
