#!/usr/bin/env bash
# Fetches the documents the document tests read: manuals and books from Debian 12 packages
# that nobody here wrote (PDFs, EPUBs, HTML pages and plain texts). Each package is fetched once
# with apt-get download and unpacked with dpkg -x into build/test-documents/<package>_<version>,
# so a newer version lands beside the old one and the tests always read one known set. The
# tests never reach the network: they read this cache and skip what it lacks.
set -euo pipefail
cd "$(dirname "$0")/.."

CACHE="${LH_TEST_DOCUMENTS:-$PWD/build/test-documents}"
PACKAGES=(
  gnuplot-doc ghostscript-doc libtasn1-doc shared-mime-info
  live-manual-pdf live-manual-epub ubuntu-packaging-guide-epub debian-handbook
)

mkdir -p "$CACHE"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for package in "${PACKAGES[@]}"; do
  version=$(apt-cache policy "$package" 2>/dev/null | awk '/Candidate:/ {print $2}')
  if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    echo "fetch_test_documents: $package is not in the package lists (run apt-get update)" >&2
    continue
  fi
  target="$CACHE/${package}_${version//:/%3a}"
  [ -d "$target" ] && continue
  if ! (cd "$work" && apt-get download -qq "$package=$version" >/dev/null 2>&1); then
    echo "fetch_test_documents: could not download $package $version" >&2
    continue
  fi
  deb=$(ls "$work"/"${package}"_*.deb | head -n 1)
  mkdir -p "$target.partial"
  dpkg -x "$deb" "$target.partial"
  mv "$target.partial" "$target"
  rm -f "$deb"
done
# One stable name per package, pointing at the version fetched last.
for package in "${PACKAGES[@]}"; do
  newest=$(ls -d "$CACHE/${package}"_* 2>/dev/null | grep -v '\.partial$' | sort -V | tail -n 1 || true)
  [ -n "$newest" ] && ln -sfn "$(basename "$newest")" "$CACHE/$package"
done
echo "fetch_test_documents: $CACHE"
