#!/usr/bin/env bash
# The Debian package, end to end: builds it with dist/build-deb.sh, lints
# the source and binary packages, checks what the package holds, installs
# it with dpkg, checks the user, owners and modes it sets up, its units
# (systemd-analyze verify and security), its logrotate file and the system
# calls a run makes against the service's filter, runs the installed
# ostrelx as root and as ftn, enables the example failure mail as the README
# says (systemd-analyze verify) and runs its command, reads both manual
# pages with man, installs it again over a sysop's edits, then removes the
# package (the conffiles stay) and purges it (they go, with the password
# file, the links that enabling the timer made and /etc/ostrel; a sysop's
# own file keeps /etc/ostrel).
#
#   tests/package/test_package.sh [build directory]   (default: build-pkg)
#
# Needs root and dpkg; without them it says so and exits 0. It will not
# replace an ostrel package that is already installed, nor a sysop's
# failure unit or drop-ins for ostrel.service.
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
failure_unit=/etc/systemd/system/ostrel-failure.service
dropin_dir=/etc/systemd/system/ostrel.service.d
if [ -e "$failure_unit" ] || [ -L "$failure_unit" ] || [ -e "$dropin_dir" ]; then
  skip "$failure_unit or $dropin_dir exists on this machine; the test would replace it"
fi

