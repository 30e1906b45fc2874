#!/usr/bin/env bash
# Runs the program for a long while under a steady load and samples its memory, so that
# growth over time shows. Not part of CI: it takes as long as it is told to.
#
#   scripts/soak.sh [--minutes N] [--sample S] [--line-every S] [--writer-minutes N]
#                   [--out DIR] [--build DIR] [--wrap "COMMAND ..."] [--hold]
#
# The load: a private Xvfb with openbox; two stand-in game clients ("EVE - Alpha" and
# "EVE - Beta") with live previews; a local-warning tab on Alpha scanning every second;
# a chat-log folder the program reads, with a line appended to a channel log every
# --line-every seconds (0: none; for the first --writer-minutes minutes only, when given); the chat
# page shown, so that every tick reads the logs. The program gets a data folder of its own
# (TAVRIK_DATA_DIR) under --out.
#
# Every --sample seconds one line goes to DIR/memory.tsv: elapsed seconds, chat lines
# written, VmRSS, RssAnon, RssFile (KiB, from /proc/PID/status), threads and open file
# descriptors. The program's log is DIR/tavrik.log. --wrap runs the program under a tool
# (for example "heaptrack -o DIR/heap"); the figures are then those of the tool's process
# tree's program. --hold keeps everything running after setting up, until Ctrl+C.
#
# Needs the targets tavrik, tavrik_fake_client and tavrik_soak_picture built (the last
# with -DTAVRIK_BUILD_BENCH=ON), Xvfb, openbox, xdotool and iconv. The clicks that start
# the scanning and open the chat page go to fixed places of the 1240 x 800 main window.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=35
sample=30
line_every=2
writer_minutes=0
out=""
build="${TAVRIK_BUILD_DIR:-build}"
wrap=""
hold=0
while (($#)); do
    case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --sample) sample="$2"; shift 2 ;;
    --line-every) line_every="$2"; shift 2 ;;
    --writer-minutes) writer_minutes="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --wrap) wrap="$2"; shift 2 ;;
    --hold) hold=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

build="$(cd "$build" && pwd -P)"
program="$build/src/tavrik"
client="$build/tests/tools/fake_client/exefile.exe"
painter="$build/bench/soak/tavrik_soak_picture"
for f in "$program" "$client" "$painter"; do
    [[ -x "$f" ]] || {
        echo "missing $f: build targets tavrik, tavrik_fake_client and tavrik_soak_picture" >&2
        exit 1
    }
done
for tool in Xvfb openbox xdotool iconv; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

[[ -n "$out" ]] || out="$(mktemp -d /tmp/tavrik-soak.XXXXXX)"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
data="$out/data"
logs="$out/Chatlogs"
rm -rf "$data" "$logs"
mkdir -p "$data" "$logs"

pids=()
cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid="${pids[i]}"
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local limit="$1"; shift
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

# --- X server and window manager -------------------------------------------------------
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 3200x1300x24 +extension Composite -nolisten tcp -noreset \
    >"$out/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 -u "$display_fd" number || { echo "Xvfb did not start" >&2; exit 1; }
exec {display_fd}<&-
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
wait_for 30 xdpyinfo
openbox --sm-disable >"$out/openbox.log" 2>&1 &
pids+=($!)
wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

# --- two stand-in game clients -----------------------------------------------------------
# Both sit left of the centred main window, so that nothing covers the places clicked.
start_client() {
    local name="$1" y="$2" fifo="$out/client-$1.in"
    rm -f "$fifo"
    mkfifo "$fifo"
    "$client" --title "EVE - $name" --size 800x600 --fps 5 <"$fifo" >"$out/client-$name.log" 2>&1 &
    pids+=($!)
    # Holds the command pipe open for as long as the script runs.
    local fd
    # shellcheck disable=SC2034  # the descriptor is only held, never written
    exec {fd}>"$fifo"
    wait_for 30 grep -q '^ready' "$out/client-$name.log" || { echo "client $name did not start" >&2; exit 1; }
    local id
    id="$(awk '/^ready/ { print $2; exit }' "$out/client-$name.log")"
    xdotool windowmove "$id" 0 "$y"
}
start_client Alpha 0
start_client Beta 650
# Alpha shows a member list where the recognition tab looks.
"$painter" "$out/client.ppm"
echo "picture $out/client.ppm 0 0" >"$out/client-Alpha.in"
wait_for 30 grep -q '^ok' "$out/client-Alpha.log" || { echo "client Alpha took no picture" >&2; exit 1; }

# --- the program's files -----------------------------------------------------------------
cat >"$data/tools.json" <<EOF
{"log_directory": "$logs", "channel": "Soak", "character": "Alpha", "origin": ""}
EOF
cat >"$data/multibox-shortcuts.json" <<'EOF'
{
  "options": {
    "EVE - Alpha": {"preview": true, "switchable": true, "allow_drag": null},
    "EVE - Beta": {"preview": true, "switchable": true, "allow_drag": null}
  }
}
EOF
cat >"$data/ocr-tabs.json" <<'EOF'
[
  {
    "id": "5b0e8d0e-3f57-4a8e-9a0e-6f1c2d3e4f50",
    "title": "EVE - Alpha",
    "interval": 1,
    "roi": [40, 60, 260, 400],
    "keyword": "CLS",
    "keyword_roi": [400, 60, 300, 120],
    "region_frame_size": [800, 600]
  }
]
EOF

