#!/usr/bin/env sh
# Prints the modules of modules.txt, one name a line; with --index the INDEX
# file of the Octave package: the given first line, then each category
# followed by its modules.
# Usage: scripts/modules.sh [--index "PACKAGE >> TITLE"]
list="$(dirname "$0")/../modules.txt"
if [ "${1:-}" = --index ]; then
  awk -v first="$2" 'BEGIN { print first }
    /^[a-z]/ { if (!($2 in seen)) { seen[$2] = ++n; cat[n] = $2 } mods[$2] = mods[$2] " " $1 "\n" }
    END { for (i = 1; i <= n; i++) printf "%s\n%s", cat[i], mods[cat[i]] }' "$list"
else
  awk '/^[a-z]/ { print $1 }' "$list"
fi
