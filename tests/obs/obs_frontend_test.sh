#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The OBS Studio application with the module, as its guide has a user run
# it from the build: the guide's own commands, run in a scratch copy of
# the source tree's layout with a scratch home, under Xvfb. Each scene
# collection of collections/ is opened, OBS is closed as a user closes it
# (SIGINT, after which it saves the collection), and the collection it saved
# must still name its Dapple transitions:
# - classic.json, saved by the module before it had settings: the
#   transition without settings is found by its name and stays current;
# - custom.json: two transitions with settings added from the dock's +.
# Usage: obs_frontend_test.sh GUIDE DIST_OBS COLLECTIONS WORK_DIR OBS_HARNESS
# (the harness asks OBS's window to close, as a click on its close button)
# Exits 77 (skipped) where the obs application is not installed.
set -uo pipefail
readme=$1 dist=$2 collections=$3 work=$4 harness=$5
if ! command -v obs >/dev/null; then
  echo "skip  the OBS Studio application (obs is not installed)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/tree/dist"
work=$(cd "$work" && pwd) dist=$(cd "$dist" && pwd) collections=$(cd "$collections" && pwd)
ln -s "$dist" "$work/tree/dist/obs"
status=0
ok() { echo "ok    $1"; }
fail() { echo "FAIL  $1"; status=1; }