failures=0
fail() { echo "test_package: FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "test_package: ok: $*"; }
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# owner:group and octal mode of a path, as "ftn:ftn 750".
mode_of() { stat -c '%U:%G %a' -- "$1" 2>/dev/null || echo missing; }
check_mode() {  # path, expected "owner:group mode"
  local got
  got=$(mode_of "$1")
  if [ "$got" = "$2" ]; then pass "$1 is $2"; else fail "$1 is $got, not $2"; fi
}

timer_link=/etc/systemd/system/timers.target.wants/ostrel.timer
scratch=$(mktemp -d /tmp/ostrel-package-test.XXXXXX)
# The runs as ftn go through the scratch tree.
chmod 0755 "$scratch"
installed=no
override=no
failure_mail=no
own_file=
cleanup() {
  if [ "$failure_mail" = yes ]; then
    rm -f -- "$failure_unit" "$dropin_dir/failure.conf"
    rmdir -- "$dropin_dir" 2>/dev/null || true
  fi
  if [ "$override" = yes ]; then
    dpkg-statoverride --remove /etc/ostrel/ostrel.ctl >/dev/null 2>&1 || true
  fi
  if [ "$installed" = yes ]; then dpkg -P ostrel >/dev/null 2>&1 || true; fi
  if [ -n "$own_file" ]; then
    rm -f -- "$own_file"
    rmdir -- /etc/ostrel 2>/dev/null || true
  fi
  if [ -L "$timer_link" ] && [ ! -e "$timer_link" ]; then rm -f -- "$timer_link"; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT

# --- Build ------------------------------------------------------------------
version=$(sed -n 's/^set(OSTREL_VERSION \([0-9.]*\)).*/\1/p' cmake/OstrelVersion.cmake)
arch=$(dpkg --print-architecture)
deb=$root/$build/ostrel_${version}_${arch}.deb
changes=$root/$build/ostrel_${version}_${arch}.changes
rm -f -- "$deb" "$changes"
printed=$(dist/build-deb.sh "$build")
[ -f "$deb" ] || { fail "package $deb not built"; exit 1; }
pass "built $(basename "$deb")"
check "dist/build-deb.sh prints the path of the package" test "$printed" = "$deb"
check "the source package is built beside it (.dsc, .changes)" \
  test -f "$root/$build/ostrel_${version}.dsc" -a -f "$changes"

# lintian, where it is installed, on the source and the binary package (the
# .changes names both): no error and no warning; every other tag is shown.
if [ ! -f "$changes" ]; then
  fail "no .changes to lint"
elif command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 -I -E --pedantic "$changes" 2>/dev/null |
    grep -E '^[A-Z]: ' >"$scratch/lintian" || true
  if [ -s "$scratch/lintian" ]; then
    sed 's/^/  lintian: /' "$scratch/lintian"
  else
    echo "test_package: lintian: no tag at all (errors to pedantic and experimental)"
  fi
  check "lintian: no error, no warning (source and binary)" \
    bash -c "! grep -q '^[EW]: ' '$scratch/lintian'"
else
  echo "test_package: lintian not installed, package not linted"
fi

# --- What the package holds -------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "package name and version" test "$(field Package) $(field Version)" = "ostrel $version"
check "architecture $arch" test "$(field Architecture)" = "$arch"
check "Depends comes from dpkg-shlibdeps (libc6, libstdc++6)" \
  grep -q 'libc6 (>= .*libstdc++6 (>= ' <<<"$(field Depends)"
check "Depends names what makes the user (systemd-sysusers)" \
  grep -q 'systemd | systemd-standalone-sysusers' <<<"$(field Depends)"
# Without logrotate /etc/logrotate.d/ostrel does nothing: apt installs
# what a package recommends.
check "Recommends: logrotate, and Suggests does not name it" \
  bash -c "grep -qw logrotate <<<'$(field Recommends)' &&
    ! grep -qw logrotate <<<'$(field Suggests)'"
check "Suggests a mail transport agent for the failure mail" \
  grep -q 'default-mta | mail-transport-agent' <<<"$(field Suggests)"

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$scratch/contents"
for path in /usr/bin/ostrelx /usr/share/man/man1/ostrelx.1.gz \
  /usr/share/man/man5/ostrel.ctl.5.gz /etc/ostrel/ostrel.ctl /etc/logrotate.d/ostrel \
  /usr/lib/sysusers.d/ostrel.conf \
  /usr/share/doc/ostrel/copyright /usr/share/doc/ostrel/changelog.gz \
  /usr/share/doc/ostrel/examples/ostrel.ctl /usr/share/doc/ostrel/examples/ostrel.crontab \
  /usr/share/doc/ostrel/examples/ostrel-failure.service \
  /usr/share/doc/ostrel/examples/status.schema.json \
  /usr/share/doc/ostrel/examples/ostrel-status-prom.py \
  /var/log/ostrel/ /var/lib/ostrel/ /var/lib/ostrel/attic/; do
  grep -qxF -- "$path" "$scratch/contents" || fail "package lacks $path"
done
check "ostrel.service and ostrel.timer in systemd's unit directory" \
  test "$(grep -cE '^(/usr)?/lib/systemd/system/ostrel\.(service|timer)$' "$scratch/contents")" = 2
check "ostrelx is the only program" \
  test "$(grep -E '^/usr/(s?bin|games)/.' "$scratch/contents")" = /usr/bin/ostrelx

dpkg-deb -e "$deb" "$scratch/control"
check "the conffiles are the control file and the logrotate file" \
  test "$(sort "$scratch/control/conffiles" 2>/dev/null | tr '\n' ' ')" = \
  "/etc/logrotate.d/ostrel /etc/ostrel/ostrel.ctl "
check "Debian changelog's latest entry is version $version" \
  test "$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/ostrel/changelog.gz |
    gzip -dc | sed -n '1s/^ostrel (\([^)]*\)).*/\1/p')" = "$version"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/ostrel/copyright \
  >"$scratch/copyright"
check "copyright: machine-readable, the MIT (Expat) licence of the Ostrel developers" \
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$scratch/copyright"
grep -qx 'Copyright: 2026 the Ostrel developers' "$scratch/copyright" ||
  fail "copyright names no holder"
grep -qx 'License: Expat' "$scratch/copyright" || fail "copyright names no Expat licence"
check "the package's copyright and LICENSE give the same licence text" \
  bash -c "diff <(sed -n '/^Permission/,\$p' LICENSE) \
    <(sed -n '/^ Permission/,\$p' '$scratch/copyright' | sed 's/^ //; s/^\.\$//')"

# --- The user, as either package may come first ------------------------------
# What the package's postinst runs (systemd-sysusers with its file), here on
# copies of the account files: without ftn it makes ftn with binkd's ids;
# with ftn it changes nothing (binkd's postinst in turn makes ftn only when
# "id ftn" fails); with binkd's uid taken it takes another.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/lib/sysusers.d/ostrel.conf \
  >"$scratch/sysusers" 2>/dev/null || true
sysusers_root() {  # scratch root name, passwd lines to drop (regex), extra passwd line
  local r=$scratch/$1
  mkdir -p "$r/etc" "$r/usr/lib/sysusers.d"
  cp "$scratch/sysusers" "$r/usr/lib/sysusers.d/ostrel.conf"
  local f
  for f in passwd group shadow gshadow; do
    grep -v "$2" "/etc/$f" >"$r/etc/$f" || true
  done
  if [ -n "${3:-}" ]; then
    echo "$3" >>"$r/etc/passwd"
    echo "${3%%:*}:x:64000:" >>"$r/etc/group"
  fi
  systemd-sysusers --root="$r" ostrel.conf >/dev/null 2>&1
}
if [ ! -s "$scratch/sysusers" ]; then
  fail "the package makes no user (no sysusers file)"
elif command -v systemd-sysusers >/dev/null; then
  sysusers_root first '^ftn:'
  check "ostrel first: ftn is made, uid and gid 64000, home /var/spool/ftn, no login" \
    test "$(grep '^ftn:' "$scratch/first/etc/passwd")" = \
    "ftn:x:64000:64000:Fidonet:/var/spool/ftn:/usr/sbin/nologin"
  check "ostrel first: the group ftn is made, gid 64000" \
    grep -qx 'ftn:x:64000:' "$scratch/first/etc/group"
  if getent passwd ftn >/dev/null; then
    sysusers_root second '^$'
    check "ftn there already (binkd first): the account files stay as they were" \
      cmp -s /etc/passwd "$scratch/second/etc/passwd"
  fi
  sysusers_root taken '^ftn:' 'fido:x:64000:64000::/nonexistent:/usr/sbin/nologin'
  check "binkd's uid 64000 taken by another user: ftn is made with another id" \
    grep -qE '^ftn:x:[0-9]+:[0-9]+:' "$scratch/taken/etc/passwd"
  grep -q '^ftn:x:64000:' "$scratch/taken/etc/passwd" && fail "ftn given a taken uid"
else
  fail "systemd-sysusers not found (package systemd)"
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
check "dpkg knows both conffiles" \
  test "$(dpkg-query -W -f='${Conffiles}\n' ostrel | grep -c '^ /etc/.* [0-9a-f]\{32\}$')" = 2
check "the system user ftn and its group exist" \
  bash -c 'getent passwd ftn >/dev/null && getent group ftn >/dev/null'
ftn_uid=$(id -u ftn)
ftn_gid=$(id -g ftn)
check "the log and state directories belong to ftn, mode 0750" \
  test "$(mode_of /var/log/ostrel) $(mode_of /var/lib/ostrel)" = "ftn:ftn 750 ftn:ftn 750"
check "the attic belongs to ftn, mode 0750, and the control file keeps kills there 14 days" \
  bash -c 'test "$(stat -c "%U:%G %a" /var/lib/ostrel/attic)" = "ftn:ftn 750" &&
    grep -qxE "ATTIC +/var/lib/ostrel/attic 14" /etc/ostrel/ostrel.ctl'
check_mode /etc/ostrel/ostrel.ctl "root:ftn 640"
check_mode /etc/logrotate.d/ostrel "root:root 644"

# The units as systemd reads them (offline; nothing is started).
units=$(dpkg -L ostrel | grep -E '/systemd/system/ostrel\.(service|timer)$' || true)
service=$(grep 'service$' <<<"$units")
if command -v systemd-analyze >/dev/null; then
  # shellcheck disable=SC2086
  out=$(systemd-analyze verify $units 2>&1) && status=0 || status=$?
  check "systemd-analyze verify: ostrel.service and ostrel.timer clean" \
    test "$status" = 0 -a -z "$out"
  [ -z "$out" ] || sed 's/^/  verify: /' <<<"$out" >&2
  exposure=$(systemd-analyze security --offline=true "$service" 2>/dev/null |
    sed -n 's/^.*Overall exposure level for ostrel\.service: \([0-9.]*\).*$/\1/p')
  echo "test_package: ostrel.service exposure (systemd-analyze security): ${exposure:-none}"
  check "ostrel.service exposure is 2.0 or lower" \
    awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.0) }'
