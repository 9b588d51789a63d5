#!/usr/bin/env bash
# Times a full Morrowkeep backup, re-runs over the unchanged mailbox and their
# peak memory, side by side with mbsync (isync) on the same private Dovecot
# server and the same generated Gmail-like mailbox. See bench/README.md.
#
#   bench/run-backup-bench.sh [--messages N] [--seed S] [--rtt MS] [--full-runs F] [--reruns K]
#                             [--everyday D] [--no-build] [--keep]
#
# --everyday D (default 5) times D everyday re-runs after the unchanged ones:
# before each, 20 new messages arrive (10 in INBOX, 10 in Work/Projects/2016,
# each also in "[Gmail]/All Mail") and 50 messages get a flag (in INBOX and in
# All Mail).
# --rtt MS puts a real round trip of MS milliseconds between the tools and the
# server (a delay line between two network namespaces; needs root). Without
# it everything runs on 127.0.0.1. Every step is bounded in time; the server,
# the namespaces and the temporary folders are removed on exit, also after a
# failure or Ctrl-C (--keep leaves the temporary folder for a look).
set -euo pipefail

messages=10000
seed=2016
rtt=0
reruns=5
everyday=5
full_runs=3
build_it=1
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --messages) messages="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --rtt) rtt="$2"; shift 2 ;;
    --reruns) reruns="$2"; shift 2 ;;
    --full-runs) full_runs="$2"; shift 2 ;;
    --everyday) everyday="$2"; shift 2 ;;
    --no-build) build_it=0; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-backup-bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MORROWKEEP_BENCH_BUILD_DIR:-$root/build-bench}"
delay_tools="${MORROWKEEP_DELAY_TOOLS:-$root/../shared/bench-tools}"
step_timeout=3600  # seconds: a bound for any one timed step

# ---------------------------------------------------------------- tools
if [ "$build_it" = 1 ]; then
  "$root/scripts/install-deps"
  need=()
  command -v mbsync >/dev/null || need+=(isync)
  [ -x /usr/bin/time ] || need+=(time)
  command -v bc >/dev/null || need+=(bc)
  [ "$rtt" = 0 ] || command -v ping >/dev/null || need+=(iputils-ping)  # the delay line checks the link with it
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
fi
[ -x "$build/bin/morrowkeep" ] || { echo "no $build/bin/morrowkeep: build it or drop --no-build" >&2; exit 1; }

