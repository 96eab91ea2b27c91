#!/usr/bin/env bash
# kxmap's VMC and OSC streams against a real receiver, liblo's oscdump, on
# loopback only: one bundle per frame with its messages in order and the
# values of the replay rows; a receiver that starts late, one that is
# missing; the plain OSC messages; IPv6; --loop; bad addresses and maps;
# maps refused at start-up (too large, too large a bundle, a number past a
# double, bytes that are no UTF-8), the largest bundle that fits, sums kept
# finite, and a built-in map's name beside a file of that name.
# Every run is bounded: the demo streams for 9.5 s at its own pace, the
# loop is stopped after a second.
# Usage: kxmap_stream_test.sh KXMAP FIXTURES WORKDIR
set -uo pipefail
kxmap=$1
fixtures=$2
work=$3
. "$(dirname "${BASH_SOURCE[0]}")/shell_checks.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

# A UDP port on loopback that nothing listens on right now.
free_port() {
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# True once something holds UDP port $1 (binding it on loopback fails).
port_taken() {
  ! python3 -c 'import socket, sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null
}
# oscdump PORT in the background, its output in FILE; sets dump_pid. Waits
# (5 s at most) until it listens, so that no frame goes before it does.
start_dump() {
  oscdump -L "$1" >"$2" 2>"$2.err" &
  dump_pid=$!
  for _ in $(seq 50); do
    port_taken "$1" && return
    sleep 0.1
  done
  fail "oscdump did not listen on port $1: $(head -c 300 "$2.err")"
}
stop_dump() { sleep 0.3; kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; }

"$kxmap" demo --save demo.kxs 2>/dev/null || { echo "FAIL: kxmap demo --save"; exit 1; }
"$kxmap" replay demo.kxs --smooth default --csv rows.csv 2>/dev/null ||
  { echo "FAIL: kxmap replay"; exit 1; }
frames=$(($(wc -l <rows.csv) - 1))

# 1. The demo at its own pace to a receiver that is there from the start,
#    and, at the same time, to one that starts about a second late.
port=$(free_port)
late_port=$(free_port)
start_dump "$port" vmc.txt
on_time=$dump_pid
"$kxmap" replay demo.kxs --smooth default --vmc "127.0.0.1:$port" --map vrm0 \
  >stream.out 2>stream.err &
stream=$!
"$kxmap" replay demo.kxs --vmc "127.0.0.1:$late_port" >late.out 2>late.err &
late_stream=$!
# The late receiver starts once the streams are a second in (60 frames
# have reached the first receiver), however slowly they started.
for _ in $(seq 100); do
  [ "$(grep -c /VMC/Ext/OK vmc.txt)" -ge 60 ] && break
  sleep 0.1
done
start_dump "$late_port" late.txt
late_dump=$dump_pid
wait "$stream" || fail "the stream exited $?: $(head -c 300 stream.err)"
wait "$late_stream" || fail "the stream to a late receiver exited $?: $(head -c 300 late.err)"
stop_dump "$on_time"
stop_dump "$late_dump"
has stream.err "$frames frames sent"
[ -s stream.out ] && fail "a stream without --csv printed rows"

# Each bundle: its messages share a time tag and come in this order.
vrm0="Blink Blink_L Blink_R A I U E O Joy Angry Sorrow Fun"
check_bundles() {  # check_bundles DUMP: prints "bundles first_t", or fails
  awk -v names="$vrm0" '
    function fault(why) { print "fault: bundle " n ": " why; bad = 1; exit }
    BEGIN { count = split(names, name, " ") }
    {
      if ($2 == "/VMC/Ext/OK") {
        if (n > 0 && k != count + 3) fault("ends after " k " messages")
        n++; k = 0; tag = $1
        if ($3 != "i" || $4 != 1) fault("OK is not i 1")
        next
      }
      if ($1 != tag) fault("message outside its bundle: " $0)
      k++
      if (k == 1 && ($2 != "/VMC/Ext/T" || $3 != "f")) fault("no time: " $0)
      if (k == 1 && n == 1) first = $4
      if (k == 2 && ($2 != "/VMC/Ext/Bone/Pos" || $3 != "sfffffff" || $4 != "\"Head\""))
        fault("no head bone: " $0)
      if (k >= 3 && k <= count + 2 &&
          ($2 != "/VMC/Ext/Blend/Val" || $3 != "sf" || $4 != "\"" name[k - 2] "\""))
        fault("blend " k - 2 " is not " name[k - 2] ": " $0)
      if (k == count + 3 && $2 != "/VMC/Ext/Blend/Apply") fault("no Apply: " $0)
      if (k > count + 3) fault("more than " count + 3 " messages")
    }
    END { if (!bad) { if (k != count + 3) print "fault: last bundle cut"; else print n, first } }
  ' "$1"
}
read -r bundles first_t < <(check_bundles vmc.txt)
[ "$bundles" = "$frames" ] || fail "oscdump got '$bundles $first_t' bundles, not $frames"
# Each frame's time and Blink_L: the vrm0 map on its replay row,
# clamp(MTEyeCloseL - MTEyeCloseR, 0, 1), smoothed as the rows were.
awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  { v = $col["MTEyeCloseL"] - $col["MTEyeCloseR"]; if (v < 0) v = 0; if (v > 1) v = 1
    printf "%.6f %.9g\n", $2 / 1e6, v }' rows.csv >expected.txt
awk '$2 == "/VMC/Ext/T" { t = $4 } $4 == "\"Blink_L\"" { print t, $5 }' vmc.txt >got.txt
mismatch=$(paste -d' ' expected.txt got.txt | awk '
  { if ($1 != $3 || ($2 - $4) > 1e-6 || ($4 - $2) > 1e-6) { print NR ": " $0; exit } }')
[ -z "$mismatch" ] || fail "frame $mismatch: time and Blink_L differ from the rows"
winks=$(awk '$2 > 0.01' expected.txt | wc -l)
[ "$winks" -gt 10 ] || fail "the demo has only $winks frames with Blink_L (the check above tests little)"

read -r late_bundles late_first < <(check_bundles late.txt)
case $late_bundles in
  fault:*) fail "late receiver: $late_bundles $late_first" ;;
esac
if [ "${late_bundles:-0}" -lt $((frames / 2)) ] || [ "$late_bundles" -ge "$frames" ]; then
  fail "a receiver a second late got $late_bundles bundles of $frames"
fi
awk -v t="$late_first" 'BEGIN { exit !(t >= 0.5) }' || fail "the late receiver's first frame is at $late_first s"
has late.err "$frames frames sent"

# 2. Nobody listening: the port refuses, the stream goes on to its end,
#    and the refusals are counted as what they are.
expect 0 "$kxmap" replay demo.kxs --vmc "127.0.0.1:$(free_port)" --fast
has err.txt "$frames frames sent"
has err.txt "sends failed (Connection refused: no receiver listening)"

# 3. Plain OSC, three messages a frame; and IPv6 loopback.
"$kxmap" encode "$fixtures/face14.csv" -o face.kxs --width 640 --height 480 --fov 0.7854 2>/dev/null
port=$(free_port)
start_dump "$port" osc.txt
expect 0 "$kxmap" replay face.kxs --osc "127.0.0.1:$port" --fast
stop_dump "$dump_pid"
got=$(awk '{ print $2, $3 }' osc.txt | paste -sd' ')
want=$(for f in 1 2 3 4; do printf '%s ' /kx/weights ffffffffffffffffff /kx/pose ffffff /kx/result i; done)
[ "$got " = "$want" ] || fail "plain OSC messages: $got"
has osc.txt "/kx/weights ffffffffffffffffff 0.750000 0.750000 0.750000 0.000000"
has osc.txt "/kx/pose ffffff 0.000000 0.000000 -1.000000 0.000000 0.000000 0.000000"

if python3 -c 'import socket; socket.socket(socket.AF_INET6, socket.SOCK_DGRAM).bind(("::1", 0))' 2>/dev/null; then
  python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.bind(("::1", 0))
print(s.getsockname()[1], flush=True)
s.settimeout(1)
n = 0
try:
    while n < 100:  # more than the 4 sent: any surplus shows
        data = s.recv(65536)
        n += data.startswith(b"#bundle\0")
except socket.timeout:
    pass
print(n, flush=True)' >v6.txt &
  v6=$!
  for _ in $(seq 50); do
    [ -s v6.txt ] && break
    sleep 0.1
  done
  expect 0 "$kxmap" replay face.kxs --vmc "[::1]:$(head -n 1 v6.txt)" --map arkit
  wait "$v6"
  [ "$(sed -n 2p v6.txt)" = 4 ] || fail "IPv6 receiver got $(sed -n 2p v6.txt) bundles, not 4"
else
  echo "SKIP: no IPv6 loopback"
fi

# 4. --loop goes on in time; stopped from outside after a second.
port=$(free_port)
start_dump "$port" loop.txt
timeout -s INT 1.2 "$kxmap" replay face.kxs --vmc "127.0.0.1:$port" --loop >/dev/null 2>&1
stop_dump "$dump_pid"
awk '$2 == "/VMC/Ext/T" { if ($4 <= last && n) bad = 1; last = $4; n++ }
  END { exit !(n > 8 && !bad) }' loop.txt ||
  fail "--loop: $(grep -c /VMC/Ext/T loop.txt) frames, times not rising: $(grep /VMC/Ext/T loop.txt | head -n 12 | awk '{ print $4 }' | paste -sd' ')"

# 5. Bad addresses, maps and combinations. A ':' with no port after it is
#    a port left out for both streams alike.
for bad in "127.0.0.1:0" "127.0.0.1:99999" "[::1" "::1:9000" ":9000" "127.0.0.1:x" \
  "127.0.0.1:" "[::1]:"; do
  for stream in --vmc --osc; do
    expect 2 "$kxmap" replay demo.kxs "$stream" "$bad"
    has err.txt "$stream"
  done
done
expect 2 "$kxmap" replay demo.kxs --vmc 127.0.0.1:
has err.txt "'127.0.0.1:' has no port: give HOST:PORT, or HOST alone for port 39539"
expect 2 "$kxmap" replay demo.kxs --osc 127.0.0.1:
has err.txt "'127.0.0.1:' has no port: give HOST:PORT"
expect 2 "$kxmap" replay demo.kxs --osc 127.0.0.1
has err.txt "has no port"
expect 2 "$kxmap" replay demo.kxs --map vrm1
expect 2 "$kxmap" replay demo.kxs --fast
expect 2 "$kxmap" replay demo.kxs --vmc 127.0.0.1:9 --csv rows2.csv
expect 2 "$kxmap" replay demo.kxs --smooth silky
has err.txt "unknown preset 'silky'"
printf '{"targets": [\n  {"name": "a", "from": {"MTEyeClose": 1}},\n  {"name": "a", "from": {"MTEyeClose": 1}}\n]}\n' >dup.json
expect 1 "$kxmap" replay demo.kxs --vmc "127.0.0.1:$(free_port)" --map dup.json --fast
has err.txt "dup.json: target 2 (a): duplicate target \"a\""
printf '{"targets": [\n  {"name": "a" "from": {}}\n]}\n' >syntax.json
expect 1 "$kxmap" replay demo.kxs --vmc "127.0.0.1:$(free_port)" --map syntax.json --fast
has err.txt "syntax.json: line 2, column"
expect 1 "$kxmap" replay demo.kxs --vmc "127.0.0.1:$(free_port)" --map nosuch --fast
has err.txt "nosuch: no built-in map (mt, vrm0, vrm1, arkit) and no file of that name"

# 6. Maps judged at start-up: each fault names the file and where, shows
#    the map's bytes escaped, and nothing is sent.
printf '{"targets": [\n  {"name": "a", "from": {"MTEyeClose": 1e999}}\n]}\n' >overflow.json
printf '{"targets": [\n  {"name": "a\377", "from": {"MTEyeClose": 1}}\n]}\n' >latin1.json
python3 -c '
import json
json.dump({"targets": [{"name": "t%d" % i, "from": {"MTEyeClose": 1}} for i in range(5000)]},
          open("many.json", "w"))
# Bundle bytes: 200 + the name padded to 4 with its zero byte: 65504 fit one
# datagram (65507), 65508 do not.
for name, length in (("fits", 65303), ("over", 65304)):
    json.dump({"targets": [{"name": "x" * length, "from": {"MTEyeClose": 1}}]},
              open(name + ".json", "w"))'
port=$(free_port)
start_dump "$port" refused.txt
expect 1 "$kxmap" replay demo.kxs --vmc "127.0.0.1:$port" --map overflow.json --fast
has err.txt "overflow.json: line 2, column 44: number overflow parsing '1e999'"
expect 1 "$kxmap" replay demo.kxs --vmc "127.0.0.1:$port" --map latin1.json --fast
has err.txt "latin1.json: line 2, column 14: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"a\\xff'"
LC_ALL=C grep -q '[^ -~]' err.txt && fail "a non-UTF-8 map's refusal echoes raw bytes: $(od -c err.txt | head -3)"
expect 1 "$kxmap" replay demo.kxs --vmc "127.0.0.1:$port" --map many.json --fast
has err.txt "many.json: its VMC bundle takes 199768 bytes (5000 targets), more than the 65507 bytes of one UDP datagram"
expect 1 "$kxmap" replay demo.kxs --vmc "127.0.0.1:$port" --map over.json --fast
has err.txt "over.json: its VMC bundle takes 65508 bytes (1 target), more than the 65507 bytes"
head -c 1048577 /dev/zero | tr '\0' ' ' >huge.json
expect 1 "$kxmap" replay demo.kxs --vmc "127.0.0.1:$port" --map huge.json --fast
has err.txt "huge.json: larger than 1048576 bytes (1 MiB), the most a map file may hold"
# A pipe's size is not known beforehand: it is read up to the limit.
expect 1 "$kxmap" replay demo.kxs --vmc "127.0.0.1:$port" --map <(cat huge.json) --fast
has err.txt "larger than 1048576 bytes (1 MiB)"
stop_dump "$dump_pid"
[ -s refused.txt ] && fail "a refused map sent: $(head -c 200 refused.txt)"

# The largest bundle that fits arrives whole, one datagram a frame.
python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
s.settimeout(1)
sizes = []
try:
    while len(sizes) < 100:
        sizes.append(len(s.recv(70000)))
except socket.timeout:
    pass
print(" ".join(map(str, sizes)), flush=True)' >big.txt &
big=$!
for _ in $(seq 50); do
  [ -s big.txt ] && break
  sleep 0.1
done
# At the session's pace: four such datagrams at once would overfill the
# receiver's socket buffer.
expect 0 "$kxmap" replay face.kxs --vmc "127.0.0.1:$(head -n 1 big.txt)" --map fits.json
wait "$big"
[ "$(sed -n 2p big.txt)" = "65504 65504 65504 65504" ] ||
  fail "the largest bundle that fits: received '$(sed -n 2p big.txt)', not 4 of 65504 bytes"

# Finite gains whose sums overflow a float send the largest float, not inf.
printf '{"targets": [{"name": "up", "from": {"MTEyeClose": 3.4e38, "MTEyeCloseL": 3.4e38}},\n  {"name": "down", "from": {"MTEyeClose": -3.4e38}, "offset": -3.4e38}]}\n' >gains.json
port=$(free_port)
start_dump "$port" gains.txt
expect 0 "$kxmap" replay face.kxs --vmc "127.0.0.1:$port" --map gains.json --fast
stop_dump "$dump_pid"
grep -qi -e inf -e nan gains.txt && fail "an overflowing sum was sent as: $(grep -i -m1 -e inf -e nan gains.txt)"
has gains.txt '"up" 340282346638528859811704183484516925440.000000'
has gains.txt '"down" -340282346638528859811704183484516925440.000000'

# A built-in map's name is the built-in, even beside a file of that name,
# which the user is told of; ./NAME is the file.
printf '{"targets": []}\n' >arkit
expect 0 "$kxmap" replay face.kxs --vmc "127.0.0.1:$(free_port)" --map arkit --fast
has err.txt "warning: --map arkit is the built-in map; the file arkit is not read (--map ./arkit reads it)"
expect 1 "$kxmap" replay face.kxs --vmc "127.0.0.1:$(free_port)" --map ./arkit --fast
has err.txt "./arkit: \"targets\" must be a non-empty array"
expect 0 "$kxmap" replay face.kxs --vmc "127.0.0.1:$(free_port)" --map vrm1 --fast
grep -q warning err.txt && fail "a built-in map with no file beside it warned: $(cat err.txt)"

ls | grep -q -e '\.tmp' -e 'partial' && fail "files left behind: $(ls)"
if [ "$failures" -ne 0 ]; then
  echo "kxmap_stream: $failures failures"
  exit 1
fi
echo "kxmap_stream: all checks passed ($bundles bundles checked, late receiver got $late_bundles)"
