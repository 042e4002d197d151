# Checks that the scripts in scripts/tests make before any work: the programs
# they run are built and the tools they call are installed. Sourced, not run.

# require_files NAME HINT FILE...: every FILE exists; otherwise
# "NAME: missing FILE (HINT)" and exit status 1.
require_files() {
  local name=$1 hint=$2 f
  shift 2
  for f in "$@"; do
    if [ ! -f "$f" ]; then
      echo "$name: missing $f ($hint)" >&2
      exit 1
    fi
  done
}

# require_tools NAME TOOL...: every TOOL is on PATH; otherwise a line naming it
# and exit status 1.
require_tools() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: $tool is not installed (scripts/install-deps.sh installs it)" >&2
      exit 1
    fi
  done
}