# ---------------------------------------------------------------- clean-up
work="$(mktemp -d "${TMPDIR:-/tmp}/mk-bench.XXXXXX")"
server_pid=""
link=0
cleanup() {
  status=$?
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server_pid" 2>/dev/null || true
  fi
  [ "$link" = 1 ] && "$delay_tools/link-down" >/dev/null 2>&1 || true
  if [ "$keep" = 1 ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server and the clients run in two namespaces joined by the delay line,
# or both here on loopback.
server_ns=()
client_ns=()
if [ "$rtt" != 0 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "--rtt needs root (network namespaces)" >&2; exit 1; }
  echo "== a $rtt ms round trip: delay line between the namespaces mk-cli and mk-srv"
  command -v ping >/dev/null || { echo "the delay line needs ping (iputils-ping)" >&2; exit 1; }
  link=1  # taken down on exit, also when bringing it up failed half-way
  "$delay_tools/link-up" "$((rtt / 2))" >"$work/link.log" 2>&1 || { cat "$work/link.log" >&2; exit 1; }
  server_ns=(ip netns exec mk-srv)
  client_ns=(ip netns exec mk-cli)
  export MORROWKEEP_TEST_SERVER_ADDRESS=10.201.0.2
fi

# ---------------------------------------------------------------- server
echo "== generating $messages messages (seed $seed) and starting the server"
"${server_ns[@]}" "$build/bin/morrowkeep-imap-server" --messages "$messages" --seed "$seed" \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 6000); do  # at most 600 s
  grep -q '^READY$' "$work/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
  sleep 0.1
done
grep -q '^READY$' "$work/server.out" || { echo "the server did not get ready" >&2; exit 1; }
field() { sed -n "s/^$1 //p" "$work/server.out"; }
host="$(field HOST)"; ca="$(field CA)"; user="$(field USER)"; password="$(field PASSWORD)"
conf="$(field CONFIG)"; distinct="$(field MESSAGES)"; copies="$(field COPIES)"
port="${host##*:}"; address="${host%:*}"
echo "   $distinct distinct messages, $copies server copies, $(( $(field BYTES) / 1000000 )) MB distinct, on $host"

# The same warm state for every tool: Dovecot's indexes built and the listing
# fields each tool asks for cached, and every message file in the page cache,
# before anything is timed.
echo "== warming Dovecot's indexes and caches"
timeout 900 doveadm -c "$conf" index -u "$user" '*'
timeout 900 doveadm -c "$conf" fetch -u "$user" 'uid flags date.received size.virtual hdr.date hdr.message-id' \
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
export -f timed

# "<median wall> <worst exit> <max peak KB>" of the runs PREFIX-1 ... PREFIX-K
# (K: the third argument, the number of re-runs by default).
runs_of() { for i in $(seq 1 "${3:-$reruns}"); do cut -d' ' -f"$2" "$1-$i"; done; }
median_of() {
  local walls count="${2:-$reruns}"
  walls=$(runs_of "$1" 1 "$count" | sort -n)
  echo "$(echo "$walls" | sed -n "$(( (count + 1) / 2 ))p") $(runs_of "$1" 2 "$count" | sort -n | tail -n 1)" \
    "$(runs_of "$1" 3 "$count" | sort -n | tail -n 1)"
}
# Median of the ratios A/B, run by run (the pair ran one after the other).
pair_ratio() {
  paste <(runs_of "$1" 1 "${3:-$reruns}") <(runs_of "$2" 1 "${3:-$reruns}") |
    awk '{ printf "%.4f\n", $1 / $2 }' | sort -n |
    awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] }'
}

count_files() { find "$1" -type f "${@:2}" | wc -l; }

# ---------------------------------------------------------------- mbsync set-up
# Two throw-away configurations in the temporary folder (the password is that of
# the throw-away local server): the folders Morrowkeep stores each message of
# once, that is every label but "[Gmail]/All Mail" (like for like), and the
# usual Gmail set-up that takes All Mail too (every message a second time).
mbsyncrc() {  # NAME PATTERNS
  cat >"$work/$1.rc" <<EOF
IMAPAccount bench
Host $address
Port $port
User $user
Pass "$password"
SSLType IMAPS
CertificateFile $ca

IMAPStore bench-far
Account bench

MaildirStore bench-near
Path $work/$1-store/
Inbox $work/$1-store/INBOX
SubFolders Verbatim

Channel bench
Far :bench-far:
Near :bench-near:
Patterns $2
Create Near
Sync Pull
SyncState *
EOF
  chmod 600 "$work/$1.rc"
  mkdir -p "$work/$1-store"
}
mbsyncrc mb '* !"[Gmail]/All Mail"'
mbsyncrc mball '*'

# ---------------------------------------------------------------- Morrowkeep set-up
mkdir -p "$work/morrowkeep-backup" "$work/mk-home"
# One private keyring for all of Morrowkeep's runs: the runs go through a small
# loop that reads one command name a line, so the re-runs can take turns with mbsync's.
mkfifo "$work/mk-commands" "$work/mk-done"
export MK_BIN="$build/bin/morrowkeep" MK_USER="$user" MK_BACKUP="$work/morrowkeep-backup" MK_WORK="$work" \
  MK_STEP_TIMEOUT="$step_timeout" MORROWKEEP_IMAP_HOST="$host" SSL_CERT_FILE="$ca"
