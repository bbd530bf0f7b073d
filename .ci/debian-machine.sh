# debian-machine.sh - a minimal Debian 12 to run checks in, entered with chroot; sourced by
# .ci/fresh-machine and .ci/debian-package, which set $machine (its root directory) first.
# shellcheck shell=bash disable=SC2154,SC2034 # $machine comes from the script that sources this, and the rest is for it
#
# The machine is made with debootstrap --variant=minbase, once: the result is kept as a tarball
# and every check starts from a fresh copy of it. Needs root, debootstrap, and the Debian mirror
# on the network.

suite=bookworm
# Where .ci/fresh-machine keeps the debootstrap tarball that every machine starts from.
machine_cache=/tmp/stereo-ratio-fresh-machine
mirror=http://deb.debian.org/debian
security_mirror=http://deb.debian.org/debian-security
# root's PATH on Debian.
machine_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# Prints the mount points at or under $1, deepest first.
mounts_under() {
  awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

# Unmounts everything at or under $1; fails if anything stays mounted.
unmount_under() {
  local mount_point
  for mount_point in $(mounts_under "$1"); do
    umount -- "$mount_point" 2>/dev/null || umount --lazy -- "$mount_point" || true
  done
  if [ -n "$(mounts_under "$1")" ]; then
    echo "debian-machine: still mounted under $1: $(mounts_under "$1" | tr '\n' ' ')" >&2
    return 1
  fi
}

# Ends the processes the commands left running in the machine (they would keep
# its mounts busy), found by their root directory.
end_machine_processes() {
  local round pid_dir pids
  for round in TERM KILL; do
    pids=()
    for pid_dir in /proc/[0-9]*; do
      if [ "$(readlink "$pid_dir/root" 2>/dev/null)" = "$machine" ]; then
        pids+=("${pid_dir#/proc/}")
      fi
    done
    [ "${#pids[@]}" -gt 0 ] || return 0
    kill "-$round" "${pids[@]}" 2>/dev/null || true
    sleep 2
  done
}

# Deletes the machine, never crossing into a mount: a bind mount left in place
# would otherwise take the host's /dev with it.
remove_machine() {
  unmount_under "$machine" || {
    echo "debian-machine: not deleting $machine while something is mounted under it" >&2
    exit 1
  }
  rm -rf --one-file-system -- "$machine"
}

in_machine() {
  chroot "$machine" /usr/bin/env -i PATH="$machine_path" HOME=/root LANG=C.UTF-8 TERM=dumb "$@" </dev/null
}

# Makes the machine in $machine from the tarball $1, or with debootstrap when $2 is 0 or the
# tarball is missing (keeping the result as $1, its log in $3); then gives it Debian's sources as
# an installed bookworm has them, security updates included (so that it sees the package versions
# of the machine running the check), this machine's resolver, an /etc/hosts, and /proc, /sys and /dev. Sets
# bootstrap_time ("cached" or the seconds debootstrap took).
make_machine() {
  local pristine=$1 use_cache=$2 log=$3
  bootstrap_time=cached
  if [ "$use_cache" -eq 1 ] && [ -f "$pristine" ]; then
    mkdir -- "$machine"
    tar -C "$machine" --numeric-owner -xpf "$pristine"
  else
    echo "debian-machine: debootstrap --variant=minbase $suite (log: $log)"
    local bootstrap_started=$SECONDS
    if ! debootstrap --variant=minbase "$suite" "$machine" "$mirror" >"$log" 2>&1; then
      tail -n 20 "$log" >&2
      echo "debian-machine: debootstrap failed" >&2
      exit 1
    fi
    bootstrap_time="$((SECONDS - bootstrap_started)) s"
    echo "debian-machine: debootstrap took $bootstrap_time"
    unmount_under "$machine" # debootstrap may leave /proc or /sys mounted in the target
    # Whole or not at all, under its name: a check that starts meanwhile (or another that
    # builds one at the same time) never takes a half-written tarball.
    local partial
    partial=$(mktemp -- "$pristine.partial.XXXXXX")
    tar -C "$machine" --numeric-owner -cpf "$partial" .
    mv -- "$partial" "$pristine"
  fi

  rm -f -- "$machine/etc/apt/sources.list"
  cat >"$machine/etc/apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security_mirror
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  rm -f -- "$machine/etc/resolv.conf"
  cp -L -- /etc/resolv.conf "$machine/etc/resolv.conf"
  # What every installed Debian (and every container) has and debootstrap leaves out: without
  # it "localhost" does not resolve, and the browser test cannot reach chromedriver.
  if [ ! -e "$machine/etc/hosts" ]; then
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$machine/etc/hosts"
  fi

  local fs
  for fs in proc sys dev dev/pts; do
    mount --bind "/$fs" "$machine/$fs"
  done
}
