#!/usr/bin/env bash
# The Debian package, end to end: builds it with dist/build-deb.sh, checks
# what it holds, installs it with dpkg, runs the installed ostrelx against a
# small node of its own, reads both manual pages with man, then removes the
# package (the control file, a conffile, stays) and purges it (the control
# file goes).
#
#   tests/package/test_package.sh [build directory]   (default: build-pkg)
#
# Needs root and dpkg; without them it says so and exits 0. It will not
# replace an ostrel package that is already installed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$PWD
build=${1:-build-pkg}

skip() { echo "test_package: SKIPPED: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "needs root (dpkg -i)"
command -v dpkg >/dev/null && command -v dpkg-deb >/dev/null || skip "dpkg not found"
if dpkg-query -W -f='${Status}' ostrel 2>/dev/null | grep -q ' installed$\|config-files'; then
  skip "a package ostrel is installed on this machine already; remove it to run this test"
fi

failures=0
fail() { echo "test_package: FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "test_package: ok: $*"; }
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

scratch=$(mktemp -d /tmp/ostrel-package-test.XXXXXX)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then dpkg -P ostrel >/dev/null 2>&1 || true; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT

# --- Build ------------------------------------------------------------------
version=$(sed -n 's/^set(OSTREL_VERSION \([0-9.]*\)).*/\1/p' cmake/OstrelVersion.cmake)
arch=$(dpkg --print-architecture)
deb=$root/$build/ostrel_${version}_${arch}.deb
rm -f -- "$deb"
dist/build-deb.sh "$build" >/dev/null
[ -f "$deb" ] || { fail "package $deb not built"; exit 1; }
pass "built $(basename "$deb")"

# --- What the package holds -------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "package name and version" test "$(field Package) $(field Version)" = "ostrel $version"
check "architecture $arch" test "$(field Architecture)" = "$arch"
check "Depends comes from dpkg-shlibdeps (libc6, libstdc++6)" \
  grep -q 'libc6 (>= .*libstdc++6 (>= ' <<<"$(field Depends)"

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$scratch/contents"
for path in /usr/bin/ostrelx /usr/share/man/man1/ostrelx.1.gz \
  /usr/share/man/man5/ostrel.ctl.5.gz /etc/ostrel/ostrel.ctl \
  /usr/share/doc/ostrel/copyright /usr/share/doc/ostrel/changelog.gz \
  /usr/share/doc/ostrel/examples/ostrel.ctl /usr/share/doc/ostrel/examples/ostrel.service \
  /usr/share/doc/ostrel/examples/ostrel.timer /usr/share/doc/ostrel/examples/ostrel.crontab \
  /usr/share/doc/ostrel/examples/ostrel.logrotate /var/log/ostrel/ /var/lib/ostrel/; do
  grep -qxF -- "$path" "$scratch/contents" || fail "package lacks $path"
done
check "ostrel.service and ostrel.timer in systemd's unit directory" \
  test "$(grep -cE '^(/usr)?/lib/systemd/system/ostrel\.(service|timer)$' "$scratch/contents")" = 2
check "ostrelx is the only program" \
  test "$(grep -E '^/usr/(s?bin|games)/.' "$scratch/contents")" = /usr/bin/ostrelx

dpkg-deb -e "$deb" "$scratch/control"
check "the control file is the only conffile" \
  test "$(cat "$scratch/control/conffiles" 2>/dev/null)" = /etc/ostrel/ostrel.ctl
check "Debian changelog's latest entry is version $version" \
  test "$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/ostrel/changelog.gz |
    gzip -dc | sed -n '1s/^ostrel (\([^)]*\)).*/\1/p')" = "$version"

# lintian, where it is installed: no error and no warning.
if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$deb" >"$scratch/lintian" 2>/dev/null || true
  if grep -q '^[EW]: ' "$scratch/lintian"; then
    grep '^[EW]: ' "$scratch/lintian" | sed 's/^/  /' >&2
    fail "lintian finds errors or warnings"
  else
    pass "lintian: no error, no warning"
  fi
else
  echo "test_package: lintian not installed, package not linted"
fi

# --- Install ----------------------------------------------------------------
installed=yes
if ! DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$scratch/dpkg-i.log" 2>&1; then
  cat "$scratch/dpkg-i.log" >&2
  fail "dpkg -i"
  exit 1
fi
check "dpkg -i: installed" \
  test "$(dpkg-query -W -f='${Status}' ostrel)" = "install ok installed"
check "dpkg knows /etc/ostrel/ostrel.ctl as a conffile" \
  grep -q '^ /etc/ostrel/ostrel.ctl [0-9a-f]\{32\}$' <<<"$(dpkg-query -W -f='${Conffiles}\n' ostrel)"

# The units as systemd reads them (offline; nothing is started).
if command -v systemd-analyze >/dev/null; then
  units=$(dpkg -L ostrel | grep -E '/systemd/system/ostrel\.(service|timer)$' || true)
  # shellcheck disable=SC2086
  check "systemd-analyze verify accepts ostrel.service and ostrel.timer" \
    systemd-analyze verify $units
  service=$(grep 'service$' <<<"$units")
  check "ostrel.service is Type=oneshot" grep -qxF 'Type=oneshot' "$service"
  check "ostrel.service runs /usr/bin/ostrelx on /etc/ostrel/ostrel.ctl" \
    grep -qxF 'ExecStart=/usr/bin/ostrelx /etc/ostrel/ostrel.ctl' "$service"
else
  echo "test_package: systemd-analyze not installed, units not verified"
fi

# --version and --help: exit 0, standard output only.
out=$(/usr/bin/ostrelx --version 2>"$scratch/err") && status=0 || status=$?
check "ostrelx --version exits 0" test "$status" = 0
check "ostrelx --version prints the version line" \
  grep -q "^Ostrel $version\.LNX\$" <<<"$out"
check "ostrelx --version writes nothing to standard error" test ! -s "$scratch/err"
out=$(/usr/bin/ostrelx --help 2>"$scratch/err") && status=0 || status=$?
check "ostrelx --help exits 0 with the usage text" \
  test "$status" = 0 -a ! -s "$scratch/err" -a -n "$out"
check "the usage text names the installed control file /etc/ostrel/ostrel.ctl" \
  grep -q '[^/a-z]/etc/ostrel/ostrel\.ctl' <<<" $out"

# A bad switch: usage on standard error, exit 1, nothing on standard output
# but the banner.
/usr/bin/ostrelx -x >"$scratch/out" 2>"$scratch/err" && status=0 || status=$?
check "a bad switch exits 1" test "$status" = 1
check "a bad switch prints the usage text on standard error" grep -q 'Usage' "$scratch/err"
check "a bad switch leaves the usage text off standard output" \
  bash -c "! grep -q Usage '$scratch/out'"

# --- A node, the control file given as a relative argument ------------------
# The node's files all live beside its control file, which names them with
# relative paths; the program is started from the directory above it.
node=$scratch/run/fido
mkdir -p "$node/outbound" "$node/pkt" "$node/log" "$scratch/elsewhere"
cat >"$node/ostrel.ctl" <<'CTL'
; The node of the package test.
ADDRESS     2:463/68
OUTBOUND    outbound
PKTDIR      pkt
LOG         log/ostrel.log
KILLEDINFO  log/killed.txt
AREAFIX     AreaFix  %PAUSE  -*
ALLFIX      AllFix   %PAUSE  -*
; Notified of what was killed: the killed record lives in log/.
LINK N2:463/52      --        14      --        30
CTL
# binkd's flow file of 2:463/52 (net 463 = 0x1cf, node 52 = 0x34) lists a
# bundle that has waited 20 days; echomail is kept 14 days.
bundle=$node/outbound/0000ffff.mo0
head -c 2048 /dev/zero >"$bundle"
touch -d '20 days ago 12:00' "$bundle"
printf '^%s\n' "$bundle" >"$node/outbound/01cf0034.flo"
touch -d '1 day ago 12:00' "$node/outbound/01cf0034.flo"

(cd "$scratch/run" && /usr/bin/ostrelx fido/ostrel.ctl) >"$scratch/out" 2>"$scratch/err" &&
  status=0 || status=$?
check "the run on fido/ostrel.ctl exits 0" test "$status" = 0
[ "$status" = 0 ] || sed 's/^/  stderr: /' "$scratch/err" >&2
check "the run kills the old bundle" test ! -e "$bundle"
check "the run deletes the flow file that listed only the bundle" \
  test ! -e "$node/outbound/01cf0034.flo"
check "the log is written beside the control file (log/ostrel.log)" \
  grep -q "0000ffff.mo0" "$node/log/ostrel.log"
check "the kill report names the bundle" grep -q "0000ffff.mo0" "$node/log/killed.txt"
check "the link is told what was killed" \
  grep -q "Generating notify message about killing to SysOp of 2:463/52" "$node/log/ostrel.log"
check "the link is paused at the AreaFix" \
  grep -q "Generating pause message to AreaFix from 2:463/52" "$node/log/ostrel.log"
check "kill notice, pause request and pause notice are packets in pkt/, mode 0640" \
  test "$(find "$node/pkt" -name '*.pkt' -perm 0640 | wc -l)" = 3
check "nothing is left in the outbound" test -z "$(ls -A "$node/outbound")"
check "nothing is written in the directory the run started in" \
  test "$(ls -A "$scratch/run")" = fido
check "no killed record is left behind" \
  test -z "$(find "$node" /usr/bin -name 'killed.$$$' 2>/dev/null)"
check "nothing is written beside the program" test ! -e /usr/bin/ostrel.log

# --- The installed control file ---------------------------------------------
# Its settings load: a copy whose directories are moved into the scratch
# tree runs in nokill mode and exits 0.
mkdir -p "$scratch/debian/spool/outb" "$scratch/debian/spool/inb" \
  "$scratch/debian/log" "$scratch/debian/lib"
sed -e "s|/var/spool/ftn/|$scratch/debian/spool/|g" \
  -e "s|/var/log/ostrel|$scratch/debian/log|g" \
  -e "s|/var/lib/ostrel|$scratch/debian/lib|g" \
  /etc/ostrel/ostrel.ctl >"$scratch/debian/ostrel.ctl"
(cd "$scratch/elsewhere" && /usr/bin/ostrelx -n "$scratch/debian/ostrel.ctl") \
  >"$scratch/out" 2>"$scratch/err" && status=0 || status=$?
check "the installed control file loads and runs (exit 0)" test "$status" = 0
[ "$status" = 0 ] || sed 's/^/  stderr: /' "$scratch/err" >&2
check "the installed control file names its log" test -s "$scratch/debian/log/ostrel.log"

# Without an argument the control file is /etc/ostrel/ostrel.ctl. The test
# edits it as a sysop would, to point at a node of its own.
mkdir -p "$scratch/etc-node/outbound" "$scratch/etc-node/pkt"
sed -e "s|^OUTBOUND .*|OUTBOUND $scratch/etc-node/outbound|" \
  -e "s|^PKTDIR .*|PKTDIR $scratch/etc-node/pkt|" \
  -e "s|^LOG .*|LOG $scratch/etc-node/ostrel.log|" \
  -e "s|^REPORT .*|REPORT $scratch/etc-node/report.txt|" \
  -e "s|^KILLEDINFO .*|KILLEDINFO $scratch/etc-node/killed.txt|" \
  -e "s|^ECHOLIST .*|ECHOLIST $scratch/etc-node/echolist.lst|" \
  -e "s|^FECHOLIST .*|FECHOLIST $scratch/etc-node/fecholist.lst|" \
  "$scratch/debian/ostrel.ctl" >/etc/ostrel/ostrel.ctl
(cd "$scratch/elsewhere" && /usr/bin/ostrelx) >"$scratch/out" 2>"$scratch/err" &&
  status=0 || status=$?
check "without an argument the run reads /etc/ostrel/ostrel.ctl (exit 0)" \
  test "$status" = 0 -a -s "$scratch/etc-node/ostrel.log"
[ "$status" = 0 ] || sed 's/^/  stderr: /' "$scratch/err" >&2

# --- Manual pages -----------------------------------------------------------
if command -v man >/dev/null; then
  for page in "1 ostrelx" "5 ostrel.ctl"; do
    set -- $page
    text=$(MANPAGER=cat MANWIDTH=80 man "$1" "$2" 2>"$scratch/err") && status=0 || status=$?
    check "man $1 $2 shows the page" test "$status" = 0 -a ! -s "$scratch/err"
    check "man $1 $2: NAME and SEE ALSO" \
      grep -q "^NAME" <<<"$text"
    grep -q "^SEE ALSO" <<<"$text" || fail "man $1 $2 has no SEE ALSO"
  done
  text=$(MANPAGER=cat MANWIDTH=80 man 1 ostrelx 2>/dev/null || true)
  for heading in SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    grep -q "^$heading" <<<"$text" || fail "ostrelx(1) has no $heading section"
  done
  text=$(MANPAGER=cat MANWIDTH=80 man 5 ostrel.ctl 2>/dev/null || true)
  for keyword in ADDRESS OUTBOUND PKTDIR LOG SHOWDESC REPORT KILLEDINFO FLAG PASSWORDLST \
    BOXES ECHOLIST FECHOLIST NOTIFYSYSOP CLEARNOTEXIST CLEARSENT NOKILLMODE SHOWDESCNOKILL \
    SHOWTOTAL SORTLINKS STOREEMPTYLO STOREEMPTYOUT USEBOLD USETEARLINE KILLLOSTTICS \
    USECREATIME SHOWCONFIG CONLOG AREAFIX ALLFIX LINK AKA SUPERUSER KILLDIR KILLFILE \
    NOKILLFILE; do
    grep -qE "^ {7}$keyword( |$)" <<<"$text" || fail "ostrel.ctl(5) does not describe $keyword"
  done
else
  fail "man not found (package man-db)"
fi

# --- Remove and purge -------------------------------------------------------
# The log and a pause list as the installed control file's runs leave them.
echo "a run" >/var/log/ostrel/ostrel.log
echo "2:5047/1.0 17000" >/var/lib/ostrel/echolist.lst
edited=$({ md5sum </etc/ostrel/ostrel.ctl; } 2>/dev/null || echo missing)
dpkg -r ostrel >"$scratch/dpkg-r.log" 2>&1 || { cat "$scratch/dpkg-r.log" >&2; fail "dpkg -r"; }
check "dpkg -r removes the program" test ! -e /usr/bin/ostrelx
check "dpkg -r removes the manual pages" test ! -e /usr/share/man/man1/ostrelx.1.gz
check "dpkg -r keeps the conffile /etc/ostrel/ostrel.ctl as the sysop left it" \
  test "$({ md5sum </etc/ostrel/ostrel.ctl; } 2>/dev/null)" = "$edited"
check "dpkg -r keeps the log and the pause lists" \
  test -f /var/log/ostrel/ostrel.log -a -f /var/lib/ostrel/echolist.lst
check "after dpkg -r the package is in state config-files" \
  test "$(dpkg-query -W -f='${Status}' ostrel)" = "deinstall ok config-files"
dpkg -P ostrel >"$scratch/dpkg-p.log" 2>&1 || { cat "$scratch/dpkg-p.log" >&2; fail "dpkg -P"; }
installed=no
check "dpkg -P removes the conffile" test ! -e /etc/ostrel/ostrel.ctl
check "dpkg -P removes /etc/ostrel" test ! -e /etc/ostrel
check "dpkg -P removes the log and the pause lists with their directories" \
  test ! -e /var/log/ostrel -a ! -e /var/lib/ostrel
check "dpkg -P forgets the package" \
  bash -c '! dpkg-query -W ostrel >/dev/null 2>&1 || dpkg-query -W -f="\${Status}" ostrel | grep -q not-installed'

if [ "$failures" -gt 0 ]; then
  echo "test_package: $failures check(s) failed" >&2
  exit 1
fi
echo "test_package: all checks passed"
