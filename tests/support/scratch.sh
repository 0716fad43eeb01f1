# Sourced by scripts that run programs in the background: a scratch folder,
# made the working directory, and the processes whose ids the script adds to
# `pids` ended and the folder removed when the script exits.

work=$(mktemp -d)
pids=()

end_scratch() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap end_scratch EXIT
cd "$work" || exit 1