# The guide's shell block that sets OBS_PLUGINS_DATA_PATH.
commands=$(awk '/^```sh$/ {block = ""; inside = 1; next}
                /^```$/ && inside {if (block ~ /OBS_PLUGINS_DATA_PATH=/) printf "%s", block; inside = 0; next}
                inside {block = block $0 "\n"}' "$readme")
if [ -z "$commands" ]; then
  echo "FAIL  the guide has no shell block that sets OBS_PLUGINS_DATA_PATH"
  exit 1
fi
printf '      the guide says:\n%s' "$(sed 's/^/        /' <<<"$commands")"
echo

# A display of its own for the whole run.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
for _ in $(seq 1 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$work/display")

# What to do once the collection is loaded, before OBS's window is closed.
while_open() { :; }

# `obs` as the guide's last command runs it: in the background, its log
# kept (with the lines of each source it makes), and its window closed once
# the collection is loaded.
# --multi: an OBS already running on the machine (anyone's, on any display)
# would otherwise hold the start at its "already running" question.
obs() {
  command obs --verbose --multi "$@" >"$log" 2>&1 &
  local pid=$! closed=0
  for _ in $(seq 1 1200); do
    grep -q "^info: Loaded scenes:" "$log" 2>/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  sleep 1  # the window's title comes after the collection
  while_open
  "$harness" close "OBS " >/dev/null || { echo "FAIL  no OBS window to close"; closed=1; }
  for _ in $(seq 1 600); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $pid 2>/dev/null; then
    echo "FAIL  OBS did not close when its window was closed"
    closed=1
    kill -KILL $pid 2>/dev/null
  fi
  wait $pid 2>/dev/null
  return $closed
}

for name in classic custom; do
  echo "-- the scene collection $name.json"
  home=$work/home-$name log=$work/obs-$name.log
  config=$home/.config/obs-studio
  mkdir -p "$config/basic/scenes"
  cp "$collections/$name.json" "$config/basic/scenes/Dapple.json"
  # FirstRun=true: OBS has run before, so no setup wizard holds the window.
  printf '[General]\nFirstRun=true\n\n[Basic]\nSceneCollection=Dapple\nSceneCollectionFile=Dapple\n' >"$config/global.ini"
  (cd "$work/tree" && export HOME=$home && unset XDG_CONFIG_HOME && eval "$commands") ||
    fail "the guide's commands failed"
  grep -q "Loaded scenes:" "$log" && ok "OBS loads the collection" || fail "OBS did not load the collection (see $log)"
  grep -q "Loading module: dapple.so" "$log" && ok "OBS loads dapple.so from the build" || fail "OBS did not load dapple.so"
  if grep -E "Failed to load '[^']*' text for module: 'dapple.so'|\[dapple\]" "$log"; then
    fail "the module's texts or effect file are not found"
  else
    ok "the module finds its texts and its effect file"
  fi
  saved=$config/basic/scenes/Dapple.json
  # OBS keeps the collection it read as Dapple.json.bak when it saves.
  [ -f "$saved.bak" ] && ok "OBS saves the collection again" || fail "OBS did not save the collection again"
  python3 - "$name" "$saved" "$log" <<'EOF' || status=1
import json, sys
name, saved, log = sys.argv[1:]
collection = json.load(open(saved))
lines = open(log, errors="replace").read()
bad = 0
def check(good, what):
    global bad
    print(("ok    " if good else "FAIL  ") + what)
    bad += not good
created = lambda source, kind: f"private source '{source}' ({kind}) created" in lines
check(created("Dapple (scattered tiles)", "dapple_transition"), "OBS makes the transition without settings")
if name == "classic":
    check(collection["current_transition"] == "Dapple (scattered tiles)",
          "the saved collection's transition is still Dapple (scattered tiles), not "
          + repr(collection["current_transition"]))
else:
    check(collection["current_transition"] == "Dapple 16x9",
          "the saved collection's transition is still Dapple 16x9, not " + repr(collection["current_transition"]))
    kept = {t["name"]: t for t in collection["transitions"]}
    for source, settings in (("Dapple 16x9", {"across": 16, "down": 9, "seed": 7, "softness": 0.3}),
                             ("Dapple squares", {"across": 32, "down": 18})):
        t = kept.get(source, {})
        check(created(source, "dapple_custom_transition"), f"OBS makes {source} with settings")
        check(t.get("id") == "dapple_custom_transition" and
              all(t.get("settings", {}).get(k) == v for k, v in settings.items()),
              f"{source} is saved again with its settings {settings}: {t}")
sys.exit(1 if bad else 0)
EOF
done
# The custom transition's properties dialog, opened by a script of the
# scripts tool once the collection is loaded, as a user opens it from the
# dock's menu. The picture is kept as properties.png.
echo "-- the properties dialog of Dapple 16x9"
home=$work/home-dialog log=$work/obs-dialog.log
config=$home/.config/obs-studio
mkdir -p "$config/basic/scenes"
python3 - "$collections/custom.json" "$config/basic/scenes/Dapple.json" "$(dirname "$0")/open_properties.lua" <<'EOF'
import json, os, sys
collection = json.load(open(sys.argv[1]))
collection["modules"]["scripts-tool"] = [{"path": os.path.abspath(sys.argv[3]), "settings": {}}]
collection["transition_duration"] = 8000
json.dump(collection, open(sys.argv[2], "w"), indent=4)
EOF
printf '[General]\nFirstRun=true\n\n[Basic]\nSceneCollection=Dapple\nSceneCollectionFile=Dapple\n' >"$config/global.ini"
dialog_title="Properties for 'Dapple 16x9'"
while_open() {
  local window=""
  for _ in $(seq 1 300); do
    window=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$dialog_title\":" 'index($0, t) {print $1; exit}')
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    fail "the script opened no window titled $dialog_title"
    return
  fi
  ok "the script opens the dialog $dialog_title"
  # Tall enough for every setting and its help, as a user would drag it.
  "$harness" resize "$dialog_title" 1000 1180 >/dev/null || fail "the dialog could not be resized"
  sleep 2  # the dialog draws its preview and its settings
  # For the picture alone (nothing is checked of it): a click on Preview
  # Transition, where OBS 29 lays it out in a dialog of this size, and the
  # picture taken about half way through the 8-second preview.
  "$harness" click "$dialog_title" 176 1086 >/dev/null
  sleep 4
  if import -window "$window" "$work/properties.png" 2>"$work/import.log"; then
    ok "the dialog's picture is $work/properties.png"
  else
    fail "no picture of the dialog: $(cat "$work/import.log")"
  fi
  "$harness" close "$dialog_title" >/dev/null
}
(cd "$work/tree" && export HOME=$home && unset XDG_CONFIG_HOME && eval "$commands") ||
  fail "the guide's commands failed"
grep -q "Loaded scenes:" "$log" && ok "OBS loads the collection" || fail "OBS did not load the collection (see $log)"
if grep -E "Failed to load '[^']*' text for module: 'dapple.so'|\[dapple\]" "$log"; then
  fail "the module's texts or effect file are not found"
fi

[ $status -eq 0 ] && echo "the OBS application tests passed" || echo "the OBS application tests failed"
exit $status
