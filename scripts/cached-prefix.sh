# shellcheck shell=bash
# A static library built from Debian's source package into a prefix kept in
# a cache, once per machine: what scripts/build-libraw and
# scripts/build-libde265 share. Sourced after they set:
#   LIBRARY  the library's name, for messages
#   CACHE    the cache folder (made if missing); it gets sources/, prefixes/,
#            logs/ and a lock, so that one run at a time builds there
#   JOBS     parallel compile jobs
# and define log and die. Provides:
#   open_cache                  makes the cache's folders, takes its lock
#   cached_prefix ARCHIVE FILE...  sets `prefix` to the cache's prefix for a
#                               key of FILEs (the scripts and patches that make
#                               it), $package, $version and the compilers'
#                               versions; true when it holds ARCHIVE already
#   build_prefix BUILD PATCH    fetches $package $version (debian-sources.sh),
#                               copies it to $work/src, runs PATCH on it, then
#                               BUILD in a subshell in $work/build with the
#                               log in $CACHE/logs/build.log, installing into
#                               $prefix.tmp; renames that to $prefix when BUILD
#                               succeeds, else shows the log's end and dies
#   keep_prefix                 marks $prefix used, deletes prefixes no build
#                               has used for 30 days, prints $prefix (the
#                               LAST line of standard output)

open_cache() {
  mkdir -p "$CACHE"
  CACHE=$(cd "$CACHE" && pwd -P)
  mkdir -p "$CACHE/sources" "$CACHE/prefixes" "$CACHE/logs"
  exec 9>"$CACHE/lock"
  if ! flock -n 9; then
    log "waiting for another run on $CACHE"
    flock 9
  fi
}

cached_prefix() {
  local archive=$1 key
  shift
  key=$( {
    sha256sum "$@" "${BASH_SOURCE[0]}" | cut -d' ' -f1
    printf '%s %s\n' "$package" "$version"
    c++ --version | head -n 1
    cc --version | head -n 1
  } | sha256sum | cut -c1-16)
  prefix=$CACHE/prefixes/$key
  [ -f "$prefix/$archive" ]
}

build_prefix() {
  local build=$1 patch=$2 start status
  # shellcheck source=debian-sources.sh
  source "$(dirname "${BASH_SOURCE[0]}")/debian-sources.sh"
  fetch_source "$package" "$version"
  work=$CACHE/work
  rm -rf "$work" "$prefix.tmp"
  mkdir -p "$work/build" "$prefix.tmp"
  cp -a "$src_tree" "$work/src"
  "$patch" "$work/src"
  log "building $LIBRARY $version (once)"
  start=$SECONDS
  # Not as the condition of an `if`: there bash ignores `set -e` in the
  # subshell, and a failed step would go on to the next.
  set +e
  (
    set -euo pipefail
    cd "$work/build"
    "$build"
  ) </dev/null >"$CACHE/logs/build.log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$CACHE/logs/build.log" >&2
    die "$LIBRARY failed (exit $status); log: $CACHE/logs/build.log, build folder: $work"
  fi
  mv "$prefix.tmp" "$prefix"
  rm -rf "$work"
  log "built $LIBRARY in $((SECONDS - start)) s"
}

keep_prefix() {
  touch "$prefix"
  find "$CACHE/prefixes" -mindepth 1 -maxdepth 1 -type d -mtime +30 -exec rm -rf {} +
  echo "$prefix"
}