# The throw-away server's password, for the account's sign-in check (read on
# standard input, as a user types it).
export MK_PASSWORD="$password"
(
  "${client_ns[@]}" "$root/tests/fixtures/with-keyring.sh" bash -c '
    set -euo pipefail
    step_timeout=$MK_STEP_TIMEOUT
    printf "%s\n" "$MK_PASSWORD" | "$MK_BIN" --add-account "$MK_USER" >"$MK_WORK/add.log" 2>&1 ||
      { cat "$MK_WORK/add.log" >&2; exit 1; }
    "$MK_BIN" --set-backup-folder "$MK_BACKUP" >>"$MK_WORK/add.log" 2>&1
    exec 3>"$MK_WORK/mk-done"
    while read -r name; do
      # A full run starts from an empty backup folder and index.
      case "$name" in mk-full-*)
        rm -rf "$MK_BACKUP" "$XDG_DATA_HOME/Morrowkeep/Documents/Morrowkeep.sqlite"*
        mkdir -p "$MK_BACKUP"; sync ;;
      esac
      timed "$MK_WORK/$name" "$MK_BIN" --backup-now >>"$MK_WORK/mk.log" 2>&1 </dev/null
      echo "$name" >&3
    done <"$MK_WORK/mk-commands"
  ' 2> >(grep -v "Failed to set fd limit" >&2)
) &
mk_loop=$!
exec 5<"$work/mk-done" 4>"$work/mk-commands"
mk_run() { echo "$1" >&4; read -r _ <&5; }
mb_run() { timed "$work/$1" "${client_ns[@]}" mbsync -q -c "$work/$2.rc" -a >>"$work/$2.log" 2>&1; }

# ---------------------------------------------------------------- everyday changes
dove() { timeout 300 doveadm -c "$conf" "$@"; }
# What a day brings between two runs, made as another mail program would:
# ten new messages in each of two label folders, each shown again in All Mail
# (a copy: the same file, so the same received time), and a flag set on 50
# messages of INBOX and on their All Mail copies.
new_bytes=0
everyday_change() {  # ROUND
  local round="$1" folder n next uids ids message
  for folder in INBOX "Work/Projects/2016"; do
    next=$(dove -f flow mailbox status -u "$user" uidnext "$folder" | sed 's/.*uidnext=//')
    for n in $(seq 1 10); do
      message="$work/day-message"
      {
        printf 'Date: %s\r\nFrom: Day Sender <day@bench.test>\r\nTo: <%s>\r\n' "$(date -R)" "$user"
        printf 'Subject: Day %s, message %s of %s\r\n' "$round" "$n" "$folder"
        printf 'Message-ID: <day-%s-%s-%s@bench.test>\r\n\r\n' "$round" "$n" "${folder//\//.}"
        for _ in $(seq 1 $((20 + n * 7))); do
          printf 'A line of an everyday message, long enough to look like one of them.\r\n'
        done
      } >"$message"
      new_bytes=$((new_bytes + $(stat -c %s "$message")))
      dove save -u "$user" -m "$folder" <"$message"
    done
    dove copy -u "$user" "[Gmail]/All Mail" mailbox "$folder" uid "$next:*"
  done
  uids=$(dove search -u "$user" mailbox INBOX NOT FLAGGED | awk 'NR <= 50 { print $2 }' | paste -sd,)
  ids=$(dove fetch -u "$user" hdr.message-id mailbox INBOX uid "$uids" | sed -n 's/^hdr.message-id: //p')
  dove flags add -u "$user" '\Flagged' mailbox INBOX uid "$uids"
  while read -r id; do
    [ -z "$id" ] || dove flags add -u "$user" '\Flagged' mailbox "[Gmail]/All Mail" header message-id "$id"
  done <<<"$ids"
}
pair_ratios() {  # every ratio A/B, run by run, lowest first
  paste <(runs_of "$1" 1 "$3") <(runs_of "$2" 1 "$3") | awk '{ printf "%.2f\n", $1 / $2 }' | sort -n | paste -sd' '
}