else
  fail "systemd-analyze not found (package systemd)"
fi
check "ostrel.service is Type=oneshot" grep -qxF 'Type=oneshot' "$service"
check "ostrel.service runs /usr/bin/ostrelx on /etc/ostrel/ostrel.ctl as ftn" \
  bash -c "grep -qxF 'ExecStart=/usr/bin/ostrelx /etc/ostrel/ostrel.ctl' '$service' &&
    grep -qxF 'User=ftn' '$service'"
for setting in ProtectSystem=strict ReadWritePaths=-/var/spool/ftn LogsDirectory=ostrel \
  StateDirectory=ostrel PrivateNetwork=yes PrivateDevices=yes ProtectHome=yes \
  CapabilityBoundingSet= NoNewPrivileges=yes SystemCallFilter=@system-service; do
  grep -qxF -- "$setting" "$service" || fail "ostrel.service lacks $setting"
done
check "ostrel.service says what a sysop with other places changes" \
  grep -q '^#.*ReadWritePaths=' "$service"
# A failed night shows: every status but 0 fails the unit, and standard
# error (the errors, the "operations failed" line) goes to the journal.
check "ostrel.service has no SuccessExitStatus=: every status but 0 fails the run" \
  bash -c "! grep -q '^SuccessExitStatus=' '$service'"
