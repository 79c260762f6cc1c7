#!/usr/bin/env bash
# The rule that crc needs the C library alone, as the build enforces it: a small project links
# one program the way crc is linked (cmake/build_settings.cmake's crc_links_c_library_alone), from
# a source per row. A use of the C++ runtime must fail the build with the rule and the symbol
# named, and leave no program behind; a program of C library calls must build and need nothing
# but the C library.
# Usage: tests/packaging/c_library_alone_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rule="crc needs the C library alone"

# row NAME EXPECTED SYMBOL: builds the program in $work/NAME.cpp; EXPECTED is "builds", or
# "refused" with SYMBOL the runtime's symbol the message must name.
row() {
  local name=$1 expected=$2 symbol=$3 folder=$work/$1
  mkdir -p "$folder"
  mv "$work/$name.cpp" "$folder/tool.cpp"
  cat >"$folder/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.25)
project($name LANGUAGES CXX C)
set(CMAKE_CXX_STANDARD 20)
include("$source_dir/cmake/build_settings.cmake")
add_executable(tool tool.cpp)
target_link_libraries(tool PRIVATE crc_no_cxx_runtime)
crc_links_c_library_alone(tool)
PROJECT
  if cmake -S "$folder" -B "$folder/build" >"$folder/log" 2>&1 &&
    cmake --build "$folder/build" >>"$folder/log" 2>&1; then
    if [ "$expected" != builds ]; then
      fail "$name: built, though it uses $symbol"
      return
    fi
    local needed
    needed=$(readelf -d "$folder/build/tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | xargs)
    [ "$needed" = libc.so.6 ] || fail "$name: needs $needed"
    [ "$("$folder/build/tool")" = ran ] || fail "$name: does not run"
  elif [ "$expected" = builds ]; then
    fail "$name: did not build: $(tail -20 "$folder/log")"
  elif ! grep -q "$rule" "$folder/log" || ! grep -qF "$symbol: defined by no library" "$folder/log"; then
    fail "$name: failed without naming $symbol and the rule: $(tail -20 "$folder/log")"
  elif [ -e "$folder/build/tool" ]; then
    fail "$name: the refused program was left behind"
  fi
}

cat >"$work/c_library_calls.cpp" <<'SOURCE'
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>

int main()
{
    const std::variant<int, const char*> said = "ran";
    const std::optional<int> none;
    void* block = std::malloc(16);
    std::free(block);
    std::puts(*std::get_if<const char*>(&said) + none.value_or(0));
}
SOURCE
cat >"$work/string.cpp" <<'SOURCE'
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string name = std::string(argv[0]) + " with a name long enough to allocate";
    std::puts(name.c_str() + argc);
}
SOURCE
cat >"$work/guarded_static.cpp" <<'SOURCE'
#include <cstdio>
#include <cstdlib>

int main()
{
    static const char* const greeting = std::getenv("GREETING");
    std::puts(greeting != nullptr ? greeting : "ran");
}
SOURCE

row c_library_calls builds -
row string refused "operator new(unsigned long)"
row guarded_static refused "__cxa_guard_acquire"

[ "$failures" = 0 ] || exit 1
echo "c library alone: a program of C library calls builds; std::string and a guarded static" \
  "fail the build with the rule"