# Chat logs as the game writes them: UTF-16LE with a byte-order mark, a header, then lines.
session="$(date -u +%Y%m%d_%H%M%S)"
stamp() { date -u +'%Y.%m.%d %H:%M:%S'; }
utf16() { iconv -f UTF-8 -t UTF-16LE; }
new_log() {  # file channel listener
    { printf '\xff\xfe'; printf '\r\n\r\n------------------------------------------------------------\r\n  Channel ID:      %s\r\n  Channel Name:    %s\r\n  Listener:        %s\r\n  Session started: %s\r\n------------------------------------------------------------\r\n\r\n' \
        "$2" "$2" "$3" "$(stamp)" | utf16; } >"$1"
}
append_line() {  # file sender text
    printf '[ %s ] %s > %s\r\n' "$(stamp)" "$2" "$3" | utf16 >>"$1"
}
local_alpha="$logs/Local_${session}_1001.txt"
local_beta="$logs/Local_${session}_1002.txt"
soak_alpha="$logs/Soak_${session}_1001.txt"
new_log "$local_alpha" Local Alpha
new_log "$local_beta" Local Beta
append_line "$local_alpha" "EVE System" "Channel changed to Local : Jita"
append_line "$local_beta" "EVE System" "Channel changed to Local : Amarr"
new_log "$soak_alpha" Soak Alpha

# --- the program -------------------------------------------------------------------------
# shellcheck disable=SC2086  # the wrapper is a command line of its own
TAVRIK_DATA_DIR="$data" TAVRIK_LOG="${TAVRIK_LOG:-tavrik=info}" NO_COLOR=1 \
    $wrap "$program" >"$out/tavrik.log" 2>&1 &
pids+=($!)
launched=$!

# The program's own process: the launched one, or the one the wrapper started below it.
program_pid() {
    local queue=("$launched") pid
    while ((${#queue[@]})); do
        pid="${queue[0]}"
        queue=("${queue[@]:1}")
        if [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$program" ]]; then
            echo "$pid"
            return
        fi
        # shellcheck disable=SC2207  # pids are plain words
        queue+=($(pgrep -P "$pid" 2>/dev/null))
    done
    return 1
}
wait_for 60 program_pid || { echo "the program did not start" >&2; exit 1; }
pid="$(program_pid)"
window=""
# The main window: the program's 1240 x 800 window titled with the product name.
find_window() {
    local candidate
    for candidate in $(xdotool search --pid "$pid" --name '^Vessik百宝箱$' 2>/dev/null); do
        if xdotool getwindowgeometry "$candidate" | grep -q 'Geometry: 1240x800'; then
            window="$candidate"
            return 0
        fi
    done
    return 1
}
wait_for 60 find_window || { echo "no main window" >&2; exit 1; }
echo "program $pid, window $window, display $DISPLAY, output $out"

# Start the tab's scanning ("开启监听" of the local-warning page, shown first), then open
# the chat page ("聊天翻译" in the sidebar).
click() {
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    xdotool mousemove --window "$window" "$1" "$2" click 1
}
sleep 5  # let the first capture of Alpha land on the tab before the click
# Switching the scanning on saves the tab file, which shows that the click took.
saved="$(stat -c %y "$data/ocr-tabs.json")"
click 1089 114
changed_since() { [[ "$(stat -c %y "$1")" != "$2" ]]; }
wait_for 30 changed_since "$data/ocr-tabs.json" "$saved" ||
    { echo "the scanning did not start (the click on 开启监听 missed)" >&2; exit 1; }
click 74 184

if ((hold)); then
    echo "holding; Ctrl+C ends"
    while kill -0 "$launched" 2>/dev/null; do sleep 1; done
    exit 0
fi

# --- the load and the samples ------------------------------------------------------------
senders=("Ashen Vale" "Kira Tamsin" "Orin Blackwood" "Nyx Corvin" "Talia Morrow" "Dorran Idris")
words=(gate camp spotted near the undock red neut in local cloaky frigate on scan clear now)
lines=0
writer_running() { ((line_every > 0 && (writer_minutes == 0 || SECONDS - started < writer_minutes * 60))); }
status_field() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status"; }
sample_line() {
    printf '%d\t%d\t%s\t%s\t%s\t%s\t%s\n' "$((SECONDS - started))" "$lines" "$(status_field VmRSS)" \
        "$(status_field RssAnon)" "$(status_field RssFile)" "$(status_field Threads)" \
        "$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)"
}

printf 'seconds\tlines\trss_kib\tanon_kib\tfile_kib\tthreads\tfds\n' >"$out/memory.tsv"
started=$SECONDS
next_line=$SECONDS
next_sample=$SECONDS
while ((SECONDS - started < minutes * 60)); do
    kill -0 "$pid" 2>/dev/null || { echo "the program ended" >&2; exit 1; }
    if ((SECONDS >= next_sample)); then
        sample_line | tee -a "$out/memory.tsv"
        next_sample=$((next_sample + sample))
    fi
    if writer_running && ((SECONDS >= next_line)); then
        n=$((lines + 1))
        text="report $n: ${words[RANDOM % ${#words[@]}]} ${words[RANDOM % ${#words[@]}]} ${words[RANDOM % ${#words[@]}]} $RANDOM"
        append_line "$soak_alpha" "${senders[n % ${#senders[@]}]}" "$text"
        lines=$n
        next_line=$((next_line + line_every))
    fi
    sleep 0.5
done
sample_line | tee -a "$out/memory.tsv"
echo "samples in $out/memory.tsv"
