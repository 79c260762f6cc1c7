# Sourced by the tests that run `cmake --install` on a build tree: the tree's records of its last
# install (CMake's install_manifest.txt, and crc_install_manifest.txt that the uninstall target
# reads) belong to the user's own install, so they are kept in SAVED and put back on exit.
# Usage: keep_install_records BUILD_DIR SAVED, then restore_install_records in the EXIT trap.
install_records=(install_manifest.txt crc_install_manifest.txt)
keep_install_records() {
  records_build=$1 records_saved=$2
  mkdir -p "$records_saved"
  for record in "${install_records[@]}"; do
    [ ! -e "$records_build/$record" ] || cp -p "$records_build/$record" "$records_saved/"
  done
}
restore_install_records() {
  for record in "${install_records[@]}"; do
    rm -f "$records_build/$record"
    [ ! -e "$records_saved/$record" ] || cp -p "$records_saved/$record" "$records_build/"
  done
}
