# Sourced by the CI scripts: `stage NAME COMMAND...` runs COMMAND and prints "stage NAME: N s"
# (also on failure), and appends that line to $TAVRIK_STAGE_LOG when it is set.
stage() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  local line="stage $name: $((SECONDS - start)) s"
  [ "$rc" -eq 0 ] || line+=" (failed, exit $rc)"
  echo "$line"
  if [ -n "${TAVRIK_STAGE_LOG:-}" ]; then echo "$line" >>"$TAVRIK_STAGE_LOG"; fi
  return "$rc"
}
