#!/usr/bin/env bash
# Installs the .deb with apt-get as a user would, talks MCP to the installed
# agent server, opens the installed window (twice: the second start hands over
# to the first and ends), removes the package and checks that none of its
# files is left while the user's data stays. Needs root; skipped (77) without
# it or when the package is already installed here.
#
#   install_run_remove.sh <source dir> <build dir>
set -euo pipefail
source_dir=$1
build_dir=$2
package=tessaly-rillo
app_id=app.tessaly_rillo.TessalyRillo

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
  echo "skipped: $package is already installed on this machine"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/rillo-deb-test-XXXXXX")
installed=no
cleanup() {
  local status=$?
  if [[ $installed == yes ]]; then
    apt-get purge -y -qq -o DPkg::Lock::Timeout=300 "$package" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The package, from the programs of this build.
"$source_dir/scripts/package" --build-dir "$build_dir" --out-dir "$work/dist" --no-lintian
deb=$(echo "$work"/dist/${package}_*.deb)
[[ -f $deb ]] || fail "scripts/package made no .deb"

# A user with data of their own, which removing the package must leave alone.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export TESSALY_RILLO_KEYRING=off NO_AT_BRIDGE=1
# No release check leaves the machine.
export TESSALY_RILLO_UPDATE_MANIFEST_URL=https://127.0.0.1:9/manifest.json
mkdir -p "$XDG_CONFIG_HOME/tessaly-rillo"
echo 'notes the user keeps' >"$XDG_CONFIG_HOME/tessaly-rillo/notes.txt"

installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
  --no-install-recommends "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
dpkg-query -L "$package" >"$work/files"
for path in /usr/bin/tessaly-rillo /usr/bin/tessaly-rillo-mcp /usr/bin/tessaly-rillo-updater \
  /usr/share/applications/$app_id.desktop /usr/share/metainfo/$app_id.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/$app_id.svg \
  /usr/share/icons/hicolor/{48x48,128x128,256x256,512x512}/apps/$app_id.png \
  /usr/share/man/man1/tessaly-rillo{,-mcp,-updater}.1.gz \
  /usr/share/dbus-1/services/$app_id.service; do
  [[ -f $path ]] || fail "not installed: $path"
  grep -qx "$path" "$work/files" || fail "not listed by dpkg: $path"
done

# One MCP exchange with the installed agent server.
{
  echo '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"deb-test","version":"1"}}}'
  echo '{"jsonrpc":"2.0","method":"notifications/initialized"}'
  echo '{"jsonrpc":"2.0","id":2,"method":"tools/list"}'
} | (cd "$work" && timeout 30 /usr/bin/tessaly-rillo-mcp) >"$work/mcp.out" 2>"$work/mcp.err" ||
  { cat "$work/mcp.err"; fail "tessaly-rillo-mcp"; }
grep -q '"id":1,"result":{.*"serverInfo"' "$work/mcp.out" || fail "no initialize answer: $(cat "$work/mcp.out")"
grep -q '"id":2,"result":{"tools":\[{' "$work/mcp.out" || fail "no tools: $(cat "$work/mcp.out")"

# The installed window under Xvfb: it shows with the entry's class and icon,
# a second start brings it forward and ends with status 0, and with none
# running, an application action starts it through the session bus.
cat >"$work/window.sh" <<'WINDOW'
set -eu
/usr/bin/tessaly-rillo >"$1/window.log" 2>&1 &
first=$!
trap 'kill $first 2>/dev/null || true' EXIT
window=
for _ in $(seq 1 300); do
  window=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "Tessaly Rillo".*/\1/p')
  [ -n "$window" ] && break
  kill -0 $first 2>/dev/null || { cat "$1/window.log"; echo "the window program ended"; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { cat "$1/window.log"; echo "no window"; exit 1; }
# The title can show before the rest of the window's properties are written
# (the icons are large), so those are waited for as well.
for _ in $(seq 1 100); do
  xprop -id "$window" _NET_WM_ICON 2>/dev/null | grep -q 'Icon (128 x 128)' && break
  sleep 0.1
done
xprop -id "$window" WM_CLASS | grep -q "\"$2\"" || { echo "WM_CLASS: $(xprop -id "$window" WM_CLASS)"; exit 1; }
xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (128 x 128)' || { echo "no icon: $(xprop -id "$window" _NET_WM_ICON | head -c 300)"; exit 1; }
timeout 20 /usr/bin/tessaly-rillo || { echo "the second start failed"; exit 1; }
[ "$(xwininfo -root -children | grep -c '"Tessaly Rillo"')" = 1 ] || { echo "a second window"; exit 1; }
kill -0 $first || { echo "the first program ended"; exit 1; }
# Not running, an application action has the session bus start the program.
kill $first
wait $first || true
trap - EXIT
timeout 20 gapplication action "$2" draft-clipboard || { echo "gapplication action failed"; exit 1; }
window=
for _ in $(seq 1 300); do
  window=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "Tessaly Rillo".*/\1/p')
  [ -n "$window" ] && break
  sleep 0.1
done
started=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID "$2" | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
[ -n "$started" ] && kill "$started"
[ -n "$window" ] || { echo "no window for the action"; exit 1; }
WINDOW
timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  sh "$work/window.sh" "$work" "$app_id" || fail "the installed window"

# Removed, nothing of the package is left; the user's data is.
apt-get purge -y -qq -o DPkg::Lock::Timeout=300 "$package" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get purge"; }
installed=no
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
  fail "dpkg still knows $package: $(dpkg-query -W -f='${Status}' "$package")"
fi
while read -r path; do
  # Folders such as /usr/bin belong to other packages as well.
  [[ -d $path && ! -L $path ]] && continue
  [[ ! -e $path && ! -L $path ]] || fail "left after removal: $path"
done <"$work/files"
for dir in /usr/share/doc/$package; do
  [[ ! -e $dir ]] || fail "left after removal: $dir"
done
[[ $(cat "$XDG_CONFIG_HOME/tessaly-rillo/notes.txt") == 'notes the user keeps' ]] ||
  fail "the user's data did not stay"
echo "install, run and removal of $(basename "$deb") passed"
