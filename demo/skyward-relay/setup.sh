#!/bin/sh
# The sample kestro's setup: checks the toolkit and the game folder, works
# through its steps with "[n/m]" progress lines, and leaves a launcher.
# DEMO_STEP_SECONDS sets how long each step takes (default 0.5).
# DEMO_FAIL_ONCE=1 makes the first run in a build folder stop after its
# first step, as a setup missing a tool would, so that "Try again" can be
# seen reusing the sources downloaded before.
# Any command that fails stops it (a full disk included), and the launcher
# appears only once it is written whole.
set -e
game=""
while [ $# -gt 0 ]; do
  case "$1" in
    --game-dir) game="$2"; shift 2 ;;
    *) shift ;;
  esac
done
delay=${DEMO_STEP_SECONDS:-0.5}

if [ ! -f ../relay-toolkit/toolkit.txt ]; then
  echo "Setup stopped: the relay toolkit is missing next to the build folder."
  exit 3
fi
if [ ! -f "$game/RELAY.EXE" ] || [ ! -f "$game/RELAY.DAT" ]; then
  echo "Setup stopped: $game does not hold RELAY.EXE and RELAY.DAT."
  exit 4
fi

steps=6
n=1
for what in "Checking the game files" "Reading the game data" "Recompiling the engine" \
            "Recompiling the levels" "Linking" "Writing the launcher"; do
  printf '\033[1;34m[%d/%d]\033[0m %s\n' "$n" "$steps" "$what"
  # A percentage redrawn in place, as console tools do.
  printf '  0%%'
  for pct in 25 50 75; do
    sleep "$(awk "BEGIN { print $delay / 4 }")"
    printf '\r  %d%%' "$pct"
  done
  sleep "$(awk "BEGIN { print $delay / 4 }")"
  printf '\r  100%%\n'
  if [ "${DEMO_FAIL_ONCE:-}" = 1 ] && [ ! -e .demo-failed-once ]; then
    : > .demo-failed-once
    echo "Setup stopped: the demo fails once on purpose (DEMO_FAIL_ONCE=1). Press Try again."
    exit 1
  fi
  n=$((n + 1))
done

cat > launcher.part <<LAUNCHER
#!/bin/sh
# Starts the sample game: it only notes that it ran.
cd "\$(dirname "\$0")"
echo "Skyward Relay started from $game" >> played.txt
if command -v zenity >/dev/null 2>&1; then
  zenity --info --title="Skyward Relay" --text="The sample game started. A real kestro starts the game here." 2>/dev/null
fi
LAUNCHER
# A FAT or exFAT drive keeps no modes: the launcher runs through sh all the same.
chmod +x launcher.part 2>/dev/null || true
mv -f launcher.part "Skyward Relay (kestro).sh"
echo "Done: the launcher is in $(pwd)."