check "ostrel.service leaves standard error to the journal (no StandardError=)" \
  bash -c "! grep -q '^StandardError=' '$service'"
crontab_example=/usr/share/doc/ostrel/examples/ostrel.crontab
check "the example crontab runs the service's command at 04:30, standard output dropped" \
  grep -qxF "30 4 * * *	/usr/bin/ostrelx /etc/ostrel/ostrel.ctl >/dev/null" "$crontab_example"
check "the example crontab sets MAILTO=root before its job (cron mails root)" \
  awk '/^MAILTO=root$/ { mailto = NR } /^30 4 / && !job { job = NR }
    END { exit !(mailto && job && mailto < job) }' "$crontab_example"
# The README shows both units; its copies must be the installed ones.
readme_unit() {  # unit name: the README's copy, without blank lines
  awk -v head="# $1" '/^```/ { copy = 0 } /^# ostrel\./ { copy = ($0 == head); next }
    copy && NF' README.md
}
for unit in $units; do
  name=$(basename "$unit")
  check "the README's $name is the installed one" \
    test "$(readme_unit "$name")" = "$(grep -v '^#' "$unit" | awk NF)"
done

# --- A node, the control file given as a relative argument ------------------
# The node's files all live beside its control file, which names them with
# relative paths; the program is started from the directory above it. All
# of it belongs to root, so a root run keeps root's rights.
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
make_old_bundle() {  # outbound directory
  local bundle=$1/0000ffff.mo0
  head -c 2048 /dev/zero >"$bundle"
  touch -d '20 days ago 12:00' "$bundle"
  printf '^%s\n' "$bundle" >"$1/01cf0034.flo"
  touch -d '1 day ago 12:00' "$1/01cf0034.flo"
}
make_old_bundle "$node/outbound"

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

(cd "$scratch/run" && /usr/bin/ostrelx fido/ostrel.ctl) >"$scratch/out" 2>"$scratch/err" &&
  status=0 || status=$?
check "the run on fido/ostrel.ctl exits 0" test "$status" = 0
[ "$status" = 0 ] || sed 's/^/  stderr: /' "$scratch/err" >&2
check "the run kills the old bundle" test ! -e "$node/outbound/0000ffff.mo0"
check "the run deletes the flow file that listed only the bundle" \
  test ! -e "$node/outbound/01cf0034.flo"
check "the log is written beside the control file (log/ostrel.log)" \
  grep -q "0000ffff.mo0" "$node/log/ostrel.log"
check "a root run on a tree only root may change keeps root's rights" \
  bash -c "! grep -q 'Acting as user' '$node/log/ostrel.log'"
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

# --- The installed control file, on a spool of ftn's ------------------------
# The sysop points the installed control file at the spool (here one in the
# scratch tree, owned by ftn as binkd's /var/spool/ftn is) and runs it as
# root, with no argument, as the README says; then as ftn, as the service
# and cron do. Log, lock and lists stay where the package put them.
spool=$scratch/spool
mkdir -p "$spool/outb" "$spool/inb"
chown -R ftn:ftn "$spool"
sed -i -e "s|/var/spool/ftn/|$spool/|g" /etc/ostrel/ostrel.ctl
check "the sysop's edit keeps the control file root:ftn 0640" \
  test "$(mode_of /etc/ostrel/ostrel.ctl)" = "root:ftn 640"
(cd "$scratch/elsewhere" && /usr/bin/ostrelx) >"$scratch/out" 2>"$scratch/err" &&
  status=0 || status=$?
check "as root without an argument the run reads /etc/ostrel/ostrel.ctl (exit 0)" \
  test "$status" = 0
[ "$status" = 0 ] || sed 's/^/  stderr: /' "$scratch/err" >&2
# The installed control file names the status file; the installed example
# turns it into metrics.
status_file=/var/lib/ostrel/status.json
check "the run wrote $status_file for ftn" \
  test "$(stat -c %U:%G "$status_file" 2>/dev/null)" = ftn:ftn
check "the status file passes its schema" python3 -c \
  'import sys; sys.path.insert(0, sys.argv[1]); import status_file; status_file.read(sys.argv[2])' \
  "$root/tests/support" "$status_file"
python3 /usr/share/doc/ostrel/examples/ostrel-status-prom.py "$status_file" \
  "$scratch/ostrel.prom" 2>"$scratch/err" && status=0 || status=$?
check "the installed example turns the status file into metrics" \
  bash -c "[ $status = 0 ] && grep -qx 'ostrel_run_exit_status 0' '$scratch/ostrel.prom'"
