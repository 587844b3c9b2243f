# shellcheck shell=bash
# Servers that scripts start in the background and wait for: sourced, not run.

# The first line of FILE once it is whole (the text and its newline may be written apart), 10 s
# at most; status 1 without one.
await_line() {
  local _
  for _ in $(seq 100); do
    if [ "$(wc -l <"$1")" -ge 1 ]; then
      head -n 1 "$1"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Starts Xvfb with a screen of WxH on a display number it picks and writes to FILE, its messages
# to LOG (/dev/null when not given), under the command given after them (e.g. taskset -c 3), if
# any; sets xvfb_pid.
start_xvfb() {
  local size=$1 file=$2 log=${3:-/dev/null}
  shift $(($# < 3 ? $# : 3))
  : >"$file"
  # -noreset: a client connecting after the last one left would meet a server resetting, which
  # with GLX now and then never answers.
  "$@" Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$file" 2>"$log" &
  # shellcheck disable=SC2034  # the caller's
  xvfb_pid=$!
}

# The display (":N") Xvfb wrote to FILE; status 1 when it did not start.
await_display() {
  local number
  number=$(await_line "$1") || return 1
  [ -n "$number" ] || return 1
  echo ":$number"
}

# The port tuner-sim's first line of output in FILE names; status 1 when it did not start.
await_port() {
  local line port
  line=$(await_line "$1") || return 1
  port=$(sed -n 's/.*:\([0-9][0-9]*\)[^0-9]*$/\1/p' <<<"$line")
  [ -n "$port" ] || return 1
  echo "$port"
}
