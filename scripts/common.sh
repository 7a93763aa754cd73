# shellcheck shell=bash
# Shared by the scripts in this folder (sourced, not run): stage lines,
# package installation and progress for long steps.

# The calling script's usage: its leading comment block, without the "# ",
# up to the first line that is no comment.
#   usage "$0"
usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$1"; }

# A stage line on stderr: what is being done and roughly how long it takes.
say() { printf '\n== %s\n' "$*" >&2; }

# "1 min 05 s" since the given $SECONDS value.
elapsed() {
  local s=$((SECONDS - $1))
  if ((s >= 60)); then printf '%d min %02d s' $((s / 60)) $((s % 60)); else printf '%d s' "$s"; fi
}

# Installs the Debian packages that are missing, with apt's own progress.
#   ensure_packages "what they are for" PACKAGE...
ensure_packages() {
  local purpose=$1 p
  shift
  local missing=()
  for p in "$@"; do
    [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == "install ok installed" ]] || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if ((EUID != 0)); then
    echo "missing packages and not root: apt-get install ${missing[*]}" >&2
    return 1
  fi
  say "installing ${#missing[@]} packages for $purpose with apt-get" \
    "(about 1 to 6 minutes on a fresh machine): ${missing[*]}"
  local start=$SECONDS
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >&2
  apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
  say "packages installed in $(elapsed "$start")"
}

# Passes lines through; after 20 s without one it says that the step is
# still running and for how long, so that no wait is silent.
#   long_step | heartbeat "what runs"
heartbeat() {
  local start=$SECONDS line
  while :; do
    if IFS= read -r -t 20 line; then
      printf '%s\n' "$line"
    elif (($? > 128)); then
      [[ -n $line ]] && printf '%s' "$line"
      printf '   ... %s: still running, %s so far\n' "$1" "$(elapsed "$start")"
    else
      [[ -n $line ]] && printf '%s\n' "$line"
      return 0
    fi
  done
}

# Reduces a build's output to a line each time its percentage has grown by 5.
#   cmake --build ... | percent_steps "what is built"
percent_steps() {
  local line shown=0 percent='^\[ *([0-9]+)%\]'
  while IFS= read -r line; do
    if [[ $line =~ $percent ]] && ((BASH_REMATCH[1] >= shown + 5)); then
      shown=${BASH_REMATCH[1]}
      printf '   %s %3d%%\n' "$1" "$shown"
    fi
  done
}

# Swallows a step's lines and says every SECONDS that it is still running:
# for steps whose own output means nothing to the reader (a configure).
#   long_step | ticker "what runs" SECONDS
ticker() {
  local start=$SECONDS next=$((SECONDS + $2)) line wait
  while :; do
    wait=$((next - SECONDS))
    ((wait >= 1)) || wait=1
    IFS= read -r -t "$wait" line || (($? > 128)) || return 0
    if ((SECONDS >= next)); then
      printf '   ... %s: still running, %s so far\n' "$1" "$(elapsed "$start")"
      next=$((SECONDS + $2))
    fi
  done
}
