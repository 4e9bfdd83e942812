# Debian packages the project needs, and a function that installs only the
# missing ones (a second run needs no network and takes no time).
# The base list is here; optional parts add a list of their own in
# scripts/packages.d/*.txt (one package a line, # starts a comment).
XQ_TEST_PACKAGES=(cmake ninja-build g++ pkg-config googletest libgtest-dev libbenchmark-dev
                  libcli11-dev nlohmann-json3-dev)
_xq_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
for _xq_list in "$_xq_root"/scripts/packages.d/*.txt; do
  [ -e "$_xq_list" ] || continue
  while read -r _xq_pkg _; do
    case "$_xq_pkg" in ''|'#'*) continue ;; esac
    XQ_TEST_PACKAGES+=("$_xq_pkg")
  done < "$_xq_list"
done

xq_ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}
