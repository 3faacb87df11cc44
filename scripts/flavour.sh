# Sourced by build.sh and test.sh: turns their options into the build folder
# and the CMake arguments of that flavour.
build_dir=build
cmake_args=(-DCMAKE_BUILD_TYPE=Release)
for option in "$@"; do
  case "$option" in
    --sanitize)
      build_dir=build-sanitize
      cmake_args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANA_SANITIZE=ON -DCORVANA_BENCH=OFF) ;;
    --werror) cmake_args+=(-DCORVANA_WERROR=ON) ;;
    *) echo "unknown option $option" >&2; exit 2 ;;
  esac
done
