# Debian's own source packages for the scripts that cross-build libraries
# from them (scripts/windows-libarchive.sh, scripts/windows-expat.sh), which
# source this file:
#
#   debian_sources_begin ROOT NAME     the cache root and the script's name
#   debian_sources_check PROGRAM...    the keys, apt and the given programs
#   debian_sources_index               the source list and its index in ROOT/apt
#   debian_sources_newest PACKAGE      the newest version the index names
#   debian_sources_fetch FOLDER PACKAGE=VERSION...
#   debian_sources_unpack FOLDER PACKAGE
#
# The sources come through apt-get with a source list of our own, made from
# the machine's Debian list (the same URIs, suites and keyring, type
# deb-src), in the cache too: nothing of the machine's apt setup changes.
# apt checks the source index's signature and the files' hashes,
# dpkg-source -x the .dsc's signature and the files' checksums again.
# IMGSIEVE_REFRESH=1 reads the source index again (else once per cache);
# IMGSIEVE_DEBIAN_SOURCES names another Debian list than the machine's.

# Names the cache root, whose apt/ holds the apt state, and the script, for
# the messages of fail.
debian_sources_begin() {
  debian_sources_apt_state=$1/apt
  debian_sources_name=$2
  debian_sources_machine_list=${IMGSIEVE_DEBIAN_SOURCES:-/etc/apt/sources.list.d/debian.sources}
}

fail() {
  echo "$debian_sources_name: $*" >&2
  exit 1
}

# The maintainers' keys, apt's and dpkg's programs, then the script's own.
debian_sources_check() {
  local program
  [ -f /usr/share/keyrings/debian-keyring.gpg ] || fail "the Debian maintainers' keys are missing (package debian-keyring)"
  for program in apt-get apt-cache dpkg-source "$@"; do
    command -v "$program" >/dev/null || fail "$program is missing"
  done
}

# The apt state in the cache, its source list the machine's Debian list with
# type deb-src, and the source index, read once per cache.
debian_sources_index() {
  local apt_state=$debian_sources_apt_state
  [ -f "$debian_sources_machine_list" ] || fail "no Debian source list at $debian_sources_machine_list"
  mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$apt_state/parts"
  debian_sources_apt_options=(-o "Dir::Etc::sourcelist=/dev/null" -o "Dir::Etc::sourceparts=$apt_state/parts"
    -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache"
    -o "Dir::State::status=/var/lib/dpkg/status" -o "APT::Sandbox::User=root")
  sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$debian_sources_machine_list" >"$apt_state/parts/debian.sources"
  if [ "${IMGSIEVE_REFRESH:-0}" = 1 ] || ! compgen -G "$apt_state/lists/*Sources*" >/dev/null; then
    apt-get "${debian_sources_apt_options[@]}" -q update >&2 || fail "apt-get update with the source list failed"
  fi
}

# Prints the newest version of the source package that the index names,
# nothing where it names none.
debian_sources_newest() {
  apt-cache "${debian_sources_apt_options[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# Downloads the given source packages into FOLDER/sources.
debian_sources_fetch() {
  local folder=$1
  shift
  (cd "$folder/sources" && apt-get "${debian_sources_apt_options[@]}" -q source --download-only "$@" >&2) ||
    fail "apt-get source failed"
}

# Unpacks the source package PACKAGE of FOLDER/sources into FOLDER/PACKAGE.
# The maintainers' keys of debian-keyring: a .dsc of no valid signature is
# refused, not only warned of.
debian_sources_unpack() {
  local dsc
  dsc=$(ls "$1/sources/$2"_*.dsc)
  dpkg-source --require-valid-signature -x "$dsc" "$1/$2" >&2 || fail "dpkg-source -x $dsc failed"
}
