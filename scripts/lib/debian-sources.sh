# Sourced by the scripts that build libraries from Debian 12's own source
# packages into a cache prefix (scripts/linux-portable). The caller sets
# work (the scratch folder: sources, build folders, logs, stamps) and sudo
# (empty when root), and defines lib_NAME for each library a lane names.

# Source packages: a deb-src entry beside each Debian deb entry, whichever
# form (one-line or deb822) this machine's apt uses.
enable_deb_src() {
  local list=/etc/apt/sources.list.d/kestro-deb-src.sources f
  if [ ! -e "$list" ]; then
    {
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /URIs:[^\n]*debian/ && /Types:[^\n]*deb/ {
               gsub(/\n#[^\n]*/, ""); sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
      done
    } | $sudo tee "$list.tmp"
    grep -h '^deb [^#]*debian' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed 's/^deb /deb-src /' | $sudo tee /etc/apt/sources.list.d/kestro-deb-src.list >/dev/null || true
    $sudo mv "$list.tmp" "$list"
  fi
  $sudo apt-get update -qq
}

# fetch PACKAGE: unpacks the newest served source of PACKAGE into
# $work/src/PACKAGE and sets src to its folder; where a security update's
# files are no longer served, an older version of it; where only the upstream
# tarball is still served, that.
fetch() {
  local pkg=$1 dir=$work/src/$1 v t
  if [ -e "$dir.fetched" ]; then
    src=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1)
    return
  fi
  rm -rf "$dir"; mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq "$pkg" >/dev/null 2>&1) || {
    for v in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -rVu); do
      rm -rf "${dir:?}"/*
      (cd "$dir" && apt-get source -qq "$pkg=$v" >/dev/null 2>&1) && break
    done
  }
  src=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1)
  if [ -z "$src" ]; then
    rm -rf "${dir:?}"/*
    (cd "$dir" && apt-get source -qq --download-only "$pkg" >/dev/null 2>&1) || true
    for t in "$dir"/*.orig.tar.*; do
      case $t in *.asc) ;; *) [ -e "$t" ] && tar -xf "$t" -C "$dir" ;; esac
    done
    src=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1)
  fi
  [ -n "$src" ] || { echo "no source for $pkg" >&2; exit 1; }
  touch "$dir.fetched"
  echo "   $(basename "$src")"
}

# lane LIBRARY...: builds each in turn. Two lanes of libraries that need
# nothing from each other run side by side, so one's configure steps overlap
# the other's compiling. A stamp per library lets a run cut short go on where
# it stopped; the log of a library that failed is shown.
lane() {
  local lib
  for lib in "$@"; do
    [ -e "$work/done-$lib" ] && continue
    echo "== $lib ($(date +%T))"
    trap "tail -n 40 '$work/$lib.log'" EXIT
    "lib_$lib" >"$work/$lib.log" 2>&1
    trap - EXIT
    touch "$work/done-$lib"
  done
}

# lanes "LIB..." "LIB...": runs the two lanes side by side and fails when either did.
lanes() {
  lane $1 &
  local first=$!
  lane $2 &
  local second=$!
  local failed=0
  wait "$first" || failed=1
  wait "$second" || failed=1
  [ "$failed" = 0 ] || exit 1
}