# ---------------------------------------------------------------- runs
# mbsync keeps its sync state in its store: removing the store starts it afresh.
mb_fresh() { rm -rf "$work/$1-store"; mkdir -p "$work/$1-store"; sync; }
echo "== $full_runs full runs of each from empty stores, taking turns: Morrowkeep, mbsync (like for like),"
echo "   mbsync (All Mail too)"
for i in $(seq 1 "$full_runs"); do
  mk_run "mk-full-$i"
  sync
  mb_fresh mb
  mb_run "mb-full-$i" mb
  sync
  mb_fresh mball
  mb_run "mball-full-$i" mball
  sync
done
echo "== $reruns unchanged re-runs of each, taking turns"
for i in $(seq 1 "$reruns"); do
  mk_run "mk-again-$i"
  mb_run "mb-again-$i" mb
  mb_run "mball-again-$i" mball
done
if [ "$everyday" -gt 0 ]; then
  echo "== $everyday everyday re-runs of each, taking turns (who goes first alternates): before each, 20 new"
  echo "   messages in two folders (each also in All Mail) and 50 flags set"
  for i in $(seq 1 "$everyday"); do
    everyday_change "$i"
    if [ $((i % 2)) = 1 ]; then
      mk_run "mk-day-$i"
      mb_run "mb-day-$i" mb
      mb_run "mball-day-$i" mball
    else
      mb_run "mball-day-$i" mball
      mb_run "mb-day-$i" mb
      mk_run "mk-day-$i"
    fi
  done
fi
exec 4>&-
wait "$mk_loop" || true

read -r mk_full_s mk_full_rc mk_full_kb < <(median_of "$work/mk-full" "$full_runs")
read -r mb_full_s mb_full_rc mb_full_kb < <(median_of "$work/mb-full" "$full_runs")
read -r mball_full_s mball_full_rc mball_full_kb < <(median_of "$work/mball-full" "$full_runs")
read -r mk_again_s mk_again_rc mk_again_kb < <(median_of "$work/mk-again")
read -r mb_again_s mb_again_rc mb_again_kb < <(median_of "$work/mb-again")
read -r mball_again_s mball_again_rc mball_again_kb < <(median_of "$work/mball-again")
day_s="-"; day_rc=0; day_kb=0; mb_day_s="-"; mb_day_rc=0; mball_day_s="-"; mball_day_rc=0
if [ "$everyday" -gt 0 ]; then
  read -r day_s day_rc day_kb < <(median_of "$work/mk-day" "$everyday")
  read -r mb_day_s mb_day_rc _ < <(median_of "$work/mb-day" "$everyday")
  read -r mball_day_s mball_day_rc _ < <(median_of "$work/mball-day" "$everyday")
fi
expected=$((distinct + 20 * everyday))
# What the server holds of the distinct messages (each is in one label
# folder), in the bytes IMAP sends: what each stored file must add up to.
server_bytes=0
IFS='|' read -r -a label_folders <<<"$(field FOLDERS)"
for f in "${label_folders[@]}"; do
  [ "$f" = "[Gmail]/All Mail" ] && continue
  b=$(dove fetch -u "$user" size.virtual mailbox "$f" all | awk '/^size.virtual:/ { s += $2 } END { printf "%.0f\n", s }')
  server_bytes=$((server_bytes + b))