log=/var/log/ostrel/ostrel.log
check "the root run acts as ftn, the owner of the spool" \
  grep -q "Acting as user ftn (uid $ftn_uid, gid $ftn_gid)\$" "$log"
check "the root run made the log for ftn" \
  test "$(stat -c %U:%G "$log" 2>/dev/null)" = ftn:ftn
check_mode "$log.lck" "ftn:ftn 600"
before=$(grep -c ' starting\.$' "$log")
runuser -u ftn -- /usr/bin/ostrelx >"$scratch/out" 2>"$scratch/err" && status=0 || status=$?
check "then a run as ftn works with the log the root run left (exit 0)" \
  test "$status" = 0 -a "$(grep -c ' starting\.$' "$log")" = $((before + 1))
[ "$status" = 0 ] || sed 's/^/  stderr: /' "$scratch/err" >&2

# Every system call of a kill run as ftn is one the service's filter lets
# through (the unit cannot be started here: systemd need not be running).
if command -v strace >/dev/null && command -v python3 >/dev/null; then
  sed -i -e 's/^NOKILLMODE .*/NOKILLMODE NO/' \
    -e "s|^LINK 2:5047/1 .*|LINK N2:463/52 -- 14 -- 30|" /etc/ostrel/ostrel.ctl
  sed -i -e 's/^ADDRESS .*/ADDRESS 2:463\/68/' /etc/ostrel/ostrel.ctl
  make_old_bundle "$spool/outb"
  chown -R ftn:ftn "$spool"
  install -d -o ftn -g ftn "$scratch/trace"
  runuser -u ftn -- strace -f -qq -o "$scratch/trace/calls" /usr/bin/ostrelx \
    >"$scratch/out" 2>"$scratch/err" && status=0 || status=$?
  check "a kill run as ftn kills the old bundle (exit 0)" \
    test "$status" = 0 -a ! -e "$spool/outb/0000ffff.mo0"
  [ "$status" = 0 ] || sed 's/^/  stderr: /' "$scratch/err" >&2
  python3 - "$service" "$scratch/trace/calls" >"$scratch/denied" <<'PY'
import re
import subprocess
import sys

unit, trace = sys.argv[1:3]
listing = subprocess.run(["systemd-analyze", "syscall-filter"], check=True,
                         capture_output=True, text=True).stdout
groups, current = {}, None
for line in listing.splitlines():
    text = line.strip()
    if line.startswith("@"):
        current = groups.setdefault(text, [])
    elif not text:
        current = None
    elif current is not None and not text.startswith("#"):
        current.append(text)

def expand(name):
    if not name.startswith("@"):
        return {name}
    return set().union(*(expand(m) for m in groups.get(name, [])))

allowed = None
for line in open(unit):
    m = re.match(r"SystemCallFilter=(~?)(.*)$", line.strip())
    if not m:
        continue
    calls = set().union(*(expand(n) for n in m.group(2).split()))
    if allowed is None:
        allowed = calls if not m.group(1) else None
    elif m.group(1):
        allowed -= calls
    else:
        allowed |= calls
made = set()
for line in open(trace):
    m = re.match(r"\d+\s+([a-z_0-9]+)\(", line)
    if m:
        made.add(m.group(1))
for name in sorted(made - (allowed or set())):
    print(name)
PY
  check "every system call of the run passes ostrel.service's SystemCallFilter" \
    test ! -s "$scratch/denied"
  [ -s "$scratch/denied" ] && sed 's/^/  denied: /' "$scratch/denied" >&2
else
  fail "strace or python3 not found: the system-call filter is not checked"
fi

