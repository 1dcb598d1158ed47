#!/usr/bin/env bash
# Scenario 7 of scripts/bench: halvek2 on a JAM base of N messages from
# hvgen --jam, against bench/floor_jam (the base's index and headers read,
# every text once). 7a: no rule matches (the base read, nothing changed);
# 7b: every message readdressed by IN and flagged by FLAGS, log on (a fresh
# copy of the base before each run). hyperfine, warm cache, median.
# Usage: bench/jam_bench.sh BUILD WORK RUNS SIZE...
set -euo pipefail
build=$1 work=$2 runs=$3
shift 3
aka="2:240/5"
printf '| Messages | floor_jam | 7a no match | ratio | 7b IN + FLAGS on all | ratio |\n'
printf '| --- | --- | --- | --- | --- | --- |\n'
for n in "$@"; do
  d="$work/jam/$n"
  rm -rf "$d"
  "$build/bench/hvgen" "$d/master" "$n" --jam >/dev/null
  for s in 7a 7b; do
    mkdir -p "$d/prog-$s"
    cp "$build/halvek2" "$d/prog-$s/"
  done
  printf 'NETDIR %s\nMAINAKA %s\n' "$d/master/netmail" "$aka" >"$d/prog-7a/HALVEK.CFG"
  printf 'LOGFILE HALVEK.LOG\nIN Nobody&Here@9:999/999 Sysop@2:240/5.7\n' >"$d/prog-7a/ROUTE.HV"
  printf 'NETDIR %s\nMAINAKA %s\n' "$d/net/netmail" "$aka" >"$d/prog-7b/HALVEK.CFG"
  printf 'LOGFILE HALVEK.LOG\nIN *@* Sysop@2:240/5.7\nFLAGS *@* *@* +K\n' >"$d/prog-7b/ROUTE.HV"
  before=$(cat "$d/master"/netmail.* | md5sum)
  "$d/prog-7a/halvek2" </dev/null >/dev/null
  [ "$(cat "$d/master"/netmail.* | md5sum)" = "$before" ] || { echo "7a changed the base" >&2; exit 1; }
  prep="rm -rf '$d/net' && cp -a '$d/master' '$d/net' && : >'$d/prog-7b/HALVEK.LOG'"
  sh -c "$prep"
  "$d/prog-7b/halvek2" </dev/null >/dev/null
  hyperfine --style none --runs "$runs" --warmup 1 --export-json "$d/times.json" \
    -n floor "'$build/bench/floor_jam' '$d/master/netmail'" \
    -n 7a "'$d/prog-7a/halvek2'" \
    -n 7b --prepare "$prep" "'$d/prog-7b/halvek2'" >/dev/null
  python3 - "$d/times.json" "$n" <<'PY'
import json, sys
r = {x["command"]: x["median"] * 1000 for x in json.load(open(sys.argv[1]))["results"]}
print("| %s | %.0f ms | %.0f ms | %.2f | %.0f ms | %.2f |" % (
    sys.argv[2], r["floor"], r["7a"], r["7a"] / r["floor"], r["7b"], r["7b"] / r["floor"]))
PY
  rm -rf "$d/net"
done
