# Stages of scripts/test and .ci/run, each timed; sourced, not run.
#   stage NAME COMMAND...   runs COMMAND as the stage NAME
# The table of every stage's time is printed when the script ends, also when
# a stage failed (that stage is marked), so every run shows where its time
# went.

declare -a vorl_stage_lines=()
vorl_stages_started=$SECONDS

vorl_minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

stage() {
  local name=$1 started=$SECONDS status=0
  shift
  echo "=== $name" >&2
  "$@" || status=$?
  local line
  line=$(printf '%-32s %7s' "$name" "$(vorl_minutes $((SECONDS - started)))")
  [ "$status" -eq 0 ] || line+="  FAILED ($status)"
  vorl_stage_lines+=("$line")
  return "$status"
}

vorl_print_stages() {
  {
    echo
    echo "stage                               time"
    printf '%s\n' "${vorl_stage_lines[@]}"
    printf '%-32s %7s\n' "total" "$(vorl_minutes $((SECONDS - vorl_stages_started)))"
  } >&2
}
trap vorl_print_stages EXIT

# Configures and builds the tree of a preset.
build_tree() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1"
}

# The Windows build's zip and installer, each checked.
pack_windows() {
  cpack --preset windows >/dev/null && packaging/check-zip build/windows && packaging/check-msi build/windows
}