# --- The failure mail -------------------------------------------------------
# The README's steps, as they are written there (systemctl, which needs a
# running systemd, only recorded), then the units as systemd reads them.
readme_block() {  # a text in one of the README's sh blocks: that block
  awk -v want="$1" '/^```sh$/ { inblock = 1; text = ""; next }
    /^```$/ && inblock { inblock = 0; if (index(text, want)) printf "%s", text; next }
    inblock { text = text $0 "\n" }' README.md
}
{
  echo "systemctl() { printf '%s\n' \"\$*\" >>'$scratch/systemctl'; }"
  readme_block ostrel.service.d/failure.conf
} >"$scratch/enable-failure.sh"
failure_mail=yes
bash -eu "$scratch/enable-failure.sh" >"$scratch/enable.out" 2>&1 && status=0 || status=$?
check "the README's steps for the failure mail run (exit 0)" test "$status" = 0
[ "$status" = 0 ] || sed 's/^/  enable: /' "$scratch/enable.out" >&2
check "they copy ostrel-failure.service to /etc/systemd/system" \
  cmp -s /usr/share/doc/ostrel/examples/ostrel-failure.service "$failure_unit"
check "their drop-in gives ostrel.service OnFailure=ostrel-failure.service" \
  test "$(cat "$dropin_dir/failure.conf" 2>/dev/null)" = $'[Unit]\nOnFailure=ostrel-failure.service'
check "they end with systemctl daemon-reload" \
  test "$(tail -n 1 "$scratch/systemctl" 2>/dev/null)" = daemon-reload
if command -v systemd-analyze >/dev/null; then
  # verify reads the drop-ins of ostrel.service here (a probe with an
  # unknown key shows it), but does not look for the unit OnFailure= names:
  # that name is the one checked above.
  printf '[Unit]\nNoSuchKey=1\n' >"$dropin_dir/zz-probe.conf"
  out=$(systemd-analyze verify "$service" 2>&1 || true)
  rm -f -- "$dropin_dir/zz-probe.conf"
  check "systemd-analyze verify reads the drop-ins of ostrel.service" \
    grep -q 'zz-probe.conf.*NoSuchKey' <<<"$out"
  out=$(systemd-analyze verify "$service" "$failure_unit" 2>&1) && status=0 || status=$?
  check "systemd-analyze verify: ostrel.service with its drop-in and ostrel-failure.service clean" \
    test "$status" = 0 -a -z "$out"
  [ -z "$out" ] || sed 's/^/  verify: /' <<<"$out" >&2
else
  fail "systemd-analyze not found (package systemd)"
fi
check "ostrel-failure.service works as ftn, the owner of the log" \
  bash -c "grep -qx 'User=ftn' '$failure_unit' && grep -qx 'Group=ftn' '$failure_unit'"
check "ostrel-failure.service reads the journal through a group that exists" \
  bash -c "grep -qx 'SupplementaryGroups=systemd-journal' '$failure_unit' &&
    getent group systemd-journal >/dev/null"

# Its command as systemd hands it to /bin/sh: continuation lines joined
# with a blank. It holds no "$" (systemd's variables), no "%" (specifiers)
# and no backslash, so systemd's quoting and the shell's read it alike and
# the shell here runs what systemd would.
python3 - "$failure_unit" >"$scratch/failure-exec" <<'PY'
import sys

text = open(sys.argv[1]).read().replace("\\\n", " ")
for line in text.splitlines():
    if line.startswith("ExecStart="):
        print(line[len("ExecStart="):])
PY
check "ostrel-failure.service has one ExecStart=, through /bin/sh -c" \
  test "$(wc -l <"$scratch/failure-exec")" = 1 -a "$(cut -c1-13 "$scratch/failure-exec")" = "/bin/sh -c '{"
check "its command holds no variable, no specifier and no backslash" \
  bash -c "! grep -q '[\$%\\\\]' '$scratch/failure-exec'"
# A stand-in for the mail transport agent's sendmail keeps what it is given.
mail=$scratch/mail
install -d -o ftn -g ftn "$mail"
install -d -m 0755 "$mail/bin"
cat >"$mail/bin/sendmail" <<MTA
#!/bin/sh
printf '%s\n' "\$*" >'$mail/args'
cat >'$mail/message'
MTA
chmod 0755 "$mail/bin/sendmail"
# A log longer than what is mailed: lines of earlier nights before the runs.
{
  seq 1 45 | awk '{ printf "04:30:%02d Line %d of an earlier night\n", $1, $1 }'
  cat "$log"
} >"$scratch/longer.log"
cat "$scratch/longer.log" >"$log"
check "the log holds more than 40 lines before the failure mail" \
  test "$(wc -l <"$log")" -gt 40
runuser -u ftn -- env PATH="$mail/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
  sh -c "$(cat "$scratch/failure-exec")" >"$scratch/failure.out" 2>&1 && status=0 || status=$?
check "the failure mail's command runs as ftn (exit 0)" test "$status" = 0
[ "$status" = 0 ] || sed 's/^/  failure mail: /' "$scratch/failure.out" >&2
check "the mail goes through sendmail -i -t (recipients from To:, a lone '.' ends nothing)" \
  test "$(cat "$mail/args" 2>/dev/null)" = "-i -t"
host=$(uname -n | tr -cd .0-9A-Za-z-)
check "the mail's header: To: root, Subject: ostrel.service failed on $host, a blank line" \
  test "$(sed -n '1p; 2p; 3s/^$/(blank)/p' "$mail/message" 2>/dev/null)" = \
  "To: root"$'\n'"Subject: ostrel.service failed on $host"$'\n'"(blank)"
check "the mail holds the end of ostrel.service's journal (its last 20 lines)" \
  bash -c "grep -qx 'The last lines of the journal of ostrel.service:' '$mail/message' &&
    grep -qF 'journalctl -u ostrel.service -n 20 ' '$scratch/failure-exec'"
check "the mail ends with the last 40 lines of /var/log/ostrel/ostrel.log" \
  test "$(sed -n '/^The last 40 lines of \/var\/log\/ostrel\/ostrel\.log:$/,$p' \
    "$mail/message" 2>/dev/null)" = \
  "The last 40 lines of /var/log/ostrel/ostrel.log:"$'\n'"$(tail -n 40 "$log")"

# --- logrotate --------------------------------------------------------------
if command -v logrotate >/dev/null; then
  out=$(logrotate -d /etc/logrotate.d/ostrel 2>&1) && status=0 || status=$?
  check "logrotate -d reads /etc/logrotate.d/ostrel without an error" \
    bash -c "[ $status = 0 ] && ! grep -qi 'error' <<<'$out'"
  check "logrotate works in the log directory as ftn" \
    grep -q "switching euid from 0 to $ftn_uid and egid from 0 to $ftn_gid" <<<"$out"
  logrotate -f -s "$scratch/logrotate.state" /etc/logrotate.d/ostrel \
    >"$scratch/logrotate.out" 2>&1 && status=0 || status=$?
  check "a forced rotation succeeds" test "$status" = 0
  [ "$status" = 0 ] || sed 's/^/  logrotate: /' "$scratch/logrotate.out" >&2
  check "the old log is kept as ostrel.log.1" grep -q ' starting\.$' "$log.1"
  check_mode "$log" "ftn:ftn 640"
  check "the lock is left alone" test "$(mode_of "$log.lck")" = "ftn:ftn 600"
  runuser -u ftn -- /usr/bin/ostrelx >/dev/null 2>&1 && status=0 || status=$?
  check "the next run as ftn writes the new log" \
    test "$status" = 0 -a "$(grep -c ' starting\.$' "$log")" = 1
else
  fail "logrotate not found"
fi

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

# --- Installed again (an upgrade) over the sysop's edits ---------------------
# The timer enabled as the README says; the control file edited above.
if command -v systemctl >/dev/null; then
  systemctl enable ostrel.timer >/dev/null 2>&1 || true
fi
check "systemctl enable ostrel.timer links it into timers.target.wants" test -L "$timer_link"
edited=$(md5sum </etc/ostrel/ostrel.ctl)
chmod 0755 /var/log/ostrel
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$scratch/dpkg-i2.log" 2>&1 ||
  { cat "$scratch/dpkg-i2.log" >&2; fail "dpkg -i over the installed package"; }
check "installed again: the edited control file is kept, root:ftn 0640" \
  test "$(md5sum </etc/ostrel/ostrel.ctl) $(mode_of /etc/ostrel/ostrel.ctl)" = \
  "$edited root:ftn 640"
check "installed again: the log directory is ftn's, mode 0750, again" \
  test "$(mode_of /var/log/ostrel)" = "ftn:ftn 750"
check "installed again: the timer stays enabled" test -L "$timer_link"
# A sysop's own owner and mode, kept with dpkg-statoverride.
override=yes
dpkg-statoverride --add root root 0600 /etc/ostrel/ostrel.ctl
chmod 0600 /etc/ostrel/ostrel.ctl
chown root:root /etc/ostrel/ostrel.ctl
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$scratch/dpkg-i3.log" 2>&1 ||
  { cat "$scratch/dpkg-i3.log" >&2; fail "dpkg -i with a statoverride"; }
check "a dpkg-statoverride of the control file is kept" \
  test "$(mode_of /etc/ostrel/ostrel.ctl)" = "root:root 600"
dpkg-statoverride --remove /etc/ostrel/ostrel.ctl
override=no

# --- Remove and purge -------------------------------------------------------
# The log, a report and a pause list as the installed control file's runs
# leave them, and the password file its comments ask for, made as they say.
echo "2:5047/1 Secret1" >/etc/ostrel/passwords.lst
chown root:ftn /etc/ostrel/passwords.lst
chmod 0640 /etc/ostrel/passwords.lst
echo "a run" >>/var/log/ostrel/ostrel.log
echo "a request" >/var/log/ostrel/report.txt
echo "2:5047/1.0 17000" >/var/lib/ostrel/echolist.lst
mkdir -p /var/lib/ostrel/attic/20270105/002/13b70001
echo "kill - - /var/spool/ftn/outb/13b70001.out 13b70001.out 10 9" \
  >/var/lib/ostrel/attic/20270105/002/13b70001/journal
edited=$({ md5sum </etc/ostrel/ostrel.ctl; } 2>/dev/null || echo missing)
dpkg -r ostrel >"$scratch/dpkg-r.log" 2>&1 || { cat "$scratch/dpkg-r.log" >&2; fail "dpkg -r"; }
check "dpkg -r removes the program" test ! -e /usr/bin/ostrelx
check "dpkg -r removes the manual pages" test ! -e /usr/share/man/man1/ostrelx.1.gz
check "dpkg -r keeps the conffile /etc/ostrel/ostrel.ctl as the sysop left it" \
  test "$({ md5sum </etc/ostrel/ostrel.ctl; } 2>/dev/null)" = "$edited"
check "dpkg -r keeps the conffile /etc/logrotate.d/ostrel" test -f /etc/logrotate.d/ostrel
check "dpkg -r keeps the log, the pause lists and the attic" \
  test -f /var/log/ostrel/ostrel.log -a -f /var/lib/ostrel/echolist.lst \
    -a -f /var/lib/ostrel/attic/20270105/002/13b70001/journal
check "dpkg -r keeps /etc/ostrel/passwords.lst" test -f /etc/ostrel/passwords.lst
check "after dpkg -r the package is in state config-files" \
  test "$(dpkg-query -W -f='${Status}' ostrel)" = "deinstall ok config-files"
dpkg -P ostrel >"$scratch/dpkg-p.log" 2>&1 || { cat "$scratch/dpkg-p.log" >&2; fail "dpkg -P"; }
installed=no
check "dpkg -P removes the conffiles" \
  test ! -e /etc/ostrel/ostrel.ctl -a ! -e /etc/logrotate.d/ostrel
check "dpkg -P removes /etc/ostrel/passwords.lst" test ! -e /etc/ostrel/passwords.lst
check "dpkg -P removes /etc/ostrel" test ! -e /etc/ostrel
check "dpkg -P keeps the failure unit and the drop-in the sysop copied" \
  test -f "$failure_unit" -a -f "$dropin_dir/failure.conf"
check "dpkg -P removes the log, its rotation and lock, the report, the pause lists, the status file and the attic" \
  test ! -e /var/log/ostrel -a ! -e /var/lib/ostrel
check "dpkg -P removes the timer's link from timers.target.wants (no dangling link)" \
  test ! -L "$timer_link" -a ! -e "$timer_link"
check "dpkg -P leaves no deb-systemd-helper state of the timer" \
  test -z "$(find /var/lib/systemd/deb-systemd-helper-enabled -name 'ostrel*' 2>/dev/null)"
check "dpkg -P keeps the user ftn, whose files binkd's and crashmail's are" \
  bash -c 'getent passwd ftn >/dev/null'
check "dpkg -P forgets the package" \
  bash -c '! dpkg-query -W ostrel >/dev/null 2>&1 || dpkg-query -W -f="\${Status}" ostrel | grep -q not-installed'

# Installed once more, and purged with a file of the sysop's own beside the
# password file (here a link to where the sysop keeps the secret): the
# password file goes, the link and not what it points to; the sysop's file
# stays, and with it /etc/ostrel.
installed=yes
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$scratch/dpkg-i4.log" 2>&1 ||
  { cat "$scratch/dpkg-i4.log" >&2; fail "dpkg -i after the purge"; }
echo "2:5047/1 Secret1" >"$scratch/secret"
ln -s "$scratch/secret" /etc/ostrel/passwords.lst
own_file=/etc/ostrel/links.txt
echo "the sysop's own notes" >"$own_file"
dpkg -P ostrel >"$scratch/dpkg-p2.log" 2>&1 || { cat "$scratch/dpkg-p2.log" >&2; fail "dpkg -P"; }
installed=no
check "dpkg -P beside a sysop's file removes the password file (a link: the link only)" \
  test ! -L /etc/ostrel/passwords.lst -a -f "$scratch/secret"
check "dpkg -P keeps a sysop's own file in /etc/ostrel, and the directory" \
  test -f "$own_file" -a ! -e /etc/ostrel/ostrel.ctl
check "dpkg -P beside a sysop's file still removes /var/log/ostrel and /var/lib/ostrel" \
  test ! -e /var/log/ostrel -a ! -e /var/lib/ostrel

if [ "$failures" -gt 0 ]; then
  echo "test_package: $failures check(s) failed" >&2
  exit 1
fi
echo "test_package: all checks passed"
