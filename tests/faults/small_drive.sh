#!/bin/sh
# A small drive for the full-drive tests: a 24 MiB tmpfs mounted in the build
# tree and mapped as drive Q: of the test prefix (a link in its dosdevices).
#   small_drive.sh setup   <prefix> <mount point>
#   small_drive.sh cleanup <prefix> <mount point>
# Needs root and a system that allows the mount; without them setup leaves no
# drive Q: and the tests that need it skip. Always exits 0.
action=$1 prefix=$2 mnt=$3
link="$prefix/dosdevices/q:"
undo() {
  [ -L "$link" ] && rm -f "$link"
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null; fi
  [ -d "$mnt" ] && rmdir "$mnt" 2>/dev/null
  return 0
}
case "$action" in
setup)
  undo
  if [ "$(id -u)" != 0 ]; then echo "small drive: not root, skipped"; exit 0; fi
  if [ ! -d "$prefix/dosdevices" ]; then echo "small drive: no prefix at $prefix"; exit 0; fi
  mkdir -p "$mnt" || exit 0
  mnt=$(cd "$mnt" && pwd)
  if ! mount -t tmpfs -o size=24m,mode=0777 quillon_small "$mnt" 2>/dev/null; then
    echo "small drive: tmpfs cannot be mounted here, skipped"; rmdir "$mnt"; exit 0
  fi
  ln -s "$mnt" "$link" && echo "small drive: Q: is a 24 MiB tmpfs at $mnt"
  ;;
cleanup)
  undo
  ;;
esac
exit 0
