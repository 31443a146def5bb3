#!/usr/bin/env bash
# Packs a Windows release with scripts/release from the programs this build
# made: a clear refusal while a program is missing, and with both programs an
# archive of exactly the two and a manifest entry "windows-amd64" that matches it.
#
#   release_windows.sh <source folder> <updater.exe> [<agent server .exe>]
set -euo pipefail
source_dir=$1 updater=$2 server=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

release() {
  "$source_dir/scripts/release" --platform windows-amd64 --programs "$work/bin" \
    --out "$work/out" --base-url https://example.invalid/r "$@"
}

mkdir -p "$work/bin"
cp "$updater" "$work/bin/tessaly-rillo-updater.exe"

# Without the agent server: one sentence that says what to build, nothing written.
if release 2>"$work/err"; then
  fail "packed without tessaly-rillo-mcp.exe"
fi
grep -qF "release: no program $work/bin/tessaly-rillo-mcp.exe: build it for windows-amd64 first" \
  "$work/err" || fail "unexpected error: $(cat "$work/err")"
[[ ! -e "$work/out/latest.json" ]] || fail "a manifest was written"

# A platform this machine cannot make is refused by name.
if release --platform darwin-arm64 2>"$work/err"; then
  fail "packed for darwin-arm64"
fi
grep -qF "unsupported --platform darwin-arm64" "$work/err" || fail "unexpected error: $(cat "$work/err")"

if [[ -z "$server" ]]; then
  echo "the agent server is not built for Windows yet: packing checked up to the refusal"
  exit 0
fi
cp "$server" "$work/bin/tessaly-rillo-mcp.exe"
release >"$work/paths" || fail "release failed"
archive=$(head -n 1 "$work/paths")
[[ "$(unzip -Z1 "$archive" | sort | tr '\n' ' ')" == "tessaly-rillo-mcp.exe tessaly-rillo-updater.exe " ]] ||
  fail "archive holds: $(unzip -Z1 "$archive" | tr '\n' ' ')"
python3 - "$work/out/latest.json" "$archive" <<'PY' || fail "manifest does not match the archive"
import hashlib, json, os, sys
manifest, archive = json.load(open(sys.argv[1])), sys.argv[2]
asset = manifest["assets"]["windows-amd64"]
data = open(archive, "rb").read()
assert list(manifest["assets"]) == ["windows-amd64"], manifest
assert asset["url"] == "https://example.invalid/r/" + os.path.basename(archive), asset
assert os.path.basename(archive) == "tessaly-rillo-windows-amd64-%s.zip" % manifest["version"]
assert asset["sha256"] == hashlib.sha256(data).hexdigest() and asset["size"] == len(data), asset
PY
echo "packed $archive"
