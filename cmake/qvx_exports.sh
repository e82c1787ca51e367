#!/bin/sh
# Writes the version script of one shared library: what it exports, everything else local.
#
#   qvx_exports.sh <output> <nm> <public patterns file | -> --own <files...> --peers <files...>
#
# <files> are archives or object files: --own those the library is made of, --peers those of every
# other library and program that runs in a process beside it. Exported are
#   - the library's symbols that some peer refers to (and would otherwise not find at link time, or
#     worse, take a second copy of from a module's archive),
#   - its vague-linkage data (the static locals of inline functions and their guards, template
#     statics, type information and virtual tables of classes without a key function) that some
#     peer also defines or refers to, so that one copy of each serves the whole process,
#   - the names of the public patterns file (one per line, `#` starts a comment; a name with `::`
#     is a pattern of demangled C++ names).
# All other symbols are local: calls inside the library bind directly, and the loader neither
# relocates nor lazily binds them by name. The file is rewritten only when its text changes.
set -eu

out=$1
nm=$2
public=$3
shift 3
own=
peers=
mode=
for arg in "$@"; do
  case $arg in
    --own) mode=own ;;
    --peers) mode=peers ;;
    *)
      if [ "$mode" = own ]; then own="$own $arg"; else peers="$peers $arg"; fi
      ;;
  esac
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# "name type" of each defined global symbol; nm's archive member headers end in a colon.
defined() {
  # shellcheck disable=SC2086
  "$nm" -P -g --defined-only $1 2>/dev/null | awk 'NF >= 2 && $1 !~ /:$/ { print $1, $2 }'
}

defined "$own" | sort -u > "$tmp/own"
awk '{ print $1 }' "$tmp/own" | sort -u > "$tmp/own.names"
awk '$2 == "u" || $2 == "V" { print $1 }' "$tmp/own" | sort -u > "$tmp/own.vague"
# shellcheck disable=SC2086
"$nm" -P -u $peers 2>/dev/null | awk 'NF >= 2 && $1 !~ /:$/ { print $1 }' | sort -u > "$tmp/peers.undefined"
defined "$peers" | awk '$2 == "u" || $2 == "V" { print $1 }' | sort -u > "$tmp/peers.vague"
sort -u "$tmp/peers.undefined" "$tmp/peers.vague" > "$tmp/peers.seen"

# The names of type information (_ZTS) are left out of the shared vague-linkage data: only the
# type information object that holds a name refers to it, and one copy of that object serves the
# process, so its name is the one every comparison sees. Each exported name would cost the loader
# a symbol lookup at every start.
{
  comm -12 "$tmp/own.names" "$tmp/peers.undefined"
  comm -12 "$tmp/own.vague" "$tmp/peers.seen" | grep -v '^_ZTS' || true
} | sort -u > "$tmp/exported"

{
  echo "{"
  echo "  global:"
  if [ "$public" != - ]; then
    sed -e 's/#.*//' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$public" | awk '
      NF && /::/ { cxx[++n] = $0 }
      NF && !/::/ { printf "    %s;\n", $0 }
      END {
        if (n) {
          print "    extern \"C++\" {"
          for (i = 1; i <= n; ++i) printf "      %s;\n", cxx[i]
          print "    };"
        }
      }'
  fi
  awk '{ printf "    %s;\n", $1 }' "$tmp/exported"
  echo "  local: *;"
  echo "};"
} > "$tmp/script"

if ! cmp -s "$tmp/script" "$out"; then
  mv "$tmp/script" "$out"
fi