done
mk_bytes=$(find "$work/morrowkeep-backup" -type f -name '*.eml' -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
mk_files=$(count_files "$work/morrowkeep-backup" -name '*.eml')
mb_files=$(count_files "$work/mb-store" \( -path '*/cur/*' -o -path '*/new/*' \))
mball_files=$(count_files "$work/mball-store" \( -path '*/cur/*' -o -path '*/new/*' \))

# ---------------------------------------------------------------- report
ratio() { printf '%.2f' "$(echo "scale=4; $1 / $2" | bc 2>/dev/null)" 2>/dev/null || echo "-"; }
where="loopback"
[ "$rtt" = 0 ] || where="$rtt ms round trip"
echo
echo "Backup of $distinct distinct messages ($copies server copies), $where, $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC')"
printf '%-40s %11s %11s %11s %11s\n' "" "Morrowkeep" "mbsync" "MK/mbsync" "mbsync+All"
row() { printf '%-40s %11s %11s %11s %11s\n' "$1" "$2" "$3" "${4:-}" "${5:-}"; }
row "files stored" "$mk_files" "$mb_files" "" "$mball_files"
row "full run: wall s (median of $full_runs)" "$mk_full_s" "$mb_full_s" \
  "$(pair_ratio "$work/mk-full" "$work/mb-full" "$full_runs")" "$mball_full_s"
row "full run: peak RSS MB" "$((mk_full_kb / 1024))" "$((mb_full_kb / 1024))" "" "$((mball_full_kb / 1024))"
row "unchanged re-run: wall s (median of $reruns)" "$mk_again_s" "$mb_again_s" \
  "$(pair_ratio "$work/mk-again" "$work/mb-again")" "$mball_again_s"
row "unchanged re-run: peak RSS MB" "$((mk_again_kb / 1024))" "$((mb_again_kb / 1024))" "" "$((mball_again_kb / 1024))"
if [ "$everyday" -gt 0 ]; then
  row "everyday re-run: wall s (median of $everyday)" "$day_s" "$mb_day_s" \
    "$(pair_ratio "$work/mk-day" "$work/mb-day" "$everyday")" "$mball_day_s"
  row "everyday re-run: peak RSS MB" "$((day_kb / 1024))" "" "" ""
fi
row "exit status (full, re-run, everyday)" "$mk_full_rc, $mk_again_rc, $day_rc" \
  "$mb_full_rc, $mb_again_rc, $mb_day_rc" "" "$mball_full_rc, $mball_again_rc, $mball_day_rc"
echo
echo "Ratios of each pair, lowest first: full $(pair_ratios "$work/mk-full" "$work/mb-full" "$full_runs");" \
  "unchanged $(pair_ratios "$work/mk-again" "$work/mb-again" "$reruns")"
[ "$everyday" -gt 0 ] && echo "  everyday $(pair_ratios "$work/mk-day" "$work/mb-day" "$everyday")"
echo "Bytes of the stored messages: Morrowkeep $mk_bytes, the server's distinct messages $server_bytes"
echo
echo "MK/mbsync: Morrowkeep against mbsync over the same label folders, which store the same $distinct"
echo "messages (median of the ratios of runs that took turns). mbsync+All: the usual Gmail set-up,"
echo "which also syncs \"[Gmail]/All Mail\" and so stores every message twice; for reference."
echo "Targets: unchanged re-run at most 1.0x; everyday re-run at most 0.8x; full run at most 0.7x at 20 ms;"
echo "peak RSS of a full run at most 48 MB."

failed=0
[ "$mk_full_rc" = 0 ] && [ "$mk_again_rc" = 0 ] || { echo "Morrowkeep failed: see the logs (--keep)" >&2; failed=1; }
[ "$mb_full_rc" = 0 ] && [ "$mb_again_rc" = 0 ] || { echo "mbsync failed: see the logs (--keep)" >&2; failed=1; }
[ "$day_rc" = 0 ] || { echo "Morrowkeep's everyday run failed: see the logs (--keep)" >&2; failed=1; }
[ "$mb_day_rc" = 0 ] || { echo "mbsync's everyday run failed: see the logs (--keep)" >&2; failed=1; }
[ "$mk_files" = "$expected" ] || { echo "Morrowkeep stored $mk_files files for $expected messages" >&2; failed=1; }
[ "$mb_files" = "$expected" ] || { echo "mbsync stored $mb_files files for $expected messages" >&2; failed=1; }
[ "$mk_bytes" = "$server_bytes" ] ||
  { echo "Morrowkeep stored $mk_bytes bytes where the server holds $server_bytes" >&2; failed=1; }
exit $failed
