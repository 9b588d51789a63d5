#!/usr/bin/env bash
# What indexing for search costs a full backup: full Morrowkeep backups of a
# generated Gmail-like mailbox on a private Dovecot server, from empty stores,
# in pairs taking turns, one with the search index filled as messages are
# stored and one without (MORROWKEEP_SEARCH_INDEX=off). See bench/README.md.
#
#   bench/run-index-cost-bench.sh [--messages N] [--pairs P] [--seed S] [--no-build]
#
# Prints each run's wall and CPU seconds with the load average before it,
# each pair's wall ratio (on / off) and their median. The order within a pair
# alternates, so a machine getting busier or quieter favours neither.
set -euo pipefail

messages=10000
pairs=5
seed=2016
build_it=1
while [ $# -gt 0 ]; do
  case "$1" in
    --messages) messages="$2"; shift 2 ;;
    --pairs) pairs="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --no-build) build_it=0; shift ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-index-cost-bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MORROWKEEP_BENCH_BUILD_DIR:-$root/build-bench}"
step_timeout=3600

if [ "$build_it" = 1 ]; then
  echo "== building Release in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target morrowkeep morrowkeep-imap-server >/dev/null
fi
for tool in morrowkeep morrowkeep-imap-server; do
  [ -x "$build/bin/$tool" ] || { echo "no $build/bin/$tool: build it or drop --no-build" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (the time package)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/mk-index-cost.XXXXXX")"
server_pid=""
cleanup() {
  status=$?
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== generating $messages messages (seed $seed) and starting the server"
"$build/bin/morrowkeep-imap-server" --messages "$messages" --seed "$seed" \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 6000); do
  grep -q '^READY$' "$work/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
  sleep 0.1
done
grep -q '^READY$' "$work/server.out" || { echo "the server did not get ready" >&2; exit 1; }
field() { sed -n "s/^$1 //p" "$work/server.out"; }
host="$(field HOST)"; ca="$(field CA)"; user="$(field USER)"; conf="$(field CONFIG)"
echo "   $(field MESSAGES) distinct messages, $(field COPIES) server copies, on $host"

echo "== warming Dovecot's indexes and caches"
timeout 900 doveadm -c "$conf" index -u "$user" '*'
timeout 900 doveadm -c "$conf" fetch -u "$user" 'uid flags date.received size.virtual hdr.date hdr.message-id' \
  mailbox '*' all >/dev/null
find "$(dirname "$conf")/home" -type f -path '*/cur/*' -print0 | xargs -0 cat >/dev/null

mkdir -p "$work/backup"
export MK_BIN="$build/bin/morrowkeep" MK_USER="$user" MK_BACKUP="$work/backup" MK_WORK="$work" \
  MK_PAIRS="$pairs" MK_STEP_TIMEOUT="$step_timeout" MORROWKEEP_IMAP_HOST="$host" SSL_CERT_FILE="$ca"
export MK_PASSWORD="$(field PASSWORD)"
echo "== $pairs pairs of full backups, with and without the search index"
"$root/tests/fixtures/with-keyring.sh" bash -c '
  set -euo pipefail
  printf "%s\n" "$MK_PASSWORD" | "$MK_BIN" --add-account "$MK_USER" >"$MK_WORK/add.log" 2>&1 ||
    { cat "$MK_WORK/add.log" >&2; exit 1; }
  "$MK_BIN" --set-backup-folder "$MK_BACKUP" >>"$MK_WORK/add.log" 2>&1
  documents="$XDG_DATA_HOME/Morrowkeep/Documents"
  one() {  # NAME on|off
    rm -rf "$MK_BACKUP" "$documents"/Morrowkeep.sqlite* "$documents"/Morrowkeep-search.sqlite*
    mkdir -p "$MK_BACKUP"; sync
    local load start end
    load=$(cut -d" " -f1 /proc/loadavg)
    start=$(date +%s.%N)
    if [ "$2" = off ]; then export MORROWKEEP_SEARCH_INDEX=off; else unset MORROWKEEP_SEARCH_INDEX; fi
    timeout "$MK_STEP_TIMEOUT" /usr/bin/time -f "%U %S" -o "$MK_WORK/$1.cpu" \
      "$MK_BIN" --backup-now >>"$MK_WORK/mk.log" 2>&1 </dev/null
    end=$(date +%s.%N)
    unset MORROWKEEP_SEARCH_INDEX
    read -r user sys < <(tail -n 1 "$MK_WORK/$1.cpu")
    echo "$(echo "$end - $start" | bc) $(echo "$user + $sys" | bc) $load" >"$MK_WORK/$1"
    [ "$2" = off ] || [ -s "$documents/Morrowkeep-search.sqlite" ] ||
      { echo "no search index after an indexing run" >&2; exit 1; }
    # How much of the run the search index holds as it ends (the rest is the catch-up'"'"'s).
    if [ "$2" = on ] && command -v sqlite3 >/dev/null; then
      sqlite3 "$documents/Morrowkeep-search.sqlite" "SELECT count(*) FROM docs" >"$MK_WORK/$1.indexed"
    fi
    [ "$2" = on ] || [ ! -e "$documents/Morrowkeep-search.sqlite" ] ||
      { echo "a search index after a run without one" >&2; exit 1; }
  }
  for i in $(seq 1 "$MK_PAIRS"); do
    if [ $((i % 2)) = 1 ]; then one "on-$i" on; one "off-$i" off; else one "off-$i" off; one "on-$i" on; fi
  done
' 2> >(grep -v "Failed to set fd limit" >&2)

echo
printf "%-5s %10s %10s %8s %8s   %10s %10s %8s   %s\n" pair "on wall s" "on cpu s" "load" "indexed" \
  "off wall s" "off cpu s" "load" "on/off"
ratios=()
for i in $(seq 1 "$pairs"); do
  read -r on_wall on_cpu on_load <"$work/on-$i"
  read -r off_wall off_cpu off_load <"$work/off-$i"
  ratio=$(echo "scale=4; $on_wall / $off_wall" | bc)
  ratios+=("$ratio")
  indexed=$(cat "$work/on-$i.indexed" 2>/dev/null || echo -)
  printf "%-5s %10.2f %10.2f %8s %8s   %10.2f %10.2f %8s   %.3f\n" "$i" "$on_wall" "$on_cpu" "$on_load" \
    "$indexed" "$off_wall" "$off_cpu" "$off_load" "$ratio"
done
median=$(printf "%s\n" "${ratios[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "median on/off wall ratio: $(printf '%.3f' "$median") (target: at most 1.15)"
