#!/usr/bin/env bash
# Times a full Morrowkeep backup, a second run over the unchanged mailbox and
# their peak memory, side by side with mbsync (isync) on the same private
# Dovecot server and the same generated Gmail-like mailbox. See bench/README.md.
#
#   bench/run-backup-bench.sh [--messages N] [--seed S] [--keep]
#
# Everything stays on 127.0.0.1; every step is bounded in time; the server and
# the temporary folders are removed on exit, also after a failure or Ctrl-C
# (--keep leaves the temporary folder for a look, still stopping the server).
set -euo pipefail

messages=10000
seed=2016
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --messages) messages="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-backup-bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MORROWKEEP_BENCH_BUILD_DIR:-$root/build-bench}"
step_timeout=1800  # seconds: a bound for any one timed step

# ---------------------------------------------------------------- tools
"$root/scripts/install-deps"
need=()
command -v mbsync >/dev/null || need+=(isync)
[ -x /usr/bin/time ] || need+=(time)
command -v bc >/dev/null || need+=(bc)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" ||
    { DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"; }
fi

echo "== building Release in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target morrowkeep morrowkeep-imap-server >/dev/null

# ---------------------------------------------------------------- clean-up
work="$(mktemp -d "${TMPDIR:-/tmp}/mk-bench.XXXXXX")"
server_pid=""
cleanup() {
  status=$?
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server_pid" 2>/dev/null || true
  fi
  if [ "$keep" = 1 ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------- server
echo "== generating $messages messages (seed $seed) and starting the server"
"$build/bin/morrowkeep-imap-server" --messages "$messages" --seed "$seed" \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 3000); do  # at most 300 s
  grep -q '^READY$' "$work/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
  sleep 0.1
done
grep -q '^READY$' "$work/server.out" || { echo "the server did not get ready" >&2; exit 1; }
field() { sed -n "s/^$1 //p" "$work/server.out"; }
host="$(field HOST)"; ca="$(field CA)"; user="$(field USER)"; password="$(field PASSWORD)"
conf="$(field CONFIG)"; distinct="$(field MESSAGES)"; copies="$(field COPIES)"
port="${host##*:}"
echo "   $distinct distinct messages, $copies server copies, $(( $(field BYTES) / 1000000 )) MB distinct, on $host"

# The same warm state for both tools: Dovecot's indexes built and the listing
# fields each tool asks for cached, and every message file in the page cache,
# before anything is timed.
echo "== warming Dovecot's indexes and caches"
timeout 600 doveadm -c "$conf" index -u "$user" '*'
timeout 600 doveadm -c "$conf" fetch -u "$user" 'uid flags date.received size.virtual hdr.date hdr.message-id' \
  mailbox '*' all >/dev/null
find "$(dirname "$conf")/home" -type f -path '*/cur/*' -print0 | xargs -0 cat >/dev/null

# Wall time in seconds with milliseconds, exit status and peak RSS of one command.
# Writes "<wall> <exit> <peak KB>" to the file named first.
timed() {
  local out="$1"; shift
  local start end rc
  start=$(date +%s.%N)
  set +e
  timeout "$step_timeout" /usr/bin/time -f '%x %M' -o "$out.time" "$@"
  rc=$?
  set -e
  end=$(date +%s.%N)
  # time(1) puts "Command exited with non-zero status N" before its own line.
  read -r exitcode peak < <(tail -n 1 "$out.time") || { exitcode=$rc; peak=0; }
  echo "$(printf '%.3f' "$(echo "$end - $start" | bc)") $rc $peak" >"$out"
}

# The unchanged re-run is short and swings with the machine's other work: it is
# run several times and its median reported, the worst exit status and peak kept.
reruns=5
median_of() {  # median_of PREFIX -> "<median wall> <worst exit> <max peak KB>"
  local walls rcs peaks
  walls=$(for f in "$1"-[0-9]; do cut -d' ' -f1 "$f"; done | sort -n)
  rcs=$(for f in "$1"-[0-9]; do cut -d' ' -f2 "$f"; done | sort -n | tail -n 1)
  peaks=$(for f in "$1"-[0-9]; do cut -d' ' -f3 "$f"; done | sort -n | tail -n 1)
  echo "$(echo "$walls" | sed -n "$(( ($(echo "$walls" | wc -l) + 1) / 2 ))p") $rcs $peaks"
}

count_files() { find "$1" -type f "${@:2}" | wc -l; }
sum_bytes() { find "$1" -type f "${@:2}" -printf '%s\n' | awk '{s+=$1} END {print s+0}'; }

# ---------------------------------------------------------------- Morrowkeep
echo "== Morrowkeep: full backup, then a second run over the unchanged mailbox"
mkdir -p "$work/morrowkeep-backup"
export -f timed
export MK_BIN="$build/bin/morrowkeep" MK_USER="$user" MK_BACKUP="$work/morrowkeep-backup" MK_WORK="$work" \
  MK_STEP_TIMEOUT="$step_timeout" MK_RERUNS="$reruns" MORROWKEEP_IMAP_HOST="$host" SSL_CERT_FILE="$ca"
# The password reaches Morrowkeep on standard input only, as a user types it.
printf '%s\n' "$password" | timeout 900 "$root/tests/fixtures/with-keyring.sh" bash -c '
  set -euo pipefail
  step_timeout=$MK_STEP_TIMEOUT
  "$MK_BIN" --add-account "$MK_USER" >"$MK_WORK/add.log" 2>&1 || { cat "$MK_WORK/add.log" >&2; exit 1; }
  "$MK_BIN" --set-backup-folder "$MK_BACKUP" >>"$MK_WORK/add.log" 2>&1
  timed "$MK_WORK/mk-full" "$MK_BIN" --backup-now >"$MK_WORK/mk-full.log" 2>&1 </dev/null
  sync  # flush the writes of the full run first, so the re-runs time themselves only
  for i in $(seq 1 "$MK_RERUNS"); do
    timed "$MK_WORK/mk-again-$i" "$MK_BIN" --backup-now >"$MK_WORK/mk-again.log" 2>&1 </dev/null
  done
' 2> >(grep -v "Failed to set fd limit" >&2)
read -r mk_full_s mk_full_rc mk_full_kb <"$work/mk-full"
read -r mk_again_s mk_again_rc mk_again_kb < <(median_of "$work/mk-again")
mk_files=$(count_files "$work/morrowkeep-backup" -name '*.eml')
mk_bytes=$(sum_bytes "$work/morrowkeep-backup" -name '*.eml')

# ---------------------------------------------------------------- mbsync
echo "== mbsync: full sync, then a second sync of the unchanged mailbox"
mkdir -p "$work/mbsync-store"
# A throw-away configuration in the temporary folder: the password is that of
# the throw-away local test server started above, and goes with the folder.
cat >"$work/mbsyncrc" <<EOF
IMAPAccount bench
Host 127.0.0.1
Port $port
User $user
Pass "$password"
SSLType IMAPS
CertificateFile $ca

IMAPStore bench-far
Account bench

MaildirStore bench-near
Path $work/mbsync-store/
Inbox $work/mbsync-store/INBOX
SubFolders Verbatim

Channel bench
Far :bench-far:
Near :bench-near:
Patterns *
Create Near
Sync Pull
SyncState *
EOF
chmod 600 "$work/mbsyncrc"
timed "$work/mb-full" mbsync -q -c "$work/mbsyncrc" -a >"$work/mb-full.log" 2>&1
sync
for i in $(seq 1 "$reruns"); do
  timed "$work/mb-again-$i" mbsync -q -c "$work/mbsyncrc" -a >"$work/mb-again.log" 2>&1
done
read -r mb_full_s mb_full_rc mb_full_kb <"$work/mb-full"
read -r mb_again_s mb_again_rc mb_again_kb < <(median_of "$work/mb-again")
mb_files=$(count_files "$work/mbsync-store" \( -path '*/cur/*' -o -path '*/new/*' \))
mb_bytes=$(sum_bytes "$work/mbsync-store" \( -path '*/cur/*' -o -path '*/new/*' \))

# ---------------------------------------------------------------- report
ratio() { printf '%.2f' "$(echo "scale=4; $1 / $2" | bc 2>/dev/null)" 2>/dev/null || echo "-"; }
rate() { printf '%.1f' "$(echo "scale=3; $1 / $2" | bc 2>/dev/null)" 2>/dev/null || echo "-"; }
mb() { printf '%.1f' "$(echo "scale=3; $1 / 1000000" | bc)"; }
echo
echo "Backup of $distinct distinct messages ($copies server copies), $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC')"
printf '%-34s %14s %14s %18s\n' "" "Morrowkeep" "mbsync" "Morrowkeep/mbsync"
row() { printf '%-34s %14s %14s %18s\n' "$1" "$2" "$3" "${4:-}"; }
row "files stored" "$mk_files" "$mb_files"
row "MB stored" "$(mb "$mk_bytes")" "$(mb "$mb_bytes")"
row "full run: wall s" "$mk_full_s" "$mb_full_s" "$(ratio "$mk_full_s" "$mb_full_s")"
row "full run: messages/s (stored)" "$(rate "$mk_files" "$mk_full_s")" "$(rate "$mb_files" "$mb_full_s")" \
  "$(ratio "$(rate "$mk_files" "$mk_full_s")" "$(rate "$mb_files" "$mb_full_s")")"
row "full run: distinct messages/s" "$(rate "$distinct" "$mk_full_s")" "$(rate "$distinct" "$mb_full_s")" \
  "$(ratio "$mb_full_s" "$mk_full_s")"
row "full run: MB/s (stored)" "$(rate "$(mb "$mk_bytes")" "$mk_full_s")" "$(rate "$(mb "$mb_bytes")" "$mb_full_s")" \
  "$(ratio "$(rate "$(mb "$mk_bytes")" "$mk_full_s")" "$(rate "$(mb "$mb_bytes")" "$mb_full_s")")"
row "full run: peak RSS MB" "$((mk_full_kb / 1024))" "$((mb_full_kb / 1024))" "$(ratio "$mk_full_kb" "$mb_full_kb")"
row "unchanged re-run: wall s (median of $reruns)" "$mk_again_s" "$mb_again_s" "$(ratio "$mk_again_s" "$mb_again_s")"
row "unchanged re-run: peak RSS MB" "$((mk_again_kb / 1024))" "$((mb_again_kb / 1024))" "$(ratio "$mk_again_kb" "$mb_again_kb")"
row "exit status (full, re-run)" "$mk_full_rc, $mk_again_rc" "$mb_full_rc, $mb_again_rc"
echo
echo "mbsync stores every server copy (each message again from \"[Gmail]/All Mail\");"
echo "Morrowkeep stores each distinct message once."
echo "Targets: full run no slower than mbsync; unchanged re-run under 0.5 s; peak RSS under 150 MB."

failed=0
[ "$mk_full_rc" = 0 ] && [ "$mk_again_rc" = 0 ] || { echo "Morrowkeep failed: see the logs (--keep)" >&2; failed=1; }
[ "$mb_full_rc" = 0 ] && [ "$mb_again_rc" = 0 ] || { echo "mbsync failed: see the logs (--keep)" >&2; failed=1; }
[ "$mk_files" = "$distinct" ] || { echo "Morrowkeep stored $mk_files files for $distinct messages" >&2; failed=1; }
exit $failed
