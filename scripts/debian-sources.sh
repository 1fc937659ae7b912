# shellcheck shell=bash
# Debian's source packages, fetched with `apt-get source` through a private
# apt configuration under $CACHE/apt (its own sources.list, lists, cache and
# no locking), so that the machine's apt set-up is neither read for sources
# nor changed. Only Debian's archives are asked, with Debian's archive key:
# bookworm (Debian 12), whose versions the Linux build's system libraries
# have, and trixie (Debian 13), for LibRaw (scripts/build-libraw says why)
# and Debian 13's libde265 (scripts/build-libde265), each with its updates
# and its security updates, where the releases' libde265 comes from.
# Every package is asked for at a pinned version, so the suites listed here
# never change which source a build gets.
#
# Sourced by the scripts that build libraries from these sources; they set
# CACHE (with sources/ and logs/ in it) and define log and die first.
# Provides fetch_source PACKAGE VERSION, which sets src_tree to the unpacked
# source with Debian's patches applied, under $CACHE/sources/.

APT_DIR=$CACHE/apt
APT_OPTS=(
  -o "Dir::Etc::SourceList=$APT_DIR/sources.list"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State=$APT_DIR/state"
  -o "Dir::Cache=$APT_DIR/cache"
  -o Debug::NoLocking=1
  -o "APT::Sandbox::User=$(id -un)"
)
apt_updated=
apt_update() {
  [ -z "$apt_updated" ] || return 0
  mkdir -p "$APT_DIR/state/lists/partial" "$APT_DIR/cache/archives/partial"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$APT_DIR/sources.list" <<END
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
deb-src [signed-by=$keyring] http://deb.debian.org/debian trixie main
deb-src [signed-by=$keyring] http://deb.debian.org/debian trixie-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security trixie-security main
END
  log "updating the source package lists"
  apt-get "${APT_OPTS[@]}" update >"$CACHE/logs/apt-update.log" 2>&1 ||
    { tail -n 20 "$CACHE/logs/apt-update.log" >&2; die "apt-get update failed"; }
  apt_updated=1
}

# Sets src_tree to the unpacked, patched source of package $1 at version $2,
# fetching and unpacking it first when it is not cached.
fetch_source() {
  local package=$1 version=$2
  local dir=$CACHE/sources/${package}_${version//:/_}
  src_tree=$dir/tree
  [ -d "$src_tree" ] && return 0
  apt_update
  log "fetching $package $version"
  local tmp fetch_log=$CACHE/logs/fetch-$package.log
  tmp=$(mktemp -d "$dir.tmp.XXXXXX")
  # apt checks every file it fetches against the signed package lists. A
  # mirror may lack a package's .dsc (the archive here serves LibRaw's
  # tarballs without it): the source is then unpacked as dpkg-source would
  # unpack a "3.0 (quilt)" package, from those checked tarballs.
  (cd "$tmp" && apt-get "${APT_OPTS[@]}" source --download-only -q "$package=$version") >"$fetch_log" 2>&1 || true
  if compgen -G "$tmp/*.dsc" >/dev/null; then
    if ! dpkg-source -x "$tmp"/*.dsc "$tmp/tree" >>"$fetch_log" 2>&1; then
      tail -n 20 "$fetch_log" >&2
      rm -rf "$tmp"
      die "cannot unpack $package $version"
    fi
  elif compgen -G "$tmp/*.orig.tar.*" >/dev/null && compgen -G "$tmp/*.debian.tar.*" >/dev/null; then
    log "no .dsc for $package $version: unpacking its tarballs and applying Debian's patches"
    if ! unpack_quilt_source "$tmp" >>"$fetch_log" 2>&1; then
      tail -n 20 "$fetch_log" >&2
      rm -rf "$tmp"
      die "cannot unpack $package $version"
    fi
  else
    tail -n 20 "$fetch_log" >&2
    log "the archive offers $package in: $(apt-cache "${APT_OPTS[@]}" showsrc "$package" 2>/dev/null |
      sed -n 's/^Version: //p' | tr '\n' ' ')"
    rm -rf "$tmp"
    die "cannot fetch $package $version; pin a version the archive has"
  fi
  mv "$tmp" "$dir"
}

# Unpacks the upstream and Debian tarballs in folder $1 into $1/tree and
# applies debian/patches/series in order, as dpkg-source -x does for a
# "3.0 (quilt)" source package.
unpack_quilt_source() {
  local dir=$1 patch
  mkdir "$dir/tree"
  tar -xf "$(compgen -G "$dir/*.orig.tar.*" | head -n 1)" -C "$dir/tree" --strip-components=1
  tar -xf "$(compgen -G "$dir/*.debian.tar.*" | head -n 1)" -C "$dir/tree"
  [ -f "$dir/tree/debian/patches/series" ] || return 0
  while read -r patch _; do
    case "$patch" in '' | '#'*) continue ;; esac
    patch -d "$dir/tree" -p1 --batch --forward <"$dir/tree/debian/patches/$patch" || return 1
  done <"$dir/tree/debian/patches/series"
}
